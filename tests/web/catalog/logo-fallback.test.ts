import { beforeEach, describe, expect, it } from 'vitest';
import { IDBFactory } from 'fake-indexeddb';
import { BACKOFF_MS, FAIL_AT_KEY, REFRESH_AFTER_MS, createLogoFallback } from '../../../web/modules/catalog/logo-fallback';

const LIST = [{ channel: 'Arte.fr', url: 'https://l/arte.png', format: 'png' }];

function memoryStorage() {
  const m = new Map<string, string>();
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), removeItem: (k: string) => void m.delete(k), m };
}
function fakeFetch(answers: (() => Response)[]) {
  const calls: RequestInit[] = [];
  const f = (async (_url: string, init: RequestInit) => {
    calls.push(init);
    const next = answers.shift();
    if (!next) throw new Error('network down');
    return next();
  }) as unknown as typeof fetch;
  return { f, calls };
}
const ok = () => new Response(JSON.stringify(LIST), { status: 200 });
const bad = () => new Response('no', { status: 503 });
const arte = { name: 'Arte', tvgId: 'Arte.fr' };

beforeEach(() => {
  (globalThis as { indexedDB: unknown }).indexedDB = new IDBFactory();
});

describe('the logo list', () => {
  it('a failed download means no request for five minutes, across pages', async () => {
    let t = Date.UTC(2026, 0, 1, 10, 0);
    const storage = memoryStorage();
    const first = fakeFetch([bad]);
    const page1 = createLogoFallback({ fetch: first.f, now: () => t, storage });
    expect(await page1.findLogo(arte)).toBe('');
    expect(storage.m.get(FAIL_AT_KEY)).toBe(String(t));
    t += BACKOFF_MS - 1000;
    expect(await page1.findLogo(arte)).toBe('');
    const second = fakeFetch([ok]);
    const page2 = createLogoFallback({ fetch: second.f, now: () => t, storage });
    expect(await page2.findLogo(arte)).toBe('');
    expect([first.calls.length, second.calls.length]).toEqual([1, 0]);
    t += 2000;
    expect(await page2.findLogo(arte)).toBe('https://l/arte.png');
    expect(second.calls.length).toBe(1);
    expect(storage.m.has(FAIL_AT_KEY)).toBe(false);
  });

  it('the request carries no credentials; the stored list serves the next page', async () => {
    const t = Date.UTC(2026, 0, 1);
    const one = fakeFetch([ok]);
    await createLogoFallback({ fetch: one.f, now: () => t, storage: memoryStorage() }).findLogo(arte);
    expect(one.calls[0]).toMatchObject({ credentials: 'omit', referrerPolicy: 'no-referrer' });
    const two = fakeFetch([]);
    expect(await createLogoFallback({ fetch: two.f, now: () => t + 1000, storage: memoryStorage() }).findLogo(arte)).toBe('https://l/arte.png');
    expect(two.calls.length).toBe(0);
  });

  it('a week-old list is used at once and refreshed in the background', async () => {
    const t = Date.UTC(2026, 0, 1);
    await createLogoFallback({ fetch: fakeFetch([ok]).f, now: () => t, storage: memoryStorage() }).findLogo(arte);
    const later = fakeFetch([ok]);
    const page = createLogoFallback({ fetch: later.f, now: () => t + REFRESH_AFTER_MS + 1, storage: memoryStorage() });
    expect(await page.findLogo(arte)).toBe('https://l/arte.png');
    await new Promise((r) => setTimeout(r, 0));
    expect(later.calls.length).toBe(1);
  });

  it('fills a tile that has no image, and leaves one that has', async () => {
    const page = createLogoFallback({ fetch: fakeFetch([ok]).f, storage: memoryStorage() });
    const tile = document.createElement('div');
    document.body.append(tile);
    await page.requestLogoFallback(tile, arte);
    const img = tile.querySelector('img')!;
    expect([img.getAttribute('src'), img.dataset.logoFallback, img.getAttribute('referrerpolicy')]).toEqual(['https://l/arte.png', 'true', 'no-referrer']);
    await page.requestLogoFallback(tile, arte);
    expect(tile.querySelectorAll('img').length).toBe(1);
    const gone = document.createElement('div');
    await page.requestLogoFallback(gone, arte);
    expect(gone.querySelector('img')).toBeNull();
  });
});
