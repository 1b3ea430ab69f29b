// The catalogue cache: rows {data, fetchedAt, ttl} in the IndexedDB database `xt_cache`, keyed
// "xt_cache:<entry>:<kind>", with an in-memory mirror for synchronous reads. Reads serve stale
// rows at once and revalidate them in the background; a database that cannot be opened makes
// the cache behave as empty, never as an error.

import { whenIdle } from '../core/idle';
import { collectDependentCustomEntryIds } from '../playlists/custom-playlist';
import { createIdbOpener, type IdbOpener } from '../core/idb-open';
import { CACHE_REVALIDATED_EVENT, emit } from '../core/events';
import { log as pageLog, type Logger } from '../core/log';
import { createRowReader } from './catalog-row-reader';
import { CACHE_DB, CACHE_DB_VERSION, CACHE_STORE as STORE, CACHE_INDEX as INDEX, KEY_PREFIX, rowKey, upgradeCacheDb, writeCacheRow, type CacheRow } from './catalog-cache-schema';

export { CACHE_DB, CACHE_DB_VERSION, KEY_PREFIX, rowKey, upgradeCacheDb, type CacheRow } from './catalog-cache-schema';

// Sent when a row was fetched again; the name lives in the event map.
export { CACHE_REVALIDATED_EVENT };
export const LAST_PRUNED_KEY = 'xt_cache_last_pruned_at';
export const LEGACY_CLEANED_KEY = 'xt_cache_legacy_cleaned_v1';
const LEGACY_META_KEY = 'xt_cache_meta';
export const REVALIDATE_FAILURE_MEMORY_MS = 30_000;
export const PRUNE_EVERY_MS = 86_400_000;
export const PRUNE_AGE_MS = 2_592_000_000;

export interface CachedView<T = unknown> {
  data: T;
  fetchedAt: number;
  age: number;
  stale: boolean;
}

export interface FetchResult<T = unknown> {
  data: T;
  fromCache: boolean;
  age: number;
  stale: boolean;
}

export interface CustomSourceList {
  entryId: string;
  sourceEntryIds: string[];
}

export interface CacheDeps {
  opener?: IdbOpener;
  now?: () => number;
  events?: () => EventTarget | null;
  log?: Pick<Logger, 'warn' | 'info'>;
  local?: () => Storage | null;
  session?: () => Storage | null;
  idle?: (fn: () => void, timeoutMs: number, fallbackMs: number) => void;
  /** Every custom entry with the entries its channels come from. */
  customSources?: () => Promise<CustomSourceList[]>;
  estimate?: () => Promise<{ usage?: unknown } | undefined>;
  /** Reads a catalogue list row off the page thread (null: read it here); null for none. */
  readListRow?: ((key: string) => Promise<CacheRow | undefined | null>) | null;
}

// The on-demand catalogues: rows of a hundred thousand records and more, read in parts.
const LIST_KINDS = new Set(['vod', 'series']);
const defaultListReader = () =>
  typeof Worker === 'function' && typeof document !== 'undefined' ? createRowReader().read : null;

const storageOf = (name: 'localStorage' | 'sessionStorage') => () => {
  try {
    return (globalThis as unknown as Record<string, Storage | undefined>)[name] ?? null;
  } catch {
    return null;
  }
};

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));
const isRow = (v: unknown): v is CacheRow =>
  !!v && typeof v === 'object' && 'data' in (v as object);

export function createCatalogCache(deps: CacheDeps = {}) {
  const opener =
    deps.opener ?? createIdbOpener({ name: CACHE_DB, version: CACHE_DB_VERSION, logTag: 'xt:cache', upgrade: upgradeCacheDb });
  const now = deps.now ?? (() => Date.now());
  const events = deps.events ?? (() => (typeof document === 'undefined' ? null : document));
  const log = deps.log ?? pageLog;
  const local = deps.local ?? storageOf('localStorage');
  const session = deps.session ?? storageOf('sessionStorage');
  const idle = deps.idle ?? whenIdle;
  const estimate =
    deps.estimate ??
    (async () => (typeof navigator !== 'undefined' && navigator.storage?.estimate ? navigator.storage.estimate() : undefined));

  const readListRow = deps.readListRow === undefined ? defaultListReader() : deps.readListRow;
  const mirror = new Map<string, CacheRow>();
  const failedAt = new Map<string, number>();
  const inflight = new Map<string, Promise<FetchResult>>();
  const revalidating = new Map<string, Promise<void>>();
  const hydrating = new Map<string, Promise<void>>();
  /** Bumped when another thread rewrites a row, so a read of the old row started before is not kept. */
  const rewritten = new Map<string, number>();
  let pruneScheduled = false;
  let customSources = deps.customSources ?? null;
  let collecting: Promise<CustomSourceList[]> | null = null;

  async function db(): Promise<IDBDatabase | null> {
    try {
      return await opener.open();
    } catch {
      return null;
    }
  }

  const revalidated = (entryId: string, kind: string) => emit(CACHE_REVALIDATED_EVENT, { entryId, kind }, events());

  // ---- database primitives: each resolves, never rejects ------------------------------------

  async function idbGet(key: string): Promise<unknown> {
    const d = await db();
    if (!d) return undefined;
    return new Promise((resolve) => {
      try {
        const req = d.transaction(STORE, 'readonly').objectStore(STORE).get(key);
        req.onsuccess = () => resolve(req.result);
        req.onerror = () => resolve(undefined);
      } catch {
        resolve(undefined);
      }
    });
  }

  async function idbPut(key: string, row: CacheRow): Promise<boolean> {
    const d = await db();
    if (!d) return false;
    return writeCacheRow(d, key, row, (why, err) => log.warn(`[xt:cache] idbPut ${why} for`, key, err));
  }

  async function idbDelete(key: string): Promise<boolean> {
    const d = await db();
    if (!d) return false;
    return new Promise((resolve) => {
      try {
        const tx = d.transaction(STORE, 'readwrite');
        tx.objectStore(STORE).delete(key);
        tx.oncomplete = () => resolve(true);
        tx.onerror = () => {
          log.warn('[xt:cache] idbDelete tx error for', key, tx.error);
          resolve(false);
        };
      } catch (e) {
        log.warn('[xt:cache] idbDelete threw for', key, e);
        resolve(false);
      }
    });
  }

  const prefixRange = (prefix: string) => IDBKeyRange.bound(prefix, `${prefix}\uffff`);

  async function idbDeleteWhere(prefix: string): Promise<number> {
    const d = await db();
    if (!d) return 0;
    return new Promise((resolve) => {
      try {
        const tx = d.transaction(STORE, 'readwrite');
        const store = tx.objectStore(STORE);
        const count = store.count(prefixRange(prefix));
        store.delete(prefixRange(prefix));
        tx.oncomplete = () => resolve(Number(count.result) || 0);
        tx.onerror = () => {
          log.warn('[xt:cache] idbDeleteWhere tx error for prefix', prefix, tx.error);
          resolve(0);
        };
      } catch (e) {
        log.warn('[xt:cache] idbDeleteWhere threw for prefix', prefix, e);
        resolve(0);
      }
    });
  }

  function dropMirrorPrefix(prefix: string): void {
    for (const k of Array.from(mirror.keys())) if (k.startsWith(prefix)) mirror.delete(k);
  }

  // ---- reads and writes --------------------------------------------------------------------

  function hydrate(entryId: string, kind: string): Promise<void> {
    const key = rowKey(entryId, kind);
    if (mirror.has(key)) return Promise.resolve();
    const running = hydrating.get(key);
    if (running) return running;
    const epoch = rewritten.get(key);
    const p = (async () => {
      const inParts = readListRow && LIST_KINDS.has(kind) ? await readListRow(key) : null;
      const v = inParts === null ? await idbGet(key) : inParts;
      if (isRow(v) && !mirror.has(key) && rewritten.get(key) === epoch) {
        mirror.set(key, { data: v.data, fetchedAt: Number(v.fetchedAt) || 0, ttl: Number(v.ttl) || 0 });
      }
      schedulePrune();
    })().finally(() => {
      if (hydrating.get(key) === p) hydrating.delete(key);
    });
    hydrating.set(key, p);
    return p;
  }

  function view(row: CacheRow): CachedView {
    const age = now() - row.fetchedAt;
    return { data: row.data, fetchedAt: row.fetchedAt, age, stale: age > row.ttl };
  }

  function getCached<T = unknown>(entryId: string, kind: string): CachedView<T> | null {
    const row = mirror.get(rowKey(entryId, kind));
    return row ? (view(row) as CachedView<T>) : null;
  }

  /**
   * A row another thread has just written to the database: the page's copy is dropped so the
   * next read takes the new row from there, also when a read of the old one is under way.
   */
  function forgetMirrored(entryId: string, kind: string): void {
    const key = rowKey(entryId, kind);
    mirror.delete(key);
    hydrating.delete(key);
    rewritten.set(key, (rewritten.get(key) ?? 0) + 1);
  }

  function setCached(entryId: string, kind: string, data: unknown, ttl: number): Promise<boolean> {
    const key = rowKey(entryId, kind);
    const row: CacheRow = { data, fetchedAt: now(), ttl };
    mirror.set(key, row);
    return idbPut(key, row).catch((e) => {
      log.warn('[xt:cache] IDB write failed:', message(e));
      return false;
    });
  }

  /** A row another context (the answer worker) has written already: only mirrored here. */
  function adoptStored(entryId: string, kind: string, data: unknown, fetchedAt: number, ttl: number): void {
    mirror.set(rowKey(entryId, kind), { data, fetchedAt, ttl });
  }

  /** Whether `data` is what the row holds already (adopted from the worker that wrote it), so
   * that writing it again would only copy it once more. */
  function mirrors(entryId: string, kind: string, data: unknown): boolean {
    return mirror.get(rowKey(entryId, kind))?.data === data;
  }

  const storeFetched = (entryId: string, kind: string, data: unknown, ttl: number): Promise<boolean> =>
    mirrors(entryId, kind, data) ? Promise.resolve(true) : setCached(entryId, kind, data, ttl);

  function revalidate(entryId: string, kind: string, ttl: number, fetcher: () => Promise<unknown>): void {
    const key = rowKey(entryId, kind);
    if (revalidating.has(key)) return;
    const failed = failedAt.get(key);
    if (failed !== undefined && now() - failed < REVALIDATE_FAILURE_MEMORY_MS) return;
    const p = (async () => {
      try {
        const data = await fetcher();
        await storeFetched(entryId, kind, data, ttl);
        failedAt.delete(key);
        revalidated(entryId, kind);
      } catch (e) {
        failedAt.set(key, now());
        log.warn('[xt:cache] revalidate failed:', kind, message(e));
      }
    })().finally(() => revalidating.delete(key));
    revalidating.set(key, p);
  }

  async function cachedFetch<T = unknown>(
    entryId: string,
    kind: string,
    ttl: number,
    fetcher: () => Promise<T>,
    options: { force?: boolean } = {},
  ): Promise<FetchResult<T>> {
    const key = rowKey(entryId, kind);
    if (!options.force) {
      await hydrate(entryId, kind);
      const row = mirror.get(key);
      if (row) {
        const v = view(row);
        if (v.stale) revalidate(entryId, kind, ttl, fetcher);
        return { data: v.data as T, fromCache: true, age: v.age, stale: v.stale };
      }
    }
    const flightKey = options.force ? `${key}:force` : key;
    const running = inflight.get(flightKey);
    if (running) return running as Promise<FetchResult<T>>;
    const p: Promise<FetchResult> = (async () => {
      const data = await fetcher();
      void storeFetched(entryId, kind, data, ttl);
      return { data, fromCache: false, age: 0, stale: false };
    })().finally(() => {
      if (inflight.get(flightKey) === p) inflight.delete(flightKey);
    });
    inflight.set(flightKey, p);
    return p as Promise<FetchResult<T>>;
  }

  const hasInflightFetch = (entryId: string, kind: string) => inflight.has(rowKey(entryId, kind));

  async function getCachedByKindPrefix(entryId: string, kindPrefix: string): Promise<{ kind: string; data: unknown }[]> {
    if (!entryId || !kindPrefix) return [];
    const base = rowKey(entryId, '');
    const prefix = base + kindPrefix;
    const out: { kind: string; data: unknown }[] = [];
    const taken = new Set<string>();
    for (const [k, row] of mirror) {
      if (!k.startsWith(prefix)) continue;
      taken.add(k);
      out.push({ kind: k.slice(base.length), data: row.data });
    }
    const d = await db();
    if (!d) return out;
    await new Promise<void>((resolve) => {
      try {
        const req = d.transaction(STORE, 'readonly').objectStore(STORE).openCursor(prefixRange(prefix));
        req.onsuccess = () => {
          const c = req.result;
          if (!c) return resolve();
          const k = String(c.key);
          if (!taken.has(k) && isRow(c.value)) out.push({ kind: k.slice(base.length), data: c.value.data });
          c.continue();
        };
        req.onerror = () => resolve();
      } catch (e) {
        log.warn('[xt:cache] getCachedByKindPrefix threw for', prefix, e);
        resolve();
      }
    });
    return out;
  }

  // ---- invalidation ------------------------------------------------------------------------

  async function invalidate(entryId: string, kind: string): Promise<void> {
    const key = rowKey(entryId, kind);
    mirror.delete(key);
    await idbDelete(key);
  }

  async function invalidatePrefix(entryId: string, kindPrefix: string): Promise<void> {
    const prefix = rowKey(entryId, kindPrefix);
    dropMirrorPrefix(prefix);
    await idbDeleteWhere(prefix);
  }

  /** Where the custom entries and the entries they draw on are read: the playlist store owns
   * them and registers itself, so the cache never loads the store. */
  function setCustomSources(read: (() => Promise<CustomSourceList[]>) | null): void {
    customSources = read;
  }

  function collectCustomSources(): Promise<CustomSourceList[]> {
    if (!customSources) return Promise.resolve([]);
    collecting ??= customSources().finally(() => {
      collecting = null;
    });
    return collecting;
  }

  async function invalidateCustomDependents(entryId: string): Promise<string[]> {
    try {
      const lists = await collectCustomSources();
      const ids = collectDependentCustomEntryIds(entryId, lists);
      for (const id of ids) {
        await invalidate(id, 'm3u');
        revalidated(id, 'm3u');
      }
      return ids;
    } catch (e) {
      log.warn('[xt:cache] custom dependent invalidation failed:', message(e));
      return [];
    }
  }

  async function invalidateEntry(entryId: string): Promise<void> {
    if (!entryId) return;
    await invalidatePrefix(entryId, '');
    await invalidateCustomDependents(entryId);
  }

  // ---- sizes and times ---------------------------------------------------------------------

  function getNewestCacheTime(entryId: string): number | null {
    const prefix = rowKey(entryId, '');
    let newest: number | null = null;
    for (const [k, row] of mirror) if (k.startsWith(prefix) && (newest === null || row.fetchedAt > newest)) newest = row.fetchedAt;
    return newest;
  }

  async function walk(range: IDBKeyRange | null, visit: (key: string, value: unknown) => void): Promise<boolean> {
    const d = await db();
    if (!d) return false;
    return new Promise((resolve) => {
      try {
        const req = d.transaction(STORE, 'readonly').objectStore(STORE).openCursor(range);
        req.onsuccess = () => {
          const c = req.result;
          if (!c) return resolve(true);
          visit(String(c.key), c.value);
          c.continue();
        };
        req.onerror = () => resolve(false);
      } catch {
        resolve(false);
      }
    });
  }

  async function getNewestCacheTimeAsync(entryId: string): Promise<number | null> {
    let newest: number | null = null;
    await walk(prefixRange(rowKey(entryId, '')), (_k, v) => {
      const t = isRow(v) ? Number(v.fetchedAt) : NaN;
      if (Number.isFinite(t) && (newest === null || t > newest)) newest = t;
    });
    return newest;
  }

  async function getCacheSizeAsync(): Promise<number> {
    try {
      const usage = (await estimate())?.usage;
      if (typeof usage === 'number') return usage;
    } catch {
      /* sum the rows instead */
    }
    let size = 0;
    await walk(prefixRange(KEY_PREFIX), (k, v) => {
      size += k.length + (JSON.stringify(v)?.length ?? 0);
    });
    return size;
  }

  const getCacheEntryCount = () => Array.from(mirror.keys()).filter((k) => k.startsWith(KEY_PREFIX)).length;

  function removeStorageKeys(s: Storage | null, alsoMeta: boolean): void {
    if (!s) return;
    try {
      const drop: string[] = [];
      for (let i = 0; i < s.length; i++) {
        const k = s.key(i);
        if (k && (k.startsWith(KEY_PREFIX) || (alsoMeta && k === LEGACY_META_KEY))) drop.push(k);
      }
      for (const k of drop) s.removeItem(k);
    } catch {
      /* storage refused; nothing to clean */
    }
  }

  async function clearAll(): Promise<number> {
    mirror.clear();
    let count = 0;
    const d = await db();
    if (d) {
      count = await new Promise<number>((resolve) => {
        try {
          const tx = d.transaction(STORE, 'readwrite');
          const store = tx.objectStore(STORE);
          const n = store.count(prefixRange(KEY_PREFIX));
          store.clear();
          tx.oncomplete = () => resolve(Number(n.result) || 0);
          tx.onerror = () => {
            log.warn('[xt:cache] idbClearAll tx error', tx.error);
            resolve(0);
          };
        } catch (e) {
          log.warn('[xt:cache] idbClearAll threw', e);
          resolve(0);
        }
      });
    }
    removeStorageKeys(local(), true);
    removeStorageKeys(session(), false);
    return count;
  }

  // ---- background upkeep -------------------------------------------------------------------

  async function staleKeysBefore(cutoff: number): Promise<string[]> {
    const d = await db();
    if (!d) return [];
    return new Promise((resolve) => {
      try {
        const keys: string[] = [];
        const req = d
          .transaction(STORE, 'readonly')
          .objectStore(STORE)
          .index(INDEX)
          .openKeyCursor(IDBKeyRange.upperBound(cutoff));
        req.onsuccess = () => {
          const c = req.result;
          if (!c) return resolve(keys);
          const k = String(c.primaryKey);
          if (k.startsWith(KEY_PREFIX)) keys.push(k);
          c.continue();
        };
        req.onerror = () => resolve(keys);
      } catch (e) {
        log.warn('[xt:cache] idbStaleKeysBefore threw', e);
        resolve([]);
      }
    });
  }

  async function prune(): Promise<number> {
    const s = local();
    const last = Number(s?.getItem(LAST_PRUNED_KEY) ?? 0) || 0;
    if (now() - last < PRUNE_EVERY_MS) return 0;
    try {
      const keys = await staleKeysBefore(now() - PRUNE_AGE_MS);
      for (const k of keys) {
        mirror.delete(k);
        await idbDelete(k);
      }
      s?.setItem(LAST_PRUNED_KEY, String(now()));
      if (keys.length > 0) log.info('[xt:cache] pruned', keys.length, 'stale entries (>30d)');
      return keys.length;
    } catch (e) {
      log.warn('[xt:cache] prune sweep failed:', message(e));
      return 0;
    }
  }

  function schedulePrune(): void {
    if (pruneScheduled) return;
    pruneScheduled = true;
    idle(() => void prune(), 5000, 500);
  }

  /** Rows of the old local-storage cache, removed once per profile. */
  function cleanLegacy(): void {
    const l = local();
    const s = session();
    try {
      if (s?.getItem(LEGACY_CLEANED_KEY) === '1' || l?.getItem(LEGACY_CLEANED_KEY) === '1') return;
      removeStorageKeys(l, true);
      l?.setItem(LEGACY_CLEANED_KEY, '1');
      s?.setItem(LEGACY_CLEANED_KEY, '1');
    } catch {
      /* storage refused; try again on another page */
    }
  }

  return {
    hydrate,
    getCached,
    setCached,
    adoptStored,
    mirrors,
    forgetMirrored,
    cachedFetch,
    hasInflightFetch,
    getCachedByKindPrefix,
    invalidate,
    invalidatePrefix,
    invalidateEntry,
    invalidateCustomDependents,
    setCustomSources,
    getNewestCacheTime,
    getNewestCacheTimeAsync,
    getCacheSizeAsync,
    getCacheEntryCount,
    clearAll,
    prune,
    cleanLegacy,
  };
}

export type CatalogCache = ReturnType<typeof createCatalogCache>;

/** The page's cache. */
export const catalogCache: CatalogCache = createCatalogCache();

if (typeof window !== 'undefined') whenIdle(() => catalogCache.cleanLegacy(), 5000, 1);
