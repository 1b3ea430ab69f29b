// The catalogue worker's own handler behind a real structured clone (with transfer): answers
// arrive later, in posting order, unless `hold` keeps them back for the test to release.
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
    const deliver = () => this.onmessage?.({ data: reply } as MessageEvent);
    if (this.hold) this.held.push(deliver);
    else setTimeout(deliver, 0);
  }
  terminate() {
    this.terminated = true;
  }
}
