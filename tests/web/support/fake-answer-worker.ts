// The answer worker's own handler behind a real structured clone (with transfer): replies arrive
// later, in order, unless `hold` keeps them back for the test to release.
import type { WorkerLike } from '../../../web/modules/catalog/catalog-filter-client';
import { createAnswerWorkerHandler, type AnswerReply, type AnswerRequest } from '../../../web/modules/catalog/catalog-answer-worker';
import type { CacheRow } from '../../../web/modules/catalog/catalog-cache-schema';

export class FakeAnswerWorker implements WorkerLike {
  onmessage: ((e: MessageEvent) => void) | null = null;
  onerror: ((e: Event) => void) | null = null;
  posted: AnswerRequest[] = [];
  /** The types of the replies delivered so far. */
  replies: string[] = [];
  held: { job: number; type: string; deliver: () => void }[] = [];
  hold = false;
  /** How many posted buffers the transfer left detached on the page. */
  detached = 0;
  terminated = false;
  private handle: (m: AnswerRequest) => void;

  /** `put`: the worker's cache row writer (the real one needs a database). */
  constructor(put?: (key: string, row: CacheRow) => Promise<boolean>) {
    this.handle = createAnswerWorkerHandler((reply) => this.reply(structuredClone(reply)), put);
  }

  postMessage(message: unknown, transfer: Transferable[] = []) {
    if (this.terminated) return;
    const m = structuredClone(message, { transfer }) as AnswerRequest;
    this.detached += transfer.filter((t) => (t as ArrayBuffer).byteLength === 0).length;
    this.posted.push(m);
    this.handle(m);
  }

  private reply(r: AnswerReply) {
    const deliver = () => {
      if (this.terminated) return;
      this.replies.push(r.type);
      this.onmessage?.({ data: r } as MessageEvent);
    };
    if (this.hold) this.held.push({ job: r.job, type: r.type, deliver });
    else setTimeout(deliver, 0);
  }

  /** Delivers the held replies, the last job's first (each job's own in their order). */
  releaseReversed() {
    const jobs = [...new Set(this.held.map((h) => h.job))].sort((a, b) => b - a);
    const held = this.held;
    this.held = [];
    this.hold = false;
    for (const job of jobs) for (const h of held) if (h.job === job) h.deliver();
  }

  /** How many jobs have their answer (or its row's report after it) held. */
  heldJobs() {
    return new Set(this.held.filter((h) => h.type !== 'records').map((h) => h.job)).size;
  }

  crash(message: string) {
    this.onerror?.({ message } as unknown as Event);
  }

  terminate() {
    this.terminated = true;
  }
}
