// Reads a list answer into catalogue records. The page only moves the body's bytes, as they
// arrive, to the answer worker (transferred, not copied); the worker decodes, parses and
// normalises them and sends the records back in slices. Where no worker can be had, or one
// failed, the page does the same work itself with the same code.

import { log } from '../core/log';
import { mark } from '../core/marks';
import { readBodyChunks, readBodyText } from '../provider/provider-fetch';
import { listRecords, receivedError, type ListKind } from './catalog-answer';
import type { AnswerReply, AnswerRequest, StoreTarget } from './catalog-answer-worker';
import type { CategoryMap } from './catalog-records';
import type { WorkerLike } from './catalog-filter-client';

// An idle worker never collects its heap, so the dead text and objects of a list it read stay
// resident until it ends. Lists are read together as a page loads; one idle for a few seconds is let go.
const IDLE_TERMINATE_MS = 3_000;
/** Lists read at once (live, movies and series as a playlist warms up) each get a worker of
 * their own: in one worker the list on screen waits for the others to be parsed too. */
const MAX_WORKERS = 3;

export interface AnswerClientDeps {
  makeWorker?: (() => WorkerLike) | null;
  useWorker?: () => boolean;
}

export interface ListRead {
  records: unknown[];
  /** Whether a worker is writing the records to their cache row... */
  storing: boolean;
  /** ...and whether it did: this settles after the records, as the write needs no waiting for. */
  stored: Promise<boolean>;
}

interface Pending {
  kind: ListKind;
  records: unknown[][];
  slot: Slot;
  resolve: (read: ListRead) => void;
  reject: (e: Error) => void;
}

interface Slot {
  worker: WorkerLike;
  jobs: Set<number>;
  idleTimer?: ReturnType<typeof setTimeout>;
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
  const slots: Slot[] = [];
  let disabled = !makeWorker;
  let nextJob = 0;
  const pending = new Map<number, Pending>();
  /** Jobs whose records are in and whose row the worker is still writing. */
  const storing = new Map<number, { slot: Slot; settle: (stored: boolean) => void }>();

  function failSlot(slot: Slot, e: Error): void {
    for (const job of slot.jobs) {
      pending.get(job)?.reject(e);
      pending.delete(job);
      storing.get(job)?.settle(false);
      storing.delete(job);
    }
    slot.jobs.clear();
  }

  const stopped = () => new DOMException('The answer worker was stopped.', 'AbortError');

  function stopSlot(slot: Slot, e: Error): void {
    clearTimeout(slot.idleTimer);
    slot.worker.terminate();
    const at = slots.indexOf(slot);
    if (at >= 0) slots.splice(at, 1); // a slot stopped twice must not take another with it
    failSlot(slot, e);
  }

  function stop(): void {
    for (const slot of [...slots]) stopSlot(slot, stopped());
  }

  function settled(slot: Slot, job: number): void {
    slot.jobs.delete(job);
    clearTimeout(slot.idleTimer);
    if (slot.jobs.size === 0) slot.idleTimer = setTimeout(() => stopSlot(slot, stopped()), IDLE_TERMINATE_MS);
  }

  function onReply(slot: Slot, r: AnswerReply): void {
    if (r?.type === 'stored') {
      storing.get(r.job)?.settle(r.stored === true);
      storing.delete(r.job);
      return settled(slot, r.job);
    }
    const p = pending.get(r?.job);
    if (!p) return; // a cancelled job's late answer
    if (r.type === 'records') {
      if (r.reset) p.records.length = 0;
      p.records.push(r.records);
      return;
    }
    pending.delete(r.job);
    if (r.type === 'error') {
      settled(slot, r.job);
      return p.reject(receivedError(r.error));
    }
    mark(`answer:${p.kind}:done`);
    let stored: Promise<boolean> = Promise.resolve(false);
    if (r.storing) stored = new Promise((settle) => storing.set(r.job, { slot, settle }));
    else settled(slot, r.job);
    p.resolve({ records: p.records.flat(), storing: r.storing === true, stored });
  }

  /** An idle worker, else a new one while there are fewer than MAX_WORKERS, else the least busy. */
  function takeSlot(): Slot | null {
    if (disabled || !useWorker()) return null;
    const idle = slots.find((s) => s.jobs.size === 0);
    if (idle) return idle;
    if (slots.length < MAX_WORKERS) {
      let w: WorkerLike;
      try {
        w = makeWorker!();
      } catch (e) {
        log.warn('[xt:answer-worker] construct failed, parsing on the page:', message(e));
        if (!slots.length) disabled = true;
        return slots[0] ?? null;
      }
      const same = slots.find((s) => s.worker === w);
      if (same) return same;
      const slot: Slot = { worker: w, jobs: new Set() };
      w.onmessage = (e: MessageEvent) => onReply(slot, e.data as AnswerReply);
      w.onerror = (e: Event) => {
        const why = (e as ErrorEvent).message || 'worker error';
        log.warn('[xt:answer-worker] failed, parsing on the page from now on:', why);
        disabled = true;
        stopSlot(slot, new Error(`${WORKER_FAILED}: ${why}`));
      };
      slots.push(slot);
      return slot;
    }
    return slots.reduce((a, b) => (b.jobs.size < a.jobs.size ? b : a));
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
    const slot = takeSlot();
    if (!slot) return { records: listRecords(kind, await readBodyText(response, onProgress), cats), storing: false, stored: Promise.resolve(false) };
    const w = slot.worker;
    clearTimeout(slot.idleTimer);
    const job = ++nextJob;
    slot.jobs.add(job);
    const result = new Promise<ListRead>((resolve, reject) => pending.set(job, { kind, records: [], slot, resolve, reject }));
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
      settled(slot, job);
      throw e;
    }
    mark(`answer:${kind}:bytes-read`);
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
