import { afterEach, describe, expect, it, vi } from 'vitest';
import { HttpStatusError, withRetry } from '../../../web/modules/core/retry';

afterEach(() => vi.restoreAllMocks());

describe('withRetry', () => {
  it.each([
    [404, 1],
    [400, 1],
    [503, 3],
    [500, 3],
  ])('an HTTP %s failure runs the operation %s time(s)', async (status, runs) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const op = vi.fn(async () => {
      throw new HttpStatusError(status);
    });
    await expect(withRetry(op, { baseMs: 1, maxMs: 1 })).rejects.toThrow(`HTTP ${status}`);
    expect(op).toHaveBeenCalledTimes(runs);
  });

  it('returns the first success', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    let n = 0;
    await expect(withRetry(async () => (++n < 2 ? Promise.reject(new Error('flaky')) : 'ok'), { baseMs: 1 })).resolves.toBe('ok');
    expect(n).toBe(2);
  });

  it('stops waiting when aborted and fails with the reason', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const ctl = new AbortController();
    const op = vi.fn(async () => {
      throw new Error('down');
    });
    const run = withRetry(op, { baseMs: 10_000, signal: ctl.signal });
    await Promise.resolve();
    ctl.abort(new Error('left the page'));
    await expect(run).rejects.toThrow('left the page');
    expect(op).toHaveBeenCalledTimes(1);
  });
});
