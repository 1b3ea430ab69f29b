// Guessing the offset of a feed whose times carry none: the shift that puts the most sampled
// channels on air now, with a stored guess kept against small swings.
import { describe, expect, it } from 'vitest';
import { inferTimezoneOffsetMin, resolveAutoOffsetMin } from '../../../web/modules/epg/epg-offset';
import type { EpgProgramme, ProgrammeMap } from '../../../web/modules/epg/epg-xmltv';

const NOW = Date.UTC(2024, 0, 1, 12, 0, 0);
const M = 60_000;

/** A channel whose one programme is on air now only for the offsets in (fromMin, toMin]. */
const onAirFor = (fromMin: number, toMin: number): EpgProgramme[] => [
  { start: NOW - toMin * M, stop: NOW - fromMin * M, title: 'x', desc: '' },
];

function map(groups: [count: number, list: () => EpgProgramme[]][]): ProgrammeMap {
  const m: ProgrammeMap = new Map();
  let n = 0;
  for (const [count, list] of groups) for (let i = 0; i < count; i++) m.set(`c${n++}`, list());
  return m;
}

const only120 = () => onAirFor(95, 125);
const both60and120 = () => onAirFor(55, 125);
const only60 = () => onAirFor(55, 65);

describe('inferTimezoneOffsetMin', () => {
  it.each([
    ['channels on air only when moved by +120', map([[8, only120]]), null, 120],
    ['a stored +60 kept while +120 covers only one more channel', map([[5, both60and120], [1, only120]]), 60, 60],
    ['a stored +60 given up when +120 covers two more', map([[5, both60and120], [2, only120]]), 60, 120],
    ['a stored value equal to the best', map([[3, only120]]), 120, 120],
    ['a stored value off the grid counts as -1', map([[1, only120]]), 45, 120],
    ['a stored value off the grid, nothing on air', map([[2, () => onAirFor(-2000, -1900)]]), 45, 45],
    ['a tie goes to the offset closer to zero', map([[1, only60], [1, () => onAirFor(-95, -85)]]), null, 60],
    ['an exact tie goes to the negative offset', map([[1, only60], [1, () => onAirFor(-65, -55)]]), null, -60],
    ['nothing on air at any offset', map([[3, () => onAirFor(-2000, -1900)]]), null, 0],
    ['no channel with programmes', map([[3, () => []]]), null, 0],
    ['a feed already right', map([[4, () => onAirFor(-10, 10)]]), null, 0],
  ])('%s', (_, programmes, stored, expected) => {
    expect(inferTimezoneOffsetMin(programmes, stored, NOW)).toBe(expected);
  });

  it('samples the first 50 channels only', () => {
    const programmes = map([[50, () => onAirFor(-10, 10)], [60, only120]]);
    expect(inferTimezoneOffsetMin(programmes, null, NOW)).toBe(0);
  });

  it('finds the covering programme in a long sorted list', () => {
    const list: EpgProgramme[] = [];
    for (let i = -200; i < 200; i++) if (i !== -1 && i !== 0) list.push({ start: NOW + i * 30 * M, stop: NOW + (i + 1) * 30 * M, title: 'x', desc: '' });
    // the gap runs from 30 minutes before now to 30 after, so 0 and +30 are off air
    expect(inferTimezoneOffsetMin(new Map([['a', list]]), null, NOW)).toBe(-30);
  });
});

describe('resolveAutoOffsetMin', () => {
  it('is 0 for feeds with explicit offsets and the inferred offset otherwise', () => {
    const programmes = map([[3, only120]]);
    expect(resolveAutoOffsetMin(true, programmes, 60, NOW)).toBe(0);
    expect(resolveAutoOffsetMin(false, programmes, null, NOW)).toBe(120);
  });
});
