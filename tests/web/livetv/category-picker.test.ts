// The category choice belongs to its playlist: another playlist keeps its own (or all channels),
// and the one choice stored for every playlist before goes to the playlist that reads it first.
import { beforeEach, describe, expect, it } from 'vitest';
import { ACTIVE_CAT_KEY, createCategoryPicker, PICKER_KEYS, readActiveCategory } from '../../../web/modules/livetv/category-picker';
import { availableCategory, FAVORITES_CATEGORY, RECENTS_CATEGORY } from '../../../web/modules/livetv/livetv-filter';
import type { LiveChannel } from '../../../web/modules/catalog/catalog-records';

beforeEach(() => localStorage.clear());

describe('readActiveCategory', () => {
  it.each<[string, Record<string, string>, string, Record<string, string>]>([
    ['nothing stored: all categories', {}, '', {}],
    ['its own choice', { 'xt_active_cat:a': 'Sport' }, 'Sport', { 'xt_active_cat:a': 'Sport' }],
    ['the old shared choice moves to it', { xt_active_cat: 'Sport' }, 'Sport', { 'xt_active_cat:a': 'Sport' }],
    ['its own choice wins and the old one waits', { xt_active_cat: 'News', 'xt_active_cat:a': 'Sport' }, 'Sport',
      { xt_active_cat: 'News', 'xt_active_cat:a': 'Sport' }],
    ['an old empty choice is dropped', { xt_active_cat: '' }, '', {}],
    ['another playlist\'s choice is not its own', { 'xt_active_cat:b': 'Sport' }, '', { 'xt_active_cat:b': 'Sport' }],
  ])('%s', (_name, stored, want, after) => {
    for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
    expect(readActiveCategory('a')).toBe(want);
    expect(Object.fromEntries(Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)]))).toEqual(after);
  });

  it('no playlist reads and moves nothing', () => {
    localStorage.setItem(ACTIVE_CAT_KEY, 'Sport');
    expect(readActiveCategory('')).toBe('');
    expect(localStorage.getItem(ACTIVE_CAT_KEY)).toBe('Sport');
  });
});

describe('the picker', () => {
  it.each([
    ['live', 'xt_active_cat:a', 'xt:cat-changed'],
    ['vod', 'xt_vod_active_cat:a', 'xt:movie-cat-changed'],
    ['series', 'xt_series_active_cat:a', 'xt:series-cat-changed'],
  ])('of kind %s keeps its choice under %s and tells %s', (kind, key, event) => {
    document.body.innerHTML = `<button id="t"><span id="l"></span></button><dialog id="d"><div data-category-options></div></dialog>`;
    const heard: unknown[] = [];
    document.addEventListener(event, (e) => heard.push((e as CustomEvent).detail));
    const p = createCategoryPicker({
      trigger: document.getElementById('t')!,
      label: document.getElementById('l')!,
      dialog: document.getElementById('d') as HTMLDialogElement,
      kind,
      playlistId: () => 'a',
      categories: () => [],
      pseudoCounts: () => ({ favorites: 0, recents: 0 }),
      ...PICKER_KEYS[kind],
    });
    p.set('Drama');
    expect(localStorage.getItem(key)).toBe('Drama');
    expect(Object.keys(localStorage)).toEqual([key]);
    expect(heard).toEqual([{ kind, category: 'Drama' }]);
    p.destroy();
  });

  function picker() {
    document.body.innerHTML = `<button id="t"><span id="l"></span></button>
      <dialog id="d"><div data-category-options></div></dialog>`;
    let playlist = 'a';
    const p = createCategoryPicker({
      trigger: document.getElementById('t')!,
      label: document.getElementById('l')!,
      dialog: document.getElementById('d') as HTMLDialogElement,
      kind: 'live',
      playlistId: () => playlist,
      categories: () => [{ name: 'Sport', count: 2 }],
      pseudoCounts: () => ({ favorites: 0, recents: 0 }),
    });
    return { p, switchTo: (id: string) => ((playlist = id), p.reload()), label: () => document.getElementById('l')!.textContent };
  }

  it('keeps each playlist\'s choice', () => {
    const { p, switchTo, label } = picker();
    p.set('Sport');
    switchTo('b');
    expect([p.active, label()]).toEqual(['', 'All categories']);
    p.set(FAVORITES_CATEGORY);
    switchTo('a');
    expect([p.active, label()]).toEqual(['Sport', 'Sport']);
    switchTo('b');
    expect(p.active).toBe(FAVORITES_CATEGORY);
  });
});

describe('availableCategory', () => {
  const ch = (id: number, category: string, categories?: string[]) => ({ id, name: `c${id}`, category, categories }) as LiveChannel;
  const list = [ch(1, 'News'), ch(2, 'Sport', ['Sport', 'Football'])];
  const all = () => true;
  it.each<[string, string, (c: string) => boolean, string]>([
    ['all categories stay all', '', all, ''],
    ['a category the list holds', 'News', all, 'News'],
    ['a second category of a channel', 'Football', all, 'Football'],
    ['a category the list lacks (another playlist\'s)', 'Kids', all, ''],
    ['a category hidden for this playlist', 'News', (c) => c !== 'News', ''],
    ['the favourites', FAVORITES_CATEGORY, all, FAVORITES_CATEGORY],
    ['the recents', RECENTS_CATEGORY, all, RECENTS_CATEGORY],
  ])('%s', (_name, category, passes, want) => {
    expect(availableCategory(category, list, passes)).toBe(want);
  });
});
