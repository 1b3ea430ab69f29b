// The answer worker: takes a list answer's bytes as they arrive, decodes, parses and normalises
// them off the page thread (most of it while the body still arrives), and sends the records
// back in slices so that the page takes each in a short task.
/// <reference lib="webworker" />

import { createListReader, isListKind, sendError, type ListKind, type SentError } from './catalog-answer';
import { putCacheRow, type CacheRow } from './catalog-cache-schema';

export const RECORDS_PER_SLICE = 4_000;

/** Where the worker writes the records itself, as one cache row: written on the page, a list of
 * a hundred thousand records is copied once more on the page thread for the database. */
export interface StoreTarget {
  key: string;
  fetchedAt: number;
  ttl: number;
}

export type AnswerRequest =
  | { type: 'start'; job: number; kind: ListKind; cats: [string, string][]; store?: StoreTarget }
  | { type: 'bytes'; job: number; bytes: ArrayBuffer }
  | { type: 'end'; job: number }
  | { type: 'cancel'; job: number };

/** `reset`: the records sent before for the job are void (the answer is read as a whole after all). */
export type AnswerReply =
  | { type: 'records'; job: number; records: unknown[]; reset?: boolean }
  | { type: 'done'; job: number; count: number; storing?: boolean }
  | { type: 'stored'; job: number; stored: boolean }
  | { type: 'error'; job: number; error: SentError };

interface Job {
  reader: ReturnType<typeof createListReader>;
  decoder: TextDecoder;
  count: number;
  store: StoreTarget | null;
  /** The records sent so far, kept for the store. */
  kept: unknown[];
}

type PutRow = (key: string, row: CacheRow) => Promise<boolean>;

/** The worker's message handling; `post` sends a reply, `put` writes a cache row. */
export function createAnswerWorkerHandler(post: (reply: AnswerReply) => void, put: PutRow = (key, row) => putCacheRow(key, row)) {
  const jobs = new Map<number, Job>();

  function send(job: number, j: Job, { records, reset }: { records: unknown[]; reset: boolean }): void {
    if (reset) {
      j.count = 0;
      j.kept = [];
      post({ type: 'records', job, records: [], reset: true });
    }
    for (let at = 0; at < records.length; at += RECORDS_PER_SLICE) {
      post({ type: 'records', job, records: records.slice(at, at + RECORDS_PER_SLICE) });
    }
    if (j.store) for (const r of records) j.kept.push(r);
    j.count += records.length;
  }

  async function finish(job: number, j: Job): Promise<void> {
    const { store } = j;
    if (!store) return post({ type: 'done', job, count: j.count });
    // The page may draw the records while the row is written; a refused write is no failure of
    // the answer: the page writes the row itself then.
    post({ type: 'done', job, count: j.count, storing: true });
    const stored = await put(store.key, { data: j.kept, fetchedAt: store.fetchedAt, ttl: store.ttl }).catch(() => false);
    j.kept = [];
    post({ type: 'stored', job, stored });
  }

  function fail(job: number, e: unknown): void {
    jobs.delete(job);
    post({ type: 'error', job, error: sendError(e) });
  }

  return (m: AnswerRequest): void => {
    const job = Number(m?.job);
    if (m?.type === 'start') {
      if (!isListKind(m.kind)) return post({ type: 'error', job, error: { name: 'Error', message: `unknown list kind ${String(m.kind)}` } });
      const cats = new Map<string, string>(Array.isArray(m.cats) ? m.cats.map(([k, v]) => [String(k), String(v)]) : []);
      const store = validStore(m.store);
      jobs.set(job, { reader: createListReader(m.kind, cats), decoder: new TextDecoder('utf-8'), count: 0, store, kept: [] });
      return;
    }
    const j = jobs.get(job);
    if (!j) return;
    try {
      if (m.type === 'cancel') {
        jobs.delete(job);
      } else if (m.type === 'bytes') {
        if (m.bytes instanceof ArrayBuffer && m.bytes.byteLength) send(job, j, j.reader.push(j.decoder.decode(new Uint8Array(m.bytes), { stream: true })));
      } else if (m.type === 'end') {
        jobs.delete(job);
        const tail = j.decoder.decode();
        if (tail) send(job, j, j.reader.push(tail));
        send(job, j, j.reader.end());
        void finish(job, j);
      }
    } catch (e) {
      fail(job, e);
    }
  };
}

function validStore(s: unknown): StoreTarget | null {
  const t = s as Partial<StoreTarget> | null | undefined;
  return t && typeof t.key === 'string' && t.key && Number.isFinite(t.fetchedAt) && Number.isFinite(t.ttl)
    ? { key: t.key, fetchedAt: Number(t.fetchedAt), ttl: Number(t.ttl) }
    : null;
}

const inWorker = typeof WorkerGlobalScope !== 'undefined' && self instanceof WorkerGlobalScope;
if (inWorker) {
  const scope = self as unknown as DedicatedWorkerGlobalScope;
  const handle = createAnswerWorkerHandler((reply) => scope.postMessage(reply));
  scope.addEventListener('message', (e: MessageEvent) => {
    if (e.origin && e.origin !== scope.location.origin) return;
    handle(e.data as AnswerRequest);
  });
}
