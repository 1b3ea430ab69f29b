import { describe, expect, it, vi } from 'vitest';
import { cleanTitle, matchSearchResults, type SearchResult } from '../../../web/modules/catalog/tmdb-match';
import { createTmdbClient, tmdbImageUrl, TmdbHttpError } from '../../../web/modules/catalog/tmdb';
import { createTmdbEnrich, type EnrichmentRecord } from '../../../web/modules/catalog/tmdb-enrich';
import { mapOntoGroup, providerSeasonsFromEpisodeMap, type ProviderSeason } from '../../../web/modules/catalog/tmdb-season-map';
import { mergeEnrichment } from '../../../web/modules/catalog/enrichment';
import { TMDB_IMAGE_BASE } from '../../../web/modules/core/services';

// ---- a stand-in for the service: answers by path, records what it was asked ----

type Answer = { status?: number; body?: unknown; headers?: Record<string, string> };
function fakeService(routes: Record<string, Answer | ((q: URLSearchParams) => Answer)>) {
  const seen: { path: string; query: URLSearchParams; headers: Headers }[] = [];
  const fetch = vi.fn(async (url: string, init: RequestInit) => {
    const u = new URL(url);
    const path = u.pathname.replace(/^\/3/, '');
    seen.push({ path, query: u.searchParams, headers: new Headers(init.headers) });
    const route = routes[path];
    const a: Answer = typeof route === 'function' ? route(u.searchParams) : (route ?? { status: 404, body: {} });
    return new Response(JSON.stringify(a.body ?? {}), { status: a.status ?? 200, headers: a.headers });
  });
  return { fetch, seen };
}

function memoryCache() {
  const rows = new Map<string, unknown>();
  return {
    rows,
    async cachedFetch<T>(entryId: string, kind: string, _ttl: number, fetcher: () => Promise<T>) {
      const key = `${entryId}/${kind}`;
      if (rows.has(key)) return { data: rows.get(key) as T, fromCache: true, age: 0, stale: false };
      const data = await fetcher();
      rows.set(key, data);
      return { data, fromCache: false, age: 0, stale: false };
    },
    async hydrate() {},
    getCached<T>(entryId: string, kind: string) {
      const key = `${entryId}/${kind}`;
      return rows.has(key) ? { data: rows.get(key) as T, fetchedAt: 0, age: 0, stale: false } : null;
    },
  };
}

function enrichWith(routes: Parameters<typeof fakeService>[0], language = 'en-US', key = 'k3y-value') {
  const svc = fakeService(routes);
  const client = createTmdbClient({ fetch: svc.fetch, key: () => key, sleep: async () => {}, apiBase: 'https://api.test/3' });
  const warn = vi.fn();
  const cache = memoryCache();
  const enrich = createTmdbEnrich({ client, cache, active: () => true, language: () => language, log: { warn, info: () => {} } });
  return { enrich, svc, warn, cache };
}

describe('title cleaning', () => {
  it.each([
    ['[NF] FR: Interstellar (2014) 1080p MULTI', 'Interstellar', 2014],
    ['EN - The Matrix 1999 4K HDR', 'The Matrix', 1999],
    ['Blade.Runner.2049.2017.WEB-DL', 'Blade.Runner.2049', 2017],
    ['News Tonight 2019-05-12', 'News Tonight 2019-05-12', null],
    ['German Das Boot', 'Das Boot', null],
  ])('%s gives %s and %s', (name, first, year) => {
    const c = cleanTitle(name);
    expect(c.variants[0]).toBe(first);
    expect(c.year).toBe(year);
  });
});

describe('matching search answers', () => {
  const twin = (id: number, date: string, votes: number): SearchResult => ({ id, title: 'Solaris', release_date: date, vote_count: votes });
  it.each<[string, SearchResult[], number | null, 'movie' | 'series', number | null]>([
    ['two of one title without a year: none', [twin(1, '1972-03-20', 50), twin(2, '2002-11-27', 900)], null, 'movie', null],
    ['one of the title without a year wins', [twin(1, '1972-03-20', 50), { id: 9, title: 'Other' }], null, 'movie', 1],
    ['with a year the close one wins over more votes', [twin(1, '1972-03-20', 50), twin(2, '2002-11-27', 900)], 1972, 'movie', 1],
    ['a year apart is still close', [twin(1, '1973-01-01', 5)], 1972, 'movie', 1],
    ['a far movie is dropped', [twin(2, '2002-11-27', 900)], 1972, 'movie', null],
    ['an answer without a date is dropped when a year is known', [{ id: 3, title: 'Solaris' }], 1972, 'movie', null],
  ])('%s', (_label, results, year, kind, id) => {
    expect(matchSearchResults(results, ['Solaris'], year, kind)?.id ?? null).toBe(id);
  });

  it('a series begun in 2008 matches a title carrying 2012, and a later one does not', () => {
    const results: SearchResult[] = [
      { id: 7, name: 'Long Run', first_air_date: '2008-09-01' },
      { id: 8, name: 'Long Run', first_air_date: '2016-01-01' },
    ];
    expect(matchSearchResults(results, ['Long Run'], 2012, 'series')?.id).toBe(7);
    expect(matchSearchResults([results[0]], ['Long Run'], 2012, 'movie')).toBeNull();
  });
});

describe('the client', () => {
  it('sends a plain key as api_key and a read token as Bearer', async () => {
    for (const [key, inQuery] of [['abc123', true], ['eyJhbGciOi.x.y', false]] as const) {
      const svc = fakeService({ '/configuration': { body: {} } });
      const client = createTmdbClient({ fetch: svc.fetch, key: () => key, apiBase: 'https://api.test/3' });
      expect(await client.testKey()).toEqual({ ok: true });
      expect(svc.seen[0].query.get('api_key')).toBe(inQuery ? key : null);
      expect(svc.seen[0].headers.get('authorization')).toBe(inQuery ? null : `Bearer ${key}`);
      expect(svc.fetch.mock.calls[0][1]).toMatchObject({ logKind: 'api' });
    }
  });

  it.each([
    ['a short Retry-After is waited and retried once', '2', [2000], 2, null],
    ['no Retry-After waits one second', undefined, [1000], 2, null],
    ['a long Retry-After fails at once', '120', [], 1, 'Rate limited by TMDb'],
    ['a Retry-After date far ahead fails at once', new Date(Date.now() + 3_600_000).toUTCString(), [], 1, 'Rate limited by TMDb'],
  ])('%s', async (_l, retryAfter, waits, calls, error) => {
    let n = 0;
    const svc = fakeService({
      '/movie/5': () => (n++ === 0 ? { status: 429, headers: retryAfter ? { 'retry-after': retryAfter } : ({} as Record<string, string>) } : { body: { id: 5 } }),
    });
    const sleep = vi.fn(async (_ms: number) => {});
    const client = createTmdbClient({ fetch: svc.fetch, key: () => 'k', sleep, apiBase: 'https://api.test/3' });
    const p = client.get('/movie/5');
    if (error) await expect(p).rejects.toThrow(error);
    else await expect(p).resolves.toEqual({ id: 5 });
    expect(sleep.mock.calls.map((c) => c[0])).toEqual(waits);
    expect(svc.seen.length).toBe(calls);
  });

  it.each([
    [401, 'Invalid TMDb API key'],
    [404, 'Not found on TMDb'],
    [500, 'TMDb request failed (500)'],
  ])('status %i fails as "%s"', async (status, text) => {
    const client = createTmdbClient({ fetch: fakeService({ '/x': { status } }).fetch, key: () => 'k', apiBase: 'https://api.test/3' });
    const e = (await client.get('/x').catch((x) => x)) as TmdbHttpError;
    expect(e).toBeInstanceOf(TmdbHttpError);
    expect([e.status, e.message]).toEqual([status, text]);
  });

  it('a transport error quoting the address does not carry the key', async () => {
    const fetch = vi.fn(async (url: string) => {
      throw new Error(`could not connect: ${url}`);
    });
    const client = createTmdbClient({ fetch, key: () => 'Zq9secretKey77', apiBase: 'https://api.test/3' });
    const e = (await client.get('/search/movie', { query: 'x' }).catch((x) => x)) as Error;
    expect(e.message).toMatch(/^TMDb request failed: /);
    expect(e.message).not.toContain('Zq9secretKey77');
  });

  it.each([
    ['/abc.jpg', `${TMDB_IMAGE_BASE}/t/p/w500/abc.jpg`],
    [null, null],
    ['', null],
    ['//evil.example/x.jpg', null],
    ['/../x.jpg', null],
    ['https://evil.example/x.jpg', null],
  ])('image path %s gives %s', (path, url) => {
    expect(tmdbImageUrl(path, 'w500')).toBe(url);
  });
});

describe('resolving and details', () => {
  it('a provider id that answers 404 falls through to the title search', async () => {
    const { enrich, svc } = enrichWith({
      '/movie/999': { status: 404 },
      '/search/movie': (q) => ({ body: { results: q.get('query') === 'Heat' ? [{ id: 949, title: 'Heat', release_date: '1995-12-15' }] : [] } }),
    });
    expect(await enrich.resolveTmdbId('p1', 'vod', { id: 201, name: 'EN - Heat (1995)', providerTmdbId: '999' })).toBe(949);
    expect(svc.seen.map((s) => s.path)).toEqual(['/movie/999', '/search/movie']);
    expect(svc.seen[1].query.get('year')).toBe('1995');
  });

  it('a provider id that fails otherwise fails the resolution, uncached', async () => {
    const { enrich, warn, cache } = enrichWith({ '/movie/5': { status: 401 } });
    expect(await enrich.resolveTmdbId('p1', 'vod', { id: 1, name: 'X', providerTmdbId: 5 })).toBeNull();
    expect(warn.mock.calls[0][0]).toBe('[xt:tmdb] resolveTmdbId failed:');
    expect(cache.rows.size).toBe(0);
  });

  it('an empty localised overview takes the English one and says so', async () => {
    const { enrich, svc } = enrichWith(
      {
        '/movie/7': (q) => ({
          body:
            q.get('language') === 'de-DE'
              ? {
                  id: 7,
                  title: 'Der Film',
                  overview: '',
                  release_date: '2001-01-01',
                  credits: { crew: [{ job: 'Writer', name: 'W' }, { job: 'Director', name: 'Dora', id: 33 }], cast: [{ name: 'A', id: 4, profile_path: '/a.jpg' }] },
                  images: { logos: [{ file_path: '/l.svg', iso_639_1: 'de' }, { file_path: '/en.png', iso_639_1: 'en' }, { file_path: '/de.png', iso_639_1: 'de', vote_average: 1 }] },
                  videos: { results: [{ site: 'YouTube', type: 'Teaser', key: 'tease' }, { site: 'YouTube', type: 'Trailer', key: 'trail' }] },
                }
              : { overview: 'English text', tagline: 'Tag' },
        }),
      },
      'de-DE',
    );
    const r = (await enrich.fetchMovieEnrichment(7)) as EnrichmentRecord;
    expect(r).toMatchObject({ overview: 'English text', overviewIsFallback: true, tagline: 'Tag', director: 'Dora', directorPersonId: 33, year: 2001, trailerYoutubeKey: 'trail' });
    expect(r.logoUrl).toBe(`${TMDB_IMAGE_BASE}/t/p/w500/de.png`);
    expect(r.cast[0]).toEqual({ name: 'A', character: '', profilePath: `${TMDB_IMAGE_BASE}/t/p/w185/a.jpg`, tmdbPersonId: 4 });
    expect(svc.seen[0].query.get('append_to_response')).toBe('credits,videos,recommendations,images');
    expect(svc.seen[0].query.get('include_image_language')).toBe('de,en,null');
    // the second read is served from the cache
    await enrich.fetchMovieEnrichment(7);
    expect(svc.seen.length).toBe(2);
  });

  it('nothing is asked while inactive', async () => {
    const svc = fakeService({});
    const client = createTmdbClient({ fetch: svc.fetch, key: () => 'k', apiBase: 'https://api.test/3' });
    const enrich = createTmdbEnrich({ client, cache: memoryCache(), active: () => false, language: () => 'en-US' });
    expect(await enrich.resolveTmdbId('p', 'vod', { id: 1, name: 'Heat' })).toBeNull();
    expect(await enrich.fetchSeriesEnrichment(1)).toBeNull();
    expect(await enrich.fetchPersonTitles('vod', 1)).toEqual([]);
    expect(svc.fetch).not.toHaveBeenCalled();
  });

  it('person titles keep the kind and the first entry per id', async () => {
    const { enrich } = enrichWith({
      '/person/3/combined_credits': {
        body: {
          cast: [{ id: 1, media_type: 'movie', title: 'One', release_date: '2000-02-02' }, { id: 2, media_type: 'tv', name: 'Show' }],
          crew: [{ id: 1, media_type: 'movie', title: 'One again' }, { id: 4, media_type: 'movie', original_title: 'Four' }],
        },
      },
    });
    expect(await enrich.fetchPersonTitles('vod', 3)).toEqual([
      { tmdbId: 1, title: 'One', year: 2000 },
      { tmdbId: 4, title: 'Four', year: null },
    ]);
  });
});

describe('season map', () => {
  const provider: ProviderSeason[] = providerSeasonsFromEpisodeMap({
    1: Array.from({ length: 10 }, (_, i) => ({ episode_num: i + 1 })),
    2: Array.from({ length: 8 }, () => ({})),
  });
  const part = (order: number, season: number, count: number) => ({
    order,
    episodes: Array.from({ length: count }, (_, i) => ({ season_number: season, episode_number: i + 1 })),
  });

  it('reads episode numbers, else positions', () => {
    expect(provider.map((s) => [s.season, s.episodeNumbers.length, s.episodeNumbers[7]])).toEqual([[1, 10, 8], [2, 8, 8]]);
  });

  it.each([
    ['10/12 fits', [part(1, 1, 10), part(2, 2, 12)], true],
    ['9/12 does not', [part(1, 1, 9), part(2, 2, 12)], false],
    ['order, not position, aligns', [part(2, 2, 12), part(1, 1, 10)], true],
    ['a specials part is skipped', [part(0, 0, 3), part(1, 1, 10), part(2, 2, 8)], true],
    ['too few parts', [part(1, 1, 10)], false],
  ])('%s', (_l, parts, fits) => {
    const map = mapOntoGroup(provider, parts);
    expect(!!map).toBe(fits);
    if (map) expect(map[2][8]).toEqual({ season: 2, episode: 8 });
  });

  it('a missing season is mapped through an episode group and keeps provider numbers', async () => {
    const eps = (n: number, prefix: string) => ({ episodes: Array.from({ length: n }, (_, i) => ({ episode_number: i + 1, name: `${prefix} ${i + 1}` })) });
    const { enrich } = enrichWith({
      '/tv/301/season/2': { status: 404 },
      '/tv/301/episode_groups': { body: { results: [{ id: 'small', group_count: 2 }, { id: 'good', group_count: 2 }] } },
      '/tv/episode_group/small': { body: { groups: [part(1, 1, 9), part(2, 1, 12)] } },
      '/tv/episode_group/good': { body: { groups: [part(1, 1, 10), { order: 2, episodes: Array.from({ length: 12 }, (_, i) => ({ season_number: 1, episode_number: 11 + i })) }] } },
      '/tv/301/season/1': { body: eps(22, 'Part') },
    });
    const rec = await enrich.fetchSeasonEnrichment(301, 2, { providerSeasons: provider });
    expect(rec?.episodes.map((e) => [e.episodeNumber, e.name])).toEqual(Array.from({ length: 8 }, (_, i) => [i + 1, `Part ${11 + i}`]));
  });

  it('a missing season without provider seasons is empty', async () => {
    const { enrich } = enrichWith({ '/tv/301/season/4': { status: 404 } });
    expect(await enrich.fetchSeasonEnrichment(301, 4)).toEqual({ episodes: [] });
  });
});

describe('merge', () => {
  const base: EnrichmentRecord = {
    tmdbId: null, title: 'T', overview: '', overviewIsFallback: false, posterUrl: null, backdropUrl: null, logoUrl: null,
    bannerUrl: null, director: null, directorPersonId: null, cast: [], trailerYoutubeKey: null, recommendations: [],
    voteAverage: 0, genres: [], tagline: '', year: null,
  };
  const tvdb = { ...base, overview: 'fallback', overviewIsFallback: true, posterUrl: 'p1', cast: [{ name: 'X', character: '', profilePath: null, tmdbPersonId: 0 }], genres: ['Drama'] };
  const tmdbRec = {
    ...base, tmdbId: 9, overview: 'real', posterUrl: 'p2', backdropUrl: 'b2', director: 'D', directorPersonId: 5,
    cast: [{ name: 'Y', character: 'c', profilePath: null, tmdbPersonId: 7 }], genres: ['Crime'], voteAverage: 7.5, recommendations: [{ tmdbId: 1, title: 'R', year: null }],
  };

  it.each([
    ['missing first yields the second', null, tmdbRec, { poster: 'p2', overview: 'real' }],
    ['the first keeps its poster; the rest is completed', tvdb, tmdbRec, { poster: 'p1', overview: 'real', fallback: false, backdrop: 'b2', director: 'D', personId: 5, cast: 'Y', genres: ['Crime'], vote: 7.5, recs: 1 }],
    ['a first with person ids keeps its cast and genres', tmdbRec, tvdb, { poster: 'p2', overview: 'real', cast: 'Y', genres: ['Crime'] }],
  ] as const)('%s', (_l, a, b, want) => {
    const m = mergeEnrichment(a, b)!;
    const got = { poster: m.posterUrl, overview: m.overview, fallback: m.overviewIsFallback, backdrop: m.backdropUrl, director: m.director, personId: m.directorPersonId, cast: m.cast[0]?.name, genres: m.genres, vote: m.voteAverage, recs: m.recommendations.length };
    expect(got).toMatchObject(want);
  });

  it('nothing on either side is nothing', () => {
    expect(mergeEnrichment(null, null)).toBeNull();
  });
});
