// Reads a list answer into catalogue records. The page only moves the body's bytes, as they
// arrive, to the answer worker (transferred, not copied); the worker decodes, parses and
// normalises them and sends the records back in slices. Where no worker can be had, or one
// failed, the page does the same work itself with the same code.

import { log } from '../core/log';
import { readBodyChunks, readBodyText } from '../provider/provider-fetch';
import { listRecords, receivedError, type ListKind } from './catalog-answer';
import type { AnswerReply, AnswerRequest, StoreTarget } from './catalog-answer-worker';
import type { CategoryMap } from './catalog-records';
import type { WorkerLike } from './catalog-filter-client';

const IDLE_TERMINATE_MS = 30_000;

export interface AnswerClientDeps {
  makeWorker?: (() => WorkerLike) | null;
  useWorker?: () => boolean;
}

export interface ListRead {
  records: unknown[];
  /** Whether the worker wrote the records to their cache row. */
  stored: boolean;
}

interface Pending {
  records: unknown[][];
  resolve: (read: ListRead) => void;
  reject: (e: Error) => void;
}

const defaultMakeWorker = () =>
  new Worker(new URL('./catalog-answer-worker.ts', import.meta.url), { type: 'module' }) as unknown as WorkerLike;

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

const WORKER_FAILED = 'the answer worker failed';

/** Whether a read failed because its worker did (it could not load, or died): the client reads
 * on the page from then on, so a read that can be made again succeeds there. */
export const isAnswerWorkerFailure = (e: unknown) => e instanceof Error && e.message.startsWith(WORKER_FAILED);

/** The chunk's own buffer when the chunk is all of it, else a copy: a transfer detaches the
 * whole buffer (and a shared one cannot be moved). */
function ownBuffer(v: Uint8Array): ArrayBuffer {
  const shared = typeof SharedArrayBuffer !== 'undefined' && v.buffer instanceof SharedArrayBuffer;
  if (!shared && v.byteOffset === 0 && v.byteLength === v.buffer.byteLength) return v.buffer as ArrayBuffer;
  return Uint8Array.prototype.slice.call(v).buffer as ArrayBuffer;
}

export function createAnswerClient(deps: AnswerClientDeps = {}) {
  const makeWorker = deps.makeWorker === undefined ? defaultMakeWorker : deps.makeWorker;
  const useWorker = deps.useWorker ?? (() => typeof Worker !== 'undefined');
  let worker: WorkerLike | null = null;
  let disabled = !makeWorker;
  let nextJob = 0;
  let idleTimer: ReturnType<typeof setTimeout> | undefined;
  const pending = new Map<number, Pending>();

  function failAll(e: Error): void {
    for (const p of pending.values()) p.reject(e);
    pending.clear();
  }

  function stop(): void {
    clearTimeout(idleTimer);
    worker?.terminate();
    worker = null;
    failAll(new DOMException('The answer worker was stopped.', 'AbortError'));
  }

  function idleLater(): void {
    clearTimeout(idleTimer);
    if (pending.size === 0) idleTimer = setTimeout(stop, IDLE_TERMINATE_MS);
  }

  function onReply(r: AnswerReply): void {
    const p = pending.get(r?.job);
    if (!p) return; // a cancelled job's late answer
    if (r.type === 'records') {
      if (r.reset) p.records.length = 0;
      p.records.push(r.records);
      return;
    }
    pending.delete(r.job);
    idleLater();
    if (r.type === 'error') p.reject(receivedError(r.error));
    else p.resolve({ records: p.records.flat(), stored: r.stored === true });
  }

  function ensureWorker(): WorkerLike | null {
    if (worker || disabled || !useWorker()) return worker;
    try {
      worker = makeWorker!();
    } catch (e) {
      log.warn('[xt:answer-worker] construct failed, parsing on the page:', message(e));
      disabled = true;
      return null;
    }
    worker.onmessage = (e: MessageEvent) => onReply(e.data as AnswerReply);
    worker.onerror = (e: Event) => {
      const why = (e as ErrorEvent).message || 'worker error';
      log.warn('[xt:answer-worker] failed, parsing on the page from now on:', why);
      disabled = true;
      worker?.terminate();
      worker = null;
      failAll(new Error(`${WORKER_FAILED}: ${why}`));
    };
    return worker;
  }

  const post = (w: WorkerLike, m: AnswerRequest, transfer?: Transferable[]) => w.postMessage(m, transfer);

  /**
   * The records of a list answer of `kind`: what `listRecords` gives for the body's text, with
   * the same errors. `onProgress` gets (bytes so far, Content-Length or 0). With `store`, the
   * worker also writes them as that cache row, and says whether it did.
   */
  async function read(
    kind: ListKind,
    response: Response,
    cats: CategoryMap,
    onProgress?: (loaded: number, total: number) => void,
    store?: StoreTarget,
  ): Promise<ListRead> {
    const w = ensureWorker();
    if (!w) return { records: listRecords(kind, await readBodyText(response, onProgress), cats), stored: false };
    clearTimeout(idleTimer);
    const job = ++nextJob;
    const result = new Promise<ListRead>((resolve, reject) => pending.set(job, { records: [], resolve, reject }));
    result.catch(() => {}); // awaited below; a failure while the body is still read is not unhandled
    post(w, { type: 'start', job, kind, cats: [...cats], ...(store ? { store } : {}) });
    try {
      await readBodyChunks(
        response,
        (chunk) => {
          if (!pending.has(job)) throw new Error(WORKER_FAILED); // ends the read
          const bytes = ownBuffer(chunk);
          post(w, { type: 'bytes', job, bytes }, [bytes]);
        },
        onProgress,
      );
    } catch (e) {
      if (!pending.has(job)) return result; // the worker's own failure, told by `result`
      pending.delete(job);
      post(w, { type: 'cancel', job });
      idleLater();
      throw e;
    }
    if (pending.has(job)) post(w, { type: 'end', job });
    return result;
  }

  const readList = (kind: ListKind, response: Response, cats: CategoryMap, onProgress?: (loaded: number, total: number) => void) =>
    read(kind, response, cats, onProgress).then((r) => r.records);

  return { readList, readListInto: read, terminate: stop };
}

export type AnswerClient = ReturnType<typeof createAnswerClient>;

const client = createAnswerClient();
export const readListAnswer = client.readList;
export const readListAnswerInto = client.readListInto;
