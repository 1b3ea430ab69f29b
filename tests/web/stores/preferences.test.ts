import { beforeEach, describe, expect, it } from 'vitest';
import { createPreferences } from '../../../web/modules/stores/preferences';
import { MapStorage } from '../support/fakes';

const P = 'pl1';
const DAY = 86_400_000;

let clock: number;
let retention: number;
let events: { type: string; detail: any }[];
let prefs: ReturnType<typeof createPreferences>;

beforeEach(async () => {
  clock = 1_700_000_000_000;
  retention = 90;
  events = [];
  const target = new EventTarget();
  const record = (e: Event) => events.push({ type: e.type, detail: (e as CustomEvent).detail });
  for (const t of [
    'xt:favorites-changed', 'xt:favorites-order-changed', 'xt:recents-changed', 'xt:search-recent-changed',
    'xt:progress-changed', 'xt:watchlist-changed', 'xt:channel-overrides-changed', 'xt:channel-epg-changed',
    'xt:channel-video-scale-changed', 'xt:view-prefs-changed', 'xt:lang-filter-changed',
  ]) {
    target.addEventListener(t, record);
  }
  prefs = createPreferences({
    storage: () => new MapStorage(),
    cookies: null,
    openFile: null,
    now: () => clock,
    retentionDays: () => retention,
    events: () => target,
  });
  await prefs.ensureLoaded();
});

const ofType = (t: string) => events.filter((e) => e.type === t);

describe('favourites', () => {
  it('toggles on and off, dropping the meta entry with the favourite', () => {
    expect(prefs.toggleFavorite(P, 'vod', 5, { name: 'Film', logo: null })).toBe(true);
    expect(prefs.getFavoriteMeta(P, 'vod', 5)).toEqual({ name: 'Film', logo: null });
    expect(prefs.toggleFavorite(P, 'vod', 5)).toBe(false);
    expect(prefs.getFavoriteMeta(P, 'vod', 5)).toBeNull();
    expect(ofType('xt:favorites-changed').map((e) => e.detail.isFav)).toEqual([true, false]);
  });

  it.each([
    ['an empty playlist id', '', 1],
    ['an absent id', P, undefined],
  ])('ignores %s', (_n, pid, id) => {
    expect(prefs.toggleFavorite(pid, 'live', id as any)).toBe(false);
    expect(prefs.snapshotPrefs()).toEqual({});
  });

  it('keeps only valid, first occurrences in the manual order and lists the rest as added', () => {
    for (const id of [1, 2, 3, 4]) prefs.toggleFavorite(P, 'live', id);
    prefs.setFavoritesOrder(P, 'live', [3, 'x', 9, 3, '1']);
    expect(prefs.getFavoritesOrdered(P, 'live')).toEqual([3, 1, 2, 4]);
  });

  it('moves a favourite within bounds and leaves the edges alone without writing', () => {
    for (const id of [1, 2, 3]) prefs.toggleFavorite(P, 'live', id);
    expect(prefs.moveFavorite(P, 'live', 2, 1)).toEqual([1, 3, 2]);
    const orderEvents = ofType('xt:favorites-order-changed').length;
    expect(prefs.moveFavorite(P, 'live', 1, -1)).toEqual([1, 3, 2]);
    expect(prefs.moveFavorite(P, 'live', 1, 2)).toEqual([]);
    expect(ofType('xt:favorites-order-changed').length).toBe(orderEvents);
  });

  it('lists every playlist\'s favourites live, vod, series in map order', () => {
    prefs.toggleFavorite(P, 'series', 3);
    prefs.toggleFavorite(P, 'live', 1);
    prefs.toggleFavorite('pl2', 'vod', 2);
    expect(prefs.getAllGlobalFavorites()).toEqual([
      { playlistId: P, kind: 'live', id: 1 },
      { playlistId: P, kind: 'series', id: 3 },
      { playlistId: 'pl2', kind: 'vod', id: 2 },
    ]);
  });
});

describe('recently played and recent searches', () => {
  it('keeps 30 recents, newest first, one entry per id', () => {
    for (let id = 1; id <= 31; id++) {
      clock += 1;
      prefs.pushRecent(P, 'live', id, `ch${id}`);
    }
    const ids = () => prefs.getRecents(P, 'live').map((r) => r.id);
    expect(ids()).toHaveLength(30);
    expect(ids()[0]).toBe(31);
    expect(ids()).not.toContain(1);

    clock += 1;
    prefs.pushRecent(P, 'live', 31, '', 'logo.png');
    expect(prefs.getRecents(P, 'live')[0]).toMatchObject({ id: 31, name: 'ch31', logo: 'logo.png', ts: clock });

    prefs.pushRecent(P, 'live', 10, 'again');
    expect(ids()[0]).toBe(10);
    expect(ids().filter((i) => i === 10)).toHaveLength(1);
    expect(ids()).toHaveLength(30);
  });

  it('compares recent ids by value and type', () => {
    prefs.pushRecent(P, 'vod', 5, 'a');
    prefs.pushRecent(P, 'vod', '5', 'b');
    expect(prefs.getRecents(P, 'vod').map((r) => r.id)).toEqual(['5', 5]);
  });

  it('keeps 10 searches, ignores one-character texts, folds case to the newer spelling', () => {
    prefs.pushRecentSearch(P, ' x ');
    expect(prefs.getRecentSearches(P)).toEqual([]);
    expect(ofType('xt:search-recent-changed')).toHaveLength(0);

    prefs.pushRecentSearch(P, 'matrix');
    for (let i = 0; i < 9; i++) prefs.pushRecentSearch(P, `q${i}`);
    prefs.pushRecentSearch(P, '  MATRIX ');
    const texts = prefs.getRecentSearches(P).map((s) => s.text);
    expect(texts[0]).toBe('MATRIX');
    expect(texts.filter((t) => t.toLowerCase() === 'matrix')).toHaveLength(1);
    expect(texts).toHaveLength(10);

    prefs.pushRecentSearch(P, 'one more');
    expect(prefs.getRecentSearches(P)).toHaveLength(10);
  });
});

describe('watch progress', () => {
  it('completes at 0.95, stays completed, and keeps a known duration when given 0', () => {
    prefs.setProgress(P, 'vod', 1, 95, 100);
    expect(prefs.isCompleted(P, 'vod', 1)).toBe(true);
    prefs.setProgress(P, 'vod', 1, 10, 100);
    expect(prefs.getProgress(P, 'vod', 1)).toMatchObject({ position: 10, completed: true });

    prefs.setProgress(P, 'vod', 2, 50, 100);
    prefs.setProgress(P, 'vod', 2, 99, 0);
    expect(prefs.getProgress(P, 'vod', 2)).toMatchObject({ position: 99, duration: 100, completed: false });

    prefs.setProgress(P, 'vod', 3, 94.9, 100);
    expect(prefs.isCompleted(P, 'vod', 3)).toBe(false);
    expect(prefs.getProgressFraction(P, 'vod', 3)).toBeCloseTo(0.949);
  });

  it.each([
    [12, 15, false],
    [12, 17, true],
    [17, 12, true],
  ])('announces a move from %i to %i: %s', (from, to, announced) => {
    prefs.setProgress(P, 'vod', 1, from, 1000);
    const before = ofType('xt:progress-changed').length;
    prefs.setProgress(P, 'vod', 1, to, 1000);
    expect(prefs.getProgress(P, 'vod', 1)!.position).toBe(to);
    expect(ofType('xt:progress-changed').length - before).toBe(announced ? 1 : 0);
  });

  it('prunes by retention days and to 200 entries, only in the map written', () => {
    retention = 30;
    prefs.setProgress(P, 'vod', 1, 10, 100);
    prefs.setProgress(P, 'episode', 1, 10, 100);
    clock += 31 * DAY;
    prefs.setProgress(P, 'vod', 2, 10, 100);
    expect(prefs.getProgress(P, 'vod', 1)).toBeNull();
    expect(prefs.getProgress(P, 'episode', 1)).not.toBeNull();

    retention = 0;
    clock += 1000 * DAY;
    for (let id = 3; id <= 202; id++) {
      clock += 1;
      prefs.setProgress(P, 'vod', id, 10, 100);
    }
    // 201 entries were written; the oldest (id 2) went.
    expect(prefs.getProgress(P, 'vod', 2)).toBeNull();
    expect(prefs.getProgress(P, 'vod', 3)).not.toBeNull();
    expect(Object.keys((prefs.snapshotPrefs()[P] as any).progVod)).toHaveLength(200);
  });

  it.each([
    ['an entry with a duration', { duration: 1200, position: 30 }, undefined, { duration: 1200, position: 1200 }],
    ['a new entry with a duration among the extras', null, { duration: 900 }, { duration: 900, position: 900 }],
  ])('marks %s completed', (_n, start, extra, want) => {
    if (start) prefs.setProgress(P, 'vod', 1, start.position, start.duration);
    prefs.markCompleted(P, 'vod', 1, extra);
    expect(prefs.getProgress(P, 'vod', 1)).toMatchObject({ ...want, completed: true });
  });

  it('does nothing when marking an already completed entry without extras', () => {
    prefs.setProgress(P, 'vod', 1, 100, 100);
    const n = events.length;
    prefs.markCompleted(P, 'vod', 1);
    expect(events.length).toBe(n);
  });

  it('clears the viewing history but not favourites, watchlist or searches', async () => {
    prefs.toggleFavorite(P, 'vod', 1);
    prefs.toggleWatchlist(P, 'vod', 2);
    prefs.pushRecentSearch(P, 'abc');
    prefs.pushRecent(P, 'live', 3, 'x');
    prefs.pushRecent(P, 'vod', 4, 'y');
    prefs.setProgress(P, 'episode', 5, 10, 100);
    events = [];
    expect(await prefs.clearViewingHistory()).toBe(3);
    expect(prefs.isFavorite(P, 'vod', 1)).toBe(true);
    expect(prefs.isOnWatchlist(P, 'vod', 2)).toBe(true);
    expect(prefs.getRecentSearches(P)).toHaveLength(1);
    expect(ofType('xt:recents-changed')).toHaveLength(3);
    expect(ofType('xt:progress-changed').map((e) => e.detail)).toEqual([
      { playlistId: P, kind: 'vod', removed: true },
      { playlistId: P, kind: 'episode', removed: true },
    ]);
    events = [];
    expect(await prefs.clearViewingHistory()).toBe(0);
    expect(events).toEqual([]);
  });

  it('summarises a series and its watched mark', () => {
    prefs.setProgress(P, 'episode', 11, 100, 100, { seriesId: 7, season: 1, episodeNum: 1 });
    clock += 1;
    prefs.setProgress(P, 'episode', 12, 30, 100, { seriesId: 7, season: 1, episodeNum: 2 });
    prefs.setProgress(P, 'episode', 20, 30, 100, { seriesId: 8 });
    expect(prefs.getSeriesProgressSummary(P, '7')).toMatchObject({
      watchedCount: 2,
      lastEpisodeId: '12',
      lastSeason: 1,
      lastEpisodeNum: 2,
    });
    expect(prefs.getSeriesEpisodeProgress(P, 7)).toEqual({ completedIds: [11], hasIncompleteEpisode: true });

    prefs.setSeriesWatchedOverride(P, 7, true);
    expect(prefs.hasSeriesWatchedOverride(P, 7)).toBe(true);
    events = [];
    prefs.setSeriesWatchedOverride(P, 7, false);
    expect(prefs.hasSeriesWatchedOverride(P, 7)).toBe(false);
    expect(prefs.getSeriesProgressSummary(P, 7)).toBeNull();
    expect(prefs.getProgress(P, 'episode', 20)).not.toBeNull();
    expect(ofType('xt:progress-changed')).toHaveLength(1);
  });
});

describe('view choices and categories', () => {
  it.each([
    ['vod', 'rating', 'rating'],
    ['vod', 'number', 'default'],
    ['live', 'cataz', 'cataz'],
    ['series', 'bogus', 'default'],
  ])('view sort %s with %s stores %s', (kind, mode, want) => {
    prefs.setViewSort(P, kind, mode);
    expect(prefs.getViewSort(P, kind)).toBe(want);
  });

  it.each([
    ['de', 'DE'],
    ['fr-hd', ''],
    ['ABCDEFGHI', ''],
    ['4K+', '4K+'],
  ])('language filter %s stores %s', (tag, want) => {
    prefs.setLanguageFilter(P, 'vod', tag);
    expect(prefs.getLanguageFilter(P, 'vod')).toBe(want);
  });

  it('hides categories by text id and filters them out of a list', () => {
    prefs.setCategoryHidden(P, 'vod', 3, true);
    expect(prefs.isCategoryHidden(P, 'vod', '3')).toBe(true);
    const cats = [{ category_id: '3' }, { id: 4 }, { category_id: 5 }];
    expect(prefs.filterVisibleCategories(P, 'vod', cats)).toEqual([{ id: 4 }, { category_id: 5 }]);
    expect(prefs.filterVisibleCategories(P, 'live', cats)).toBe(cats);
  });
});

describe('channel overrides in the store', () => {
  it('deletes an override whose patch leaves nothing, and does nothing for a key without one', () => {
    prefs.setChannelOverride(P, 'x:1', { name: 'News', srcName: 'NEWS HD' });
    expect(prefs.getChannelOverride(P, 'x:1')).toEqual({ name: 'News', srcName: 'NEWS HD' });
    prefs.setChannelOverride(P, 'x:1', { name: '' });
    expect(prefs.getChannelOverride(P, 'x:1')).toBeNull();
    events = [];
    prefs.setChannelOverride(P, 'x:2', { name: '' });
    expect(events).toEqual([]);
    expect(ofType('xt:channel-overrides-changed')).toHaveLength(0);
  });

  it('writes the source identity once', () => {
    prefs.setChannelOverride(P, 'x:1', { name: 'A', srcName: 'first' });
    prefs.setChannelOverride(P, 'x:1', { logo: 'https://l.example/a.png', srcName: 'second' });
    expect(prefs.getChannelOverride(P, 'x:1')).toEqual({
      name: 'A',
      logo: 'https://l.example/a.png',
      srcName: 'first',
    });
  });

  it('applies a batch with one event and counts stored and deleted entries', () => {
    prefs.setChannelOverride(P, 'x:3', { chno: 3 });
    events = [];
    const n = prefs.setChannelOverrides(P, [
      { key: 'x:1', patch: { name: 'One' } },
      { key: 'x:2', patch: { name: '' } },
      { key: 'x:3', patch: { chno: null } },
      { key: '', patch: { name: 'skipped' } },
    ]);
    expect(n).toBe(2);
    expect(prefs.countChannelOverrides(P)).toBe(1);
    expect(ofType('xt:channel-overrides-changed').map((e) => e.detail)).toEqual([{ playlistId: P, key: null }]);
  });

  it('maps a channel to a guide id, and a blank tvg id removes the mapping', () => {
    prefs.setChannelEpgOverride(P, '12', ' bbc.uk ');
    expect(prefs.getChannelEpgOverride(P, 12)).toBe('bbc.uk');
    prefs.setChannelEpgOverride(P, 12, '   ');
    expect(prefs.getChannelEpgOverride(P, 12)).toBe('');
    events = [];
    prefs.clearAllChannelEpgOverrides(P);
    expect(events).toEqual([]);
  });

  it('stores "fit" as an override, removes for an unknown mode, and dispatches once per change', () => {
    prefs.setVideoScaleOverride(P, 'vod', 5, 'fit');
    prefs.setVideoScaleOverride(P, 'vod', 5, 'fit');
    expect(prefs.getVideoScaleOverride(P, 'vod', 5)).toBe('fit');
    prefs.setVideoScaleOverride(P, 'vod', 5, 'stretch');
    expect(prefs.getVideoScaleOverride(P, 'vod', 5)).toBeNull();
    expect(ofType('xt:channel-video-scale-changed').map((e) => e.detail.mode)).toEqual(['fit', null]);
  });
});
