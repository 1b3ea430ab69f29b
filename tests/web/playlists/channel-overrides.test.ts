import { describe, expect, it } from 'vitest';
import {
  applyChannelOverrides,
  getChannelOverrideKey,
  proposeChannelRenames,
  sanitizeChannelLogo,
  sanitizeChannelOverride,
} from '../../../web/modules/playlists/channel-overrides';

describe('override keys', () => {
  it.each([
    ['an Xtream channel', { id: 42, url: 'http://h/s', name: 'A' }, false, 'x:42'],
    ['an Xtream channel without id', { id: '', name: 'A' }, false, ''],
    ['an M3U channel with a URL', { url: ' http://h/1.ts ', tvgId: 't1', name: 'A' }, true, 'u:http://h/1.ts'],
    ['an M3U channel without URL', { url: ' ', tvgId: ' bbc.uk ', name: 'A' }, true, 't:bbc.uk'],
    ['an M3U channel with only a name', { name: 'BBC One | HD' }, true, 'n:bbc one hd'],
    ['an M3U channel with nothing', { name: '  ' }, true, ''],
    ['a channel already carrying its key', { id: 1, overrideKey: 'u:old' }, false, 'u:old'],
  ])('%s', (_n, channel, isM3U, key) => {
    expect(getChannelOverrideKey(channel, isM3U)).toBe(key);
  });
});

describe('sanitising', () => {
  it.each([
    ['a PNG data URI in any case', ' DATA:image/PNG;base64,AAAA ', 'DATA:image/PNG;base64,AAAA'],
    ['an svg data URI', 'data:image/svg+xml;utf8,<svg/>', 'data:image/svg+xml;utf8,<svg/>'],
    ['an https URL, normalised', 'HTTPS://Logo.Example/a b.png', 'https://logo.example/a%20b.png'],
    ['a bmp data URI', 'data:image/bmp;base64,AAAA', ''],
    ['an ftp URL', 'ftp://h/logo.png', ''],
    ['a javascript URL', 'javascript:alert(1)', ''],
    ['2049 characters', `https://h/${'a'.repeat(2049 - 'https://h/'.length)}`, ''],
  ])('logo: %s', (_n, logo, want) => {
    expect(sanitizeChannelLogo(logo)).toBe(want);
  });

  it('accepts a 2048-character logo', () => {
    const logo = `https://h/${'a'.repeat(2048 - 'https://h/'.length)}`;
    expect(sanitizeChannelLogo(logo)).toBe(logo);
  });

  it.each([
    [0, undefined],
    [100000, undefined],
    [12.9, 12],
    ['7', 7],
    [99999, 99999],
    [Number.NaN, undefined],
  ])('channel number %s keeps %s', (chno, want) => {
    expect(sanitizeChannelOverride({ chno, hidden: true })?.chno).toBe(want);
  });

  it('collapses names, keeps hidden only when true and drops records with nothing effective', () => {
    expect(sanitizeChannelOverride({ name: `  a \n\t b ${'c'.repeat(200)}` })!.name).toHaveLength(120);
    expect(sanitizeChannelOverride({ name: ' x  y ', hidden: 'yes', srcTvgId: ' t ' })).toEqual({
      name: 'x y',
      srcTvgId: 't',
    });
    expect(sanitizeChannelOverride({ hidden: false, srcName: 'only the source' })).toBeNull();
  });
});

describe('applying overrides', () => {
  const m3u = [
    { id: 1, name: 'One', url: 'http://h/1-new.ts', tvgId: 'one.tv', category: 'News' },
    { id: 2, name: 'Two', url: 'http://h/2.ts', tvgId: 'two.tv', category: 'Sport' },
  ];

  it('returns the list itself when there are no overrides', () => {
    expect(applyChannelOverrides(m3u, {}, { isM3U: true })).toBe(m3u);
  });

  it('renames with a fresh search text, and follows a changed URL by a unique tvg id', () => {
    const out = applyChannelOverrides(
      m3u,
      { 'u:http://h/1-old.ts': { name: 'Première', srcTvgId: 'one.tv' } },
      { isM3U: true },
    );
    expect(out[0]).toMatchObject({ name: 'Première', norm: 'premiere news one tv', overrideKey: 'u:http://h/1-old.ts' });
    expect(out[1]).toBe(m3u[1]);
  });

  it.each([
    ['two channels share the tvg id', [...m3u, { id: 3, name: 'Dup', url: 'http://h/3.ts', tvgId: 'one.tv' }], {
      'u:gone': { name: 'X', srcTvgId: 'one.tv' },
    }],
    ['two overrides share the source tvg id', m3u, {
      'u:gone1': { name: 'X', srcTvgId: 'one.tv' },
      'u:gone2': { name: 'Y', srcTvgId: 'one.tv' },
    }],
  ])('gives no fallback when %s', (_n, channels, overrides) => {
    const out = applyChannelOverrides(channels, overrides, { isM3U: true });
    expect(out.map((c) => c.name)).toEqual(channels.map((c) => c.name));
  });

  it('hides a channel unless hidden ones are asked for, then marks it with its other changes', () => {
    const ov = { 'x:2': { hidden: true as const, chno: 9 } };
    expect(applyChannelOverrides(m3u, ov).map((c) => c.id)).toEqual([1]);
    expect(applyChannelOverrides(m3u, ov, { includeHidden: true })[1]).toMatchObject({ id: 2, hidden: true, chno: 9 });
  });
});

describe('rename proposals', () => {
  const chans = [
    { id: 1, name: 'uk: BBC One HD' },
    { id: 2, name: 'UK:' },
    { id: 3, name: '  Plain  ' },
    { id: '', name: 'UK: No key' },
  ];

  it('cuts a prefix in any case and trims; skips empty results, unchanged names and keyless channels', () => {
    expect(proposeChannelRenames(chans, 'UK:', '', false)).toEqual([
      { key: 'x:1', from: 'uk: BBC One HD', to: 'BBC One HD', srcName: 'uk: BBC One HD', srcTvgId: null },
      { key: 'x:3', from: '  Plain  ', to: 'Plain', srcName: 'Plain', srcTvgId: null },
    ]);
  });

  it('cuts a suffix and proposes nothing without prefix and suffix', () => {
    expect(proposeChannelRenames(chans, '', ' hd ', false).map((p) => p.to)).toEqual(['uk: BBC One', 'Plain']);
    expect(proposeChannelRenames(chans, ' ', '', false)).toEqual([]);
  });
});
