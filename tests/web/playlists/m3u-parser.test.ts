import { describe, expect, it } from 'vitest';
import { looksLikeHlsManifest, parseM3U, splitGuideUrls, type M3UEntry } from '../../../web/modules/playlists/m3u-parser';

const one = (text: string): M3UEntry => {
  const { entries } = parseM3U(text);
  expect(entries).toHaveLength(1);
  return entries[0];
};
const extinf = (line: string) => one(`#EXTM3U\n${line}\nhttp://h/s.ts\n`);

describe('parseM3U: the #EXTINF line', () => {
  it.each([
    ['quoted attributes before the comma, plain title after', '#EXTINF:-1 tvg-id="a.de" group-title="News",Das Erste HD', { name: 'Das Erste HD', tvgId: 'a.de', category: 'News' }],
    ['a comma inside a quoted value', '#EXTINF:-1 group-title="News, Sport" tvg-logo="http://l/x,y.png",Name', { name: 'Name', category: 'News, Sport', logo: 'http://l/x,y.png' }],
    ['attributes after the first comma', '#EXTINF:-1,tvg-id="x" group-title="G",The Title', { name: 'The Title', tvgId: 'x', category: 'G' }],
    ['attributes after the comma and no title', '#EXTINF:-1,tvg-id="x" tvg-name="TN"', { name: 'TN', tvgId: 'x', tvgName: 'TN' }],
    ['attributes after the comma, comma inside quotes', '#EXTINF:-1,tvg-name="a,b",Real', { name: 'Real', tvgName: 'a,b' }],
    ['unquoted token in the title is dropped, not read', '#EXTINF:-1 tvg-id="x",News tvg-chno=5  HD', { name: 'News HD', tvgId: 'x', chno: null }],
    ['no comma: all of it is the title, without tokens', '#EXTINF:-1 tvg-id="x"', { name: '-1', tvgId: null }],
    ['no comma, plain words', '#EXTINF:-1  My   Channel', { name: '-1 My Channel', tvgId: null }],
    ['unterminated quote: split at the first comma, the value runs to it', '#EXTINF:-1 tvg-id="x" tvg-logo="http://l/a.png,Title', { name: 'Title', tvgId: 'x', logo: 'http://l/a.png' }],
    ['escaped quotes and backslashes inside values', String.raw`#EXTINF:-1 tvg-name="say \"hi\" C:\\" tvg-id="i",T`, { name: 'T', tvgName: 'say "hi" C:\\', tvgId: 'i' }],
    ['unquoted values end at blank, tab or comma', '#EXTINF:-1 tvg-id=abc\ttvg-chno=7,T', { tvgId: 'abc', chno: 7 }],
    ['names are case-blind, first occurrence wins', '#EXTINF:-1 TVG-ID="up" tvg-id="low",T', { tvgId: 'up' }],
    ['a name glued to another word is not that name', '#EXTINF:-1 xtvg-id="no" my_tvg-logo="no",T', { tvgId: null, logo: null }],
    ['text inside a value is not an attribute', '#EXTINF:-1 tvg-name="x tvg-id=y",T', { tvgId: null, tvgName: 'x tvg-id=y' }],
    ['no title: tvg-name is the name', '#EXTINF:-1 tvg-name="Fallback",', { name: 'Fallback' }],
    ['channel-id and channel-number stand in', '#EXTINF:-1 channel-id="c1" channel-number="12",T', { tvgId: 'c1', chno: 12 }],
    ['numbers: fractional, negative, junk', '#EXTINF:-1 tvg-chno="abc" catchup-correction="-1.5" tvg-shift="2",T', { chno: null, catchupCorrection: -1.5, tvgShift: 2 }],
    ['empty attribute counts as absent', '#EXTINF:-1 tvg-id="" tvg-logo="",T', { tvgId: null, logo: null }],
    ['radio from tvg-type', '#EXTINF:-1 tvg-type=" Radio ",T', { isRadio: true, tvgType: ' Radio ' }],
    ['radio from radio=true', '#EXTINF:-1 radio="TRUE",T', { isRadio: true, tvgType: null }],
    ['group-title split into categories', '#EXTINF:-1 group-title=" A; B ;;A ",T', { category: 'A; B ;;A', categories: ['A', 'B'] }],
    ['catchup-type stands in for catchup', '#EXTINF:-1 catchup-type="append" catchup-source="?s={utc}" catchup-days="3",T', { catchup: 'append', catchupSource: '?s={utc}', catchupDays: 3 }],
    ['lower-case prefix and no colon', '#EXTINF -1 tvg-id="q",T', { tvgId: 'q', name: 'T' }],
    ['a token glued after digits is still a token', '#EXTINF:-1,News 1hd=2 HD', { name: 'News 1 HD' }],
    ['a long word before a token', `#EXTINF:-1,${'a'.repeat(5000)} x=1 HD`, { name: `${'a'.repeat(5000)} HD` }],
    ['an escaped quote inside a token of the title', String.raw`#EXTINF:-1,A k="x \" y" B`, { name: 'A B' }],
    ['an unclosed quote in a token of the title runs to the blank', '#EXTINF:-1,A k="x y', { name: 'A y' }],
  ])('%s', (_label, line, want) => {
    expect(extinf(line)).toMatchObject(want);
  });

  it('gives every field, null when absent', () => {
    expect(extinf('#EXTINF:-1,Plain')).toEqual({
      name: 'Plain', logo: null, category: null, categories: [], tvgId: null, tvgName: null, chno: null,
      catchup: null, catchupDays: null, catchupSource: null, catchupCorrection: null, tvgShift: null,
      userAgent: null, referer: null, tvgType: null, isRadio: false, manifestType: null, drmScheme: null,
      licenseKey: null, url: 'http://h/s.ts',
    });
  });
});

describe('parseM3U: lines', () => {
  it('drops a byte-order mark and reads CRLF lines with surrounding blanks', () => {
    const r = parseM3U('\uFEFF#EXTM3U x-tvg-url="http://g/a.xml"\r\n  #EXTINF:-1 tvg-id="a",A  \r\n\r\n  http://h/a  \r\n');
    expect(r.epgUrl).toBe('http://g/a.xml');
    expect(r.entries.map((e) => [e.name, e.tvgId, e.url])).toEqual([['A', 'a', 'http://h/a']]);
  });

  it('reads directives of the pending entry and skips junk', () => {
    const r = parseM3U([
      '#EXTM3U',
      '#EXTVLCOPT:http-user-agent=Before/1.0',
      'junk line without entry',
      '#EXTINF:-1,A',
      '#EXTGRP: Movies ',
      '#EXTVLCOPT:http-user-agent= UA/2 ',
      '#EXTVLCOPT:HTTP-REFERER=http://ref/',
      '#EXTVLCOPT:=nokey',
      '#EXTVLCOPT:novalue=',
      '#EXTVLCOPT:network-caching=1000',
      '#KODIPROP:inputstream.adaptive.manifest_type=mpd',
      '#KODIPROP:inputstream.adaptive.license_type=clearkey',
      '#KODIPROP:inputstream.adaptive.license_key=k1:k2=x',
      '#EXT-X-VERSION:3',
      'http://h/a.mpd',
      '#EXTINF:-1 group-title="Own",B',
      '#EXTVLCOPT:http-referrer=http://r2/',
      'rtmp://h/b',
      '#EXTGRP:Lost',
      'not a url',
      'HTTPS://Bare.Example:8080/c.m3u8?x=1',
      'ftp://bare/ignored',
    ].join('\n'));
    expect(r.entries.map((e) => [e.name, e.category, e.userAgent, e.referer, e.manifestType, e.drmScheme, e.licenseKey, e.url])).toEqual([
      ['A', 'Movies', 'UA/2', 'http://ref/', 'mpd', 'clearkey', 'k1:k2=x', 'http://h/a.mpd'],
      ['B', 'Own', null, 'http://r2/', null, null, null, 'rtmp://h/b'],
      ['bare.example', 'Lost', null, null, null, null, null, 'HTTPS://Bare.Example:8080/c.m3u8?x=1'],
    ]);
  });

  // Where one entry ends and the next begins: what a line belongs to.
  it.each<[string, string, [string, string | null, string | null][]]>([
    ['a later #EXTINF replaces a pending one and drops its #EXTGRP', '#EXTINF:-1,Lost\n#EXTGRP:G\n#EXTINF:-1,Kept\nhttp://h/1\n#EXTINF:-1,Next\nhttp://h/2', [['Kept', null, null], ['Next', null, null]]],
    ['an #EXTGRP before its #EXTINF is that entry\'s', '#EXTGRP:G\n#EXTINF:-1,A\nhttp://h/1\n#EXTINF:-1,B\nhttp://h/2', [['A', 'G', null], ['B', null, null]]],
    ['an #EXTGRP and #EXTVLCOPT of a dropped entry go with it', '#EXTGRP:G\n#EXTINF:-1,Lost\n#EXTVLCOPT:http-user-agent=UA\n#EXTINF:-1,Kept\nhttp://h/1', [['Kept', null, null]]],
    ['an #EXTGRP after a URL is the next entry\'s', '#EXTINF:-1,A\nhttp://h/1\n#EXTGRP:G\n#EXTINF:-1,B\nhttp://h/2', [['A', null, null], ['B', 'G', null]]],
    ['lines ended by CR only', '#EXTM3U\r#EXTINF:-1,A\r#EXTGRP:G\r#EXTVLCOPT:http-user-agent=UA\rhttp://h/1\r#EXTINF:-1,B\rhttp://h/2', [['A', 'G', 'UA'], ['B', null, null]]],
    ['CR, LF and CRLF mixed, blank lines of each', '#EXTM3U\r\n\r#EXTINF:-1,A\n\n\rhttp://h/1\r\r\n#EXTINF:-1,B\r\nhttp://h/2\r', [['A', null, null], ['B', null, null]]],
  ])('%s', (_l, text, want) => {
    expect(parseM3U(text).entries.map((e) => [e.name, e.category, e.userAgent])).toEqual(want);
  });

  it('a bare URL that does not parse is named by the whole line', () => {
    expect(one('http://exa mple/ x').name).toBe('http://exa mple/ x');
  });

  it('text without any entry gives nothing and never throws', () => {
    for (const t of ['', '\uFEFF', '#EXTM3U', 'garbage\n\n\n', '#EXTINF:', null as unknown as string]) {
      expect(parseM3U(t)).toEqual({ entries: [], epgUrl: '', epgUrls: [] });
    }
  });
});

describe('parseM3U: the header', () => {
  it.each([
    ['x-tvg-url', '#EXTM3U x-tvg-url="http://a/1.xml,http://b/2.xml.gz"', ['http://a/1.xml', 'http://b/2.xml.gz']],
    ['tvg-url not inside x-tvg-url', '#EXTM3U x-tvg-url="http://x/1.xml" tvg-url="http://t/2.xml"', ['http://x/1.xml']],
    ['tvg-url', '#EXTM3U tvg-url="https://t/2.xml"', ['https://t/2.xml']],
    ['url-tvg', '#EXTM3U url-tvg=http://u/3.xml', ['http://u/3.xml']],
    ['comma runs, blanks, duplicates, junk pieces', '#EXTM3U url-tvg="junk, http://a/1 , ,//b/2,http://a/1"', ['http://a/1', '//b/2']],
    ['a comma not followed by a scheme stays in the URL', '#EXTM3U x-tvg-url="http://a/epg?ids=1,2,3"', ['http://a/epg?ids=1,2,3']],
    ['a long comma run inside a URL', `#EXTM3U x-tvg-url="http://a/${','.repeat(5000)}x,, HTTPS://b/2"`, [`http://a/${','.repeat(5000)}x`, 'HTTPS://b/2']],
    ['blanks between the commas of a run', '#EXTM3U x-tvg-url="http://a/1 , \t, ,//b/2"', ['http://a/1', '//b/2']],
  ])('guide URLs from %s', (_l, line, urls) => {
    const r = parseM3U(`${line}\n`);
    expect(r.epgUrls).toEqual(urls);
    expect(r.epgUrl).toBe(urls[0]);
  });

  it('a later #EXTM3U overwrites what it names and keeps the rest', () => {
    const r = parseM3U([
      '#EXTM3U x-tvg-url="http://a/1.xml" catchup="default" catchup-days="5" catchup-source="?u={utc}" catchup-correction="1" tvg-shift="-2"',
      '#EXTINF:-1,A', 'http://h/a',
      '#EXTM3U catchup-type="append" x-tvg-url="http://b/2.xml"',
      '#EXTINF:-1 catchup="flussonic" catchup-days="1",B', 'http://h/b',
    ].join('\n'));
    expect(r.epgUrls).toEqual(['http://b/2.xml']);
    expect(r.entries.map((e) => [e.catchup, e.catchupDays, e.catchupSource, e.catchupCorrection, e.tvgShift])).toEqual([
      ['default', 5, '?u={utc}', 1, -2],
      ['flussonic', 1, '?u={utc}', 1, -2],
    ]);
  });

  it.each([
    ['entry timeshift', '#EXTM3U', '#EXTINF:-1 timeshift="3",T', { catchup: 'shift', catchupDays: 3 }],
    ['entry tvg-rec', '#EXTM3U', '#EXTINF:-1 timeshift="0" tvg-rec="2",T', { catchup: 'shift', catchupDays: 2 }],
    ['header timeshift', '#EXTM3U tvg-rec="4"', '#EXTINF:-1,T', { catchup: 'shift', catchupDays: 4 }],
    ['own days beat the shift count', '#EXTM3U', '#EXTINF:-1 timeshift="3" catchup-days="9",T', { catchup: 'shift', catchupDays: 9 }],
    ['own mode is kept', '#EXTM3U', '#EXTINF:-1 timeshift="3" catchup="default",T', { catchup: 'default', catchupDays: null }],
    ['header mode is kept', '#EXTM3U catchup="append"', '#EXTINF:-1 timeshift="3",T', { catchup: 'append', catchupDays: null }],
    ['no count, no mode', '#EXTM3U', '#EXTINF:-1 timeshift="-1",T', { catchup: null, catchupDays: null }],
  ])('time-shift days: %s', (_l, head, line, want) => {
    expect(one(`${head}\n${line}\nhttp://h/x\n`)).toMatchObject(want);
  });

  it('an unterminated header value runs to the end of the line', () => {
    expect(parseM3U('#EXTM3U x-tvg-url="http://a/1.xml tvg-shift=3\n').epgUrls).toEqual(['http://a/1.xml tvg-shift=3']);
  });

  it('splitGuideUrls keeps only scheme or // pieces', () => {
    expect(splitGuideUrls('')).toEqual([]);
    expect(splitGuideUrls('file:///x.xml')).toEqual([]);
  });
});

describe('looksLikeHlsManifest', () => {
  it.each([
    ['#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nlow.m3u8', true],
    ['\uFEFF#EXTM3U\r\n  #ext-x-targetduration:6\r\nseg.ts', true],
    ['#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:0\n', true],
    ['#EXTM3U\n#EXT-X-VERSION:3\n#EXTINF:-1,A\nhttp://h/a', false],
    ['#EXTM3U\n#EXTINF:-1,#EXT-X-STREAM-INF\nhttp://h/a', false],
    ['#EXTM3U\r#EXT-X-TARGETDURATION:6\rseg.ts', true],
    ['', false],
  ])('%j → %s', (text, want) => {
    expect(looksLikeHlsManifest(text)).toBe(want);
  });

  it('finds a tag after many blank lines, and none in blank lines only', () => {
    expect(looksLikeHlsManifest(`#EXTM3U${'\n \t'.repeat(5000)}\n#EXT-X-MEDIA-SEQUENCE:1`)).toBe(true);
    expect(looksLikeHlsManifest(`#EXTM3U${'\r\n'.repeat(5000)}`)).toBe(false);
  });
});
