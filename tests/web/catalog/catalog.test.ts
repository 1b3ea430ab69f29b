import { describe, expect, it } from 'vitest';
import { channelsFromM3u, channelsFromM3uEntries } from '../../../web/modules/catalog/catalog';
import type { M3UEntry } from '../../../web/modules/playlists/m3u-parser';

const entry = (over: Partial<M3UEntry>): M3UEntry => ({
  name: 'Chan',
  logo: null,
  category: null,
  categories: [],
  tvgId: null,
  tvgName: null,
  tvgType: null,
  chno: null,
  tvgShift: null,
  url: 'http://p/1.ts',
  isRadio: false,
  catchup: null,
  catchupDays: null,
  catchupSource: null,
  catchupCorrection: null,
  userAgent: null,
  referer: null,
  manifestType: null,
  drmScheme: null,
  licenseKey: null,
  ...over,
});

describe('channelsFromM3uEntries', () => {
  it('numbers the kept entries from 1 and fills the M3U fields', () => {
    const out = channelsFromM3uEntries(
      [
        entry({ name: 'One', category: 'News', tvgId: 'one.uk', chno: 7, logo: 'l.png', catchup: 'default', catchupDays: 3, userAgent: 'UA' }),
        entry({ name: '' }),
        entry({ name: 'No URL', url: '' }),
        entry({ name: 'Radio', categories: ['Music', 'Talk'], isRadio: true, tvgShift: 2 }),
      ],
      '#EXTM3U',
      'http://p/list.m3u',
    );
    expect(out).toHaveLength(2);
    expect(out[0]).toMatchObject({ id: 1, name: 'One', category: 'News', categories: ['News'], tvgId: 'one.uk', chno: 7, logo: 'l.png', norm: 'one news one uk', catchup: 'default', catchupDays: 3, userAgent: 'UA', isRadio: false, tvgShift: null });
    expect(out[1]).toMatchObject({ id: 2, name: 'Radio', category: 'Uncategorized', categories: ['Music', 'Talk'], isRadio: true, tvgShift: 2, norm: 'radio uncategorized' });
    expect(out[1]).not.toHaveProperty('tvgId');
    expect(out[1]).not.toHaveProperty('chno');
  });

  it.each([
    ['an HLS media playlist', '\ufeff#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXTINF:6,\nseg1.ts', null],
    ['an HLS master playlist', '#EXTM3U\n  #ext-x-stream-inf:BANDWIDTH=1\nlow.m3u8', null],
    ['a DASH entry', '<MPD/>', 'mpd'],
  ])('%s is one "Live stream" channel', (_n, text, manifestType) => {
    const out = channelsFromM3uEntries([entry({ name: 'ignored' })], text, 'https://cdn/x', { userAgent: 'UA', referer: 'https://ref/' }, 'logo.png', manifestType, 'clearkey', 'kid:key');
    expect(out).toEqual([
      {
        id: 1,
        name: 'Live stream',
        category: 'Uncategorized',
        categories: ['Uncategorized'],
        logo: 'logo.png',
        tvgShift: null,
        norm: 'live stream uncategorized',
        url: 'https://cdn/x',
        isRadio: false,
        catchup: null,
        catchupDays: null,
        catchupSource: null,
        catchupCorrection: null,
        userAgent: 'UA',
        referer: 'https://ref/',
        manifestType: manifestType === 'mpd' ? 'mpd' : null,
        drmScheme: 'clearkey',
        licenseKey: 'kid:key',
      },
    ]);
  });

  it('a playlist file is never a direct stream', () => {
    expect(channelsFromM3uEntries([], '#EXT-X-TARGETDURATION:6', 'xt-local://e1')).toEqual([]);
  });

  it('reads a playlist text through the M3U parser; a nameless entry takes no number', () => {
    const text = '#EXTM3U\n#EXTINF:-1 tvg-id="a.de" tvg-chno="4" group-title="News;Info",Alpha\nhttp://p/a.ts\n#EXTINF:-1,\nhttp://p/nameless.ts\n#EXTINF:-1 radio="true",Beta\nhttp://p/b.mp3';
    const out = channelsFromM3u(text, 'http://p/list.m3u');
    expect(out.map((c) => [c.id, c.name, c.category, c.categories, c.tvgId, c.chno, c.isRadio])).toEqual([
      [1, 'Alpha', 'News;Info', ['News', 'Info'], 'a.de', 4, false],
      [2, 'Beta', 'Uncategorized', ['Uncategorized'], undefined, undefined, true],
    ]);
  });
});
