// The pure helpers over playlist entries: URL forms, field cleaners, the Xtream candidates.
import { describe, expect, it } from 'vitest';
import {
  buildApiUrl,
  clampEmoji,
  fmtBase,
  parseXtreamUrl,
  xtreamCandidatesFor,
  type PlaylistEntry,
} from '../../../web/modules/playlists/playlist-entry';

describe('Xtream candidates', () => {
  const mirror = (serverUrl: string, username: string, password: string) => ({ serverUrl, username, password });
  const xtream = (over: Partial<PlaylistEntry>) => ({ _id: 'e1', type: 'xtream', ...over }) as PlaylistEntry;

  it.each<[string, PlaylistEntry | null, string[][]]>([
    [
      'the own server first, then the usable mirrors in order',
      xtream({
        serverUrl: 'http://own.example',
        username: 'u0',
        password: 'p0',
        liveContainer: 'ts',
        mirrors: [mirror('http://a.example', 'ua', 'pa'), mirror('http://space.example', 'u b', 'pb'), mirror('http://c.example', 'uc', '')],
      }),
      [['http://own.example', 'u0', 'ts'], ['http://a.example', 'ua', 'ts']],
    ],
    [
      'only mirrors without an own server; an unknown container reads as m3u8',
      xtream({ liveContainer: 'mkv', mirrors: [mirror('', 'u', 'p'), mirror('http://b.example', 'ub', 'pb')] }),
      [['http://b.example', 'ub', 'm3u8']],
    ],
    ['none for another type', { ...xtream({ serverUrl: 'http://own.example' }), type: 'm3u' }, []],
    ['none without an entry', null, []],
  ])('%s', (_n, entry, out) => {
    expect(xtreamCandidatesFor(entry).map((c) => [c.host, c.user, c.liveContainer])).toEqual(out);
  });
});

describe('URL helpers', () => {
  it.each([
    [{ host: 'tv.example:8080/', port: '', user: 'a b', pass: 'p&q=1' }, undefined, {}, 'http://tv.example:8080/player_api.php?username=a+b&password=p%26q%3D1'],
    [{ host: 'https://tv.example', port: '8443', user: 'u', pass: 'p' }, 'get_vod_info', { vod_id: 7 }, 'https://tv.example:8443/player_api.php?username=u&password=p&action=get_vod_info&vod_id=7'],
    [{ host: 'http://tv.example', port: '', user: 'u', pass: 'p' }, 'get_series_info', { series_id: 3, series: 3, username: 'x' }, 'http://tv.example/player_api.php?username=x&password=p&action=get_series_info&series_id=3&series=3'],
  ])('buildApiUrl %#', (creds, action, params, url) => {
    expect(buildApiUrl({ ...creds, liveContainer: 'm3u8' }, action, params)).toBe(url);
  });

  it.each([
    ['tv.example', '8080', 'http://tv.example:8080'],
    ['http://tv.example:81/', '8080', 'http://tv.example:81'],
    ['HTTPS://tv.example/', '', 'HTTPS://tv.example'],
  ])('fmtBase(%s, %s)', (host, port, base) => {
    expect(fmtBase(host, port)).toBe(base);
  });

  it.each([
    ['  tv.example:8080/get.php?username=joe&password=%20pw%20&type=m3u ', { serverUrl: 'http://tv.example:8080', username: 'joe', password: 'pw' }],
    ['https://tv.example/player_api.php?username=joe&password=pw', { serverUrl: 'https://tv.example', username: 'joe', password: 'pw' }],
    ['http://tv.example/get.php?username=joe', null],
    ['ftp://tv.example/?username=a&password=b', null],
    ['', null],
  ])('parseXtreamUrl(%j)', (text, result) => {
    expect(parseXtreamUrl(text)).toEqual(result);
  });

  it.each([
    ['🇫🇷🇩🇪🇮🇹', '🇫🇷🇩🇪'],
    ['👩‍👩‍👧‍👦', '👩‍👩‍👧‍👦'],
    ['  ', ''],
  ])('clampEmoji(%s)', (v, out) => {
    expect(clampEmoji(v)).toBe(out);
  });
});
