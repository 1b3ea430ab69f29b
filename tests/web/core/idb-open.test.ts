import { IDBFactory } from 'fake-indexeddb';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createIdbOpener } from '../../../web/modules/core/idb-open';

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

/** An open request that settles only when the test says so. */
function heldFactory() {
  const req = {} as IDBOpenDBRequest & { result: IDBDatabase };
  let opens = 0;
  const factory = {
    open: () => {
      opens++;
      return req;
    },
  } as unknown as IDBFactory;
  return { factory, req, opens: () => opens };
}

const opener = () => createIdbOpener({ name: 'db', version: 1, logTag: 'xt:test', upgrade: () => {} });

describe('createIdbOpener', () => {
  it('gives up after the wait, is disabled for the page, and hands out the database once it opens after all', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const held = heldFactory();
    globalThis.indexedDB = held.factory;
    const o = opener();
    const first = o.open(3000);
    await vi.advanceTimersByTimeAsync(3001);
    expect(await first).toBeNull();
    expect(warn.mock.calls.flat().join(' ')).toContain('[xt:test] IDB open timed out, disabled for this page');
    // Later calls do not wait again.
    expect(await o.open(3000)).toBeNull();
    const real = await new Promise<IDBDatabase>((res) => {
      const r = new IDBFactory().open('real', 1);
      r.onsuccess = () => res(r.result);
    });
    Object.defineProperty(held.req, 'result', { value: real });
    held.req.onsuccess!(new Event('success'));
    expect(await o.open(3000)).toBe(real);
    expect(held.opens()).toBe(1);
  });

  it('keeps waiting while an upgrade runs', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const held = heldFactory();
    globalThis.indexedDB = held.factory;
    const o = createIdbOpener({ name: 'db', version: 2, logTag: 'xt:test', upgrade: () => {} });
    const p = o.open(1000);
    held.req.onupgradeneeded!(Object.assign(new Event('upgradeneeded'), { oldVersion: 1 }) as IDBVersionChangeEvent);
    await vi.advanceTimersByTimeAsync(5000);
    const real = await new Promise<IDBDatabase>((res) => {
      const r = new IDBFactory().open('real2', 1);
      r.onsuccess = () => res(r.result);
    });
    Object.defineProperty(held.req, 'result', { value: real });
    held.req.onsuccess!(new Event('success'));
    await vi.advanceTimersByTimeAsync(1000);
    expect(await p).toBe(real);
  });

  it('without IndexedDB open rejects and openUnraced gives null', async () => {
    const saved = globalThis.indexedDB;
    // @ts-expect-error the platform without IndexedDB
    delete globalThis.indexedDB;
    try {
      const o = opener();
      await expect(o.open()).rejects.toThrow('IndexedDB unavailable');
      expect(await o.openUnraced()).toBeNull();
    } finally {
      globalThis.indexedDB = saved;
    }
  });
});
