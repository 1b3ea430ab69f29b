import { IDBFactory, IDBKeyRange } from 'fake-indexeddb';
import { beforeEach, describe, expect, it, vi } from 'vitest';

// The provider as the catalogue sees it: one answer per player-API action.
const answers = new Map<string, () => Response>();
const calls: string[] = [];
const json = (v: unknown, status = 200) => () => new Response(JSON.stringify(v), { status, headers: { 'content-type': 'application/json' } });

vi.mock('../../../web/modules/provider/xtream-api', () => ({
  xtreamApiFetch: vi.fn(async (action: string) => {
    calls.push(action);
    const a = answers.get(action);
    if (!a) throw new TypeError('Load failed');
    return a();
  }),
  ensureUserInfo: vi.fn(async () => null),
}));

const ENTRY = { _id: 'p1', type: 'xtream', title: 'Fake', serverUrl: 'http://127.0.0.1:9', username: 'u', password: 'p' };
vi.mock('../../../web/modules/playlists/playlist-store', async (importActual) => {
  const real = await importActual<typeof import('../../../web/modules/playlists/playlist-store')>();
  const creds = { host: 'http://127.0.0.1:9', port: '', user: 'u', pass: 'p', liveContainer: 'm3u8' };
  return {
    ...real,
    playlistStore: {
      ...real.playlistStore,
      loadCreds: async () => creds,
      getActiveEntry: async () => ENTRY,
      getEntries: async () => [ENTRY],
      entryToCreds: () => creds,
    },
  };
});

function provider() {
  answers.clear();
  answers.set('get_live_categories', json([{ category_id: 1, category_name: 'News' }]));
  answers.set('get_live_streams', json([{ stream_id: 1, name: 'One', category_id: 1 }, { stream_id: 2, name: 'Two' }]));
  answers.set('get_vod_categories', json([]));
  answers.set('get_vod_streams', json([{ stream_id: 10, name: 'Film', tmdb: 5 }]));
  answers.set('get_series_categories', json({ categories: [] }));
  answers.set('get_series', json([{ series_id: 20, name: 'Show', tmdb: 6, genre: 'Drama' }, { series_id: 21, name: 'Other', tmdb: 7, genre: '' }]));
}

let seen: string[];
const names = ['xt:catalog-warming-start', 'xt:catalog-warming-progress', 'xt:catalog-warmed'];
const record = (e: Event) => {
  const d = (e as CustomEvent).detail;
  seen.push(e.type === 'xt:catalog-warming-progress' ? `${d.kind}:${d.status}${d.count !== undefined ? `:${d.count}` : ''}` : `${e.type.slice(3)} ${JSON.stringify(d.errors ?? d.kinds)}`);
};

/** A new page: fresh module state over the same database. */
async function page() {
  vi.resetModules();
  return import('../../../web/modules/catalog/catalog');
}

beforeEach(() => {
  globalThis.IDBKeyRange = IDBKeyRange;
  globalThis.indexedDB = new IDBFactory();
  provider();
  calls.length = 0;
  seen = [];
  for (const n of names) {
    document.removeEventListener(n, record);
    document.addEventListener(n, record);
  }
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

describe('warmupActive', () => {
  it('loads the three kinds with progress, shares a run, and a later page is served from the cache silently', async () => {
    const catalog = await page();
    const [a, b] = await Promise.all([catalog.warmupActive(), catalog.warmupActive()]);
    expect(a).toBe(b);
    expect([a.live.length, a.vod.length, a.series.length, a.errors]).toEqual([2, 1, 2, {}]);
    expect(a.live.map((c) => c.category)).toEqual(['News', '']);
    expect(seen[0]).toBe('catalog-warming-start ["live","vod","series"]');
    expect(seen.slice(1, 4).sort()).toEqual(['live:done:2', 'series:done:2', 'vod:done:1']);
    expect(seen[4]).toBe('catalog-warmed {}');
    expect(calls).toHaveLength(6);
    // Within 1.5 s of its end the same run is handed out again.
    expect(await catalog.warmupActive()).toBe(a);

    await new Promise((r) => setTimeout(r, 50)); // the rows reach the database
    seen = [];
    calls.length = 0;
    const next = await page();
    const c = await next.warmupActive();
    expect([c.live.length, c.vod.length, c.series.length]).toEqual([2, 1, 2]);
    expect(seen).toEqual(['catalog-warmed {}']);
    expect(calls).toEqual([]);
  });

  it.each([
    ['a 404 of one list', 'get_series', json('Not found', 404), 'series', 'series 404'],
    ['a refused login', 'get_vod_categories', json({ user_info: { auth: 0 } }), 'vod', 'vod_categories login rejected'],
    ['an unreadable list', 'get_live_streams', () => new Response('<html>', { status: 200 }), 'live', 'JSON'],
  ])('%s fails that kind only, caches nothing for it, and reports it', async (_n, action, answer, kind, message) => {
    answers.set(action, answer);
    const catalog = await page();
    const r = await catalog.warmupActive(undefined, { force: true });
    expect(Object.keys(r.errors)).toEqual([kind]);
    expect(r.errors[kind]).toContain(message);
    expect(r[kind as 'live']).toEqual([]);
    expect(seen).toContain(`${kind}:error`);
    expect(seen.at(-1)).toBe(`catalog-warmed ${JSON.stringify(r.errors)}`);
    const { catalogCache } = await import('../../../web/modules/catalog/catalog-cache');
    expect(catalogCache.getCached('p1', kind)).toBeNull();
  });

  it('retryWarmupKind reloads one kind with pending and done events', async () => {
    const catalog = await page();
    answers.delete('get_vod_streams');
    const first = await catalog.warmupActive();
    expect(Object.keys(first.errors)).toEqual(['vod']);
    provider();
    seen = [];
    await catalog.retryWarmupKind(undefined, 'vod');
    expect(seen).toEqual(['vod:pending', 'vod:done:1']);
    await catalog.retryWarmupKind(undefined, 'epg');
    expect(seen).toHaveLength(2);
  });
});

describe('a stream list answer of the wrong shape', () => {
  const counts = { live: 2, vod: 1, series: 2 } as const;

  it.each([
    ['an object', 'get_live_streams', { error: 'Server busy' }, 'live'],
    ['a text', 'get_live_streams', 'maintenance', 'live'],
    ['null', 'get_vod_streams', null, 'vod'],
    ['rows of nulls', 'get_series', [null, null, null], 'series'],
    ['its list field of the wrong type', 'get_live_streams', { streams: 'none' }, 'live'],
  ] as const)('%s is a bad answer: shown as one, nothing cached, and the fixed provider loads', async (_n, action, answer, kind) => {
    answers.set(action, json(answer));
    const catalog = await page();
    const r = await catalog.warmupActive(undefined, { force: true });
    expect(Object.keys(r.errors)).toEqual([kind]);
    expect(seen).toContain(`${kind}:error`);
    // the detail line of the error panel
    const { classifyError } = await import('../../../web/modules/provider/provider-error');
    const { translate } = await import('../../../web/i18n/i18n');
    expect(translate(`providerError.classify.${classifyError({ error: new Error(r.errors[kind]) }).kind}`)).toBe(
      "The response wasn't in the expected format.",
    );
    const cache = (await import('../../../web/modules/catalog/catalog-cache')).catalogCache;
    expect(cache.getCached('p1', kind)).toBeNull();

    provider();
    seen = [];
    await catalog.retryWarmupKind(undefined, kind);
    expect(seen).toEqual([`${kind}:pending`, `${kind}:done:${counts[kind]}`]);
    expect(cache.getCached<unknown[]>('p1', kind)?.data).toHaveLength(counts[kind]);
  }, 30_000);

  it('an empty list is a list: no error, and it is cached', async () => {
    answers.set('get_live_streams', json([]));
    const catalog = await page();
    const r = await catalog.warmupActive(undefined, { force: true });
    expect([r.errors, r.live]).toEqual([{}, []]);
    const { getCached } = (await import('../../../web/modules/catalog/catalog-cache')).catalogCache;
    expect(getCached('p1', 'live')?.data).toEqual([]);
  });
});
