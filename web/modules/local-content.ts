// Large texts that belong to a playlist entry (a playlist file's text, a custom playlist
// document), one string per entry id, outside the entry record.

import { createLogger } from './log';

const log = createLogger('local-content');

export const LOCAL_CONTENT_DB = 'xt_local_content';
export const LOCAL_CONTENT_MAX_BYTES = 26_214_400;
const STORE = 'entries';
const OPEN_WAIT_MS = 3000;

let opening: Promise<IDBDatabase> | null = null;
let upgrading = false;

function open(): Promise<IDBDatabase> {
  opening ??= new Promise<IDBDatabase>((resolve, reject) => {
    const req = indexedDB.open(LOCAL_CONTENT_DB, 1);
    req.onupgradeneeded = () => {
      upgrading = true;
      if (!req.result.objectStoreNames.contains(STORE)) req.result.createObjectStore(STORE);
    };
    req.onsuccess = () => {
      upgrading = false;
      resolve(req.result);
    };
    req.onerror = () => {
      upgrading = false;
      opening = null;
      reject(req.error ?? new Error('indexedDB open failed'));
    };
    req.onblocked = () => log.warn('open blocked by another page');
  });
  return opening;
}

// Reads give up on a database that does not open in time (longer while it upgrades).
async function openGuarded(): Promise<IDBDatabase | null> {
  const p = open();
  const started = Date.now();
  for (;;) {
    const limit = upgrading ? 30_000 : OPEN_WAIT_MS;
    const remaining = limit - (Date.now() - started);
    if (remaining <= 0) return null;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const r = await Promise.race([
      p.then((db) => db, () => null),
      new Promise<'wait'>((res) => {
        timer = setTimeout(() => res('wait'), remaining);
      }),
    ]).finally(() => clearTimeout(timer));
    if (r !== 'wait') return r;
  }
}

function request<T>(db: IDBDatabase, mode: IDBTransactionMode, op: (s: IDBObjectStore) => IDBRequest): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const tx = db.transaction(STORE, mode);
    const req = op(tx.objectStore(STORE));
    tx.oncomplete = () => resolve(req.result as T);
    tx.onerror = () => reject(tx.error ?? req.error);
    tx.onabort = () => reject(tx.error ?? new Error('transaction aborted'));
  });
}

export async function setLocalContent(id: string, text: string): Promise<boolean> {
  if (!id) return false;
  const size = new TextEncoder().encode(text).length;
  if (size > LOCAL_CONTENT_MAX_BYTES) {
    log.warn('setLocalContent rejected oversize payload:', size, '>', LOCAL_CONTENT_MAX_BYTES);
    return false;
  }
  try {
    await request(await open(), 'readwrite', (s) => s.put(text, id));
    return true;
  } catch (e) {
    log.error('setLocalContent failed:', e);
    return false;
  }
}

export async function getLocalContent(id: string, options: { waitForOpen?: boolean } = {}): Promise<string | null> {
  if (!id) return '';
  try {
    const db = options.waitForOpen ? await open() : await openGuarded();
    if (!db) return null;
    const v = await request<unknown>(db, 'readonly', (s) => s.get(id));
    return typeof v === 'string' ? v : '';
  } catch (e) {
    log.error('getLocalContent failed:', e);
    return null;
  }
}

export async function deleteLocalContent(id: string): Promise<void> {
  if (!id) return;
  try {
    await request(await open(), 'readwrite', (s) => s.delete(id));
  } catch (e) {
    log.error('deleteLocalContent failed:', e);
  }
}
