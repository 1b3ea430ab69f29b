// The answer worker: takes a list answer's bytes as they arrive, and at their end parses and
// normalises them off the page thread, sending the records back in slices so that the page takes
// each in a short task.
/// <reference lib="webworker" />

import { isListKind, listRecords, sendError, type ListKind, type SentError } from './catalog-answer';

export const RECORDS_PER_SLICE = 4_000;

export type AnswerRequest =
  | { type: 'start'; job: number; kind: ListKind; cats: [string, string][] }
  | { type: 'bytes'; job: number; bytes: ArrayBuffer }
  | { type: 'end'; job: number }
  | { type: 'cancel'; job: number };

export type AnswerReply =
  | { type: 'records'; job: number; records: unknown[] }
  | { type: 'done'; job: number; count: number }
  | { type: 'error'; job: number; error: SentError };

interface Job {
  kind: ListKind;
  cats: Map<string, string>;
  decoder: TextDecoder;
  parts: string[];
}

/** The worker's message handling; `post` sends a reply. */
export function createAnswerWorkerHandler(post: (reply: AnswerReply) => void) {
  const jobs = new Map<number, Job>();

  return (m: AnswerRequest): void => {
    const job = Number(m?.job);
    if (m?.type === 'start') {
      if (!isListKind(m.kind)) return post({ type: 'error', job, error: { name: 'Error', message: `unknown list kind ${String(m.kind)}` } });
      const cats = new Map<string, string>(Array.isArray(m.cats) ? m.cats.map(([k, v]) => [String(k), String(v)]) : []);
      jobs.set(job, { kind: m.kind, cats, decoder: new TextDecoder('utf-8'), parts: [] });
      return;
    }
    const j = jobs.get(job);
    if (!j) return;
    if (m.type === 'cancel') {
      jobs.delete(job);
      return;
    }
    if (m.type === 'bytes') {
      if (m.bytes instanceof ArrayBuffer && m.bytes.byteLength) j.parts.push(j.decoder.decode(new Uint8Array(m.bytes), { stream: true }));
      return;
    }
    if (m.type !== 'end') return;
    jobs.delete(job);
    let records: unknown[];
    try {
      j.parts.push(j.decoder.decode());
      const text = j.parts.join('');
      j.parts.length = 0;
      records = listRecords(j.kind, text, j.cats);
    } catch (e) {
      return post({ type: 'error', job, error: sendError(e) });
    }
    for (let at = 0; at < records.length; at += RECORDS_PER_SLICE) {
      post({ type: 'records', job, records: records.slice(at, at + RECORDS_PER_SLICE) });
    }
    post({ type: 'done', job, count: records.length });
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
