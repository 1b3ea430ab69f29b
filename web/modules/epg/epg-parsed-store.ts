// Where parsed guide feeds are kept between loads: rows by playlist id and kind with a time to
// live, in the catalogue cache ("xt_cache"). The narrow interface lets tests use memory rows.
import { catalogCache, rowKey } from '../catalog/catalog-cache';
import type { ParsedFeedRow, ParsedRowTarget } from './epg-parsed-row';

export type { ParsedFeedRow, ParsedRowTarget } from './epg-parsed-row';

export interface ParsedFeedStore {
  get(playlistId: string, kind: string): Promise<ParsedFeedRow | null>;
  put(playlistId: string, kind: string, row: ParsedFeedRow, ttlMs: number): Promise<void>;
  invalidatePrefix(playlistId: string, kindPrefix: string): Promise<void>;
  /** Where the guide worker may write the row itself (null: the page puts it). */
  workerTarget?(playlistId: string, kind: string, ttlMs: number): ParsedRowTarget | null;
  /** The worker wrote (or failed to write) the row: whatever the page holds of it is out of date. */
  writtenElsewhere?(playlistId: string, kind: string): void;
}

/** Rows for the life of the page; values are copied in and out, as a database would. */
export function memoryParsedFeedStore(now: () => number = Date.now): ParsedFeedStore {
  const rows = new Map<string, { row: ParsedFeedRow; expires: number }>();
  const key = (pid: string, kind: string) => `${pid}\u0000${kind}`;
  return {
    async get(pid, kind) {
      const hit = rows.get(key(pid, kind));
      if (!hit) return null;
      if (hit.expires <= now()) {
        rows.delete(key(pid, kind));
        return null;
      }
      return structuredClone(hit.row);
    },
    async put(pid, kind, row, ttlMs) {
      rows.set(key(pid, kind), { row: structuredClone(row), expires: now() + ttlMs });
    },
    async invalidatePrefix(pid, prefix) {
      for (const k of [...rows.keys()]) if (k.startsWith(key(pid, prefix))) rows.delete(k);
    },
  };
}

/** The catalogue cache's rows. A 304 says the feed is unchanged, so an old row still answers it. */
export const cacheParsedFeedStore: ParsedFeedStore = {
  async get(pid, kind) {
    await catalogCache.hydrate(pid, kind);
    return (catalogCache.getCached<ParsedFeedRow>(pid, kind)?.data as ParsedFeedRow | undefined) ?? null;
  },
  async put(pid, kind, row, ttlMs) {
    if (!(await catalogCache.setCached(pid, kind, row, ttlMs))) throw new Error('the catalogue cache refused the row');
  },
  invalidatePrefix: (pid, prefix) => catalogCache.invalidatePrefix(pid, prefix),
  workerTarget: (pid, kind, ttl) => (typeof indexedDB === 'undefined' ? null : { key: rowKey(pid, kind), ttl }),
  writtenElsewhere: (pid, kind) => catalogCache.forgetMirrored(pid, kind),
};

let store: ParsedFeedStore = cacheParsedFeedStore;

export const parsedFeedStore = (): ParsedFeedStore => store;

export function setParsedFeedStore(next: ParsedFeedStore): void {
  store = next;
}
