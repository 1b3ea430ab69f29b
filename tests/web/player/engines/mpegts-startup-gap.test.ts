// A live start that waits in front of its buffered media (audio that begins after the first
// video frame) jumps to the buffer's start; a start that has data, or is already moving, is left alone.
import { describe, expect, it } from 'vitest';
import { startupGapTarget } from '../../../../web/modules/player/engines/mpegts-engine';

const ranges = (...r: [number, number][]) => ({
  length: r.length,
  start: (i: number) => r[i][0],
  end: (i: number) => r[i][1],
}) as unknown as TimeRanges;

describe('startupGapTarget', () => {
  it.each([
    ['waits before audio that starts later', { readyState: 1, seeking: false, currentTime: 0, buffered: ranges([0.088, 5.6]) }, 0.088],
    ['nothing loaded yet', { readyState: 0, seeking: false, currentTime: 0, buffered: ranges() }, null],
    ['the position is inside the buffer', { readyState: 1, seeking: false, currentTime: 0.1, buffered: ranges([0.088, 5.6]) }, null],
    ['a frame is there to play', { readyState: 2, seeking: false, currentTime: 0, buffered: ranges([0.088, 5.6]) }, null],
    ['a seek is under way', { readyState: 1, seeking: true, currentTime: 0, buffered: ranges([0.088, 5.6]) }, null],
    ['the first of several ranges', { readyState: 1, seeking: false, currentTime: 0, buffered: ranges([1.5, 2], [3, 9]) }, 1.5],
  ])('%s', (_what, el, want) => {
    expect(startupGapTarget(el)).toBe(want);
  });
});
