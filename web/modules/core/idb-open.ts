// One shared, time-bounded IndexedDB open per database and page. A database that does not open
// in time is treated as absent by the callers, so a stuck upgrade never blocks a page.

import { log } from './log';

export interface IdbOpenerOptions {
  name: string;
  version: number;
  logTag: string;
  upgrade: (db: IDBDatabase, oldVersion: number, tx: IDBTransaction | null) => void;
}

export interface IdbOpener {
  open(waitMs?: number): Promise<IDBDatabase | null>;
  openUnraced(): Promise<IDBDatabase | null>;
}

const UPGRADE_LIMIT_MS = 30_000;

export function createIdbOpener({ name, version, logTag, upgrade }: IdbOpenerOptions): IdbOpener {
  let opening: Promise<IDBDatabase> | null = null;
  let upgrading = false;
  let opened: IDBDatabase | null = null;
  let timedOut = false;

  function start(): Promise<IDBDatabase> {
    if (typeof indexedDB === 'undefined' || !indexedDB) return Promise.reject(new Error('IndexedDB unavailable'));
    opening ??= new Promise<IDBDatabase>((resolve, reject) => {
      let req: IDBOpenDBRequest;
      try {
        req = indexedDB.open(name, version);
      } catch (e) {
        opening = null;
        reject(e);
        return;
      }
      req.onupgradeneeded = (ev) => {
        upgrading = true;
        upgrade(req.result, (ev as IDBVersionChangeEvent).oldVersion, req.transaction);
      };
      req.onsuccess = () => {
        upgrading = false;
        const db = req.result;
        opened = db;
        // Another page wants a newer version: step aside and open again on the next call.
        db.onversionchange = () => {
          db.close();
          opening = null;
          opened = null;
        };
        resolve(db);
      };
      req.onerror = () => {
        upgrading = false;
        opening = null;
        reject(req.error ?? new Error(`${name} open failed`));
      };
      req.onblocked = () => log.warn(`[${logTag}] open blocked by another connection, waiting`);
    });
    return opening;
  }

  async function open(waitMs = 3000): Promise<IDBDatabase | null> {
    const p = start();
    // After a time-out the page goes on without the database, unless it has opened since.
    if (timedOut && opening) return opened;
    const settled = p.then(
      (db) => ({ db }),
      () => ({ db: null }),
    );
    const began = Date.now();
    for (;;) {
      let timer: ReturnType<typeof setTimeout> | undefined;
      const r = await Promise.race([
        settled,
        new Promise<'wait'>((res) => {
          timer = setTimeout(() => res('wait'), waitMs);
        }),
      ]).finally(() => clearTimeout(timer));
      if (r !== 'wait') return r.db;
      if (upgrading && Date.now() - began < UPGRADE_LIMIT_MS) continue;
      // One more turn, for an open that settled in the same tick as the timer.
      const late = await Promise.race([settled, new Promise<'wait'>((res) => setTimeout(() => res('wait'), 0))]);
      if (late !== 'wait') return late.db;
      log.warn(`[${logTag}] IDB open timed out, disabled for this page`);
      timedOut = true;
      return null;
    }
  }

  async function openUnraced(): Promise<IDBDatabase | null> {
    try {
      return await start();
    } catch {
      return null;
    }
  }

  return {
    open: (waitMs?: number) => {
      if (typeof indexedDB === 'undefined' || !indexedDB) return Promise.reject(new Error('IndexedDB unavailable'));
      return open(waitMs);
    },
    openUnraced,
  };
}
