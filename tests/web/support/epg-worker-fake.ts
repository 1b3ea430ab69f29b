// The guide worker living in this thread, built on its own handler behind a structured clone
// both ways, as between threads; `mute` makes it never answer.
import { createEpgWorkerHandler } from '../../../web/modules/epg/epg-worker';

export class InThreadWorker {
  onmessage: ((ev: MessageEvent) => void) | null = null;
  onerror: ((ev: ErrorEvent) => void) | null = null;
  terminated = false;
  static mute = false;
  static made = 0;
  static latest: InThreadWorker | null = null;
  answered = 0;
  private readonly handle = createEpgWorkerHandler({ postMessage: (m) => !this.terminated && (this.answered++, this.onmessage?.({ data: structuredClone(m) } as MessageEvent)) });
  constructor() {
    InThreadWorker.made++;
    InThreadWorker.latest = this;
  }
  postMessage(m: unknown) {
    if (InThreadWorker.mute) return;
    const copy = structuredClone(m);
    queueMicrotask(() => void this.handle(copy));
  }
  terminate() {
    this.terminated = true;
  }
}
