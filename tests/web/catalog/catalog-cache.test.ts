import { IDBFactory, IDBKeyRange } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createCatalogCache, rowKey, CACHE_REVALIDATED_EVENT, type CacheDeps } from '../../../web/modules/catalog/catalog-cache';
import { createIdbOpener } from '../../../web/modules/core/idb-open';
import { upgradeCacheDb } from '../../../web/modules/catalog/catalog-cache';
import { MapStorage } from '../support/fakes';

const DAY = 86_400_000;
let clock = 1_000_000_000_000;
let events: EventTarget;
let warn: ReturnType<typeof vi.fn>;

function makeCache(extra: Partial<CacheDeps> = {}) {
  return createCatalogCache({
    now: () => clock,
    events: () => events,
    log: { warn, info: () => {} },
    local: () => local,
    session: () => session,
    idle: () => {},
    ...extra,
  });
}
let local: MapStorage;
let session: MapStorage;

beforeEach(() => {
  globalThis.IDBKeyRange = IDBKeyRange;
  globalThis.indexedDB = new IDBFactory();
  events = new EventTarget();
  warn = vi.fn();
  local = new MapStorage();
  session = new MapStorage();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

/** A fetcher that counts its calls and answers from a queue of results (Error = reject). */
function fetcher(...answers: unknown[]) {
  const f = vi.fn(async () => {
    const a = answers.length > 1 ? answers.shift() : answers[0];
    if (a instanceof Error) throw a;
    return a;
  });
  return f;
}
const settle = () => new Promise((r) => setTimeout(r, 0));
async function until(probe: () => boolean) {
  for (let i = 0; i < 200 && !probe(); i++) await settle();
}

describe('cachedFetch', () => {
  it('fetches once, then serves the row from the mirror and from the database on a new page', async () => {
    const c = makeCache();
    const f = fetcher(['a']);
    expect(await c.cachedFetch('e1', 'live', DAY, f)).toEqual({ data: ['a'], fromCache: false, age: 0, stale: false });
    clock += 1000;
    expect(await c.cachedFetch('e1', 'live', DAY, f)).toEqual({ data: ['a'], fromCache: true, age: 1000, stale: false });
    await until(() => false);
    const nextPage = makeCache();
    expect(await nextPage.cachedFetch('e1', 'live', DAY, f)).toMatchObject({ data: ['a'], fromCache: true });
    expect(f).toHaveBeenCalledTimes(1);
  });

  it('serves a stale row at once and revalidates it once in the background', async () => {
    const c = makeCache();
    await c.cachedFetch('e1', 'vod', 1000, fetcher('old'));
    clock += 5000;
    const seen: unknown[] = [];
    events.addEventListener(CACHE_REVALIDATED_EVENT, (e) => seen.push((e as CustomEvent).detail));
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const f = vi.fn(async () => {
      await gate;
      return 'new';
    });
    const first = await c.cachedFetch('e1', 'vod', 1000, f);
    const second = await c.cachedFetch('e1', 'vod', 1000, f);
    expect([first, second].map((r) => [r.data, r.stale, r.fromCache])).toEqual([
      ['old', true, true],
      ['old', true, true],
    ]);
    expect(f).toHaveBeenCalledTimes(1);
    release();
    await until(() => seen.length > 0);
    expect(seen).toEqual([{ entryId: 'e1', kind: 'vod' }]);
    expect(c.getCached('e1', 'vod')).toMatchObject({ data: 'new', stale: false });
  });

  it('remembers a failed revalidation for 30 s', async () => {
    const c = makeCache();
    await c.cachedFetch('e1', 'series', 1000, fetcher('old'));
    clock += 5000;
    const f = fetcher(new Error('down'));
    await c.cachedFetch('e1', 'series', 1000, f);
    await until(() => warn.mock.calls.length > 0);
    expect(warn).toHaveBeenCalledWith('[xt:cache] revalidate failed:', 'series', 'down');
    clock += 29_000;
    expect((await c.cachedFetch('e1', 'series', 1000, f)).data).toBe('old');
    await settle();
    expect(f).toHaveBeenCalledTimes(1);
    clock += 2000;
    await c.cachedFetch('e1', 'series', 1000, f);
    await until(() => f.mock.calls.length > 1);
    expect(f).toHaveBeenCalledTimes(2);
  });

  it('a failing fetcher rejects and writes nothing', async () => {
    const c = makeCache();
    await expect(c.cachedFetch('e1', 'live', DAY, fetcher(new Error('HTTP 503')))).rejects.toThrow('HTTP 503');
    expect(c.getCached('e1', 'live')).toBeNull();
    const f = fetcher(['fresh']);
    expect(await makeCache().cachedFetch('e1', 'live', DAY, f)).toMatchObject({ fromCache: false });
  });

  it('shares one fetch between concurrent calls; a forced call runs its own', async () => {
    const c = makeCache();
    let n = 0;
    const f = vi.fn(async () => {
      await settle();
      return ++n;
    });
    const pa = c.cachedFetch('e1', 'live', DAY, f);
    const pb = c.cachedFetch('e1', 'live', DAY, f);
    await until(() => c.hasInflightFetch('e1', 'live'));
    const [a, b, forced] = await Promise.all([pa, pb, c.cachedFetch('e1', 'live', DAY, f, { force: true })]);
    expect(f).toHaveBeenCalledTimes(2);
    expect(a.data).toBe(b.data);
    expect(forced.data).not.toBe(a.data);
    expect(c.hasInflightFetch('e1', 'live')).toBe(false);
  });

  it('a database that never opens behaves as an empty cache', async () => {
    vi.useFakeTimers();
    const consoleWarn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const stuck = { open: () => ({}) as IDBOpenDBRequest } as unknown as IDBFactory;
    globalThis.indexedDB = stuck;
    const c = makeCache({ opener: createIdbOpener({ name: 'xt_cache', version: 4, logTag: 'xt:cache', upgrade: upgradeCacheDb }) });
    const f = fetcher(['from provider']);
    const p = c.cachedFetch('e1', 'live', DAY, f);
    await vi.advanceTimersByTimeAsync(3100);
    expect(await p).toEqual({ data: ['from provider'], fromCache: false, age: 0, stale: false });
    expect(consoleWarn.mock.calls.flat().join(' ')).toContain('[xt:cache] IDB open timed out, disabled for this page');
    expect(await c.getCachedByKindPrefix('e1', 'li')).toEqual([{ kind: 'live', data: ['from provider'] }]);
  });
});

describe('rows of an entry', () => {
  async function seeded() {
    const c = makeCache();
    for (const [id, kind] of [
      ['e1', 'live'],
      ['e1', 'vod_info_1'],
      ['e1', 'vod_info_2'],
      ['e10', 'live'],
      ['e2', 'live'],
    ]) {
      await c.setCached(id, kind, `${id}/${kind}`, DAY);
    }
    return c;
  }

  it('lists kinds by prefix from the mirror and the database', async () => {
    await seeded();
    const fresh = makeCache();
    await fresh.hydrate('e1', 'vod_info_1');
    const got = await fresh.getCachedByKindPrefix('e1', 'vod_info_');
    expect(got.map((r) => r.kind).sort()).toEqual(['vod_info_1', 'vod_info_2']);
    expect(await fresh.getCachedByKindPrefix('', 'vod')).toEqual([]);
  });

  it('invalidateEntry drops that entry only (not one whose id it prefixes)', async () => {
    const c = await seeded();
    await c.invalidateEntry('e1');
    const fresh = makeCache();
    for (const [id, kind, present] of [
      ['e1', 'live', false],
      ['e1', 'vod_info_2', false],
      ['e10', 'live', true],
      ['e2', 'live', true],
    ] as const) {
      await fresh.hydrate(id, kind);
      expect([id, kind, fresh.getCached(id, kind) !== null]).toEqual([id, kind, present]);
    }
    expect(c.getCached('e1', 'live')).toBeNull();
  });

  it('invalidating a source entry drops and announces its custom playlists, through custom ones too', async () => {
    const c = makeCache({
      customSources: async () => [
        { entryId: 'c1', sourceEntryIds: ['e1'] },
        { entryId: 'c2', sourceEntryIds: ['c1'] },
        { entryId: 'c3', sourceEntryIds: ['e2'] },
      ],
    });
    for (const id of ['c1', 'c2', 'c3']) await c.setCached(id, 'm3u', [], DAY);
    const seen: unknown[] = [];
    events.addEventListener(CACHE_REVALIDATED_EVENT, (e) => seen.push((e as CustomEvent).detail));
    await c.invalidateEntry('e1');
    expect(seen).toEqual([
      { entryId: 'c1', kind: 'm3u' },
      { entryId: 'c2', kind: 'm3u' },
    ]);
    expect(c.getCached('c3', 'm3u')).not.toBeNull();
  });

  it('clearAll counts the rows and empties the store and the old storage keys', async () => {
    const c = await seeded();
    local.setItem('xt_cache:old', '1');
    local.setItem('xt_cache_meta', '{}');
    local.setItem('xt_prefs', '{}');
    session.setItem('xt_cache:x', '1');
    expect(await c.clearAll()).toBe(5);
    expect([...local.data.keys()]).toEqual(['xt_prefs']);
    expect(session.length).toBe(0);
    expect(c.getCacheEntryCount()).toBe(0);
  });

  it('newest cache time, size from rows when the platform has no estimate', async () => {
    const c = makeCache({ estimate: async () => undefined });
    await c.setCached('e1', 'live', [1], DAY);
    clock += 50;
    await c.setCached('e1', 'vod', [2], DAY);
    expect(c.getNewestCacheTime('e1')).toBe(clock);
    expect(await makeCache().getNewestCacheTimeAsync('e1')).toBe(clock);
    expect(await c.getNewestCacheTimeAsync('nobody')).toBeNull();
    const rowSize = (k: string, data: unknown) => k.length + JSON.stringify({ data, fetchedAt: clock, ttl: DAY }).length;
    expect(await c.getCacheSizeAsync()).toBe(rowSize(rowKey('e1', 'live'), [1]) + rowSize(rowKey('e1', 'vod'), [2]));
    expect(await makeCache({ estimate: async () => ({ usage: 12345 }) }).getCacheSizeAsync()).toBe(12345);
  });
});

describe('prune', () => {
  it('deletes rows written 30 days ago or more, at most once a day', async () => {
    const HOUR = 3_600_000;
    const c = makeCache();
    await c.setCached('e1', 'old', 1, DAY);
    clock += HOUR;
    await c.setCached('e1', 'recent', 2, DAY);
    clock += 30 * DAY - HOUR;
    expect(await c.prune()).toBe(1);
    expect(local.getItem('xt_cache_last_pruned_at')).toBe(String(clock));
    const fresh = makeCache();
    await fresh.hydrate('e1', 'old');
    await fresh.hydrate('e1', 'recent');
    expect([fresh.getCached('e1', 'old'), fresh.getCached('e1', 'recent')?.data]).toEqual([null, 2]);
    clock += 2 * HOUR;
    expect(await c.prune()).toBe(0);
    clock += DAY;
    expect(await c.prune()).toBe(1);
  });
});

describe('legacy clean-up', () => {
  it('removes the old local-storage rows once and marks both storages', () => {
    local.setItem('xt_cache:e1:live', '[]');
    local.setItem('xt_cache_meta', '{}');
    const c = makeCache();
    c.cleanLegacy();
    expect(local.getItem('xt_cache:e1:live')).toBeNull();
    expect([local.getItem('xt_cache_legacy_cleaned_v1'), session.getItem('xt_cache_legacy_cleaned_v1')]).toEqual(['1', '1']);
    local.setItem('xt_cache:e2:live', '[]');
    c.cleanLegacy();
    expect(local.getItem('xt_cache:e2:live')).toBe('[]');
  });
});

describe('catalogue lists read off the page', () => {
  it.each([
    ['movies through the reader', 'vod', { data: ['from the reader'], fetchedAt: 5, ttl: DAY }, ['from the reader']],
    ['series through the reader', 'series', { data: ['from the reader'], fetchedAt: 5, ttl: DAY }, ['from the reader']],
    ['a reader that cannot read leaves the read to the page', 'vod', null, ['stored']],
    ['a row the reader does not find stays absent', 'vod', undefined, null],
    ['other kinds are never sent to the reader', 'user_info', { data: ['from the reader'], fetchedAt: 5, ttl: DAY }, ['stored']],
  ])('%s', async (_what, kind, answer, want) => {
    const writer = makeCache();
    writer.setCached('e1', kind as string, ['stored'], DAY);
    await until(() => false);
    const readListRow = vi.fn(async () => answer as never);
    const c = makeCache({ readListRow });
    await c.hydrate('e1', kind as string);
    expect(c.getCached('e1', kind as string)?.data ?? null).toEqual(want);
    expect(readListRow).toHaveBeenCalledTimes(kind === 'user_info' ? 0 : 1);
  });
});
