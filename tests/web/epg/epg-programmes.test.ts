// What is on now and next, a channel's tvg-shift, and merging the maps of several feeds.
import { describe, expect, it } from 'vitest';
import { applyOffset, createNowNextMemo, getNowNext, mergeChannelNameMaps, mergeProgrammeMaps, shiftChannelProgrammes } from '../../../web/modules/epg/epg-programmes';
import type { EpgProgramme } from '../../../web/modules/epg/epg-xmltv';

const H = 3_600_000;
const p = (title: string, startH: number, stopH: number): EpgProgramme => ({ start: startH * H, stop: stopH * H, title, desc: '' });
// a gap between 2h and 3h
const list = [p('A', 0, 1), p('B', 1, 2), p('C', 3, 4)];
const map = new Map([['zdf.de', list]]);

describe('getNowNext', () => {
  it.each([
    ['before the first', -1, null, 'A'],
    ['at a start', 0, 'A', 'B'],
    ['inside', 1.5, 'B', 'C'],
    ['at a stop', 2, null, 'C'],
    ['in a gap', 2.5, null, 'C'],
    ['in the last', 3.5, 'C', null],
    ['after the last', 5, null, null],
  ])('%s', (_, nowH, current, next) => {
    const r = getNowNext(map, 'ZDF.de', nowH * H);
    expect([r.current?.title ?? null, r.next?.title ?? null]).toEqual([current, next]);
  });

  it('has nothing for unknown channels, no id or no map', () => {
    expect(getNowNext(map, 'other', 0)).toEqual({ current: null, next: null });
    expect(getNowNext(map, '', 0)).toEqual({ current: null, next: null });
    expect(getNowNext(null, 'zdf.de', 0)).toEqual({ current: null, next: null });
    expect(getNowNext(new Map([['x', []]]), 'x', 0)).toEqual({ current: null, next: null });
  });
});

describe('shiftChannelProgrammes', () => {
  it('moves copies by the hours and keeps the feed times', () => {
    const shifted = shiftChannelProgrammes(list, -1.5);
    expect(shifted[0]).toEqual({ ...list[0], start: -1.5 * H, stop: -0.5 * H, rawStart: 0, rawStop: H });
    expect(list[0]!.start).toBe(0);
  });
  it.each([0, null, undefined, NaN])('leaves the list alone for %s', (hours) => {
    expect(shiftChannelProgrammes(list, hours as number)).toBe(list);
  });
});

describe('merging', () => {
  it('gives each channel to the first feed that has it and moves times by the offset', () => {
    const a = new Map([['x', [p('from a', 0, 1)]]]);
    const b = new Map([['x', [p('from b', 0, 1)]], ['y', [p('only b', 1, 2)]]]);
    const merged = mergeProgrammeMaps([a, b]);
    applyOffset(merged, 30);
    expect([...merged].map(([id, l]) => [id, l[0]!.title, l[0]!.start])).toEqual([
      ['x', 'from a', 30 * 60_000],
      ['y', 'only b', H + 30 * 60_000],
    ]);
  });
  it('one feed is its own merge, but loses its empty channel names', () => {
    const only = new Map([['x', [p('x', 0, 1)]]]);
    expect(mergeProgrammeMaps([only])).toBe(only);
    const named = new Map([['x', 'X']]);
    expect(mergeChannelNameMaps([named])).toBe(named);
    expect([...mergeChannelNameMaps([new Map([['x', ''], ['y', 'Y']])])]).toEqual([['y', 'Y']]);
  });
  it('takes the first non-empty channel name', () => {
    expect([...mergeChannelNameMaps([new Map([['x', '']]), new Map([['x', 'X'], ['y', 'Y']]), new Map([['x', 'later']])])]).toEqual([
      ['x', 'X'],
      ['y', 'Y'],
    ]);
  });
});

describe('createNowNextMemo', () => {
  const guideA = { map };
  const guideB = { map: new Map([['zdf.de', [p('Z', 0, 10)]]]) };
  const lookups: number[] = [];
  const memo = createNowNextMemo((id: string, guide: { map: typeof map }, nowMs: number) => {
    lookups.push(nowMs);
    return getNowNext(guide.map, id, nowMs);
  });
  const at = (guide: { map: typeof map }, h: number) => {
    const r = memo.get('zdf.de', guide, h * H);
    return `${r.current?.title ?? '-'}/${r.next?.title ?? '-'}`;
  };

  it('answers again only when a programme ends or starts, the clock goes back or the guide changes', () => {
    // [hour, expected answer, looked up afresh]
    const steps: [number, string, boolean][] = [
      [1.2, 'B/C', true],
      [1.9, 'B/C', false],
      [2, '-/C', true], // B ends
      [2.9, '-/C', false],
      [3, 'C/-', true], // C starts
      [2.5, '-/C', true], // the clock went back
      [5, '-/-', true],
      [500, '-/-', false],
    ];
    for (const [h, want, fresh] of steps) {
      const before = lookups.length;
      expect([h, at(guideA, h)]).toEqual([h, want]);
      expect([h, lookups.length > before]).toEqual([h, fresh]);
    }
    expect(at(guideB, 500)).toBe('-/-');
    expect(at(guideB, 5)).toBe('Z/-');
    memo.clear();
    const before = lookups.length;
    at(guideB, 5);
    expect(lookups.length).toBe(before + 1);
  });
});
