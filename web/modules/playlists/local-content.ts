// Large texts that belong to a playlist entry (a playlist file's text, a custom playlist
// document), one string per entry id, outside the entry record.

import { createIdbOpener } from '../core/idb-open';
import { createLogger } from '../core/log';

const log = createLogger('local-content');

export const LOCAL_CONTENT_DB = 'xt_local_content';
export const LOCAL_CONTENT_MAX_BYTES = 26_214_400;
const STORE = 'entries';

const opener = createIdbOpener({
  name: LOCAL_CONTENT_DB,
  version: 1,
  logTag: 'xt:local-content',
  upgrade: (db) => {
    if (!db.objectStoreNames.contains(STORE)) db.createObjectStore(STORE);
  },
});

// Writes wait for the database however long it takes; reads give up after 3 s (longer while it
// upgrades) so a page never hangs on a stuck open.
async function open(): Promise<IDBDatabase> {
  const db = await opener.openUnraced();
  if (!db) throw new Error('indexedDB open failed');
  return db;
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
    const db = options.waitForOpen ? await open() : await opener.open();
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
