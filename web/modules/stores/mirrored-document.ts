// One JSON document kept in three copies: local storage, a cookie of the same name (while the
// text is small) and an entry of the key-value store file. Reads take local storage, then the
// cookie, then the file; writes go to all three.
//
// Each copy carries a stamp {rev, base}: `rev` counts the writes of the document and `base` is the
// file revision the copy has absorbed. With it no copy rolls another back:
//  - the file is written only after this page has read it, so a page that started without the
//    file (slow or empty) never overwrites a fuller document there;
//  - a copy that is no longer written (local storage after a failed write, the cookie once the
//    text outgrows its limit) is removed rather than left stale;
//  - when the file turns out to hold revisions that the page's copy has not absorbed, the page
//    adopts the file when it changed nothing, and merges the two otherwise.

import type { KeyValueStore } from '../native/native-store-types';

export type Doc = Record<string, unknown>;

export interface CookieJar {
  /** The decoded value, or null when the cookie is absent. */
  get(name: string): string | null;
  set(name: string, value: string, maxAgeDays: number): void;
  remove(name: string): void;
}

export interface Logger {
  error(...args: unknown[]): void;
  warn(...args: unknown[]): void;
}

export interface MirroredDocumentOptions {
  key: string;
  /** Bracketed log tag, e.g. "[xt:prefs]". */
  tag: string;
  cookieMaxChars: number;
  cookieDays: number;
  storage: () => Storage | null;
  cookies: CookieJar | null;
  /** Opens the store file; null where there is none (outside the program). */
  openFile: (() => Promise<KeyValueStore>) | null;
  fileWaitMs: number;
  /** The owner's current document in stored form. */
  snapshot: () => Doc;
  /** The owner takes the document to work on: the loaded one ({} when no copy holds one), or a
   * later one when the file turns out to be ahead. */
  adopt: (doc: Doc) => void;
  /** Three-way merge; `base` is what both sides started from ({} when unknown). */
  merge: (base: Doc, ours: Doc, theirs: Doc) => Doc;
  log: Logger;
  /** The log text after the tag when a file write fails; default "failed to persist preferences:". */
  fileWriteFailure?: string;
}

/** What one write reached: each error is null when that copy took it. */
export interface WriteOutcome {
  localError: unknown;
  /** Whether the file was written at all (it is skipped until it has been read). */
  fileWritten: boolean;
  fileError: unknown;
}

export interface MirroredDocument {
  /** Loads once per page and hands the document to `adopt` before resolving. */
  load(): Promise<void>;
  /** Schedules a write of the owner's snapshot; a burst within one task writes once. */
  markDirty(): void;
  /** Writes now and waits for the file; rejects when local storage or the file refused it. */
  flush(): Promise<void>;
  /** Writes now and reports which copies took it, without rejecting. */
  write(): Promise<WriteOutcome>;
  /** The owner replaced the whole document: a late file is overwritten, not merged. */
  replaced(): void;
}

interface Stamp {
  rev: number;
  base: number;
}

const NO_REV = -1;

function isDoc(v: unknown): v is Doc {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

function parseDoc(text: string | null | undefined): Doc | null {
  if (!text) return null;
  try {
    const v = JSON.parse(text);
    return isDoc(v) ? v : null;
  } catch {
    return null;
  }
}

function parseStamp(text: string | null | undefined): Stamp {
  // A copy without a stamp was written before stamps existed: revision 0, nothing absorbed.
  try {
    const v = text ? JSON.parse(text) : null;
    if (isDoc(v) && Number.isInteger(v.rev) && Number.isInteger(v.base)) {
      return { rev: v.rev as number, base: v.base as number };
    }
  } catch {
    // fall through
  }
  return { rev: 0, base: NO_REV };
}

function fileRevOf(v: unknown): number {
  return Number.isInteger(v) ? (v as number) : 0;
}

const sameJson = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

/** `document.cookie` as a jar; values percent-encoded, path "/". */
export function documentCookieJar(doc: Document = document): CookieJar {
  return {
    get(name) {
      const prefix = `${name}=`;
      for (const part of doc.cookie.split(';')) {
        const p = part.trim();
        if (p.startsWith(prefix)) {
          try {
            return decodeURIComponent(p.slice(prefix.length));
          } catch {
            return null;
          }
        }
      }
      return null;
    },
    set(name, value, maxAgeDays) {
      const expires = new Date(Date.now() + maxAgeDays * 86_400_000).toUTCString();
      doc.cookie = `${name}=${encodeURIComponent(value)}; expires=${expires}; path=/`;
    },
    remove(name) {
      doc.cookie = `${name}=; expires=Thu, 01 Jan 1970 00:00:00 GMT; max-age=0; path=/`;
    },
  };
}

export function createMirroredDocument(o: MirroredDocumentOptions): MirroredDocument {
  const revKey = `${o.key}_rev`;
  let loading: Promise<void> | null = null;

  // What the page started from, and whether the page has changed it since.
  let loadedDoc: Doc | null = null;
  let loadedStamp: Stamp = { rev: NO_REV, base: NO_REV };
  let changed = false;
  let authoritative = false;

  let rev = 0; // highest revision seen or written
  let base = NO_REV; // file revision absorbed by the page's document

  // The file: written only once it has been read (`fileReady`).
  let file: KeyValueStore | null = null;
  let fileReady = false;
  let fileQueued: { doc: Doc; stamp: Stamp } | null = null;
  let fileDrain: Promise<void> | null = null;
  let fileError: unknown = null;

  let queued = false;
  let dirty = false;

  // `present`: local storage held text under the key, readable or not.
  function readLocal(): { doc: Doc | null; stamp: Stamp; present: boolean } {
    try {
      const s = o.storage();
      const text = s?.getItem(o.key);
      const doc = parseDoc(text);
      return { doc, stamp: parseStamp(s?.getItem(revKey)), present: !!text };
    } catch {
      return { doc: null, stamp: parseStamp(null), present: false };
    }
  }

  function readCookie(): { doc: Doc; stamp: Stamp } | null {
    try {
      const doc = parseDoc(o.cookies?.get(o.key));
      return doc ? { doc, stamp: parseStamp(o.cookies?.get(revKey)) } : null;
    } catch {
      return null;
    }
  }

  async function readFile(store: KeyValueStore): Promise<{ store: KeyValueStore; doc: Doc | null; rev: number }> {
    const doc = await store.get<unknown>(o.key);
    const fileRev = fileRevOf(await store.get<unknown>(revKey));
    return { store, doc: isDoc(doc) ? doc : null, rev: fileRev };
  }

  function startFile(): Promise<{ store: KeyValueStore; doc: Doc | null; rev: number } | null> | null {
    if (!o.openFile) return null;
    let opened: Promise<KeyValueStore>;
    try {
      opened = o.openFile();
    } catch (e) {
      opened = Promise.reject(e);
    }
    return opened.then(
      (store) => readFile(store),
      (e) => {
        o.log.error(`${o.tag} plugin-store unavailable, falling back to localStorage:`, e);
        return null;
      },
    );
  }

  // The file has been read after the page started: bring the page and the file together.
  function reconcile(got: { store: KeyValueStore; doc: Doc | null; rev: number } | null): void {
    if (!got) return;
    file = got.store;
    fileReady = true;
    rev = Math.max(rev, got.rev);
    const fileAhead = got.doc !== null && got.rev > base;
    if (fileAhead && !authoritative) {
      if (!changed && loadedStamp.rev <= loadedStamp.base) {
        o.adopt(got.doc!);
      } else {
        // The page's own loaded copy is only a known base when it held nothing unabsorbed.
        const known = loadedDoc && loadedStamp.rev <= loadedStamp.base ? loadedDoc : {};
        o.adopt(o.merge(changed ? known : {}, o.snapshot(), got.doc!));
      }
      base = got.rev;
      markDirty();
    } else if (changed || authoritative || got.doc === null || got.rev < rev) {
      markDirty();
    }
  }

  function settleLate(p: Promise<{ store: KeyValueStore; doc: Doc | null; rev: number } | null>): void {
    p.then(reconcile, (e) => o.log.error(`${o.tag} plugin-store unavailable, falling back to localStorage:`, e));
  }

  // The loaded document goes to the owner before any late file is reconciled with it.
  let late: Promise<{ store: KeyValueStore; doc: Doc | null; rev: number } | null> | null = null;
  async function load(): Promise<void> {
    o.adopt((await pickDoc()) ?? {});
    if (late) settleLate(late);
  }

  async function pickDoc(): Promise<Doc | null> {
    const filePending = startFile();
    const stored = readLocal();
    const local = stored.doc ? { doc: stored.doc, stamp: stored.stamp } : null;
    // The cookie stands in only for absent local storage; unreadable text there goes to the file.
    // A stale copy taken here is caught when the file, holding later revisions, is read.
    const pick = local ?? (stored.present ? null : readCookie());
    if (pick) {
      loadedDoc = pick.doc;
      loadedStamp = pick.stamp;
      rev = pick.stamp.rev;
      base = pick.stamp.base;
      late = filePending;
      return pick.doc;
    }
    if (!filePending) return null;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const timedOut = new Promise<'timeout'>((resolve) => {
      timer = setTimeout(() => resolve('timeout'), o.fileWaitMs);
    });
    const first = await Promise.race([filePending, timedOut]).finally(() => clearTimeout(timer));
    if (first === 'timeout') {
      o.log.warn(`${o.tag} plugin-store load timed out, using localStorage for this page`);
      late = filePending;
      return null;
    }
    if (!first) return null;
    file = first.store;
    fileReady = true;
    rev = first.rev;
    base = first.doc ? first.rev : NO_REV;
    loadedDoc = first.doc;
    loadedStamp = { rev: first.rev, base };
    return first.doc;
  }

  function writeLocal(text: string, stampText: string): unknown {
    let s: Storage | null = null;
    try {
      s = o.storage();
      s?.setItem(o.key, text);
      s?.setItem(revKey, stampText);
      return null;
    } catch (e) {
      o.log.error(`${o.tag} localStorage/cookie write failed:`, e);
      // A copy that can no longer be written must not be read back later.
      try {
        s?.removeItem(o.key);
      } catch {
        // ignored
      }
      try {
        s?.removeItem(revKey);
      } catch {
        // ignored
      }
      return e;
    }
  }

  function writeCookie(text: string, stampText: string): void {
    if (!o.cookies) return;
    try {
      if (text.length <= o.cookieMaxChars) {
        o.cookies.set(o.key, text, o.cookieDays);
        o.cookies.set(revKey, stampText, o.cookieDays);
        return;
      }
    } catch (e) {
      o.log.error(`${o.tag} localStorage/cookie write failed:`, e);
    }
    try {
      o.cookies.remove(o.key);
      o.cookies.remove(revKey);
    } catch {
      // ignored
    }
  }

  function drainFile(): Promise<void> {
    if (!fileDrain) {
      fileDrain = (async () => {
        while (fileQueued && file) {
          const { doc, stamp } = fileQueued;
          fileQueued = null;
          try {
            await file.set(o.key, doc);
            await file.set(revKey, stamp.rev);
            await file.save();
            fileError = null;
          } catch (e) {
            fileError = e;
            o.log.error(`${o.tag} ${o.fileWriteFailure ?? 'failed to persist preferences:'}`, e);
          }
        }
        fileDrain = null;
      })();
    }
    return fileDrain;
  }

  function writeNow(): unknown {
    dirty = false;
    const text = JSON.stringify(o.snapshot());
    rev += 1;
    if (fileReady) base = rev;
    const stamp: Stamp = { rev, base };
    const stampText = JSON.stringify(stamp);
    const localError = writeLocal(text, stampText);
    writeCookie(text, stampText);
    if (fileReady && file) {
      fileQueued = { doc: JSON.parse(text) as Doc, stamp };
      void drainFile();
    }
    return localError;
  }

  async function write(): Promise<WriteOutcome> {
    // The owner's own change: a file read later is merged with it, never adopted over it.
    if (loading) changed = true;
    const localError = writeNow();
    if (!(fileReady && file)) return { localError, fileWritten: false, fileError: null };
    await drainFile();
    return { localError, fileWritten: true, fileError };
  }

  function markDirty(): void {
    if (loading) changed = true;
    dirty = true;
    if (queued) return;
    queued = true;
    queueMicrotask(() => {
      queued = false;
      if (dirty) writeNow();
    });
  }

  return {
    load() {
      loading ??= load();
      return loading;
    },
    markDirty,
    async flush() {
      const r = await write();
      if (r.fileError) throw r.fileError;
      if (r.localError) throw r.localError;
    },
    write,
    replaced() {
      authoritative = true;
      changed = true;
    },
  };
}
