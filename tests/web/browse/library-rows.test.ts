import { describe, expect, it } from 'vitest';
import {
  addedAge, favoriteRows, libraryHref, neededKinds, recentRows, watchlistRows,
  type CatalogName, type LibraryKind, type RowContext, type StoredMeta,
} from '../../../web/modules/browse/library-rows';

const NOW = Date.UTC(2026, 5, 15, 12, 0, 0);
const DAY = 86_400;

function context(o: {
  playlists?: { _id: string; title?: string }[];
  active?: string;
  cached?: Record<string, Partial<Record<LibraryKind, [number, string, string | null][]>>>;
  meta?: Record<string, StoredMeta>;
}) {
  const written: [string, string, number, StoredMeta][] = [];
  const ctx: RowContext = {
    playlists: o.playlists ?? [{ _id: 'a', title: 'Alpha' }, { _id: 'b', title: '' }],
    activeId: o.active ?? 'a',
    lookup: (pid, kind) => {
      const rows = o.cached?.[pid]?.[kind];
      return rows ? new Map<number, CatalogName>(rows.map(([id, name, logo]) => [id, { name, logo }])) : null;
    },
    meta: (pid, kind, id) => o.meta?.[`${pid}/${kind}/${id}`] ?? null,
    remember: (pid, kind, id, meta) => written.push([pid, kind, id, meta]),
  };
  return { ctx, written };
}

describe('favourite rows', () => {
  it.each([
    // [what, favourite, cached, stored meta, name shown, unavailable, removed, playlist title, meta written]
    ['a stored name wins', ['a', 'vod', 7], { a: { vod: [[7, 'Catalogue', null]] } }, { name: 'Mine', logo: null }, 'Mine', false, false, 'Alpha', null],
    ['the placeholder takes the catalogue name and is rewritten', ['a', 'vod', 42], { a: { vod: [[42, 'The Answer', 'http://x/p.png']] } }, { name: 'Movie 42', logo: null }, 'The Answer', false, false, 'Alpha', { name: 'The Answer', logo: 'http://x/p.png' }],
    ['a missing meta is filled from the catalogue', ['b', 'series', 3], { b: { series: [[3, 'Show', 'http://x/s.png']] } }, undefined, 'Show', false, false, 'Untitled playlist', { name: 'Show', logo: 'http://x/s.png' }],
    ['no catalogue, no meta: kind label and id', ['a', 'live', 12], {}, undefined, 'Live channel 12', false, false, 'Alpha', null],
    ['a channel that left a cached list is unavailable', ['a', 'live', 12], { a: { live: [[13, 'Other', null]] } }, { name: 'News', logo: null }, 'News', true, false, 'Alpha', null],
    ['a playlist without a cached live list keeps its channel', ['b', 'live', 12], { a: { live: [] } }, { name: 'News', logo: null }, 'News', false, false, 'Untitled playlist', null],
    ['a removed playlist: inert, named, nothing written', ['gone', 'vod', 42], { gone: { vod: [[42, 'Other item', null]] } }, { name: 'Kept', logo: null }, 'Kept', true, true, 'Removed playlist', null],
  ] as const)('%s', (_, [playlistId, kind, id], cached, meta, name, unavailable, removed, title, write) => {
    const { ctx, written } = context({ cached: cached as never, meta: meta ? { [`${playlistId}/${kind}/${id}`]: meta as StoredMeta } : {} });
    const [row] = favoriteRows([{ playlistId, kind, id }], ctx);
    expect(row).toMatchObject({ name, unavailable, removed, playlistTitle: title, isCrossPlaylist: playlistId !== 'a', href: libraryHref(kind, id) });
    expect(written).toEqual(write ? [[playlistId, kind, id, write]] : []);
  });

  it('links each kind to its page with the id encoded', () => {
    expect([libraryHref('live', 5), libraryHref('vod', '1&x'), libraryHref('series', 9)]).toEqual([
      '/livetv?channel=5', '/movies/detail?id=1%26x', '/series/detail?id=9',
    ]);
  });

  it('asks a live favourite for both live forms', () => {
    const needed = neededKinds([{ playlistId: 'a', kind: 'live', id: 1 }, { playlistId: 'b', kind: 'series', id: 2 }]);
    expect([...needed].map(([p, k]) => [p, [...k]])).toEqual([['a', ['live', 'm3u']], ['b', ['series']]]);
  });
});

describe('watch later rows', () => {
  it('never greys a saved item out while its playlist exists, and fills only an empty record', () => {
    const { ctx, written } = context({
      cached: { a: { vod: [[1, 'Film', 'http://x/1.png'], [2, 'Two', null]] } },
      meta: { 'a/vod/1': { name: '', logo: null }, 'a/vod/2': { name: 'Saved', logo: null } },
    });
    const rows = watchlistRows([{ playlistId: 'a', kind: 'vod', id: 1 }, { playlistId: 'a', kind: 'vod', id: 2 }, { playlistId: 'a', kind: 'vod', id: 3 }], ctx);
    expect(rows.map((r) => [r.name, r.unavailable])).toEqual([['Film', false], ['Saved', false], ['Movie 3', false]]);
    expect(written).toEqual([['a', 'vod', 1, { name: 'Film', logo: 'http://x/1.png' }]]);
  });
});

describe('recently added', () => {
  const rec = (id: number, added: number) => ({ id, name: `T${id}`, logo: null, rating: '', added });
  it('mixes both kinds newest first and drops undated records', () => {
    const rows = recentRows([rec(1, 100), rec(2, 0), rec(3, 300)], [rec(9, 200), { ...rec(8, 50), id: undefined as unknown as number }]);
    expect(rows.map((r) => [r.kind, r.item.id])).toEqual([['vod', 3], ['series', 9], ['vod', 1]]);
  });

  it.each([
    ['an hour ahead', 3600, 'Soon'],
    ['an hour ago', -3600, 'Today'],
    ['a day and an hour ago', -(DAY + 3600), 'Yesterday'],
    ['three days ago', -3 * DAY - 10, '3d ago'],
    ['ten days ago', -10 * DAY, '1w ago'],
    ['twenty-nine days ago', -29 * DAY, '4w ago'],
    ['forty days ago', -40 * DAY, 'May 6, 2026'],
  ])('%s reads %s', (_, offset, text) => {
    expect(addedAge(NOW / 1000 + offset, NOW, 'en-US')).toBe(text);
  });
});
