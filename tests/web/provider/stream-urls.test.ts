import { describe, expect, it } from 'vitest';
import type { Creds } from '../../../web/modules/playlists/playlist-entry';
import { buildLiveStreamUrl, buildMovieStreamUrl, buildSeriesStreamUrl, vodExtension } from '../../../web/modules/provider/stream-urls';

const creds = (over: Partial<Creds> = {}): Creds => ({ host: 'tv.example', port: '8080', user: 'my user', pass: 'p/ss', liveContainer: 'm3u8', ...over });

describe('live URLs', () => {
  it.each([
    [creds(), 42, 'ts', 'http://tv.example:8080/live/my%20user/p%2Fss/42.ts'],
    [creds(), 42, 'm3u8', 'http://tv.example:8080/live/my%20user/p%2Fss/42.m3u8'],
    [creds(), 42, 'TS', 'http://tv.example:8080/live/my%20user/p%2Fss/42.m3u8'],
    [creds(), 42, undefined, 'http://tv.example:8080/live/my%20user/p%2Fss/42.m3u8'],
    [creds({ host: 'https://tv.example:9000/', port: '8080' }), '7', 'ts', 'https://tv.example:9000/live/my%20user/p%2Fss/7.ts'],
    [creds({ host: 'http://tv.example', port: '' }), 'a/b', 'ts', 'http://tv.example/live/my%20user/p%2Fss/a%2Fb.ts'],
    [creds({ user: 'ü@x', pass: 'p%40ss#?' }), 1, 'ts', 'http://tv.example:8080/live/%C3%BC%40x/p%2540ss%23%3F/1.ts'],
  ])('%j id %j container %j', (c, id, container, want) => {
    expect(buildLiveStreamUrl(c, id, container)).toBe(want);
  });
});

describe('movie and episode URLs', () => {
  it.each([
    ['.MKV', 'mkv'],
    ['mp4', 'mp4'],
    ['', 'mp4'],
    [undefined, 'mp4'],
    [null, 'mp4'],
    ['...', 'mp4'],
    ['..Avi', 'avi'],
    [' webm ', 'webm'],
    ['m2ts', 'm2ts'],
    ['3gp', '3gp'],
    ['x', 'mp4'],
    ['mpeg4v', 'mp4'],
    ['mp4?token=1', 'mp4'],
    ['mp4/../../x', 'mp4'],
    ['mkv#frag', 'mp4'],
    ['m p4', 'mp4'],
    ['mk%2F', 'mp4'],
    ['mkv.mp4', 'mp4'],
    ['ävi', 'mp4'],
  ])('extension %j gives .%s', (ext, want) => {
    expect(buildMovieStreamUrl(creds(), 202, ext)).toBe(`http://tv.example:8080/movie/my%20user/p%2Fss/202.${want}`);
    expect(buildSeriesStreamUrl(creds(), '4001', ext)).toBe(`http://tv.example:8080/series/my%20user/p%2Fss/4001.${want}`);
  });

  it.each([[7, 'mp4'], [42, '42'], [{ toString: () => 'mkv' }, 'mkv'], [['a', 'b'], 'mp4']])('a provider value %j of another type gives %s', (ext, want) => {
    expect(vodExtension(ext)).toBe(want);
  });
});
