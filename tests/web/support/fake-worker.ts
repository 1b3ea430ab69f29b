// The catalogue worker's own handler behind a real structured clone (with transfer) both ways:
// answers arrive later, in posting order, unless `hold` keeps them back for the test to release.
// An answer's indexes are handed over as the worker hands them, so an answer that shares its
// buffer with what the worker keeps for the next request leaves the worker a detached array.
import type { WorkerLike } from '../../../web/modules/catalog/catalog-filter-client';
import { createCatalogWorkerHandler } from '../../../web/modules/catalog/catalog-filter-worker';

export class FakeWorker implements WorkerLike {
  onmessage: ((e: MessageEvent) => void) | null = null;
  onerror: ((e: Event) => void) | null = null;
  posted: Record<string, unknown>[] = [];
  held: (() => void)[] = [];
  hold = false;
  terminated = false;
  private handle = createCatalogWorkerHandler();
  postMessage(message: unknown, transfer: Transferable[] = []) {
    const m = structuredClone(message, { transfer }) as Record<string, unknown>;
    this.posted.push(m);
    const reply = this.handle(m);
    if (!reply) return;
    const data = structuredClone(reply, { transfer: [reply.indexes.buffer] });
    const deliver = () => this.onmessage?.({ data } as MessageEvent);
    if (this.hold) this.held.push(deliver);
    else setTimeout(deliver, 0);
  }
  terminate() {
    this.terminated = true;
  }
}
