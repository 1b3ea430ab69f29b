import { describe, expect, it } from 'vitest';
import { oklch as culoriOklch } from 'culori';
import {
  ambientColorOf,
  ambientFromRgb,
  ambientSampleSize,
  clampForTheme,
  dominantRgb,
  rgbToOklch,
  type Rgb,
} from '../../../web/modules/ambient/ambient-dominant';

type Px = [number, number, number, number];
/** RGBA bytes of runs of equal pixels. */
function pixels(...runs: [Px, number][]): { data: Uint8ClampedArray; width: number; height: number } {
  const list = runs.flatMap(([p, n]) => Array.from({ length: n }, () => p));
  const data = new Uint8ClampedArray(list.flat());
  return { data, width: list.length, height: 1 };
}
const dominant = (...runs: [Px, number][]) => {
  const p = pixels(...runs);
  return dominantRgb(p.data, p.width, p.height);
};

describe('dominantRgb', () => {
  it.each<[string, [Px, number][], Rgb | null]>([
    ['one saturated colour', [[[200, 40, 40, 255], 10]], { r: 200, g: 40, b: 40 }],
    ['alpha 31 is skipped', [[[200, 40, 40, 31], 10]], null],
    ['alpha 32 counts', [[[200, 40, 40, 32], 10]], { r: 200, g: 40, b: 40 }],
    // Luma of (18, 18, 18) is 18: cut; (19, 19, 19) would be grey anyway, so a tinted pair is used.
    ['luma 18 or less is skipped', [[[40, 8, 6, 255], 10]], null],
    ['luma just above 18 counts', [[[42, 10, 6, 255], 10]], { r: 42, g: 10, b: 6 }],
    ['luma 245 or more is skipped', [[[255, 252, 200, 255], 10]], null],
    ['luma just below 245 counts', [[[255, 245, 190, 255], 10]], { r: 255, g: 245, b: 190 }],
    ['pure grey has no colour', [[[128, 128, 128, 255], 50]], null],
    // Chroma 8 weighs 9: just below the mean of 10; chroma 9 weighs exactly 10.
    ['mean weight 9 is greyish', [[[120, 128, 124, 255], 20]], null],
    ['mean weight 10 has a colour', [[[119, 128, 124, 255], 20]], { r: 119, g: 128, b: 124 }],
    [
      'a few vivid pixels outweigh many greyish ones',
      [
        [[100, 104, 102, 255], 30],
        [[30, 90, 220, 255], 3],
      ],
      { r: 30, g: 90, b: 220 },
    ],
    [
      'the heaviest bin wins, averaged by weight inside the bin',
      [
        [[200, 20, 20, 255], 4],
        [[0x20, 0xa0, 0x30, 255], 5],
        [[0x2f, 0xaf, 0x3f, 255], 3],
      ],
      // One bin of two greens, each weighing 129: 8 x 129 beats the red's 4 x 181.
      { r: Math.round((0x20 * 5 + 0x2f * 3) / 8), g: Math.round((0xa0 * 5 + 0xaf * 3) / 8), b: Math.round((0x30 * 5 + 0x3f * 3) / 8) },
    ],
    ['no pixels', [], null],
  ])('%s', (_name, runs, want) => {
    expect(dominant(...runs)).toEqual(want);
  });

  it('reads only as many pixels as the bytes hold', () => {
    const p = pixels([[200, 40, 40, 255], 2]);
    expect(dominantRgb(p.data, 100, 100)).toEqual({ r: 200, g: 40, b: 40 });
    expect(dominantRgb(p.data, 0, 5)).toBeNull();
  });
});

describe('ambientSampleSize', () => {
  it.each([
    [480, 720, { width: 32, height: 48 }],
    [1920, 1080, { width: 48, height: 27 }],
    [48, 48, { width: 48, height: 48 }],
    [30, 20, { width: 30, height: 20 }],
    [5000, 1, { width: 48, height: 1 }],
  ])('%s x %s', (w, h, want) => expect(ambientSampleSize(w, h)).toEqual(want));
});

describe('rgbToOklch against culori', () => {
  const colours: Rgb[] = [];
  for (let r = 0; r <= 255; r += 51) for (let g = 0; g <= 255; g += 51) for (let b = 0; b <= 255; b += 51) colours.push({ r, g, b });
  colours.push({ r: 1, g: 2, b: 3 }, { r: 254, g: 0, b: 127 }, { r: 12, g: 200, b: 99 }, { r: 250, g: 250, b: 10 });

  it('agrees on lightness, chroma and hue for every colour', () => {
    for (const rgb of colours) {
      const mine = rgbToOklch(rgb);
      const ref = culoriOklch({ mode: 'rgb', r: rgb.r / 255, g: rgb.g / 255, b: rgb.b / 255 });
      const at = JSON.stringify(rgb);
      expect(mine.l, at).toBeCloseTo(ref.l, 4);
      expect(mine.c, at).toBeCloseTo(ref.c, 4);
      if (ref.c > 1e-3) {
        const dh = Math.abs(mine.h - (ref.h ?? 0));
        expect(Math.min(dh, 360 - dh), at).toBeLessThan(0.05);
      }
      expect(mine.h).toBeGreaterThanOrEqual(0);
      expect(mine.h).toBeLessThan(360);
    }
  });
});

describe('clampForTheme and the CSS texts', () => {
  it.each([
    ['dark: too dark is lifted', { l: 0.1, c: 0.3, h: 29.2 }, false, { l: 0.35, c: 0.09, h: 29.2 }],
    ['dark: too bright is lowered', { l: 0.95, c: 0.05, h: 100 }, false, { l: 0.62, c: 0.05, h: 100 }],
    ['dark: inside stays', { l: 0.5, c: 0.02, h: 250 }, false, { l: 0.5, c: 0.02, h: 250 }],
    ['light: too dark is lifted', { l: 0.3, c: 0.2, h: 140 }, true, { l: 0.7, c: 0.09, h: 140 }],
    ['light: too bright is lowered', { l: 0.99, c: 0.01, h: 5 }, true, { l: 0.86, c: 0.01, h: 5 }],
  ])('%s', (_n, input, light, want) => {
    expect(clampForTheme(input, light)).toEqual(want);
  });

  it('writes lightness in percent with one decimal, chroma with four, hue with one', () => {
    expect(ambientColorOf({ l: 0.35, c: 0.09, h: 29.23 })).toEqual({
      oklch: { l: 0.35, c: 0.09, h: 29.23 },
      css: 'oklch(35.0% 0.0900 29.2)',
      soft: 'oklch(35.0% 0.0900 29.2 / 0.35)',
      glow: 'oklch(35.0% 0.0900 29.2 / 0.18)',
    });
  });

  it('a vivid red under the dark theme keeps its hue at the clamp', () => {
    const ref = culoriOklch({ mode: 'rgb', r: 1, g: 0, b: 0 });
    expect(ambientFromRgb({ r: 255, g: 0, b: 0 }, false).css).toBe(`oklch(62.0% 0.0900 ${ref.h!.toFixed(1)})`);
  });
});
