// Reads a long catalogue row through the row reader worker: the list arrives in parts, each
// taken in its own short task. Null means "read it yourself" (no worker, or the worker failed).

import { log } from '../core/log';
import type { CacheRow } from './catalog-cache-schema';
import type { RowReadReply } from './catalog-row-worker';

export interface RowWorkerLike {
  postMessage(message: unknown): void;
  terminate(): void;
  onmessage: ((e: MessageEvent) => void) | null;
  onerror: ((e: Event) => void) | null;
}

const IDLE_TERMINATE_MS = 30_000;

const defaultMakeWorker = () =>
  new Worker(new URL('./catalog-row-worker.ts', import.meta.url), { type: 'module' }) as unknown as RowWorkerLike;

export function createRowReader(makeWorker: () => RowWorkerLike = defaultMakeWorker) {
  let worker: RowWorkerLike | null = null;
  let disabled = false;
  let nextJob = 0;
  let idle: ReturnType<typeof setTimeout> | undefined;
  const jobs = new Map<number, { resolve: (row: CacheRow | undefined | null) => void; parts: unknown[] | null; fetchedAt: unknown; ttl: unknown }>();

  const asRow = (data: unknown, fetchedAt: unknown, ttl: unknown): CacheRow => ({ data, fetchedAt: Number(fetchedAt) || 0, ttl: Number(ttl) || 0 });

  function stop(value: null): void {
    clearTimeout(idle);
    worker?.terminate();
    worker = null;
    for (const j of jobs.values()) j.resolve(value);
    jobs.clear();
  }

  function ensure(): RowWorkerLike | null {
    if (worker || disabled) return worker;
    try {
      worker = makeWorker();
    } catch (e) {
      log.warn('[xt:cache] row reader construct failed:', e instanceof Error ? e.message : String(e));
      disabled = true;
      return null;
    }
    worker.onmessage = (e: MessageEvent) => {
      const r = e.data as RowReadReply;
      const j = jobs.get(r?.job);
      if (!j) return;
      if (r.type === 'part') {
        const parts = j.parts;
        if (parts) for (const item of r.items) parts.push(item);
        return;
      }
      if (r.type === 'head') {
        j.parts = [];
        j.fetchedAt = r.fetchedAt;
        j.ttl = r.ttl;
        return;
      }
      jobs.delete(r.job);
      if (r.type === 'missing') j.resolve(undefined);
      else if (r.type === 'row') j.resolve(asRow(r.data, r.fetchedAt, r.ttl));
      else j.resolve(asRow(j.parts ?? [], j.fetchedAt, j.ttl));
      if (!jobs.size) idle = setTimeout(() => stop(null), IDLE_TERMINATE_MS);
    };
    worker.onerror = (e: Event) => {
      log.warn('[xt:cache] row reader error:', (e as ErrorEvent).message ?? String(e));
      disabled = true;
      stop(null);
    };
    return worker;
  }

  /** The stored row, undefined when there is none, null when the page must read it itself. */
  function read(key: string): Promise<CacheRow | undefined | null> {
    const w = ensure();
    if (!w) return Promise.resolve(null);
    clearTimeout(idle);
    const job = ++nextJob;
    return new Promise((resolve) => {
      jobs.set(job, { resolve, parts: null, fetchedAt: 0, ttl: 0 });
      w.postMessage({ job, key });
    });
  }

  return { read, terminate: () => stop(null) };
}
