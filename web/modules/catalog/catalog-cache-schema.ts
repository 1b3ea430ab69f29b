// The catalogue cache's database layout, apart from the cache itself so the guide worker can write
// a row of it without loading the page's cache.

export const CACHE_DB = 'xt_cache';
export const CACHE_DB_VERSION = 4;
export const CACHE_STORE = 'entries';
export const CACHE_INDEX = 'fetchedAt';
export const KEY_PREFIX = 'xt_cache:';

export interface CacheRow<T = unknown> {
  data: T;
  fetchedAt: number;
  ttl: number;
}

export const rowKey = (entryId: string, kind: string) => `${KEY_PREFIX}${entryId}:${kind}`;

export function upgradeCacheDb(db: IDBDatabase, oldVersion: number, tx: IDBTransaction | null): void {
  let store: IDBObjectStore;
  if (!db.objectStoreNames.contains(CACHE_STORE)) store = db.createObjectStore(CACHE_STORE);
  else {
    store = tx!.objectStore(CACHE_STORE);
    // Rows of before version 3 have another shape.
    if (oldVersion < 3) store.clear();
  }
  if (!store.indexNames.contains(CACHE_INDEX)) store.createIndex(CACHE_INDEX, 'fetchedAt');
}

/**
 * One row written from outside the page (the guide worker): a connection of its own, opened with
 * the same upgrade and closed when another connection asks for a newer version.
 */
const opened = new WeakMap<IDBFactory, Promise<IDBDatabase>>();

function openCacheDb(idb: IDBFactory): Promise<IDBDatabase> {
  let opening = opened.get(idb);
  if (opening) return opening;
  opening = new Promise<IDBDatabase>((resolve, reject) => {
    const req = idb.open(CACHE_DB, CACHE_DB_VERSION);
    req.onupgradeneeded = (ev) => upgradeCacheDb(req.result, (ev as IDBVersionChangeEvent).oldVersion, req.transaction);
    req.onsuccess = () => {
      const db = req.result;
      db.onversionchange = () => {
        db.close();
        opened.delete(idb);
      };
      resolve(db);
    };
    req.onerror = () => reject(req.error ?? new Error(`${CACHE_DB} open failed`));
    req.onblocked = () => reject(new Error(`${CACHE_DB} open blocked`));
  });
  opening.catch(() => opened.delete(idb));
  opened.set(idb, opening);
  return opening;
}

/** Puts one row in an open database; resolves true once committed. `failed` hears why not. */
export function writeCacheRow(
  db: IDBDatabase,
  key: string,
  row: CacheRow,
  failed: (why: 'tx error' | 'tx aborted' | 'threw', err: unknown) => void = () => {},
): Promise<boolean> {
  return new Promise((resolve) => {
    try {
      const tx = db.transaction(CACHE_STORE, 'readwrite');
      tx.objectStore(CACHE_STORE).put(row, key);
      tx.oncomplete = () => resolve(true);
      tx.onerror = () => {
        failed('tx error', tx.error);
        resolve(false);
      };
      tx.onabort = () => {
        failed('tx aborted', tx.error);
        resolve(false);
      };
    } catch (e) {
      failed('threw', e);
      resolve(false);
    }
  });
}

/** Resolves true once the row is committed, false when the database refused it. */
export async function putCacheRow(key: string, row: CacheRow, idb: IDBFactory | undefined = globalThis.indexedDB): Promise<boolean> {
  if (!idb) return false;
  const db = await openCacheDb(idb).catch(() => null);
  return db ? writeCacheRow(db, key, row) : false;
}

/** One row read with a connection of its own (the row reader worker); undefined when absent. */
export async function readCacheRow(key: string, idb: IDBFactory | undefined = globalThis.indexedDB): Promise<unknown> {
  if (!idb) return undefined;
  const db = await openCacheDb(idb).catch(() => null);
  if (!db) return undefined;
  return new Promise((resolve) => {
    try {
      const req = db.transaction(CACHE_STORE, 'readonly').objectStore(CACHE_STORE).get(key);
      req.onsuccess = () => resolve(req.result);
      req.onerror = () => resolve(undefined);
    } catch {
      resolve(undefined);
    }
  });
}
