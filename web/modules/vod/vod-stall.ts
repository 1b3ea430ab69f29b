// Notices an on-demand stream that stopped moving while it should play, and asks for a recovery;
// gives up after a few attempts so a dead source cannot loop forever.

export interface StallOptions {
  stallTimeoutMs?: number;
  checkIntervalMs?: number;
  maxAttempts?: number;
  progressResetMs?: number;
  isSuspended?: () => boolean;
  onStall: (attempt: number) => void;
  log?: { warn(...a: unknown[]): void };
}

export type StallWatchdog = (() => void) & { resetStallClock(): void };

function bufferedEnd(el: HTMLMediaElement): number {
  const t = el.currentTime;
  const b = el.buffered;
  for (let i = 0; i < b.length; i++) if (b.start(i) <= t && t <= b.end(i)) return b.end(i);
  return t;
}

export function startStallWatchdog(el: HTMLMediaElement, o: StallOptions): StallWatchdog {
  const stallTimeout = o.stallTimeoutMs ?? 12000;
  const interval = o.checkIntervalMs ?? 3000;
  const maxAttempts = o.maxAttempts ?? 3;
  const progressReset = o.progressResetMs ?? 30000;
  let lastPos = el.currentTime;
  let lastBuffered = bufferedEnd(el);
  let stalledMs = 0;
  let progressMs = 0;
  let attempts = 0;
  let gaveUp = false;

  const clearStall = () => {
    stalledMs = 0;
  };
  const onTime = () => {
    if (el.currentTime > lastPos) clearStall();
  };
  el.addEventListener('playing', clearStall);
  el.addEventListener('seeked', clearStall);
  el.addEventListener('timeupdate', onTime);

  const timer = setInterval(() => {
    if (gaveUp) return;
    const pos = el.currentTime;
    const buf = bufferedEnd(el);
    if (el.paused || el.ended || el.seeking || o.isSuspended?.()) {
      stalledMs = 0;
      progressMs = 0;
      lastPos = pos;
      lastBuffered = buf;
      return;
    }
    const moved = pos > lastPos || buf > lastBuffered;
    lastPos = pos;
    lastBuffered = buf;
    if (moved) {
      stalledMs = 0;
      progressMs += interval;
      if (progressMs >= progressReset) attempts = 0;
      return;
    }
    progressMs = 0;
    if (el.readyState < 3 || buf <= pos) stalledMs += interval;
    if (stalledMs < stallTimeout) return;
    stalledMs = 0;
    attempts += 1;
    if (attempts > maxAttempts) {
      gaveUp = true;
      o.log?.warn('[xt:stall-watchdog] giving up after repeated stalls', { maxAttempts });
      return;
    }
    o.onStall(attempts);
  }, interval);

  const stop = (() => {
    clearInterval(timer);
    el.removeEventListener('playing', clearStall);
    el.removeEventListener('seeked', clearStall);
    el.removeEventListener('timeupdate', onTime);
  }) as StallWatchdog;
  stop.resetStallClock = () => {
    stalledMs = 0;
    lastPos = el.currentTime;
    lastBuffered = bufferedEnd(el);
  };
  return stop;
}
