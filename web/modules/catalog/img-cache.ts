// Provider artwork kept in IndexedDB (`xt_img_cache`), scaled down and re-encoded, and shown
// through object URLs: grids of thousands of posters load once, near the viewport, at idle time.

import { whenIdle } from '../core/idle';
import { createIdbOpener, type IdbOpener } from '../core/idb-open';
import { log as pageLog, type Logger } from '../core/log';
import { providerFetch } from '../provider/provider-fetch';
import { scaleToFit } from '../core/image-fit';
import { httpUrlOf } from '../core/http-url';

export { scaleToFit };

export type ImageKind = 'logo' | 'poster' | 'backdrop';
export const IMG_CACHE_DB = 'xt_img_cache';
const STORE = 'images';
export const LONGEST_SIDE: Readonly<Record<ImageKind, number>> = Object.freeze({ logo: 128, poster: 576, backdrop: 1280 });
export const MEMORY_URLS = 512;
export const MAX_FILLS = 6;
export const PRUNED_AT_KEY = 'xt_img_cache_pruned_at';
const PRUNE_EVERY_MS = 86_400_000;
const MAX_AGE_MS = 2_592_000_000;

interface StoredImage {
  blob: Blob;
  cachedAt: number;
}

export function imageCacheKey(kind: string, url: string): string {
  return `${kind}:${url}`;
}

export function isCacheableImageUrl(url: unknown): boolean {
  if (typeof url !== 'string') return false;
  const u = httpUrlOf(url);
  if (!u) return false;
  const host = u.hostname.toLowerCase();
  return !['localhost', '127.0.0.1', 'asset.localhost'].includes(host) && !host.endsWith('.localhost');
}

/** Scales a fetched image down to the kind's longest side as WebP; the blob as fetched when it
 * fits already or cannot be decoded or encoded. */
export async function downscale(blob: Blob, longest: number, warn: (...a: unknown[]) => void): Promise<Blob> {
  let bitmap: ImageBitmap;
  try {
    bitmap = await createImageBitmap(blob);
  } catch {
    return blob;
  }
  const size = scaleToFit(bitmap.width, bitmap.height, longest);
  if (!size) return blob;
  try {
    if (typeof OffscreenCanvas === 'function') {
      const canvas = new OffscreenCanvas(size.width, size.height);
      canvas.getContext('2d')!.drawImage(bitmap, 0, 0, size.width, size.height);
      return await canvas.convertToBlob({ type: 'image/webp', quality: 0.85 });
    }
    const canvas = document.createElement('canvas');
    canvas.width = size.width;
    canvas.height = size.height;
    canvas.getContext('2d')!.drawImage(bitmap, 0, 0, size.width, size.height);
    return await new Promise<Blob>((resolve, reject) =>
      canvas.toBlob((b) => (b ? resolve(b) : reject(new Error('toBlob gave nothing'))), 'image/webp', 0.85),
    );
  } catch (e) {
    warn('[xt:img-cache] encode failed:', e instanceof Error ? e.message : String(e));
    return blob;
  } finally {
    bitmap.close?.();
  }
}

export interface ImageCacheDeps {
  opener?: IdbOpener;
  fetch?: (url: string) => Promise<Response>;
  resize?: (blob: Blob, longest: number) => Promise<Blob>;
  now?: () => number;
  idle?: (fn: () => void, timeoutMs: number, fallbackMs: number) => void;
  storage?: () => Storage | null;
  urls?: { create: (b: Blob) => string; revoke: (u: string) => void };
  observer?: ((cb: (el: Element) => void) => { observe(el: Element): void; unobserve(el: Element): void }) | null;
  log?: Pick<Logger, 'warn'>;
}

const defaultObserver = (cb: (el: Element) => void) => {
  if (typeof IntersectionObserver !== 'function') return null;
  const io = new IntersectionObserver(
    (entries) => {
      for (const e of entries) {
        if (!e.isIntersecting) continue;
        io.unobserve(e.target);
        cb(e.target);
      }
    },
    { rootMargin: '200px', threshold: 0 },
  );
  return io;
};

export function createImageCache(deps: ImageCacheDeps = {}) {
  const opener =
    deps.opener ??
    createIdbOpener({
      name: IMG_CACHE_DB,
      version: 1,
      logTag: 'xt:img-cache',
      upgrade: (db) => {
        if (!db.objectStoreNames.contains(STORE)) db.createObjectStore(STORE);
      },
    });
  const log = deps.log ?? pageLog;
  const fetchImage = deps.fetch ?? ((url: string) => providerFetch(url, { logKind: 'image' }));
  const resize = deps.resize ?? ((b: Blob, n: number) => downscale(b, n, (...a) => log.warn(...a)));
  const now = deps.now ?? (() => Date.now());
  const idle = deps.idle ?? whenIdle;
  const storage =
    deps.storage ??
    (() => {
      try {
        return globalThis.localStorage ?? null;
      } catch {
        return null;
      }
    });
  const urls = deps.urls ?? { create: (b: Blob) => URL.createObjectURL(b), revoke: (u: string) => URL.revokeObjectURL(u) };

  const memory = new Map<string, string>();
  const failed = new Set<string>();
  const pending = new Map<string, Promise<void>>();
  const waiting = new WeakMap<Element, { url: string; kind: ImageKind }>();
  const queue: (() => Promise<void>)[] = [];
  let running = 0;
  let pruneScheduled = false;
  const makeObserver = deps.observer === undefined ? defaultObserver : deps.observer;
  const observer = makeObserver ? makeObserver((el) => void loadVisible(el)) : null;

  async function db(): Promise<IDBDatabase | null> {
    try {
      return await opener.open();
    } catch {
      return null;
    }
  }

  function tx<T>(mode: IDBTransactionMode, op: (s: IDBObjectStore) => IDBRequest, what: string): Promise<T | undefined> {
    return db().then(
      (d) =>
        new Promise<T | undefined>((resolve) => {
          if (!d) return resolve(undefined);
          try {
            const t = d.transaction(STORE, mode);
            const req = op(t.objectStore(STORE));
            t.oncomplete = () => resolve(req.result as T);
            t.onerror = () => {
              log.warn(`[xt:img-cache] ${what} failed:`, t.error?.message ?? 'error');
              resolve(undefined);
            };
          } catch (e) {
            log.warn(`[xt:img-cache] ${what} failed:`, e instanceof Error ? e.message : String(e));
            resolve(undefined);
          }
        }),
    );
  }

  function remember(key: string, objectUrl: string): void {
    const old = memory.get(key);
    if (old && old !== objectUrl) urls.revoke(old);
    memory.delete(key);
    memory.set(key, objectUrl);
    while (memory.size > MEMORY_URLS) {
      const [k, u] = memory.entries().next().value as [string, string];
      memory.delete(k);
      urls.revoke(u);
    }
  }

  function fromMemory(key: string): string | undefined {
    const u = memory.get(key);
    if (u) {
      memory.delete(key);
      memory.set(key, u);
    }
    return u;
  }

  const setSrc = (el: Element, src: string) => {
    if (el.getAttribute('src') !== src) el.setAttribute('src', src);
  };

  function attachCachedImage(el: Element, url: string, kind: ImageKind): void {
    waiting.delete(el);
    if (!isCacheableImageUrl(url)) return setSrc(el, url);
    const hit = fromMemory(imageCacheKey(kind, url));
    if (hit) return setSrc(el, hit);
    if (failed.has(url)) return setSrc(el, url);
    waiting.set(el, { url, kind });
    if (observer) observer.observe(el);
    else void loadVisible(el);
  }

  async function loadVisible(el: Element): Promise<void> {
    const w = waiting.get(el);
    if (!w || !el.isConnected) return;
    waiting.delete(el);
    schedulePrune();
    const key = imageCacheKey(w.kind, w.url);
    const hit = fromMemory(key);
    if (hit) return setSrc(el, hit);
    const stored = await tx<StoredImage>('readonly', (s) => s.get(key), 'idbGet');
    if (stored?.blob && typeof stored.blob.size === 'number') {
      const objectUrl = fromMemory(key) ?? urls.create(stored.blob);
      remember(key, objectUrl);
      return setSrc(el, objectUrl);
    }
    setSrc(el, w.url);
    scheduleFill(el, w.url, w.kind);
  }

  function scheduleFill(el: Element, url: string, kind: ImageKind): void {
    const key = imageCacheKey(kind, url);
    if (pending.has(key) || failed.has(url)) return;
    const ref = typeof WeakRef === 'function' ? new WeakRef(el) : { deref: () => el };
    const p = new Promise<void>((resolve) => {
      idle(
        () => {
          queue.push(async () => {
            const target = ref.deref();
            if (!target || !target.isConnected) {
              pending.delete(key);
              return;
            }
            await fill(url, kind);
          });
          pump();
          resolve();
        },
        5000,
        1000,
      );
    });
    pending.set(key, p);
  }

  function pump(): void {
    while (running < MAX_FILLS && queue.length) {
      const job = queue.shift()!;
      running++;
      void job().finally(() => {
        running--;
        pump();
      });
    }
  }

  async function fill(url: string, kind: ImageKind): Promise<void> {
    const key = imageCacheKey(kind, url);
    try {
      const res = await fetchImage(url);
      if (!res.ok) throw new Error(`fetch failed: ${res.status}`);
      const blob = await resize(await res.blob(), LONGEST_SIDE[kind] ?? LONGEST_SIDE.poster);
      await tx('readwrite', (s) => s.put({ blob, cachedAt: now() } satisfies StoredImage, key), 'idbPut');
      remember(key, urls.create(blob));
    } catch (e) {
      log.warn('[xt:img-cache] background fill failed:', e instanceof Error ? e.message : String(e));
      failed.add(url);
    } finally {
      pending.delete(key);
    }
  }

  function schedulePrune(): void {
    if (pruneScheduled) return;
    pruneScheduled = true;
    idle(() => void prune(), 5000, 500);
  }

  async function prune(): Promise<number> {
    const s = storage();
    if (now() - (Number(s?.getItem(PRUNED_AT_KEY)) || 0) < PRUNE_EVERY_MS) return 0;
    const d = await db();
    if (!d) return 0;
    try {
      const dropped = await new Promise<string[]>((resolve, reject) => {
        const keys: string[] = [];
        const t = d.transaction(STORE, 'readwrite');
        const req = t.objectStore(STORE).openCursor();
        req.onsuccess = () => {
          const c = req.result;
          if (!c) return;
          const v = c.value as StoredImage | undefined;
          if (!v || !(now() - Number(v.cachedAt) <= MAX_AGE_MS)) {
            keys.push(String(c.key));
            c.delete();
          }
          c.continue();
        };
        t.oncomplete = () => resolve(keys);
        t.onerror = () => reject(t.error);
      });
      for (const k of dropped) {
        const u = memory.get(k);
        if (u) urls.revoke(u);
        memory.delete(k);
      }
      s?.setItem(PRUNED_AT_KEY, String(now()));
      return dropped.length;
    } catch (e) {
      log.warn('[xt:img-cache] prune sweep failed:', e instanceof Error ? e.message : String(e));
      return 0;
    }
  }

  function stopObserving(el: Element): void {
    waiting.delete(el);
    observer?.unobserve(el);
  }

  function cachedImageAction(el: Element, { url, kind }: { url: string; kind: ImageKind }) {
    attachCachedImage(el, url, kind);
    return {
      update({ url: next, kind: nextKind }: { url: string; kind: ImageKind }) {
        if (!next) {
          stopObserving(el);
          el.removeAttribute('src');
          return;
        }
        attachCachedImage(el, next, nextKind ?? kind);
      },
      destroy: () => stopObserving(el),
    };
  }

  function releaseCachedImages(root: Element): void {
    const images = root instanceof HTMLImageElement ? [root] : Array.from(root.querySelectorAll('img'));
    for (const img of images) {
      stopObserving(img);
      img.removeAttribute('src');
      img.removeAttribute('srcset');
    }
  }

  /** The stored picture of an image, or null when the cache holds none. */
  async function cachedImageBlob(url: string, kind: ImageKind): Promise<Blob | null> {
    const stored = await tx<StoredImage>('readonly', (st) => st.get(imageCacheKey(kind, url)), 'idbGet');
    return stored?.blob && typeof stored.blob.size === 'number' ? stored.blob : null;
  }

  async function clearImageCache(): Promise<number> {
    const keys = await tx<IDBValidKey[]>('readonly', (s) => s.getAllKeys(), 'idbAllKeys');
    await tx('readwrite', (s) => s.clear(), 'idbClear');
    for (const u of memory.values()) urls.revoke(u);
    memory.clear();
    failed.clear();
    return keys?.length ?? 0;
  }

  return { attachCachedImage, cachedImageAction, releaseCachedImages, clearImageCache, cachedImageBlob, prune, memorySize: () => memory.size };
}

export type ImageCache = ReturnType<typeof createImageCache>;

const images: ImageCache = createImageCache();

export const { attachCachedImage, cachedImageAction, releaseCachedImages, clearImageCache, cachedImageBlob } = images;
/** The name the page frame uses when it frees a view's images. */
export const releaseImages = releaseCachedImages;
