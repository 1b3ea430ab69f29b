import { afterEach, describe, expect, it, vi } from 'vitest';
import { createEnrichment, PEEK_MS } from '../../../web/modules/catalog/enrichment';
import { createTmdbEnrich, SEASON_PEEK_MS, type EnrichmentRecord } from '../../../web/modules/catalog/tmdb-enrich';
import type { catalogCache } from '../../../web/modules/catalog/catalog-cache';

// A catalogue cache whose rows load from "disk" after a delay of each row's own, some stale.
function slowCache() {
  const disk = new Map<string, { data: unknown; stale: boolean; delay: number }>();
  const memory = new Map<string, { data: unknown; stale: boolean }>();
  const key = (e: string, k: string) => `${e}/${k}`;
  const cache = {
    disk,
    put(entryId: string, kind: string, data: unknown, { stale = false, delay = 0 } = {}) {
      disk.set(key(entryId, kind), { data, stale, delay });
    },
    async hydrate(entryId: string, kind: string) {
      const row = disk.get(key(entryId, kind));
      if (!row) return;
      await new Promise((r) => setTimeout(r, row.delay));
      memory.set(key(entryId, kind), { data: row.data, stale: row.stale });
    },
    getCached<T>(entryId: string, kind: string) {
      const v = memory.get(key(entryId, kind));
      return v ? { data: v.data as T, fetchedAt: 0, age: 0, stale: v.stale } : null;
    },
    setCached: vi.fn(async (entryId: string, kind: string, data: unknown) => {
      disk.set(key(entryId, kind), { data, stale: false, delay: 0 });
      return true;
    }),
    cachedFetch: vi.fn(async () => {
      throw new Error('no request in a cache-only read');
    }),
  };
  return cache;
}

const record = (title: string, extra: Partial<EnrichmentRecord> = {}): EnrichmentRecord => ({
  tmdbId: 7, title, overview: `${title} overview`, overviewIsFallback: false, posterUrl: null, backdropUrl: null, logoUrl: null, bannerUrl: null,
  director: null, directorPersonId: null, cast: [], trailerYoutubeKey: null, recommendations: [], voteAverage: 0, genres: [], tagline: '', year: null, ...extra,
});

function setup(active = true) {
  const cache = slowCache();
  const enrich = createTmdbEnrich({ cache, active: () => active, language: () => 'en-US', log: { warn: vi.fn(), info: () => {} } });
  const tvdb = { isOn: () => false, findTitle: vi.fn(async () => null), fetchTvdbSeason: vi.fn() };
  const facade = createEnrichment({ enrich, tvdb, cache: cache as unknown as typeof catalogCache, log: { warn: vi.fn() } as never });
  return { cache, enrich, facade };
}

afterEach(() => vi.useRealTimers());

describe('cache-only reads', () => {
  const movie = { kind: 'movie' as const, playlistId: 'p1', itemId: 201 };
  it.each([
    ['match and merged record fresh', { match: { tmdbId: 7 }, merged: record('A') }, { enrichment: 'A', tmdbId: 7, tvdbId: null }],
    ['no match row', { merged: record('A') }, null],
    ['a match of nothing', { match: { tmdbId: null }, merged: record('A') }, null],
    ['a stale match', { match: { tmdbId: 7 }, matchStale: true, merged: record('A') }, null],
    ['a stale record', { match: { tmdbId: 7 }, merged: record('A'), mergedStale: true }, null],
    ['only the TV proxy knew it', { tvMatch: { tvdbId: 55 }, tv: record('T') }, { enrichment: 'T', tmdbId: null, tvdbId: 55 }],
    ['the movie database first', { match: { tmdbId: 7 }, merged: record('A'), tvMatch: { tvdbId: 55 }, tv: record('T') }, { enrichment: 'A', tmdbId: 7, tvdbId: null }],
  ])('%s', async (_name, rows: Record<string, unknown>, want) => {
    const { cache, facade } = setup();
    if (rows.match) cache.put('tmdb', 'tmdb_match_vod_p1_201:en-US', rows.match, { stale: !!rows.matchStale });
    if (rows.merged) cache.put('tmdb', 'enriched_movie_7:en-US:v1', rows.merged, { stale: !!rows.mergedStale });
    if (rows.tvMatch) cache.put('tmdb', 'tvdb_match_movie_p1_201:en-US', rows.tvMatch);
    if (rows.tv) cache.put('tmdb', 'tvdb_movie_55:en-US:v1', rows.tv);
    const got = await facade.getCachedEnrichment(movie);
    expect(got && { ...got, enrichment: got.enrichment?.title }).toEqual(want);
    expect(cache.cachedFetch).not.toHaveBeenCalled();
  });

  it('a fetched record is found again from the cache alone, also when the provider gave the id', async () => {
    const { cache, enrich, facade } = setup();
    vi.spyOn(enrich, 'fetchMovieEnrichment').mockResolvedValue(record('A'));
    const resolve = vi.spyOn(enrich, 'resolveTmdbId');
    const r = await facade.getEnrichmentWithIds({ ...movie, name: 'A', providerTmdbId: '7' });
    expect(r.tmdbId).toBe(7);
    expect(resolve).not.toHaveBeenCalled();
    expect((await facade.getCachedEnrichment(movie))?.enrichment?.title).toBe('A');
  });

  it('the item read of the movie database client needs both its rows fresh, and the service on', async () => {
    for (const active of [true, false]) {
      const { cache, enrich } = setup(active);
      cache.put('tmdb', 'tmdb_match_series_p1_301:en-US', { tmdbId: 9 });
      cache.put('tmdb', 'tmdb_series_9:en-US:v4', record('S'));
      const got = await enrich.cachedItemEnrichment('series', 'p1', 301);
      expect(got && { tmdbId: got.tmdbId, title: got.enrichment.title }).toEqual(active ? { tmdbId: 9, title: 'S' } : null);
    }
    const { cache, enrich } = setup();
    cache.put('tmdb', 'tmdb_match_series_p1_301:en-US', { tmdbId: 9 });
    expect(await enrich.cachedItemEnrichment('series', 'p1', 301)).toBeNull();
  });
});

describe('the peek answers within its time with what was ready', () => {
  const q = { kind: 'movie' as const, playlistId: 'p1', itemId: 201 };
  const provider = { entryId: 'p1', kind: 'vod_info_201' };

  it.each([
    ['both ready', 0, 0, { enrichment: 'A', tmdbId: 7, providerInfo: { data: { info: 'x' }, stale: true } }],
    ['the record too slow', PEEK_MS + 500, 0, { enrichment: null, tmdbId: null, providerInfo: { data: { info: 'x' }, stale: true } }],
    ['the provider details too slow', 0, PEEK_MS + 500, { enrichment: 'A', tmdbId: 7, providerInfo: null }],
  ])('%s', async (_name, recordDelay, infoDelay, want) => {
    vi.useFakeTimers();
    const { cache, facade } = setup();
    cache.put('tmdb', 'tmdb_match_vod_p1_201:en-US', { tmdbId: 7 });
    cache.put('tmdb', 'enriched_movie_7:en-US:v1', record('A'), { delay: recordDelay });
    cache.put('p1', 'vod_info_201', { info: 'x' }, { stale: true, delay: infoDelay });
    let answered: Awaited<ReturnType<typeof facade.peekEnrichment>> | null = null;
    void facade.peekEnrichment(q, provider).then((r) => (answered = r));
    await vi.advanceTimersByTimeAsync(PEEK_MS);
    expect(answered).not.toBeNull();
    const got = answered!;
    expect({ enrichment: got.enrichment?.title ?? null, tmdbId: got.tmdbId, providerInfo: got.providerInfo }).toEqual(want);
    // What arrives later leaves the answer as it was.
    await vi.advanceTimersByTimeAsync(1000);
    expect({ enrichment: got.enrichment?.title ?? null, tmdbId: got.tmdbId, providerInfo: got.providerInfo }).toEqual(want);
  });

  it('without provider details asked, and with nothing cached, every field is null at once', async () => {
    const { facade } = setup();
    const t0 = Date.now();
    expect(await facade.peekEnrichment(q)).toEqual({ enrichment: null, tmdbId: null, tvdbId: null, providerInfo: null });
    expect(Date.now() - t0).toBeLessThan(PEEK_MS);
  });

  it.each([
    ['cached in time', 0, 'Chapitre 1'],
    ['cached, too slow', SEASON_PEEK_MS + 200, null],
    ['stale', -1, null],
  ])('a season record %s', async (_name, delay, want) => {
    vi.useFakeTimers();
    const { cache, enrich } = setup();
    const season = { episodes: [{ episodeNumber: 1, name: 'Chapitre 1', overview: '', stillUrl: null }] };
    cache.put('tmdb', 'tmdb_season_9_2:en-US:v2', season, { delay: Math.max(0, delay), stale: delay < 0 });
    let answered: unknown = 'pending';
    void enrich.peekSeasonEnrichment(9, 2).then((r) => (answered = r));
    await vi.advanceTimersByTimeAsync(SEASON_PEEK_MS);
    expect(answered === null ? null : (answered as typeof season).episodes[0].name).toBe(want);
    expect(cache.cachedFetch).not.toHaveBeenCalled();
  });
});
