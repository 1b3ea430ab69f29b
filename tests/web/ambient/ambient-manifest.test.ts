import { describe, expect, it } from 'vitest';
import { buildAmbientManifest, titleYearKey, type ManifestDeps, type TrendingTitle } from '../../../web/modules/ambient/ambient-manifest';
import type { EnrichmentRecord } from '../../../web/modules/catalog/tmdb-enrich';

type Item = { id: number; name: string; logo: string | null; year: string; category: string; tmdb: number | null };
const item = (id: number, name: string, o: Partial<Item> = {}): Item => ({ id, name, logo: `https://img.test/${id}.jpg`, year: '2020', category: '1', tmdb: null, ...o });

interface World {
  movies?: Item[];
  series?: Item[];
  watching?: { kind: string; id: unknown; seriesId?: unknown; seriesName?: string }[];
  recents?: Record<string, { id: unknown }[]>;
  watchlist?: Record<string, Record<string, unknown>>;
  signals?: { kind: string; id: unknown; name?: string; seriesId?: unknown; seriesName?: string; updatedAt?: number }[];
  trending?: TrendingTitle[] | Error;
  info?: Record<string, Record<string, unknown>>;
  cachedRecords?: Record<string, Partial<EnrichmentRecord>>;
  fetchedRecords?: Record<string, Partial<EnrichmentRecord>>;
  enrichment?: boolean;
}

function fakeDeps(w: World) {
  const logs: string[] = [];
  const fetched: string[] = [];
  let inFlight = 0;
  let maxInFlight = 0;
  const deps: ManifestDeps = {
    prefs: {
      ensureLoaded: async () => {},
      getContinueWatching: (() => w.watching ?? []) as unknown as ManifestDeps['prefs']['getContinueWatching'],
      getRecents: ((_p: string, kind: string) => w.recents?.[kind] ?? []) as unknown as ManifestDeps['prefs']['getRecents'],
      getWatchlist: ((_p: string, kind: string) => w.watchlist?.[kind] ?? {}) as unknown as ManifestDeps['prefs']['getWatchlist'],
      getWatchedSignals: (() => w.signals ?? []) as unknown as ManifestDeps['prefs']['getWatchedSignals'],
    },
    list: async (_p, kind) => ((kind === 'vod' ? w.movies : w.series) ?? []) as never,
    providerInfo: async (_p, kind, id) => w.info?.[`${kind}:${id}`] ?? null,
    cachedEnrichment: async (_p, kind, it) => (w.cachedRecords?.[`${kind}:${it.id}`] as EnrichmentRecord) ?? null,
    fetchEnrichment: async (_p, kind, it) => {
      fetched.push(`${kind}:${it.id}`);
      inFlight++;
      maxInFlight = Math.max(maxInFlight, inFlight);
      await new Promise((r) => setTimeout(r, 1));
      inFlight--;
      return (w.fetchedRecords?.[`${kind}:${it.id}`] as EnrichmentRecord) ?? null;
    },
    trending: async () => {
      if (w.trending instanceof Error) throw w.trending;
      return w.trending ?? [];
    },
    enrichmentActive: () => !!w.enrichment,
    random: () => 0.999,
    log: { info: (...a: unknown[]) => void logs.push(a.join(' ')), warn: (...a: unknown[]) => void logs.push(a.join(' ')) },
  };
  return { deps, logs, fetched, maxInFlight: () => maxInFlight };
}

const keys = (list: { kind: string; id: string; tier: string }[]) => list.map((e) => `${e.tier}:${e.kind}:${e.id}`);

describe('buildAmbientManifest', () => {
  it('fills the tiers in order, without repeats, skipping items without title or artwork', async () => {
    const movies = [
      item(1, 'Dune', { tmdb: 438631 }),
      item(2, 'FR - Amélie', { year: '2001' }),
      item(3, 'Heat'),
      item(4, '', {}),
      item(5, 'No Art', { logo: null }),
      item(6, 'Up'),
    ];
    const series = [item(10, 'Dark'), item(11, 'Lost')];
    const { deps } = fakeDeps({
      movies,
      series,
      trending: [
        { kind: 'vod', tmdbId: 438631, title: 'Dune: Part One', year: 2021 },
        { kind: 'series', tmdbId: null, title: 'Dark', year: 2020 },
        { kind: 'vod', tmdbId: null, title: 'Amélie', year: 2001 },
        { kind: 'vod', tmdbId: 999, title: 'Not Here', year: 1999 },
      ],
      watching: [
        { kind: 'vod', id: 1 },
        { kind: 'episode', id: 500, seriesId: 11, seriesName: 'Lost' },
        { kind: 'vod', id: 5 },
      ],
      recents: { vod: [{ id: 3 }], series: [] },
      watchlist: { vod: { '4': {} }, series: {} },
    });
    const out = await buildAmbientManifest('p1', { limit: 50 }, deps);
    expect(keys(out)).toEqual([
      'recommended:vod:1',
      'recommended:series:10',
      'recommended:vod:2',
      'watching:series:11',
      'recent:vod:3',
      'catalog:vod:6',
    ]);
    expect(out.find((e) => e.id === '11')).toMatchObject({ title: 'Lost', posterUrl: 'https://img.test/11.jpg', backdropUrl: null, logoUrl: null });
  });

  it('stops at the limit', async () => {
    const movies = Array.from({ length: 30 }, (_, i) => item(i + 1, `Movie ${i + 1}`));
    const { deps } = fakeDeps({ movies });
    expect((await buildAmbientManifest('p1', { limit: 7 }, deps)).length).toBe(7);
  });

  it('ten movies without artwork and nothing watched: only the ones with artwork, shuffled', async () => {
    const movies = Array.from({ length: 10 }, (_, i) => item(i + 1, `Movie ${i + 1}`, { logo: i % 2 ? null : `https://img.test/${i + 1}.jpg` }));
    const { deps } = fakeDeps({ movies });
    deps.random = (() => {
      let n = 0;
      return () => [0.1, 0.7, 0.3, 0.9, 0.5][n++ % 5]!;
    })();
    const out = await buildAmbientManifest('p1', { limit: 50 }, deps);
    expect(out.map((e) => Number(e.id)).sort((a, b) => a - b)).toEqual([1, 3, 5, 7, 9]);
    expect(out.every((e) => e.tier === 'catalog')).toBe(true);
    expect(out.map((e) => Number(e.id))).not.toEqual([1, 3, 5, 7, 9]);
  });

  it('takes artwork from the enrichment record, else the provider backdrop, else the poster', async () => {
    const movies = [item(1, 'A'), item(2, 'B'), item(3, 'C'), item(4, 'D')];
    const { deps } = fakeDeps({
      movies,
      cachedRecords: { 'vod:1': { posterUrl: 'https://tmdb.test/p1.jpg', backdropUrl: 'https://tmdb.test/b1.jpg', logoUrl: 'https://tmdb.test/l1.png' } },
      info: {
        'vod:2': { info: { backdrop_path: ['https://prov.test/b2.jpg'] } },
        'vod:3': { movie_data: { backdrop_path: 'https://prov.test/b3.jpg' } },
        'vod:4': { info: { backdrop_path: 'https://image.tmdb.org/t/p/w500/small.jpg' } },
      },
    });
    const out = await buildAmbientManifest('p1', {}, deps);
    const art = Object.fromEntries(out.map((e) => [e.id, [e.posterUrl, e.backdropUrl, e.logoUrl]]));
    expect(art).toEqual({
      1: ['https://tmdb.test/p1.jpg', 'https://tmdb.test/b1.jpg', 'https://tmdb.test/l1.png'],
      2: ['https://img.test/2.jpg', 'https://prov.test/b2.jpg', null],
      3: ['https://img.test/3.jpg', 'https://prov.test/b3.jpg', null],
      4: ['https://img.test/4.jpg', null, null],
    });
  });

  it('recommends titles like the ones watched, after the watching and recent tiers', async () => {
    const movies = [item(1, 'Seed', { category: '7' }), item(2, 'Same Category', { category: '7' }), item(3, 'Other', { category: '8' })];
    const { deps } = fakeDeps({
      movies,
      signals: [{ kind: 'vod', id: 1, name: 'Seed', updatedAt: 10 }],
      watching: [{ kind: 'vod', id: 1 }],
    });
    // The other category shares nothing with the seed: it comes with the rest of the catalogue.
    expect(keys(await buildAmbientManifest('p1', {}, deps))).toEqual(['watching:vod:1', 'recommended:vod:2', 'catalog:vod:3']);
  });

  it('a failing trending source gives no trending tier and the rest still comes', async () => {
    const { deps, logs } = fakeDeps({ movies: [item(1, 'A')], trending: new Error('offline') });
    expect(keys(await buildAmbientManifest('p1', {}, deps))).toEqual(['catalog:vod:1']);
    expect(logs).toContain('[xt:ambient] trending selection failed: offline');
  });

  it('asks the metadata services for at most 24 entries missing art, three at a time', async () => {
    const movies = Array.from({ length: 40 }, (_, i) => item(i + 1, `Movie ${i + 1}`));
    const fetchedRecords = Object.fromEntries(movies.slice(0, 40).map((m) => [`vod:${m.id}`, m.id % 2 ? { backdropUrl: `https://tmdb.test/b${m.id}.jpg` } : {}]));
    const { deps, logs, fetched, maxInFlight } = fakeDeps({ movies, fetchedRecords, enrichment: true });
    const out = await buildAmbientManifest('p1', {}, deps);
    expect(fetched.length).toBe(24);
    expect(maxInFlight()).toBe(3);
    const filled = out.filter((e) => e.backdropUrl).length;
    expect(logs).toContain(`[xt:ambient] artwork fetch: ${filled}/24 resolved`);
    expect(filled).toBeGreaterThan(0);
  });

  it('switched-off enrichment asks nothing', async () => {
    const { deps, fetched } = fakeDeps({ movies: [item(1, 'A')] });
    await buildAmbientManifest('p1', {}, deps);
    expect(fetched).toEqual([]);
  });
});

describe('titleYearKey', () => {
  it.each([
    ['FR - Amélie (2001)', '', 'amelie:2001'],
    ['Dune', 2021, 'dune:2021'],
    ['Dune', '', 'dune'],
  ])('%s / %s', (name, year, want) => expect(titleYearKey(name, year)).toBe(want));
});
