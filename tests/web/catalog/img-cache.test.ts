import { Blob as NodeBlob } from 'node:buffer';
import { IDBFactory, IDBKeyRange } from 'fake-indexeddb';
import { beforeEach, describe, expect, it } from 'vitest';
import { createImageCache, isCacheableImageUrl, scaleToFit, type ImageCacheDeps } from '../../../web/modules/catalog/img-cache';

describe('scaleToFit', () => {
  it.each([
    [400, 600, 128, { width: 85, height: 128 }],
    [100, 100, 128, null],
    [128, 128, 128, null],
    [2000, 10, 576, { width: 576, height: 3 }],
    [10000, 1, 1280, { width: 1280, height: 1 }],
    [0, 100, 128, null],
    [NaN, 100, 128, null],
    [400, 600, -1, null],
  ])('%s x %s within %s', (w, h, n, want) => {
    expect(scaleToFit(w, h, n)).toEqual(want);
  });
});

describe('isCacheableImageUrl', () => {
  it.each([
    ['http://cdn.example/p.jpg', true],
    ['https://IMG.example.org/a.png?x=1', true],
    ['http://localhost/p.png', false],
    ['http://127.0.0.1:8080/p.png', false],
    ['http://asset.localhost/p.png', false],
    ['http://tv.LOCALHOST/p.png', false],
    ['tamo-asset://localhost/p.png', false],
    ['data:image/png;base64,AAAA', false],
    ['/brand/logo.png', false],
    ['', false],
  ])('%s → %s', (url, ok) => {
    expect(isCacheableImageUrl(url)).toBe(ok);
  });
});

describe('attaching images', () => {
  let idleQueue: (() => void)[];
  let created: string[];
  let revoked: string[];
  let fetches: string[];
  let fetchStatus: number;

  beforeEach(() => {
    globalThis.IDBKeyRange = IDBKeyRange;
    globalThis.indexedDB = new IDBFactory();
    idleQueue = [];
    created = [];
    revoked = [];
    fetches = [];
    fetchStatus = 200;
    document.body.replaceChildren();
  });

  let n = 0;
  const make = (extra: Partial<ImageCacheDeps> = {}) =>
    createImageCache({
      fetch: async (url) => {
        fetches.push(url);
        return new Response(new Blob(['img'], { type: 'image/png' }), { status: fetchStatus });
      },
      // Node's own Blob survives the fake database's structured clone.
      resize: async () => new NodeBlob(['img']) as unknown as Blob,
      idle: (fn) => idleQueue.push(fn),
      observer: null,
      storage: () => null,
      urls: {
        create: () => {
          const u = `blob:${++n}`;
          created.push(u);
          return u;
        },
        revoke: (u) => revoked.push(u),
      },
      log: { warn: () => {} },
      ...extra,
    });
  const img = () => document.body.appendChild(document.createElement('img'));
  // Runs idle work until nothing has moved for a while (fills go through a real database).
  async function drain() {
    let quiet = 0;
    let last = '';
    for (let i = 0; i < 20000 && quiet < 30; i++) {
      while (idleQueue.length) idleQueue.shift()!();
      await new Promise((r) => setTimeout(r, 0));
      const now = `${fetches.length}/${created.length}/${revoked.length}`;
      quiet = now === last ? quiet + 1 : 0;
      last = now;
    }
  }

  it('shows the remote URL first, fills the cache once, and the next page gets the stored copy', async () => {
    const cache = make();
    const a = img();
    cache.attachCachedImage(a, 'http://cdn/p1.jpg', 'poster');
    await drain();
    expect(a.getAttribute('src')).toBe('http://cdn/p1.jpg');
    expect(fetches).toEqual(['http://cdn/p1.jpg']);
    const b = img();
    cache.attachCachedImage(b, 'http://cdn/p1.jpg', 'poster');
    expect(b.getAttribute('src')).toBe(created[0]);
    const nextPage = make();
    const c = img();
    nextPage.attachCachedImage(c, 'http://cdn/p1.jpg', 'poster');
    await drain();
    expect(c.getAttribute('src')).toMatch(/^blob:/);
    expect(fetches).toHaveLength(1);
  });

  it('a local URL is set as it is and never fetched', async () => {
    const cache = make();
    const a = img();
    cache.attachCachedImage(a, 'http://tv.localhost/logo.png', 'logo');
    await drain();
    expect([a.getAttribute('src'), fetches]).toEqual(['http://tv.localhost/logo.png', []]);
  });

  it('a failed fill is not tried again on the page and the element keeps the remote URL', async () => {
    fetchStatus = 404;
    const cache = make();
    const a = img();
    cache.attachCachedImage(a, 'http://cdn/gone.jpg', 'poster');
    await drain();
    const b = img();
    cache.attachCachedImage(b, 'http://cdn/gone.jpg', 'poster');
    await drain();
    expect([a.getAttribute('src'), b.getAttribute('src')]).toEqual(['http://cdn/gone.jpg', 'http://cdn/gone.jpg']);
    expect(fetches).toHaveLength(1);
  });

  it('an element removed before its fill runs causes no fetch', async () => {
    const cache = make();
    const a = img();
    cache.attachCachedImage(a, 'http://cdn/p2.jpg', 'poster');
    await new Promise((r) => setTimeout(r, 0));
    await new Promise((r) => setTimeout(r, 0));
    a.remove();
    await drain();
    expect(fetches).toEqual([]);
  });

  it('the 513th image shown revokes the object URL of the least recently shown one', async () => {
    const cache = make();
    for (let i = 0; i < 512; i++) cache.attachCachedImage(img(), `http://cdn/${i}.jpg`, 'logo');
    await drain();
    expect([cache.memorySize(), revoked]).toEqual([512, []]);
    // Showing the first again makes the second the oldest.
    cache.attachCachedImage(img(), 'http://cdn/0.jpg', 'logo');
    cache.attachCachedImage(img(), 'http://cdn/512.jpg', 'logo');
    await drain();
    expect(cache.memorySize()).toBe(512);
    expect(revoked).toEqual([created[1]]);
  });

  it('clearImageCache counts the stored images and forgets the object URLs', async () => {
    const cache = make();
    cache.attachCachedImage(img(), 'http://cdn/a.jpg', 'poster');
    cache.attachCachedImage(img(), 'http://cdn/b.jpg', 'backdrop');
    await drain();
    expect(await cache.clearImageCache()).toBe(2);
    expect(revoked.sort()).toEqual([...created].sort());
    expect(await make().clearImageCache()).toBe(0);
  });

  it('releaseCachedImages drops the sources of every image in a container', () => {
    const cache = make();
    const box = document.body.appendChild(document.createElement('div'));
    const a = box.appendChild(document.createElement('img'));
    a.setAttribute('src', 'x');
    a.setAttribute('srcset', 'x 1x');
    cache.releaseCachedImages(box);
    expect([a.hasAttribute('src'), a.hasAttribute('srcset')]).toEqual([false, false]);
  });

});
