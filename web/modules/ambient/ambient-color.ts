// Tints a TV element with the dominant colour of the artwork in focus: three registered colour
// properties on the element, read from the picture off the main thread and remembered for the
// session. Each call on an element supersedes the one before; a late colour is dropped.

import { log } from '../core/log';
import { EASE_OUT_EXPO, richTvEffects } from '../ui/motion';
import { cachedImageBlob, isCacheableImageUrl, type ImageKind } from '../catalog/img-cache';
import { providerFetch } from '../provider/provider-fetch';
import { ambientColorOf, ambientSampleSize, clampForTheme, dominantRgb, rgbToOklch, type Oklch, type Rgb } from './ambient-dominant';

export const AMBIENT_VARS = ['--tv-ambient', '--tv-ambient-soft', '--tv-ambient-glow'] as const;
export type AmbientVar = (typeof AMBIENT_VARS)[number];
export const AMBIENT_STORAGE_KEY = 'xt_tv_ambient_v1';
export const AMBIENT_CACHE_SIZE = 64;
const WORKER_TIMEOUT_MS = 10_000;
const TRANSITION_MS = 480;

export interface AmbientOptions {
  kind?: ImageKind;
  vars?: readonly AmbientVar[];
}

const finiteOklch = (v: unknown): v is Oklch => {
  const o = v as Oklch | null;
  return !!o && typeof o === 'object' && [o.l, o.c, o.h].every((n) => typeof n === 'number' && Number.isFinite(n));
};

/** The stored pairs, or none at all when the text does not parse or any pair is malformed. */
export function parseStoredAmbient(text: string | null): [string, Oklch][] {
  if (!text) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  const ok = parsed.every((p) => Array.isArray(p) && p.length === 2 && typeof p[0] === 'string' && finiteOklch(p[1]));
  return ok ? (parsed as [string, Oklch][]).slice(-AMBIENT_CACHE_SIZE).map(([u, o]) => [u, { l: o.l, c: o.c, h: o.h }]) : [];
}

/** The artwork colours of the session: least recently used dropped first, mirrored to storage. */
export function createAmbientCache(storage: () => Storage | null) {
  const entries = new Map<string, Oklch | null>();
  try {
    for (const [u, o] of parseStoredAmbient(storage()?.getItem(AMBIENT_STORAGE_KEY) ?? null)) entries.set(u, o);
  } catch {
    /* no storage: an empty cache */
  }
  const save = () => {
    const pairs = [...entries].filter((e): e is [string, Oklch] => e[1] !== null);
    try {
      storage()?.setItem(AMBIENT_STORAGE_KEY, JSON.stringify(pairs));
    } catch {
      /* a full or missing storage only loses the mirror */
    }
  };
  return {
    get(url: string): Oklch | null | undefined {
      if (!entries.has(url)) return undefined;
      const v = entries.get(url)!;
      entries.delete(url);
      entries.set(url, v);
      return v;
    },
    set(url: string, v: Oklch | null): void {
      entries.delete(url);
      entries.set(url, v);
      while (entries.size > AMBIENT_CACHE_SIZE) entries.delete(entries.keys().next().value as string);
      save();
    },
    size: () => entries.size,
  };
}

const styleText = () => {
  const props = AMBIENT_VARS.map((v) => `@property ${v} { syntax: '<color>'; inherits: true; initial-value: transparent; }`).join('\n');
  const transition = AMBIENT_VARS.map((v) => `${v} ${TRANSITION_MS}ms ${EASE_OUT_EXPO}`).join(', ');
  return `${props}
:where([data-tv-ambient]) { transition: ${transition}; }
@media (prefers-reduced-motion: reduce) { :where([data-tv-ambient]) { transition: none; } }
:where(:root[data-perf-mode='on'] [data-tv-ambient]) { transition: none; }`;
};

let sheetAdded = false;
function ensureStyleSheet(): void {
  if (sheetAdded || typeof document === 'undefined') return;
  sheetAdded = true;
  const style = document.createElement('style');
  style.dataset.tvAmbient = '';
  style.textContent = styleText();
  document.head.appendChild(style);
}

/** Light when the page asks for it, or leaves it to a system that does not prefer dark. */
function lightTheme(): boolean {
  const scheme = document.documentElement.style.colorScheme;
  return scheme === 'light' || (scheme !== 'dark' && !matchMedia('(prefers-color-scheme: dark)').matches);
}

interface WorkerLike {
  postMessage(message: unknown, transfer?: Transferable[]): void;
  terminate(): void;
  onmessage: ((e: MessageEvent) => void) | null;
  onerror: ((e: Event) => void) | null;
  onmessageerror?: ((e: MessageEvent) => void) | null;
}

export interface AmbientDeps {
  storage?: () => Storage | null;
  makeWorker?: (() => WorkerLike) | null;
  loadBlob?: (url: string, kind: ImageKind) => Promise<Blob>;
}

const sessionStore = () => {
  try {
    return globalThis.sessionStorage ?? null;
  } catch {
    return null;
  }
};

async function loadArtwork(url: string, kind: ImageKind): Promise<Blob> {
  const stored = await cachedImageBlob(url, kind);
  if (stored) return stored;
  const res = await providerFetch(url, { logKind: 'image' });
  if (!res.ok) throw new Error(`HTTP ${res.status}`);
  return res.blob();
}

const message = (e: unknown) => (e instanceof Error ? e.message : String((e as ErrorEvent)?.message ?? e));

/** A picture scaled to the sample size; decoding at full size happens once. */
async function decodeSample(blob: Blob): Promise<{ source: CanvasImageSource; width: number; height: number; close(): void }> {
  const full = await createImageBitmap(blob);
  const { width, height } = ambientSampleSize(full.width, full.height);
  return { source: full, width, height, close: () => full.close() };
}

function drawSample(ctx: CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D, s: { source: CanvasImageSource; width: number; height: number }) {
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = 'low';
  ctx.drawImage(s.source, 0, 0, s.width, s.height);
}

/** The dominant colour on the page, for when no worker can do it. */
async function rgbOnPage(blob: Blob): Promise<Rgb | null> {
  const s = await decodeSample(blob);
  try {
    const canvas = document.createElement('canvas');
    canvas.width = s.width;
    canvas.height = s.height;
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    if (!ctx) return null;
    drawSample(ctx, s);
    return dominantRgb(ctx.getImageData(0, 0, s.width, s.height).data, s.width, s.height);
  } finally {
    s.close();
  }
}

export function createAmbientColor(deps: AmbientDeps = {}) {
  const cache = createAmbientCache(deps.storage ?? sessionStore);
  const makeWorker =
    deps.makeWorker === undefined
      ? typeof Worker === 'undefined'
        ? null
        : () => new Worker(new URL('./ambient-worker.ts', import.meta.url), { type: 'module' }) as unknown as WorkerLike
      : deps.makeWorker;
  const loadBlob = deps.loadBlob ?? loadArtwork;
  const tokens = new WeakMap<Element, number>();
  const lookups = new Map<string, Promise<Oklch | null>>();
  const waiting = new Map<number, { resolve: (rgb: Rgb | null | undefined) => void; timer: ReturnType<typeof setTimeout> }>();
  let worker: WorkerLike | null = null;
  let workerOff = !makeWorker;
  let nextToken = 0;
  let nextRequest = 0;

  function dropWorker(): void {
    workerOff = true;
    worker?.terminate();
    worker = null;
    for (const w of waiting.values()) {
      clearTimeout(w.timer);
      w.resolve(undefined);
    }
    waiting.clear();
  }

  function ensureWorker(): WorkerLike | null {
    if (worker || workerOff) return worker;
    try {
      worker = makeWorker!();
    } catch (e) {
      log.warn('[xt:ambient] worker construct failed:', message(e));
      workerOff = true;
      return null;
    }
    worker.onmessage = (e: MessageEvent) => {
      const { requestId, rgb } = (e.data ?? {}) as { requestId?: number; rgb?: Rgb | null };
      const w = waiting.get(Number(requestId));
      if (!w) return;
      waiting.delete(Number(requestId));
      clearTimeout(w.timer);
      const ok = rgb && [rgb.r, rgb.g, rgb.b].every((n) => Number.isFinite(n));
      w.resolve(ok ? { r: rgb.r, g: rgb.g, b: rgb.b } : null);
    };
    const fail = (e: Event) => {
      log.warn('[xt:ambient] worker error:', message(e));
      dropWorker();
    };
    worker.onerror = fail;
    worker.onmessageerror = fail;
    return worker;
  }

  /** The worker's answer; undefined when the worker failed and gave none. */
  async function rgbInWorker(w: WorkerLike, blob: Blob): Promise<Rgb | null | undefined> {
    const s = await decodeSample(blob);
    let payload: Record<string, unknown>;
    let transfer: Transferable[];
    try {
      if (typeof OffscreenCanvas !== 'undefined') {
        const canvas = new OffscreenCanvas(s.width, s.height);
        const ctx = canvas.getContext('2d');
        if (!ctx) throw new Error('no 2d context');
        drawSample(ctx, s);
        const bitmap = canvas.transferToImageBitmap();
        payload = { bitmap };
        transfer = [bitmap];
      } else {
        const canvas = document.createElement('canvas');
        canvas.width = s.width;
        canvas.height = s.height;
        const ctx = canvas.getContext('2d', { willReadFrequently: true });
        if (!ctx) throw new Error('no 2d context');
        drawSample(ctx, s);
        const bytes = ctx.getImageData(0, 0, s.width, s.height).data;
        payload = { bytes: bytes.buffer, width: s.width, height: s.height };
        transfer = [bytes.buffer];
      }
    } finally {
      s.close();
    }
    const requestId = ++nextRequest;
    return new Promise<Rgb | null | undefined>((resolve) => {
      const timer = setTimeout(() => {
        log.warn('[xt:ambient] worker error:', 'no answer in time');
        dropWorker();
      }, WORKER_TIMEOUT_MS);
      waiting.set(requestId, { resolve, timer });
      try {
        w.postMessage({ requestId, ...payload }, transfer);
      } catch (e) {
        log.warn('[xt:ambient] worker error:', message(e));
        dropWorker();
      }
    });
  }

  function lookup(url: string, kind: ImageKind): Promise<Oklch | null> {
    const shared = lookups.get(url);
    if (shared) return shared;
    const p = (async () => {
      try {
        const blob = await loadBlob(url, kind);
        const w = ensureWorker();
        const rgb = w ? await rgbInWorker(w, blob) : await rgbOnPage(blob);
        // A worker that failed mid-way gave no answer: no colour now, nothing remembered.
        if (rgb === undefined) return null;
        const oklch = rgb ? rgbToOklch(rgb) : null;
        cache.set(url, oklch);
        return oklch;
      } catch (e) {
        log.warn('[xt:ambient] resolve failed:', message(e));
        return null;
      } finally {
        lookups.delete(url);
      }
    })();
    lookups.set(url, p);
    return p;
  }

  function setVars(el: HTMLElement, color: Oklch, vars: readonly AmbientVar[]): void {
    const c = ambientColorOf(clampForTheme(color, lightTheme()));
    const values: Record<AmbientVar, string> = { '--tv-ambient': c.css, '--tv-ambient-soft': c.soft, '--tv-ambient-glow': c.glow };
    for (const v of vars) el.style.setProperty(v, values[v]);
    el.dataset.tvAmbient = '1';
  }

  function removeVars(el: HTMLElement, vars: readonly AmbientVar[]): void {
    for (const v of vars) el.style.removeProperty(v);
    if (AMBIENT_VARS.every((v) => !el.style.getPropertyValue(v))) delete el.dataset.tvAmbient;
  }

  async function applyAmbient(el: HTMLElement, url: string | null | undefined, opts: AmbientOptions = {}): Promise<void> {
    if (!richTvEffects()) return;
    const vars = opts.vars ?? AMBIENT_VARS;
    const token = ++nextToken;
    tokens.set(el, token);
    ensureStyleSheet();
    const src = typeof url === 'string' ? url.trim() : '';
    let color = src ? cache.get(src) : null;
    if (color === undefined) color = isCacheableImageUrl(src) ? await lookup(src, opts.kind ?? 'poster') : null;
    if (tokens.get(el) !== token || !el.isConnected) return;
    if (color) setVars(el, color, vars);
    else removeVars(el, vars);
  }

  function clearAmbient(el: HTMLElement, opts: Pick<AmbientOptions, 'vars'> = {}): void {
    tokens.set(el, ++nextToken);
    removeVars(el, opts.vars ?? AMBIENT_VARS);
  }

  return { applyAmbient, clearAmbient, cacheSize: () => cache.size(), dropWorker };
}

const ambient = createAmbientColor();
export const { applyAmbient, clearAmbient } = ambient;
