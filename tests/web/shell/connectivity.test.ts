import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const warmupActive = vi.fn();
vi.mock('../../../web/modules/catalog/catalog', () => ({
  WARMUP_KINDS: ['live', 'vod', 'series'],
  warmupActive: (...a: unknown[]) => warmupActive(...a),
}));
const showToast = vi.fn((_o: unknown) => () => {});
vi.mock('../../../web/modules/ui/toast', () => ({ showToast: (o: unknown) => showToast(o) }));

const { log } = await import('../../../web/modules/core/log');
const { installConnectivityWatcher } = await import('../../../web/modules/shell/page-guards');
let warn: ReturnType<typeof vi.spyOn>;
installConnectivityWatcher();

const titles = () => showToast.mock.calls.map(([o]) => (o as { title: string }).title);

async function reconnect(): Promise<void> {
  window.dispatchEvent(new Event('online'));
  await vi.waitFor(() => expect(warmupActive).toHaveBeenCalled());
  // The answer is awaited after the call; let it settle.
  for (let i = 0; i < 5; i++) await Promise.resolve();
}

beforeEach(() => {
  warmupActive.mockReset();
  showToast.mockClear();
  warn = vi.spyOn(log, 'warn').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('after a reconnect', () => {
  it('says "xt:reconnected" and warms the active playlist again', async () => {
    warmupActive.mockResolvedValue({ live: [], vod: [], series: [], errors: {} });
    const seen = vi.fn();
    document.addEventListener('xt:reconnected', seen, { once: true });
    await reconnect();
    expect(seen).toHaveBeenCalledTimes(1);
    expect(showToast).not.toHaveBeenCalled();
  });

  it.each([
    ['a kind that failed', () => Promise.resolve({ live: [], vod: [], series: [], errors: { live: 'HTTP 503' } })],
    ['a warm-up that threw', () => Promise.reject(new Error('gone'))],
  ])('%s: a warning is logged and "Still having trouble" shows', async (_name, answer) => {
    warmupActive.mockImplementation(answer);
    await reconnect();
    await vi.waitFor(() => expect(titles()).toEqual(['Still having trouble']));
    expect(warn.mock.calls[0][0]).toBe('[xt:connectivity] warmup after reconnect failed:');
    expect((showToast.mock.calls[0][0] as { duration: number }).duration).toBe(4000);
  });

  it('no playlist to warm is no trouble', async () => {
    warmupActive.mockResolvedValue({ live: [], vod: [], series: [], errors: { playlist: 'no active' } });
    await reconnect();
    expect(showToast).not.toHaveBeenCalled();
    expect(warn).not.toHaveBeenCalled();
  });
});
