// The TV cards and rails: the meta line, a card updated in place (a new poster keeps the progress
// bar and the language chip), a rail that reuses its cards by entry key and keeps the focused one, and the bounded list
// of prefetched artwork.
import { describe, expect, it, vi } from 'vitest';

import { buildCard, cardMeta, entryKey, focusKey, updateCard, type PosterCardItem } from '../../../web/modules/tv/card';
import { createRail, notePrefetch, PREFETCH_REMEMBERED } from '../../../web/modules/tv/rail';

const poster = (id: number, over: Partial<PosterCardItem> = {}): PosterCardItem => ({
  railId: 'similar',
  kind: 'vod',
  id,
  name: `Film ${id}`,
  href: `/tv/movies/detail?id=${id}`,
  posterUrl: `http://img.test/${id}.jpg`,
  meta: '2020',
  ...over,
});

describe('card meta', () => {
  it.each([
    ['2019-05-12', '7.25', '2019 · 7.3'],
    ['1999', '', '1999'],
    ['', '8', '8.0'],
    ['Released 2004 (remaster 2012)', 12, '2004 · 10.0'],
    ['n/a', '0', ''],
    [null, undefined, ''],
  ])('year %j and rating %j read %j', (year, rating, text) => {
    expect(cardMeta(year, rating)).toBe(text);
  });
});

describe('card', () => {
  it('has the entry key of its kind and id and a focus key of its rail too', () => {
    const c = buildCard(poster(7));
    expect([entryKey(poster(7)), focusKey(poster(7))]).toEqual(['vod:7', 'similar:vod:7']);
    expect([c.dataset.entryKey, c.dataset.focusKey]).toEqual(['vod:7', 'similar:vod:7']);
    expect(c.getAttribute('href')).toBe('/tv/movies/detail?id=7');
  });

  it('shows markup in a provider title as text', () => {
    const c = buildCard(poster(1, { name: '<img src=x onerror=alert(1)>', meta: '<b>2020</b>' }));
    expect(c.querySelector('.tv-card__name')!.textContent).toBe('<img src=x onerror=alert(1)>');
    expect(c.querySelectorAll('img').length).toBe(1);
    expect(c.querySelector('b')).toBeNull();
  });

  it.each([
    ['a new poster', { posterUrl: 'http://img.test/other.jpg' }, false],
    ['the same poster', {}, true],
  ])('updated with %s keeps its progress bar and redraws the rest', (_what, change, sameImage) => {
    const c = buildCard(poster(3, { progressPercent: 40 }));
    const img = c.querySelector('img');
    const bar = c.querySelector<HTMLElement>('.tv-card__progress')!;
    expect(bar.style.getPropertyValue('--p')).toBe('0.4');
    updateCard(c, poster(3, { ...change, name: 'Renamed', meta: '2021 · 6.0', progressPercent: 75 }));
    expect(c.querySelector('.tv-card__progress')).toBe(bar);
    expect(bar.style.getPropertyValue('--p')).toBe('0.75');
    expect(c.querySelector('img') === img).toBe(sameImage);
    expect(c.dataset.prefetchUrl).toBe((change as PosterCardItem).posterUrl ?? 'http://img.test/3.jpg');
    expect(c.querySelector('.tv-card__poster')!.lastElementChild).toBe(bar);
    expect([c.querySelector('.tv-card__name')!.textContent, c.querySelector('.tv-card__meta')!.textContent]).toEqual(['Renamed', '2021 · 6.0']);
  });

  it.each([
    [0, null],
    [-5, null],
    [150, '1'],
    [Number.NaN, null],
  ])('a progress of %j draws the bar at %j', (p, width) => {
    const c = buildCard(poster(4, { progressPercent: p }));
    expect(c.querySelector<HTMLElement>('.tv-card__progress')?.style.getPropertyValue('--p') ?? null).toBe(width);
  });

  it.each([
    ['a new poster', { posterUrl: 'http://img.test/new.jpg', chip: { text: 'DE +2', title: 'German, English, French' } }, 'DE +2'],
    ['the same poster', { chip: { text: 'EN +1', title: 'English, German' } }, 'EN +1'],
    ['no chip any more', { chip: null }, null],
  ])('a language chip updated with %s', (_what, change, text) => {
    const c = buildCard(poster(6, { chip: { text: 'EN +2', title: 'English, German, French' }, progressPercent: 30 }));
    expect(c.querySelector('.tv-card__chip')!.textContent).toBe('EN +2');
    updateCard(c, poster(6, { progressPercent: 30, ...change }));
    const chips = c.querySelectorAll('.tv-card__chip');
    expect(chips.length).toBe(text ? 1 : 0);
    expect(chips[0]?.textContent ?? null).toBe(text);
    expect(c.querySelector('.tv-card__progress')).not.toBeNull();
  });

  it('without artwork shows the name on a tile, and a channel card its logo over a blurred copy', () => {
    const bare = buildCard(poster(5, { posterUrl: null }));
    expect(bare.querySelector('.tv-card__noposter-name')!.textContent).toBe('Film 5');
    const ch = buildCard({ railId: 'live', kind: 'live', id: 9, name: 'News', logoUrl: 'http://img.test/n.png', nowTitle: 'Headlines' });
    expect(ch.tagName).toBe('BUTTON');
    expect([...ch.querySelectorAll('img')].map((i) => i.className)).toEqual(['tv-card__logo-blur', 'tv-card__logo']);
    expect(ch.querySelector('.tv-card__meta')!.textContent).toBe('Headlines');
  });
});

describe('rail', () => {
  const names = (r: ReturnType<typeof createRail>) => [...r.el.querySelectorAll('.tv-card')].map((c) => c.querySelector('.tv-card__name')!.textContent);

  it('reuses its cards by entry key, drops the rest, and the focused card keeps the focus', () => {
    const rail = createRail({ title: 'More like this', focusSectionId: 'similar' });
    document.body.append(rail.el);
    rail.setItems([poster(1), poster(2), poster(3)]);
    const [, two, three] = [...rail.el.querySelectorAll<HTMLElement>('.tv-card')];
    three.focus();
    rail.setItems([poster(3, { name: 'Three' }), poster(4), poster(2)]);
    const now = [...rail.el.querySelectorAll<HTMLElement>('.tv-card')];
    expect(names(rail)).toEqual(['Three', 'Film 4', 'Film 2']);
    expect(now[0]).toBe(three);
    expect(now[2]).toBe(two);
    expect(document.activeElement).toBe(three);
    expect(rail.el.querySelector('.tv-rail__count')!.textContent).toBe('3 items');
    rail.setItems([poster(4)]);
    expect(rail.el.querySelector('.tv-rail__count')!.textContent).toBe('1 item');
    rail.setItems([]);
    expect(rail.el.hidden).toBe(true);
    rail.destroy();
    expect(rail.el.isConnected).toBe(false);
  });

  it('shows six placeholders while loading, replaced by the cards', async () => {
    const rail = createRail({ title: 'T', focusSectionId: 'loading' });
    document.body.append(rail.el);
    rail.setLoading();
    expect(rail.el.querySelectorAll('.tv-card--placeholder').length).toBe(6);
    rail.setItems([poster(1)]);
    await vi.waitFor(() => expect(rail.el.querySelectorAll('.tv-card--placeholder').length).toBe(0));
    expect(names(rail)).toEqual(['Film 1']);
    rail.destroy();
  });

  it(`remembers at most ${PREFETCH_REMEMBERED} prefetched addresses, forgetting the oldest`, () => {
    for (let i = 0; i < PREFETCH_REMEMBERED + 1; i++) expect(notePrefetch(`http://p.test/${i}`)).toBe(true);
    expect(notePrefetch(`http://p.test/${PREFETCH_REMEMBERED}`)).toBe(false);
    expect(notePrefetch('http://p.test/0')).toBe(true);
    expect(notePrefetch('http://p.test/2')).toBe(false);
  });
});
