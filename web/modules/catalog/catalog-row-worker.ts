// The row reader worker: reads one catalogue row from the cache database off the page thread and
// sends a long list back in parts, so that the page takes each part in a short task instead of
// one read that holds it for seconds.
/// <reference lib="webworker" />

import { readCacheRow } from './catalog-cache-schema';

export const RECORDS_PER_PART = 4_000;

export interface RowReadRequest {
  job: number;
  key: string;
}

export type RowReadReply =
  | { job: number; type: 'missing' }
  | { job: number; type: 'row'; data: unknown; fetchedAt: unknown; ttl: unknown }
  | { job: number; type: 'head'; fetchedAt: unknown; ttl: unknown; length: number }
  | { job: number; type: 'part'; items: unknown[] }
  | { job: number; type: 'end' };

/** The worker's message handling; `read` gives the stored row, `post` sends a reply. */
export function createRowReadHandler(read: (key: string) => Promise<unknown>, post: (reply: RowReadReply) => void) {
  return async (m: Partial<RowReadRequest> | null | undefined): Promise<void> => {
    const job = Number(m?.job);
    const key = typeof m?.key === 'string' ? m.key : '';
    const row = key ? await read(key) : undefined;
    if (!row || typeof row !== 'object' || !('data' in row)) return post({ job, type: 'missing' });
    const { data, fetchedAt, ttl } = row as { data: unknown; fetchedAt: unknown; ttl: unknown };
    if (!Array.isArray(data) || data.length <= RECORDS_PER_PART) return post({ job, type: 'row', data, fetchedAt, ttl });
    post({ job, type: 'head', fetchedAt, ttl, length: data.length });
    for (let at = 0; at < data.length; at += RECORDS_PER_PART) post({ job, type: 'part', items: data.slice(at, at + RECORDS_PER_PART) });
    post({ job, type: 'end' });
  };
}

const inWorker = typeof WorkerGlobalScope !== 'undefined' && self instanceof WorkerGlobalScope;
if (inWorker) {
  const scope = self as unknown as DedicatedWorkerGlobalScope;
  const handle = createRowReadHandler((key) => readCacheRow(key), (reply) => scope.postMessage(reply));
  scope.addEventListener('message', (e: MessageEvent) => {
    if (e.origin && e.origin !== scope.location.origin) return;
    void handle(e.data);
  });
}
