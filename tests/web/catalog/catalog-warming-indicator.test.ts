// The warming strip mounted in the test document, driven by the warm-up's document events.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const retryWarmupKind = vi.fn();
vi.mock('../../../web/modules/catalog/catalog', () => ({ retryWarmupKind: (...a: unknown[]) => retryWarmupKind(...a) }));
const { default: Indicator } = await import('../../../web/components/CatalogWarmingIndicator.svelte');
const { warmCatalogWhenIdle } = await import('../../../web/modules/catalog/catalog-warmup-trigger');

let app: Record<string, unknown> | null = null;
const send = (name: string, detail: object = {}) => {
  document.dispatchEvent(new CustomEvent(name, { detail }));
  flushSync();
};
const strip = () => document.querySelector<HTMLElement>('[data-catalog-warming]');
const kind = (k: string) => strip()?.querySelector<HTMLElement>(`[data-kind="${k}"]`);
const readout = (k: string) => kind(k)?.querySelector('[data-readout]')?.textContent?.trim();
const step = async (ms: number) => {
  await vi.advanceTimersByTimeAsync(ms);
  flushSync();
};

beforeEach(() => {
  vi.useFakeTimers();
  // Counts are set at once under reduced motion.
  vi.stubGlobal('matchMedia', (q: string) => ({ matches: q.includes('reduce'), addEventListener() {}, removeEventListener() {} }));
  retryWarmupKind.mockReset();
  document.body.innerHTML = '';
  app = mount(Indicator, { target: document.body });
  flushSync();
});
afterEach(() => {
  if (app) unmount(app);
  app = null;
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const start = () => send('xt:catalog-warming-start', { playlistId: 'p', kinds: ['live', 'vod', 'series'] });
const progress = (k: string, status: string, extra: object = {}) => send('xt:catalog-warming-progress', { playlistId: 'p', kind: k, status, ...extra });

describe('CatalogWarmingIndicator', () => {
  it('a warm-up that ends within 150 ms never shows the strip', async () => {
    start();
    for (const k of ['live', 'vod', 'series']) progress(k, 'done', { count: 3 });
    send('xt:catalog-warmed', { playlistId: 'p', errors: {} });
    await step(1000);
    expect(strip()).toBeNull();
  });

  it('shows each kind: sizes while pending, counts when done, and hides 420 ms after the end', async () => {
    start();
    await step(150);
    expect(strip()).not.toBeNull();
    send('xt:catalog-warming-bytes', { playlistId: 'p', kind: 'live', bytes: 524_288, total: 1_048_576 });
    send('xt:catalog-warming-bytes', { playlistId: 'p', kind: 'vod', bytes: 3_145_728, total: 0 });
    send('xt:catalog-warming-bytes', { playlistId: 'p', kind: 'series', bytes: 1000, total: 0 });
    expect([readout('live'), readout('vod'), readout('series')]).toEqual(['50%', '3.0 MB', '1 KB']);
    progress('live', 'done', { count: 12345 });
    progress('vod', 'done', { count: 7 });
    progress('series', 'done', { count: 2 });
    expect([readout('live'), readout('vod'), readout('series')]).toEqual([(12345).toLocaleString('en'), '7', '2']);
    send('xt:catalog-warmed', { playlistId: 'p', errors: {} });
    await step(400);
    expect(strip()).not.toBeNull();
    await step(30);
    expect(strip()).toBeNull();
  });

  it('a failed kind keeps the strip with a dismiss button; retrying it hides the strip 420 ms later', async () => {
    retryWarmupKind.mockImplementation(async () => progress('series', 'done', { count: 4 }));
    start();
    await step(200);
    progress('live', 'done', { count: 1 });
    progress('vod', 'done', { count: 1 });
    progress('series', 'error', { error: 'series 503' });
    send('xt:catalog-warmed', { playlistId: 'p', errors: { series: 'series 503' } });
    await step(1000);
    expect([readout('series'), !!strip()?.querySelector('.catalog-warming__dismiss')]).toEqual(['!', true]);
    strip()!.querySelector<HTMLButtonElement>('[data-retry="series"]')!.click();
    await step(0);
    expect(retryWarmupKind).toHaveBeenCalledWith(undefined, 'series');
    expect(kind('series')?.dataset.state).toBe('done');
    await step(419);
    expect(strip()).not.toBeNull();
    await step(2);
    expect(strip()).toBeNull();
  });

  it('a retry that throws puts the kind back in error', async () => {
    retryWarmupKind.mockImplementation(async () => {
      throw new Error('still down');
    });
    start();
    await step(200);
    progress('live', 'error', { error: 'x' });
    progress('vod', 'done', { count: 0 });
    progress('series', 'done', { count: 0 });
    send('xt:catalog-warmed', { playlistId: 'p', errors: { live: 'x' } });
    strip()!.querySelector<HTMLButtonElement>('[data-retry="live"]')!.click();
    flushSync();
    expect(kind('live')?.dataset.state).toBe('pending');
    await step(0);
    expect(kind('live')?.dataset.state).toBe('error');
    await step(1000);
    expect(strip()).not.toBeNull();
  });

  it('an island that hydrates after the warm-up began catches up with it', async () => {
    warmCatalogWhenIdle();
    unmount(app!);
    app = null;
    start();
    progress('vod', 'done', { count: 5 });
    app = mount(Indicator, { target: document.body });
    flushSync();
    await step(150);
    expect([kind('vod')?.dataset.state, kind('live')?.dataset.state]).toEqual(['done', 'pending']);
    progress('live', 'done', { count: 1 });
    progress('series', 'done', { count: 1 });
    send('xt:catalog-warmed', { playlistId: 'p', errors: {} });
    await step(421);
    expect(strip()).toBeNull();
  });
});
