import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { startStallWatchdog } from '../../../web/modules/vod/vod-stall';

/** A media element whose clock and buffer the test moves. */
function fakeMedia() {
  const m = Object.assign(new EventTarget(), { currentTime: 0, paused: false, ended: false, seeking: false, readyState: 4, bufEnd: 0 });
  Object.defineProperty(m, 'buffered', {
    get: () => ({ length: m.bufEnd > 0 ? 1 : 0, start: () => 0, end: () => m.bufEnd }),
  });
  return m as unknown as HTMLMediaElement & { bufEnd: number; currentTime: number; readyState: number; paused: boolean };
}

describe('stall watchdog', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('calls for recovery after 12 s without progress, at most 3 times, then gives up once', async () => {
    const el = fakeMedia();
    el.readyState = 2;
    const onStall = vi.fn();
    const warn = vi.fn();
    const stop = startStallWatchdog(el, { onStall, log: { warn } });
    await vi.advanceTimersByTimeAsync(11_999);
    expect(onStall).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(onStall.mock.calls).toEqual([[1]]);
    await vi.advanceTimersByTimeAsync(36_000);
    expect(onStall.mock.calls).toEqual([[1], [2], [3]]);
    expect(warn).toHaveBeenCalledWith('[xt:stall-watchdog] giving up after repeated stalls', { maxAttempts: 3 });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(onStall).toHaveBeenCalledTimes(3);
    expect(warn).toHaveBeenCalledTimes(1);
    stop();
  });

  it.each([
    ['paused', (el: any) => (el.paused = true)],
    ['buffer ahead and ready', (el: any) => ((el.bufEnd = 30), (el.readyState = 4))],
  ])('no stall while %s', async (_n, set) => {
    const el = fakeMedia();
    el.readyState = 2;
    set(el);
    const onStall = vi.fn();
    const stop = startStallWatchdog(el, { onStall });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(onStall).not.toHaveBeenCalled();
    stop();
  });

  it('progress keeps it quiet and 30 s of progress resets the attempt count', async () => {
    const el = fakeMedia();
    el.readyState = 2;
    const onStall = vi.fn();
    const stop = startStallWatchdog(el, { onStall });
    await vi.advanceTimersByTimeAsync(24_000);
    expect(onStall.mock.calls).toEqual([[1], [2]]);
    for (let i = 0; i < 10; i++) {
      el.currentTime += 3;
      await vi.advanceTimersByTimeAsync(3000);
    }
    await vi.advanceTimersByTimeAsync(12_000);
    expect(onStall.mock.calls).toEqual([[1], [2], [1]]);
    stop();
  });

  it('stops checking when stopped', async () => {
    const el = fakeMedia();
    el.readyState = 2;
    const onStall = vi.fn();
    startStallWatchdog(el, { onStall })();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(onStall).not.toHaveBeenCalled();
  });
});
