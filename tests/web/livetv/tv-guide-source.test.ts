// The TV views' programme lines from the short guide: lines brought to the moment they are drawn,
// and the guide column's rows without anything past.
import { describe, expect, it } from 'vitest';
import { linesAt, linesOfRecord, upcomingRows, type Lines } from '../../../web/modules/livetv/tv-guide-source';
import type { ShortEpgProgramme } from '../../../web/modules/player/tv/tv-short-epg';

const H = 3_600_000;
const T0 = Date.UTC(2026, 11, 17, 20, 0);
const line = (title: string, fromH: number, toH: number) => ({ title, start: T0 + fromH * H, stop: T0 + toH * H });

describe('lines at a moment', () => {
  const kept: Lines = { current: line('A', 0, 1), next: line('B', 1, 2) };
  it.each([
    ['while the first runs', 0.5, 'A', 'B'],
    ['at the first one’s end the next is on', 1, 'B', null],
    ['inside the next one', 1.5, 'B', null],
    ['after both', 2, null, null],
    ['before the first began', -0.5, null, 'B'],
  ])('%s', (_n, atH, cur, next) => {
    const got = linesAt(kept, T0 + atH * H);
    expect([got.current?.title ?? null, got.next?.title ?? null]).toEqual([cur, next]);
  });

  it('a gap between the two shows nothing on now', () => {
    const got = linesAt({ current: line('A', 0, 1), next: line('B', 2, 3) }, T0 + 1.5 * H);
    expect(got).toEqual({ current: null, next: line('B', 2, 3) });
  });

  it('a record without answer gives empty lines; progress is not carried', () => {
    expect(linesOfRecord(null)).toEqual({ current: null, next: null });
    const r = { current: { ...line('A', 0, 1), progress: 0.5 }, next: line('B', 1, 2) };
    expect(linesOfRecord(r)).toEqual({ current: line('A', 0, 1), next: line('B', 1, 2) });
  });
});

describe('the guide column from the short guide', () => {
  const list: ShortEpgProgramme[] = [
    { ...line('Past', -2, -1), desc: '', hasArchive: true },
    { ...line('Ends now', -1, 0), desc: '', hasArchive: true },
    { ...line('On now', 0, 1), desc: 'd' },
    { ...line('Later', 1, 2), desc: '' },
  ];
  it.each([
    ['at the hour: what ended is gone', 0, ['On now', 'Later']],
    ['half way through', 0.5, ['On now', 'Later']],
    ['after everything', 2, []],
  ])('%s', (_n, atH, titles) => {
    expect(upcomingRows(list, T0 + atH * H).map((r) => r.title)).toEqual(titles);
  });

  it('rows keep times unshifted and carry no catch-up id', () => {
    const [row] = upcomingRows(list, T0);
    expect(row).toEqual({ start: T0, stop: T0 + H, title: 'On now', desc: 'd', rawStart: T0, rawStop: T0 + H });
    expect(upcomingRows(null, T0)).toEqual([]);
  });
});
