// The dominant colour of a small picture and its ambient tint. Pure: the ambient worker and the
// page's own fallback both call these, so the two paths can never disagree.

import { scaleToFit } from '../core/image-fit';

export interface Rgb {
  r: number;
  g: number;
  b: number;
}
export interface Oklch {
  l: number;
  c: number;
  h: number;
}
export interface AmbientColor {
  oklch: Oklch;
  css: string;
  soft: string;
  glow: string;
}

/** The longer side a picture is scaled down to before it is read. */
export const AMBIENT_SAMPLE_SIDE = 48;
const MIN_ALPHA = 32;
const MIN_LUMA = 18;
const MAX_LUMA = 245;
const MIN_MEAN_WEIGHT = 10;

/** The size a picture is read at: its own when it already fits. */
export function ambientSampleSize(width: number, height: number): { width: number; height: number } {
  return scaleToFit(width, height, AMBIENT_SAMPLE_SIDE) ?? { width: Math.round(width), height: Math.round(height) };
}

/**
 * The colour of the heaviest 4-bit-per-channel bin of RGBA pixels, each pixel weighing its chroma
 * + 1, or null for a picture with no usable pixel or a greyish one (mean weight below 10).
 */
export function dominantRgb(rgba: ArrayLike<number>, width: number, height: number): Rgb | null {
  const count = Math.min(Math.max(0, Math.floor(width) * Math.floor(height)), Math.floor(rgba.length / 4));
  if (!(count > 0)) return null;
  const weight = new Float64Array(4096);
  const sums = new Float64Array(4096 * 3);
  let used = 0;
  let total = 0;
  for (let i = 0; i < count; i++) {
    const o = i * 4;
    if (rgba[o + 3]! < MIN_ALPHA) continue;
    const r = rgba[o]!;
    const g = rgba[o + 1]!;
    const b = rgba[o + 2]!;
    const luma = 0.299 * r + 0.587 * g + 0.114 * b;
    if (luma <= MIN_LUMA || luma >= MAX_LUMA) continue;
    const w = Math.max(r, g, b) - Math.min(r, g, b) + 1;
    const bin = ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4);
    weight[bin] += w;
    sums[bin * 3] += r * w;
    sums[bin * 3 + 1] += g * w;
    sums[bin * 3 + 2] += b * w;
    used++;
    total += w;
  }
  if (!used || total / used < MIN_MEAN_WEIGHT) return null;
  let best = 0;
  for (let bin = 1; bin < 4096; bin++) if (weight[bin]! > weight[best]!) best = bin;
  const w = weight[best]!;
  return { r: Math.round(sums[best * 3]! / w), g: Math.round(sums[best * 3 + 1]! / w), b: Math.round(sums[best * 3 + 2]! / w) };
}

const linear = (v: number) => {
  const c = v / 255;
  return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
};

/** sRGB (0-255) to OKLCH: lightness 0-1, chroma, hue in degrees 0-360. */
export function rgbToOklch({ r, g, b }: Rgb): Oklch {
  const lr = linear(r);
  const lg = linear(g);
  const lb = linear(b);
  const l = Math.cbrt(0.4122214708 * lr + 0.5363325363 * lg + 0.0514459929 * lb);
  const m = Math.cbrt(0.2119034982 * lr + 0.6806995451 * lg + 0.1073969566 * lb);
  const s = Math.cbrt(0.0883024619 * lr + 0.2817188376 * lg + 0.6299787005 * lb);
  const L = 0.2104542553 * l + 0.793617785 * m - 0.0040720468 * s;
  const A = 1.9779984951 * l - 2.428592205 * m + 0.4505937099 * s;
  const B = 0.0259040371 * l + 0.7827717662 * m - 0.808675766 * s;
  const c = Math.hypot(A, B);
  let h = (Math.atan2(B, A) * 180) / Math.PI;
  if (h < 0) h += 360;
  return { l: L, c, h };
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** Lightness kept readable behind text of the theme, chroma kept quiet, hue untouched. */
export function clampForTheme(color: Oklch, light: boolean): Oklch {
  return { l: light ? clamp(color.l, 0.7, 0.86) : clamp(color.l, 0.35, 0.62), c: Math.min(color.c, 0.09), h: color.h };
}

function oklchText({ l, c, h }: Oklch, alpha?: number): string {
  const base = `${(l * 100).toFixed(1)}% ${c.toFixed(4)} ${h.toFixed(1)}`;
  return alpha === undefined ? `oklch(${base})` : `oklch(${base} / ${alpha})`;
}

export function ambientColorOf(oklch: Oklch): AmbientColor {
  return { oklch, css: oklchText(oklch), soft: oklchText(oklch, 0.35), glow: oklchText(oklch, 0.18) };
}

/** The tint for a dominant colour under the theme. */
export function ambientFromRgb(rgb: Rgb, light: boolean): AmbientColor {
  return ambientColorOf(clampForTheme(rgbToOklch(rgb), light));
}
