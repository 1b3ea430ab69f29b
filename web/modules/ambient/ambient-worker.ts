// Reads the dominant colour of a small picture off the main thread.
/// <reference lib="webworker" />

import { dominantRgb, type Rgb } from './ambient-dominant';

export interface AmbientReply {
  requestId: number;
  rgb: Rgb | null;
}

type Pixels = (bitmap: ImageBitmap) => { data: ArrayLike<number>; width: number; height: number } | null;

const bitmapPixels: Pixels = (bitmap) => {
  if (typeof OffscreenCanvas === 'undefined') return null;
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  if (!ctx) return null;
  ctx.drawImage(bitmap, 0, 0);
  return ctx.getImageData(0, 0, bitmap.width, bitmap.height);
};

/** One request: a bitmap, or RGBA bytes with their size; anything else has no colour. */
export function answerAmbientRequest(msg: unknown, pixels: Pixels = bitmapPixels): AmbientReply {
  const m = (msg ?? {}) as Record<string, unknown>;
  const requestId = Number(m.requestId);
  try {
    if (m.bitmap && typeof (m.bitmap as ImageBitmap).width === 'number') {
      const bitmap = m.bitmap as ImageBitmap;
      const img = pixels(bitmap);
      bitmap.close?.();
      return { requestId, rgb: img ? dominantRgb(img.data, img.width, img.height) : null };
    }
    const bytes = m.bytes instanceof ArrayBuffer ? new Uint8Array(m.bytes) : ArrayBuffer.isView(m.bytes) ? new Uint8Array(m.bytes.buffer, m.bytes.byteOffset, m.bytes.byteLength) : null;
    const width = Number(m.width);
    const height = Number(m.height);
    if (!bytes || !Number.isInteger(width) || !Number.isInteger(height) || width <= 0 || height <= 0) return { requestId, rgb: null };
    return { requestId, rgb: dominantRgb(bytes, width, height) };
  } catch {
    return { requestId, rgb: null };
  }
}

const inWorker = typeof WorkerGlobalScope !== 'undefined' && self instanceof WorkerGlobalScope;
if (inWorker) {
  const scope = self as unknown as DedicatedWorkerGlobalScope;
  scope.addEventListener('message', (e: MessageEvent) => {
    if (e.origin && e.origin !== scope.location.origin) return;
    scope.postMessage(answerAmbientRequest(e.data));
  });
}
