import { describe, expect, it } from 'vitest';
import { mergeContinueWatching, type ProgressItem } from '../../../web/modules/browse/hub-model';
import { TV_CONTINUE, tvHomeStrips } from '../../../web/modules/browse/tv-home-model';
import { HUB_STRIP_CATALOG, type HubStrip } from '../../../web/modules/stores/app-settings';

const NOW = Date.UTC(2026, 11, 16, 20, 0, 0);
const D = 86_400_000;
const movie = (id: string, agoD: number): ProgressItem => ({ kind: 'vod', id, updatedAt: NOW - agoD * D, position: 40, duration: 100 });
const channel = (id: number, agoD: number) => ({ id, name: `Ch ${id}`, logo: null, ts: NOW - agoD * D });
const ids = (progress: ProgressItem[], recents: ReturnType<typeof channel>[]) =>
  mergeContinueWatching(progress, recents, NOW, TV_CONTINUE).map((e) => (e.type === 'live' ? `live:${e.item.id}` : `${e.item.kind}:${e.item.id}`));

describe('TV continue watching', () => {
  it.each<[string, ProgressItem[], ReturnType<typeof channel>[], string[]]>([
    ['a channel of 8 days is out, one of 6 days in, merged by time', [movie('201', 3)], [channel(101, 8), channel(102, 6), channel(103, 1)],
      ['live:103', 'vod:201', 'live:102']],
    ['exactly 7 days still counts', [], [channel(7, 7)], ['live:7']],
    ['at most five channels, the newest ones', [], Array.from({ length: 7 }, (_, i) => channel(i, i / 10)), ['live:0', 'live:1', 'live:2', 'live:3', 'live:4']],
    ['older movies are not pushed out by the channels beyond five', [movie('m', 2)], Array.from({ length: 7 }, (_, i) => channel(i, i / 10)),
      ['live:0', 'live:1', 'live:2', 'live:3', 'live:4', 'vod:m']],
    ['twenty items in all', Array.from({ length: 22 }, (_, i) => movie(String(i), i / 100)), [channel(1, 0.001)],
      ['vod:0', 'live:1', ...Array.from({ length: 18 }, (_, i) => `vod:${i + 1}`)]],
  ])('%s', (_name, progress, recents, want) => {
    expect(ids(progress, recents)).toEqual(want);
  });
});

describe('TV home strips', () => {
  const strip = (id: string): HubStrip => HUB_STRIP_CATALOG.find((s) => s.id === id) ?? { id, type: id, kind: 'all' };
  it.each<[string, string[], string[]]>([
    ['because-watched is not shown on TV, the order stays', ['because-watched', 'recently-added', 'continue-watching', 'favorites:live'],
      ['recently-added', 'continue-watching', 'favorites:live']],
    ['an unknown id is skipped', ['watchlist:vod', 'trending', 'favorites'], ['watchlist:vod', 'favorites']],
    ['every other catalogue strip shows', HUB_STRIP_CATALOG.map((s) => s.id), HUB_STRIP_CATALOG.map((s) => s.id).filter((id) => id !== 'because-watched')],
  ])('%s', (_name, list, want) => {
    expect(tvHomeStrips([...list.map(strip), null]).map((s) => s.id)).toEqual(want);
  });
});
