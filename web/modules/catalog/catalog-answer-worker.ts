// The answer worker: takes a list answer's bytes as they arrive, decodes, parses and normalises
// them off the page thread (most of it while the body still arrives), and sends the records
// back in slices so that the page takes each in a short task.
/// <reference lib="webworker" />

import { createListReader, isListKind, sendError, type ListKind, type SentError } from './catalog-answer';

export const RECORDS_PER_SLICE = 4_000;

export type AnswerRequest =
  | { type: 'start'; job: number; kind: ListKind; cats: [string, string][] }
  | { type: 'bytes'; job: number; bytes: ArrayBuffer }
  | { type: 'end'; job: number }
  | { type: 'cancel'; job: number };

/** `reset`: the records sent before for the job are void (the answer is read as a whole after all). */
export type AnswerReply =
  | { type: 'records'; job: number; records: unknown[]; reset?: boolean }
  | { type: 'done'; job: number; count: number }
  | { type: 'error'; job: number; error: SentError };

interface Job {
  reader: ReturnType<typeof createListReader>;
  decoder: TextDecoder;
  count: number;
}

/** The worker's message handling; `post` sends a reply. */
export function createAnswerWorkerHandler(post: (reply: AnswerReply) => void) {
  const jobs = new Map<number, Job>();

  function send(job: number, j: Job, { records, reset }: { records: unknown[]; reset: boolean }): void {
    if (reset) {
      j.count = 0;
      post({ type: 'records', job, records: [], reset: true });
    }
    for (let at = 0; at < records.length; at += RECORDS_PER_SLICE) {
      post({ type: 'records', job, records: records.slice(at, at + RECORDS_PER_SLICE) });
    }
    j.count += records.length;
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
      jobs.set(job, { reader: createListReader(m.kind, cats), decoder: new TextDecoder('utf-8'), count: 0 });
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
        post({ type: 'done', job, count: j.count });
      }
    } catch (e) {
      fail(job, e);
    }
  };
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
