// The filter and search worker: keeps up to three catalogue lists (Live TV's among them) and
// answers index lists.
/// <reference lib="webworker" />

import { liveFilterIndexes, type LiveFilterParams, type LiveSearchMemo } from '../livetv/livetv-filter';
import { filterIndexes, searchIndexes, unpackRecords, type FilterRecord, type PackedRecords } from './catalog-filter';

const MAX_LISTS = 3;

export interface WorkerReply {
  requestId: number;
  indexes: Uint32Array;
}

const texts = (v: unknown) => (Array.isArray(v) ? v.map(String) : []);
const liveParams = (v: unknown): LiveFilterParams => {
  const p = (v ?? {}) as Record<string, unknown>;
  return {
    query: String(p.query ?? ''),
    category: String(p.category ?? ''),
    favorites: texts(p.favorites),
    recents: texts(p.recents),
    blocked: texts(p.blocked),
    sort: String(p.sort ?? 'default'),
    uncategorized: String(p.uncategorized ?? ''),
  };
};

/**
 * A search thrown away as soon as Live TV's list arrives: the worker's first search otherwise runs
 * code not compiled yet, and the first key typed into a large list waits twice as long as the next.
 */
function warmLiveSearch(list: FilterRecord[]): void {
  const memo: LiveSearchMemo = {};
  for (const query of ['q', 'qz', '1']) liveFilterIndexes(list, liveParams({ query }), memo);
}

/** The worker's message handling; a reply for requests, null for a posted list. */
export function createCatalogWorkerHandler() {
  const lists = new Map<string, FilterRecord[]>();
  const liveMemo: LiveSearchMemo = {};
  return (m: Record<string, unknown> | null | undefined): WorkerReply | null => {
    const msg = m ?? {};
    const id = String(msg.catalogId ?? '');
    if (msg.type === 'catalog') {
      lists.delete(id);
      const entries = msg.entries as FilterRecord[] | PackedRecords | undefined;
      lists.set(id, Array.isArray(entries) ? entries : entries && typeof entries.n === 'number' ? unpackRecords(entries) : []);
      // Map order is posting order: the first key is the least recently posted.
      while (lists.size > MAX_LISTS) lists.delete(lists.keys().next().value as string);
      if (entries && !Array.isArray(entries) && entries.chno) warmLiveSearch(lists.get(id)!);
      return null;
    }
    const entries = lists.get(id) ?? [];
    const indexes =
      msg.type === 'search'
        ? searchIndexes(entries, msg.query, typeof msg.cap === 'number' ? msg.cap : Infinity)
        : msg.type === 'live'
          ? liveFilterIndexes(entries, liveParams(msg.params), liveMemo)
          : filterIndexes(entries, (msg.params ?? {}) as object);
    return { requestId: Number(msg.requestId), indexes };
  };
}

const inWorker = typeof WorkerGlobalScope !== 'undefined' && self instanceof WorkerGlobalScope;
if (inWorker) {
  const scope = self as unknown as DedicatedWorkerGlobalScope;
  const handle = createCatalogWorkerHandler();
  scope.addEventListener('message', (e: MessageEvent) => {
    if (e.origin && e.origin !== scope.location.origin) return;
    const reply = handle(e.data);
    if (reply) scope.postMessage(reply, [reply.indexes.buffer]);
  });
}
