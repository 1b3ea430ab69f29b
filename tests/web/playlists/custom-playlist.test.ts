import { describe, expect, it } from 'vitest';
import {
  collectDependentCustomEntryIds,
  collectSourceEntryIds,
  resolveCustomChannels,
  type CustomChannel,
  type CustomPlaylistDoc,
  type CustomSource,
} from '../../../web/modules/playlists/custom-playlist';
import type { LiveChannel } from '../../../web/modules/catalog/catalog-records';

const noOv = { name: null, logo: null, chno: null, tvgId: null };
const chan = (id: number, group: string, source: CustomChannel['sources'][0] | null, extra: Partial<CustomChannel> = {}): CustomChannel => ({
  key: `k${id}`,
  id,
  group,
  sources: source ? [source] : [],
  overrides: noOv,
  catchup: null,
  ...extra,
});
const doc = (channels: CustomChannel[], groups: string[]): CustomPlaylistDoc => ({ version: 1, nextId: 99, groups, channels });

const xtStreams: LiveChannel[] = [
  { id: 101, name: 'Das Erste', category: 'DE', logo: 'l1', norm: '', tvgId: 'ard.de', chno: 1, tvArchive: 1, tvArchiveDuration: 7 },
  { id: 102, name: 'ZDF', category: 'DE', logo: null, norm: '', tvArchive: 0, tvArchiveDuration: 0 },
];
const m3uStreams: LiveChannel[] = [
  { id: 1, name: 'Radio One', category: 'R', logo: null, norm: '', url: 'http://m/r1', isRadio: true, catchup: 'shift', catchupDays: 2, catchupSource: null, catchupCorrection: null, userAgent: 'UA' },
  { id: 2, name: 'Twin', category: 'R', logo: null, norm: '', url: 'http://m/t1' },
  { id: 3, name: 'Twin', category: 'R', logo: null, norm: '', url: 'http://m/t2' },
  { id: 4, name: 'Solo', category: 'R', logo: null, norm: '', url: 'http://m/solo-new' },
];
const sources = new Map<string, CustomSource>([
  ['xt', { kind: 'xtream', channels: xtStreams, buildUrl: (id) => `http://x/live/u/p/${id}.m3u8` }],
  ['mu', { kind: 'm3u', channels: m3uStreams }],
]);

describe('resolveCustomChannels', () => {
  it.each<[string, CustomChannel, Partial<LiveChannel>]>([
    [
      'an Xtream stream with archive: catch-up "xc" over its archive days',
      chan(1, 'Mine', { kind: 'xtream', entryId: 'xt', streamId: 101 }),
      { id: 1, name: 'Das Erste', category: 'Mine', categories: ['Mine'], logo: 'l1', tvgId: 'ard.de', chno: 1, url: 'http://x/live/u/p/101.m3u8', isRadio: false, catchup: 'xc', catchupDays: 7, norm: 'das erste mine' },
    ],
    [
      'overrides win over the stream',
      chan(2, 'Mine', { kind: 'xtream', entryId: 'xt', streamId: 102 }, { overrides: { name: 'Zwei', logo: 'z.png', chno: 42, tvgId: 'zdf.de' } }),
      { name: 'Zwei', logo: 'z.png', chno: 42, tvgId: 'zdf.de', catchup: null, url: 'http://x/live/u/p/102.m3u8' },
    ],
    [
      'an M3U stream by its URL keeps its radio flag and catch-up',
      chan(3, 'Mine', { kind: 'm3u', entryId: 'mu', url: 'http://m/r1', name: 'Old name' }),
      { name: 'Radio One', url: 'http://m/r1', isRadio: true, catchup: 'shift', catchupDays: 2, userAgent: 'UA' },
    ],
    [
      'an M3U stream whose URL changed, found by its unique name',
      chan(4, 'Mine', { kind: 'm3u', entryId: 'mu', url: 'http://m/solo-old', name: 'Solo' }),
      { name: 'Solo', url: 'http://m/solo-new' },
    ],
    [
      'a name shared by two streams is not a match',
      chan(5, 'Mine', { kind: 'm3u', entryId: 'mu', url: 'http://m/gone', name: 'Twin' }),
      { name: 'Twin', url: '', unresolved: true },
    ],
    [
      'a stream that is gone',
      chan(6, 'Mine', { kind: 'xtream', entryId: 'xt', streamId: 999 }),
      { name: '', url: '', unresolved: true, isRadio: false },
    ],
    [
      'a source entry that is missing',
      chan(7, 'Mine', { kind: 'xtream', entryId: 'removed', streamId: 101 }),
      { unresolved: true },
    ],
    [
      'a direct stream takes everything from the document',
      chan(8, 'Web', { kind: 'direct', url: 'https://cdn/x.mpd', userAgent: 'UA2', referer: null, manifestType: 'mpd', drmScheme: 'clearkey', licenseKey: 'a:b' }, { overrides: { ...noOv, name: 'Cam' }, catchup: { catchup: 'default', catchupDays: 1, catchupSource: 'src', catchupCorrection: null } }),
      { name: 'Cam', url: 'https://cdn/x.mpd', userAgent: 'UA2', referer: null, manifestType: 'mpd', drmScheme: 'clearkey', licenseKey: 'a:b', catchup: 'default', catchupDays: 1, catchupSource: 'src' },
    ],
  ])('%s', (_n, ch, want) => {
    const [out] = resolveCustomChannels(doc([ch], ['Mine', 'Web']), sources);
    expect(out).toMatchObject(want);
    if (!want.unresolved) expect(out.unresolved).toBeUndefined();
  });

  it('orders by the document groups, then channels of unlisted groups, each in document order', () => {
    const d = doc(
      [chan(1, 'B', null), chan(2, 'Z', null), chan(3, 'A', null), chan(4, 'B', null), chan(5, 'Y', null)],
      ['A', 'B'],
    );
    expect(resolveCustomChannels(d, sources).map((c) => c.id)).toEqual([3, 1, 4, 2, 5]);
  });
});

describe('custom sources', () => {
  it('collects each Xtream and M3U source entry once, in first-seen order', () => {
    const d = doc(
      [
        chan(1, 'A', { kind: 'm3u', entryId: 'm', url: 'u' }),
        chan(2, 'A', { kind: 'direct', url: 'd' }),
        chan(3, 'A', { kind: 'xtream', entryId: 'x', streamId: 1 }),
        chan(4, 'A', { kind: 'm3u', entryId: 'm', url: 'v' }),
      ],
      ['A'],
    );
    expect(collectSourceEntryIds(d)).toEqual(['m', 'x']);
  });

  it('finds dependants through custom playlists that use custom playlists, each once', () => {
    const lists = [
      { entryId: 'c1', sourceEntryIds: ['e1'] },
      { entryId: 'c2', sourceEntryIds: ['c1', 'e1'] },
      { entryId: 'c3', sourceEntryIds: ['c2'] },
      { entryId: 'c4', sourceEntryIds: ['e2'] },
    ];
    expect(collectDependentCustomEntryIds('e1', lists)).toEqual(['c1', 'c2', 'c3']);
    expect(collectDependentCustomEntryIds('c3', lists)).toEqual([]);
  });
});
