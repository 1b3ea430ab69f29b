// The category picker: its choice belongs to its playlist, the guide follows Live TV's category
// choices while synced, filters pass by mode, categories are counted once per item, and the
// dialog hides, unhides, ticks, sorts and searches with its status line.
import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import {
  ACTIVE_CAT_KEY,
  categoryFilter,
  countCategories,
  createCategoryPicker,
  PICKER_KEYS,
  pickerStatusText,
  readActiveCategory,
  resolveCategoryKind,
  type PickerKind,
  type StatusInput,
} from '../../../web/modules/livetv/category-picker';
import { availableCategory, FAVORITES_CATEGORY, RECENTS_CATEGORY } from '../../../web/modules/livetv/livetv-filter';
import { prefs } from '../../../web/modules/stores/preferences';
import type { LiveChannel } from '../../../web/modules/catalog/catalog-records';

beforeAll(() => prefs.ensureLoaded());
let n = 0;
let pid = '';
beforeEach(() => {
  localStorage.clear();
  // A fresh playlist per test: the store keeps its records across tests.
  pid = `p${++n}`;
});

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

describe('resolved kind', () => {
  it.each<[string, boolean | null, string]>([
    ['live', null, 'live'],
    ['vod', false, 'vod'],
    ['series', true, 'series'],
    ['epg', null, 'live'],
    ['epg', true, 'live'],
    ['epg', false, 'epg'],
  ])('%s with sync %s is %s', (kind, sync, want) => {
    if (sync !== null) prefs.setSyncEpgWithLive(pid, sync);
    expect(resolveCategoryKind(kind, pid)).toBe(want);
  });

  it('with no playlist the guide follows Live TV', () => expect(resolveCategoryKind('epg', '')).toBe('live'));
});

describe('filter passing', () => {
  it.each<[string, 'hide' | 'select', string[], string[], Record<string, boolean>]>([
    ['hide mode, nothing hidden', 'hide', [], [], { News: true, Sport: true }],
    ['hide mode drops the hidden', 'hide', ['News'], ['Sport'], { News: false, Sport: true }],
    ['select mode, nothing allowed: all pass', 'select', ['News'], [], { News: true, Sport: true }],
    ['select mode passes only the allowed', 'select', ['News'], ['Sport'], { News: false, Sport: true, Kids: false }],
  ])('%s', (_name, mode, hidden, allowed, want) => {
    prefs.setCategoryMode(pid, 'live', mode);
    for (const h of hidden) prefs.setCategoryHidden(pid, 'live', h, true);
    prefs.setAllowedCategories(pid, 'live', allowed);
    const passes = categoryFilter(pid, 'live');
    expect(Object.fromEntries(Object.keys(want).map((c) => [c, passes(c)]))).toEqual(want);
  });
});

describe('countCategories', () => {
  it('counts each item once per category, empty names as Uncategorized, in first-seen order', () => {
    const items = [
      { category: 'News' },
      { category: 'Sport', categories: ['Sport', 'Football', 'Sport'] },
      { category: '  ' },
      { category: 'News ' },
      {},
    ];
    expect(countCategories(items, 'Uncategorized')).toEqual([
      { name: 'News', count: 2 },
      { name: 'Sport', count: 1 },
      { name: 'Football', count: 1 },
      { name: 'Uncategorized', count: 2 },
    ]);
  });
});

describe('status line', () => {
  const base: StatusInput = { mode: 'hide', total: 12, hidden: 0, picked: 0, visible: 12, searching: false, selectedOnly: false };
  it.each<[string, Partial<StatusInput>, string]>([
    ['hide mode', {}, '12 categories'],
    ['hide mode with hidden', { hidden: 2 }, '12 categories · 2 hidden'],
    ['hide mode searching', { searching: true, visible: 3, hidden: 2 }, '3 of 12 categories'],
    ['select mode, nothing picked', { mode: 'select' }, 'Tick categories to include - 12 total'],
    ['select mode, some picked', { mode: 'select', picked: 4 }, 'Showing 4 of 12 categories'],
    ['select mode searching', { mode: 'select', picked: 4, searching: true, visible: 2 }, '4 of 12 selected'],
    ['select mode searching, nothing picked', { mode: 'select', searching: true, visible: 2 }, 'Tick categories to include - 12 total'],
    ['select mode, selected only', { mode: 'select', picked: 4, visible: 3, selectedOnly: true }, '3 of 4 selected (filtered)'],
  ])('%s', (_name, over, want) => {
    expect(pickerStatusText({ ...base, ...over })).toBe(want);
  });
});

// ---- the dialog -------------------------------------------------------------------------------

const SUFFIXES = ['close', 'search', 'mode-hide', 'mode-select', 'sort-default', 'sort-az', 'sort-za', 'show-selected', 'select-all', 'select-clear'];
function mount(kind: PickerKind, items: { id: number; category: string }[], prefix = 'cp') {
  document.body.innerHTML = `<button id="${prefix}-trigger"><span id="${prefix}-label"></span></button>
    <dialog id="${prefix}-dialog">${SUFFIXES.map((s) => `<button id="${prefix}-${s}"></button>`).join('')}
      <input id="${prefix}-sync-input" type="checkbox"><div id="${prefix}-select-actions"></div>
      <div id="${prefix}-list"></div><p id="${prefix}-list-status"></p></dialog>`;
  (document.getElementById(`${prefix}-search`) as HTMLElement).outerHTML = `<input id="${prefix}-search" type="search">`;
  const dialog = document.getElementById(`${prefix}-dialog`) as HTMLDialogElement;
  // The test environment has no modal dialogs: opening and closing only flip the attribute.
  dialog.showModal = () => dialog.setAttribute('open', '');
  dialog.close = () => {
    dialog.removeAttribute('open');
    dialog.dispatchEvent(new Event('close'));
  };
  const heard: unknown[] = [];
  document.addEventListener(PICKER_KEYS[kind].activeCatChangedEvent, (e) => heard.push((e as CustomEvent).detail));
  const p = createCategoryPicker({ kind, idPrefix: prefix, ...PICKER_KEYS[kind], getActivePlaylistId: () => pid, getItems: () => items });
  const $ = (s: string) => document.querySelector<HTMLElement>(s)!;
  const open = () => $(`#${prefix}-trigger`).click();
  const shown = () =>
    [...document.querySelectorAll<HTMLElement>(`#${prefix}-list .category-picker__row`)].filter((r) => !r.hidden).map((r) => r.dataset.rowValue);
  const status = () => $(`#${prefix}-list-status`).textContent;
  return { p, $, open, shown, status, heard, dialog };
}

const items = [
  { id: 1, category: 'Sport' },
  { id: 2, category: 'news' },
  { id: 3, category: 'Sport' },
  { id: 4, category: 'Arte' },
];

describe('the dialog', () => {
  it('chooses, stores, labels and announces; hiding the active category shows all', () => {
    const { p, $, open, heard, dialog } = mount('live', items);
    open();
    $('#cp-list [data-value="news"]').click();
    expect([p.getActiveCat(), localStorage.getItem(`xt_active_cat:${pid}`), $('#cp-label').textContent, dialog.open]).toEqual(['news', 'news', 'news', false]);
    open();
    $('#cp-list [data-row-value="news"] .category-picker__hide').click();
    expect(prefs.isCategoryHidden(pid, 'live', 'news')).toBe(true);
    expect([p.getActiveCat(), localStorage.getItem(`xt_active_cat:${pid}`), $('#cp-label').textContent]).toEqual(['', null, 'All categories']);
    expect(heard).toEqual([{ kind: 'live', category: 'news' }, { kind: 'live', category: '' }]);
    p.destroy();
  });

  it('hides behind a "Show N hidden" toggle and unhides', () => {
    const { p, $, open, shown, status } = mount('live', items);
    open();
    expect([shown(), status()]).toEqual([['', 'Sport', 'news', 'Arte'], '3 categories']);
    $('#cp-list [data-row-value="Sport"] .category-picker__hide').click();
    expect([shown(), status(), $('#cp-hidden-toggle').textContent]).toEqual([['', 'news', 'Arte'], '3 categories · 1 hidden', 'Show 1 hidden']);
    $('#cp-hidden-toggle').click();
    expect([shown(), $('#cp-hidden-toggle').textContent]).toEqual([['', 'news', 'Arte', 'Sport'], 'Hide 1 hidden']);
    $('#cp-list [data-row-value="Sport"] .category-picker__unhide').click();
    expect([prefs.isCategoryHidden(pid, 'live', 'Sport'), shown(), status()]).toEqual([false, ['', 'Sport', 'news', 'Arte'], '3 categories']);
    p.destroy();
  });

  it('sorts by name ignoring case, and searches with the best match first', async () => {
    const { p, $, open, shown, status } = mount('live', [...items, { id: 5, category: 'Sports news' }]);
    open();
    $('#cp-sort-az').click();
    expect(shown()).toEqual(['', 'Arte', 'news', 'Sport', 'Sports news']);
    $('#cp-sort-za').click();
    expect(shown()).toEqual(['', 'Sports news', 'Sport', 'news', 'Arte']);
    $('#cp-sort-default').click();
    const search = $('#cp-search') as HTMLInputElement;
    search.value = 'NEWS';
    search.dispatchEvent(new Event('input'));
    await expect.poll(status).toBe('2 of 4 categories');
    expect(shown()).toEqual(['news', 'Sports news']);
    p.destroy();
  });

  it('select mode ticks the allowed, selects all visible, shows the selected only and clears', () => {
    const { p, $, open, shown, status } = mount('live', items);
    open();
    $('#cp-mode-select').click();
    expect([prefs.getCategoryMode(pid, 'live'), status(), $('#cp-select-actions').hidden]).toEqual(['select', 'Tick categories to include - 3 total', false]);
    const box = $('#cp-list [data-row-value="news"] .category-picker__check') as HTMLInputElement;
    expect([box.checked, box.getAttribute('aria-label')]).toEqual([false, 'Include "news" in shown categories']);
    box.click();
    expect([[...prefs.getAllowedCategories(pid, 'live')], box.checked, box.getAttribute('aria-label'), status()])
      .toEqual([['news'], true, 'Remove "news" from shown categories', 'Showing 1 of 3 categories']);
    expect([p.categoryPassesFilter('news'), p.categoryPassesFilter('Sport')]).toEqual([true, false]);
    $('#cp-show-selected').click();
    expect([shown(), status()]).toEqual([['', 'news'], '1 of 1 selected (filtered)']);
    $('#cp-show-selected').click();
    $('#cp-select-all').click();
    expect([...prefs.getAllowedCategories(pid, 'live')].sort()).toEqual(['Arte', 'Sport', 'news']);
    $('#cp-select-clear').click();
    expect([prefs.getAllowedCategories(pid, 'live').size, status()]).toEqual([0, 'Tick categories to include - 3 total']);
    p.destroy();
  });

  it('counts the pseudo rows and leaves out the empty ones', () => {
    prefs.toggleFavorite(pid, 'live', 3);
    const { p, open, shown, $ } = mount('live', items);
    open();
    expect(shown()).toEqual([FAVORITES_CATEGORY, '', 'Sport', 'news', 'Arte']);
    expect($(`#cp-list [data-value="${FAVORITES_CATEGORY}"]`).textContent).toBe('★ Favorites1');
    expect(document.querySelector(`[data-value="${RECENTS_CATEGORY}"]`)).toBeNull();
    p.destroy();
  });

  it('on the guide with sync on, hiding writes Live TV\'s choice; with sync off its own', () => {
    const { p, $, open } = mount('epg', items, 'epg-cp');
    open();
    expect(($('#epg-cp-sync-input') as HTMLInputElement).checked).toBe(true);
    $('#epg-cp-list [data-row-value="Sport"] .category-picker__hide').click();
    expect([prefs.isCategoryHidden(pid, 'live', 'Sport'), prefs.isCategoryHidden(pid, 'epg', 'Sport')]).toEqual([true, false]);
    $('#epg-cp-sync-input').click();
    expect([prefs.getSyncEpgWithLive(pid), p.resolvedKind()]).toEqual([false, 'epg']);
    $('#epg-cp-list [data-row-value="news"] .category-picker__hide').click();
    expect([prefs.isCategoryHidden(pid, 'live', 'news'), prefs.isCategoryHidden(pid, 'epg', 'news')]).toEqual([false, true]);
    p.destroy();
  });

  it('keeps each playlist\'s choice', () => {
    const { p, $ } = mount('live', items);
    const first = pid;
    p.setActiveCat('Sport');
    pid = `${first}-b`;
    p.rerender();
    expect([p.getActiveCat(), $('#cp-label').textContent]).toEqual(['', 'All categories']);
    p.setActiveCat(FAVORITES_CATEGORY);
    pid = first;
    p.rerender();
    expect([p.getActiveCat(), $('#cp-label').textContent]).toEqual(['Sport', 'Sport']);
    p.destroy();
  });

  it('provider category names reach the page as text', () => {
    const { p, open, $ } = mount('live', [{ id: 1, category: '<img src=x onerror=alert(1)>' }]);
    open();
    expect($('#cp-list').querySelector('img')).toBeNull();
    expect($('#cp-list .category-picker__option:not([data-value=""]) .category-picker__name').textContent).toBe('<img src=x onerror=alert(1)>');
    p.destroy();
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
