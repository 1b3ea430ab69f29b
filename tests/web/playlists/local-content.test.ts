// @vitest-environment node
// The per-entry text store in IndexedDB (fake-indexeddb), including a database that never opens.
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type LocalContent = typeof import('../../../web/modules/playlists/local-content');

// Each case gets a fresh database and a fresh module (its open handle is memoised per page).
async function freshModule(factory: unknown = new IDBFactory()): Promise<LocalContent> {
  vi.stubGlobal('indexedDB', factory);
  vi.resetModules();
  return import('../../../web/modules/playlists/local-content');
}

function putRaw(key: string, value: unknown): Promise<void> {
  return new Promise((resolve, reject) => {
    const req = (globalThis.indexedDB as IDBFactory).open('xt_local_content', 1);
    req.onupgradeneeded = () => req.result.createObjectStore('entries');
    req.onsuccess = () => {
      const tx = req.result.transaction('entries', 'readwrite');
      tx.objectStore('entries').put(value, key);
      tx.oncomplete = () => {
        req.result.close();
        resolve();
      };
      tx.onerror = () => reject(tx.error);
    };
    req.onerror = () => reject(req.error);
  });
}

/** A factory whose open requests never settle, like a database held by a blocked upgrade. */
const neverOpens = { open: () => ({}) as IDBOpenDBRequest };
/** A factory whose open requests fail. */
const failsToOpen = {
  open: () => {
    const req = { error: new DOMException('denied', 'UnknownError') } as unknown as IDBOpenDBRequest;
    queueMicrotask(() => req.onerror?.(new Event('error')));
    return req;
  },
};

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('local content', () => {
  let lc: LocalContent;
  beforeEach(async () => {
    lc = await freshModule();
  });

  it('stores, reads back, replaces and deletes one text per id', async () => {
    expect(await lc.setLocalContent('a', '#EXTM3U\n#EXTINF:-1,One\nhttp://x/1')).toBe(true);
    expect(await lc.setLocalContent('b', 'other')).toBe(true);
    expect(await lc.setLocalContent('a', '#EXTM3U')).toBe(true);
    expect(await lc.getLocalContent('a')).toBe('#EXTM3U');
    await lc.deleteLocalContent('a');
    expect(await lc.getLocalContent('a')).toBe('');
    expect(await lc.getLocalContent('b')).toBe('other');
  });

  it('the size limit counts UTF-8 bytes: exactly 25 MiB is stored, one byte more is refused', async () => {
    const limit = lc.LOCAL_CONTENT_MAX_BYTES;
    expect(limit).toBe(26_214_400);
    const atLimit = 'é'.repeat(limit / 2); // two bytes each, half as many UTF-16 units
    expect(await lc.setLocalContent('big', atLimit)).toBe(true);
    expect(await lc.setLocalContent('big', `${atLimit}x`)).toBe(false);
    expect((await lc.getLocalContent('big'))?.length).toBe(limit / 2);
  });

  it.each([
    ['an empty id', '', undefined, ''],
    ['nothing stored', 'missing', undefined, ''],
    ['a non-string value', 'n', 42, ''],
  ])('a read of %s gives the empty string', async (_what, id, raw, want) => {
    if (raw !== undefined) await putRaw(id, raw);
    expect(await lc.getLocalContent(id)).toBe(want);
  });

  it('an empty id is never stored, and its delete does nothing', async () => {
    expect(await lc.setLocalContent('', 'x')).toBe(false);
    await expect(lc.deleteLocalContent('')).resolves.toBeUndefined();
  });
});

describe('an unavailable database', () => {
  it('that fails to open: reads give null, writes false, deletes resolve', async () => {
    const lc = await freshModule(failsToOpen);
    expect(await lc.getLocalContent('a')).toBeNull();
    expect(await lc.setLocalContent('a', 'x')).toBe(false);
    await expect(lc.deleteLocalContent('a')).resolves.toBeUndefined();
  });

  it('that never opens: a read gives up after 3 s with null', async () => {
    vi.useFakeTimers();
    const lc = await freshModule(neverOpens);
    let result: unknown = 'pending';
    void lc.getLocalContent('a').then((v) => (result = v));
    await vi.advanceTimersByTimeAsync(2_900);
    expect(result).toBe('pending');
    await vi.advanceTimersByTimeAsync(200);
    expect(result).toBeNull();
  });

  it('a read with waitForOpen waits for a slow database instead of giving up', async () => {
    vi.useFakeTimers();
    const real = new IDBFactory();
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    // Opens only once released, well after the read's usual 3 s.
    const slow = {
      open: (name: string, v?: number) => {
        const proxy = {} as IDBOpenDBRequest & Record<string, unknown>;
        void gate.then(() => {
          const req = real.open(name, v);
          req.onupgradeneeded = (e) => proxy.onupgradeneeded?.call(req, e as IDBVersionChangeEvent);
          req.onsuccess = (e) => proxy.onsuccess?.call(req, e);
          req.onerror = (e) => proxy.onerror?.call(req, e);
          Object.defineProperty(proxy, 'result', { get: () => req.result });
        });
        return proxy;
      },
    };
    const lc = await freshModule(slow);
    const guarded = lc.getLocalContent('a');
    const waiting = lc.getLocalContent('a', { waitForOpen: true });
    await vi.advanceTimersByTimeAsync(5_000);
    expect(await guarded).toBeNull();
    vi.useRealTimers();
    release();
    expect(await waiting).toBe('');
  });
});
