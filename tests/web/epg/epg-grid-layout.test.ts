import { describe, expect, it } from 'vitest';
import {
  DAY_MS, HOUR_MS, cellGeometry, cellState, dayBounds, nearestCell, nowLineX, pageRows, rankGuideChannels, replayHref,
  rowHeightFor, stepDay, visibleRows, windowDay, windowStartFor,
} from '../../../web/modules/epg/epg-grid-layout';

const at = (h: number, m: number) => Date.UTC(2026, 5, 10, h, m);

describe('the window', () => {
  it.each([
    [at(14, 10), at(13, 30)],
    [at(14, 40), at(14, 0)],
    [at(14, 30), at(14, 0)],
    [at(0, 5), at(23, 30) - DAY_MS],
  ])('now %i starts at %i', (now, start) => expect(windowStartFor(now)).toBe(start));

  it('day steps stop at now + 12 h and at now − 7 days on the hour', () => {
    const now = at(14, 10);
    let start = windowStartFor(now);
    for (let i = 0; i < 5; i++) start = stepDay(start, 1, now);
    expect(start).toBe(now + 12 * HOUR_MS);
    for (let i = 0; i < 20; i++) start = stepDay(start, -1, now);
    expect(start).toBe(at(14, 0) - 7 * DAY_MS);
    expect(dayBounds(now)).toEqual({ min: at(14, 0) - 7 * DAY_MS, max: now + 12 * HOUR_MS });
  });
});

describe('cells', () => {
  const ws = at(13, 30);
  it.each([
    ['13:00–14:00 from 0 to 100 px', at(13, 0), at(14, 0), { left: 0, width: 100 }],
    ['inside', at(14, 0), at(15, 30), { left: 100, width: 300 }],
    ['cut at the right edge', at(19, 0), at(20, 0), { left: 1100, width: 100 }],
    ['a tiny one is 2 px wide', at(14, 0), at(14, 0) + 1000, { left: 100, width: 2 }],
    ['ends at the window start', at(12, 30), at(13, 30), null],
    ['starts at the window end', at(19, 30), at(20, 30), null],
  ])('%s', (_, start, stop, want) => expect(cellGeometry(start, stop, ws)).toEqual(want));

  it.each([
    ['running', at(13, 0), at(14, 0), true, 'current'],
    ['ended with catch-up', at(11, 0), at(12, 0), true, 'replay'],
    ['ended without', at(11, 0), at(12, 0), false, 'past'],
    ['later', at(15, 0), at(16, 0), true, 'upcoming'],
  ])('%s', (_, start, stop, replay, state) => expect(cellState(start, stop, at(13, 40), () => replay)).toBe(state));

  it('the now line sits inside the window only', () => {
    expect(nowLineX(at(14, 10), ws)).toBeCloseTo(240 + 400 / 3, 6);
    expect(nowLineX(at(13, 0), ws)).toBeNull();
    expect(nowLineX(at(19, 31), ws)).toBeNull();
  });

  // Just after midnight the window begins the day before; it is still labelled as today's.
  it.each([
    ['holding now, begun before midnight', Date.UTC(2026, 5, 11, 0, 20), Date.UTC(2026, 5, 10, 23, 30), Date.UTC(2026, 5, 11, 0, 20)],
    ['a day back', at(14, 10), at(13, 30) - DAY_MS, at(13, 30) - DAY_MS],
    ['ahead of now', at(14, 10), at(20, 0), at(20, 0)],
  ])('the day of a window %s', (_, now, start, day) => expect(windowDay(now, start)).toBe(day));

  it('the nearest cell to a point', () => {
    const cells = [{ left: 0, width: 100 }, { left: 100, width: 200 }, { left: 600, width: 100 }];
    expect([nearestCell(cells, 50), nearestCell(cells, 350), nearestCell(cells, 500), nearestCell([], 1)]).toEqual([0, 1, 2, -1]);
  });
});

describe('rows', () => {
  it.each([[0.75, 48], [1, 64], [1.3, 83], [0.5, 44]])('density %d gives %i px', (d, h) => expect(rowHeightFor(d)).toBe(h));
  it.each([
    [0, 640, 150, { first: 0, last: 13 }],
    [6400, 640, 150, { first: 96, last: 113 }],
    [9000, 640, 150, { first: 136, last: 149 }],
    [0, 640, 0, { first: 0, last: -1 }],
  ])('scroll %i', (top, vh, n, want) => expect(visibleRows(top, vh, 64, n)).toEqual(want));
  it('a page is a screenful less one row', () => expect([pageRows(640, 64), pageRows(50, 64)]).toEqual([9, 1]));
});

it('the replay address carries UTC times and an encoded title', () => {
  expect(replayHref(103, 1000, 2000, 'Tag & Nacht', 'c 1')).toBe('/livetv?channel=103&cstart=1000&cstop=2000&ctitle=Tag%20%26%20Nacht&cid=c%201');
  expect(replayHref(5, 1, 2, 'x')).toBe('/livetv?channel=5&cstart=1&cstop=2&ctitle=x');
});

describe("the picker's ranking", () => {
  const chans = [
    { tvgId: 'bbc1.uk', name: 'BBC One', count: 10 },
    { tvgId: 'one.de', name: 'One', count: 400 },
    { tvgId: 'zdf.de', name: 'ZDF', count: 100 },
    { tvgId: 'bbcone.hd', name: 'BBC One HD', count: 50 },
  ];
  it.each([
    ['equal beats contained, then the count', 'one', ['one.de', 'bbcone.hd', 'bbc1.uk']],
    ['prefix beats contained', 'zd', ['zdf.de']],
    ['every token must be found', 'bbc one', ['bbcone.hd', 'bbc1.uk']],
    ['no tokens: by count', '', ['one.de', 'zdf.de', 'bbcone.hd', 'bbc1.uk']],
    ['nothing', 'arte', []],
  ])('%s', (_, q, ids) => expect(rankGuideChannels(chans, q).map((c) => c.tvgId)).toEqual(ids));
});
