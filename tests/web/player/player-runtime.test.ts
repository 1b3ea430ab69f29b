// playWithRetry and the statistics a handle reports before any engine runs.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createStatsCollector, framesPerSecond } from '../../../web/modules/player/engine-stats';
import type { PlayerHandle } from '../../../web/modules/player/source';
import { playWithRetry } from '../../../web/modules/player/player-runtime';

function fakeHandle(plays: (() => unknown)[]) {
  const el = document.createElement('video');
  let n = 0;
  const handle = { play: () => plays[n++]?.(), getMediaElement: () => el } as unknown as PlayerHandle;
  return { handle, el, count: () => n };
}

const rejected = () => Promise.reject(new Error('NotAllowedError'));

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('playWithRetry', () => {
  it('a play that throws goes to onReject and is not retried', async () => {
    const { handle, el, count } = fakeHandle([() => { throw new Error('boom'); }, () => undefined]);
    const seen: string[] = [];
    playWithRetry(handle, { onReject: (e) => seen.push(String(e)) });
    el.dispatchEvent(new Event('canplay'));
    await vi.runAllTimersAsync();
    expect(seen).toEqual(['Error: boom']);
    expect(count()).toBe(1);
  });

  it.each([
    ['plays again once the element can play', false, 2],
    ['does not play again when the page moved on', true, 1],
  ])('a rejected play %s', async (_what, stale, plays) => {
    const { handle, el, count } = fakeHandle([rejected, () => Promise.resolve()]);
    const rejects: unknown[] = [];
    playWithRetry(handle, { onReject: (e) => rejects.push(e), isStale: () => stale });
    await vi.advanceTimersByTimeAsync(0);
    expect(rejects).toHaveLength(1);
    el.dispatchEvent(new Event('canplay'));
    el.dispatchEvent(new Event('canplay'));
    await vi.advanceTimersByTimeAsync(0);
    expect(count()).toBe(plays);
  });

  it('the second rejection goes to onRetryReject', async () => {
    const { handle, el } = fakeHandle([rejected, rejected]);
    const retry: unknown[] = [];
    playWithRetry(handle, { onRetryReject: (e) => retry.push(e) });
    await vi.advanceTimersByTimeAsync(0);
    el.dispatchEvent(new Event('canplay'));
    await vi.advanceTimersByTimeAsync(0);
    expect(retry).toHaveLength(1);
  });

  it('stops waiting for "canplay" after 20 s', async () => {
    const { handle, el, count } = fakeHandle([rejected, () => Promise.resolve()]);
    playWithRetry(handle, {});
    await vi.advanceTimersByTimeAsync(20000);
    el.dispatchEvent(new Event('canplay'));
    await vi.advanceTimersByTimeAsync(0);
    expect(count()).toBe(1);
  });
});

describe('engine statistics', () => {
  it('before any source: the element plays by itself, nothing measured, nothing buffered', () => {
    const el = document.createElement('video');
    const s = createStatsCollector(() => null, () => el).snapshot();
    expect(s).toMatchObject({ engine: 'native', declaredBitrateBps: null, measuredBitrateBps: null, levelIndex: null, bufferedAheadSeconds: 0 });
  });

  it('a subscriber that throws does not keep the event from the others', () => {
    const s = createStatsCollector(() => null, () => null);
    const got: string[] = [];
    s.subscribe(() => {
      throw new Error('x');
    });
    s.subscribe((e) => got.push(`${e.kind}:${e.detail}`));
    s.emit('recover', 'network: x');
    expect(got).toEqual(['recover:network: x']);
  });

  it.each([
    [null, { at: 1000, frames: 10 }, null],
    [{ at: 1000, frames: 10 }, { at: 1000, frames: 20 }, null],
    [{ at: 1000, frames: 30 }, { at: 2000, frames: 20 }, null],
    [{ at: 1000, frames: 10 }, { at: 1500, frames: 22 }, 24],
  ])('framesPerSecond(%j, %j) is %s', (prev, cur, fps) => {
    expect(framesPerSecond(prev, cur)).toBe(fps);
  });
});
