import { describe, expect, it } from 'vitest';
import {
  anchorRotation, episodeCode, greetingKey, LIVE_RECENT_WINDOW_MS, mergeContinueWatching, pickRandom,
  type ProgressItem,
} from '../../../web/modules/browse/hub-model';
import { favoriteRows, type StoredMeta } from '../../../web/modules/browse/library-rows';
import type { WatchAnchor } from '../../../web/modules/catalog/because-watched';

const NOW = Date.UTC(2026, 11, 16, 20, 0, 0);
const H = 3_600_000;
const movie = (id: string, agoH: number): ProgressItem => ({ kind: 'vod', id, updatedAt: NOW - agoH * H, position: 40, duration: 100 });
const channel = (id: number, agoH: number) => ({ id, name: `Ch ${id}`, logo: null, ts: NOW - agoH * H });

describe('continue watching', () => {
  const cases: [string, ProgressItem[], ReturnType<typeof channel>[], string[]][] = [
    ['a movie and a channel of 47 h, by time; 49 h is out', [movie('201', 1)], [channel(101, 47), channel(102, 49)], ['vod:201', 'live:101']],
    ['a channel newer than the movie comes first', [movie('201', 5)], [channel(101, 2)], ['live:101', 'vod:201']],
    ['exactly 48 h still counts', [], [{ id: 7, name: '', logo: null, ts: NOW - LIVE_RECENT_WINDOW_MS }], ['live:7']],
    ['at most eight', Array.from({ length: 6 }, (_, i) => movie(String(i), i)), Array.from({ length: 6 }, (_, i) => channel(i, i + 0.5)),
      ['vod:0', 'live:0', 'vod:1', 'live:1', 'vod:2', 'live:2', 'vod:3', 'live:3']],
    ['a recent without a time is left out', [], [{ id: 9, name: '', logo: null, ts: 0 }], []],
  ];
  it.each(cases)('%s', (_name, progress, recents, want) => {
    const got = mergeContinueWatching(progress, recents, NOW).map((e) => (e.type === 'live' ? `live:${e.item.id}` : `${e.item.kind}:${e.item.id}`));
    expect(got).toEqual(want);
  });
});

describe('because-you-watched rotation', () => {
  const a = (id: string): WatchAnchor => ({ kind: 'vod', id, name: id, updatedAt: 0 });
  const anchors = [a('A'), a('B'), a('C')];
  it.each([
    ['the seed B starts at C', 'vod:B', false, ['C', 'A', 'B']],
    ['the seed C wraps to A', 'vod:C', false, ['A', 'B', 'C']],
    ['an unknown seed starts at A', 'vod:Z', false, ['A', 'B', 'C']],
    ['no seed starts at A', null, false, ['A', 'B', 'C']],
    ['the anchor a page chose stays first', 'vod:B', true, ['B', 'C', 'A']],
  ] as const)('%s', (_name, seed, atSeed, want) => {
    expect(anchorRotation(anchors, seed, atSeed).map((x) => x.id)).toEqual(want);
  });
  it('no anchors, no rotation', () => expect(anchorRotation([], 'vod:A')).toEqual([]));
});

describe('greeting by hour', () => {
  it.each([
    [0, 'night'], [4, 'night'], [5, 'morning'], [11, 'morning'], [12, 'afternoon'], [17, 'afternoon'],
    [18, 'evening'], [21, 'evening'], [22, 'night'], [23, 'night'],
  ] as const)('%i h: %s', (hour, want) => expect(greetingKey(hour)).toBe(want));
});

describe('generic names of saved titles', () => {
  const cases: [string, string, number, StoredMeta | null, string | null, string, StoredMeta | null][] = [
    ['"Movie 201" takes the catalogue title and is stored', 'vod', 201, { name: 'Movie 201', logo: null }, 'Amélie', 'Amélie', { name: 'Amélie', logo: null }],
    ['"Series 301" likewise', 'series', 301, { name: 'Series 301', logo: null }, 'Les Revenants', 'Les Revenants', { name: 'Les Revenants', logo: null }],
    ['a real stored name stays', 'vod', 201, { name: 'My Amélie', logo: null }, 'Amélie', 'My Amélie', null],
    ['nothing in the catalogue keeps the fallback', 'vod', 205, { name: 'Movie 205', logo: null }, null, 'Movie 205', null],
    ['no stored record takes the catalogue one', 'vod', 202, null, 'Das Boot', 'Das Boot', { name: 'Das Boot', logo: null }],
  ];
  it.each(cases)('%s', (_name, kind, id, stored, catalogName, shown, written) => {
    const writes: StoredMeta[] = [];
    const rows = favoriteRows([{ playlistId: 'p', kind, id }], {
      playlists: [{ _id: 'p' }],
      activeId: 'p',
      lookup: () => new Map(catalogName ? [[id, { name: catalogName, logo: null }]] : []),
      meta: () => stored,
      remember: (_p, _k, _i, m) => writes.push(m),
    });
    expect(rows[0].name).toBe(shown);
    expect(writes).toEqual(written ? [written] : []);
  });
});

describe('small helpers', () => {
  it('episode codes', () => {
    expect([episodeCode(2, 5), episodeCode(2, null), episodeCode(undefined, 5), episodeCode('', ''), episodeCode('x', 1)]).toEqual(['S2E5', 'S2', 'E5', '', 'E1']);
  });
  it('random posters: distinct, at most the count, all of a short list', () => {
    const many = Array.from({ length: 20 }, (_, i) => i);
    const six = pickRandom(many, 6);
    expect(new Set(six).size).toBe(6);
    expect(pickRandom([1, 2, 3], 6).sort()).toEqual([1, 2, 3]);
  });
});
