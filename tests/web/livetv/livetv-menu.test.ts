// How a Live TV channel is named as the source of a custom playlist channel.
import { describe, expect, it } from 'vitest';
import { customSourceOf } from '../../../web/modules/livetv/livetv-menu';
import type { LiveChannel } from '../../../web/modules/catalog/catalog-records';

const ch = (extra: Partial<LiveChannel>): LiveChannel => ({ id: 42, name: 'News 24', category: 'News', logo: null, norm: '', ...extra });

describe('customSourceOf', () => {
  it.each<[string, LiveChannel, boolean, unknown]>([
    ['an Xtream channel by its stream id', ch({ url: 'http://x/ignored' }), false, { kind: 'xtream', entryId: 'p1', streamId: 42 }],
    ['an M3U channel by URL and name', ch({ url: 'http://m/news.m3u8' }), true, { kind: 'm3u', entryId: 'p1', url: 'http://m/news.m3u8', name: 'News 24' }],
    ['an M3U channel without a URL cannot be linked', ch({}), true, null],
  ])('%s', (_n, channel, m3u, want) => {
    expect(customSourceOf(channel, 'p1', m3u)).toEqual(want);
  });
});
