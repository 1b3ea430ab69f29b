// The guide worker living in this thread, built on its own handler behind a structured clone
// both ways, as between threads; `mute` makes it never answer.
import { createEpgWorkerHandler } from '../../../web/modules/epg/epg-worker';

/** A structured clone that hands Blobs over as they are: the test DOM's Blobs do not clone, and a Blob never changes. */
function clone(v: unknown): unknown {
  if (v instanceof Blob) return v;
  if (Array.isArray(v)) return v.map(clone);
  if (v && typeof v === 'object' && Object.getPrototypeOf(v) === Object.prototype) return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, clone(x)]));
  return structuredClone(v);
}

export class InThreadWorker {
  onmessage: ((ev: MessageEvent) => void) | null = null;
  onerror: ((ev: ErrorEvent) => void) | null = null;
  terminated = false;
  static mute = false;
  static made = 0;
  static latest: InThreadWorker | null = null;
  answered = 0;
  private readonly handle = createEpgWorkerHandler({ postMessage: (m) => !this.terminated && (this.answered++, this.onmessage?.({ data: clone(m) } as MessageEvent)) });
  constructor() {
    InThreadWorker.made++;
    InThreadWorker.latest = this;
  }
  postMessage(m: unknown) {
    if (InThreadWorker.mute) return;
    const copy = clone(m);
    queueMicrotask(() => void this.handle(copy));
  }
  terminate() {
    this.terminated = true;
  }
}
