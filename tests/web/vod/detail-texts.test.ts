import { describe, expect, it } from 'vitest';
import { clockText, normaliseTrailerUrl, peopleNames, ratingText, runtimeText, trailerVideoId, yearText } from '../../../web/modules/vod/detail-chrome';
import { pickBackdropUrl } from '../../../web/modules/vod/morph-detail';
import { readVodInfo } from '../../../web/modules/vod/vod-info';
import type { Creds } from '../../../web/modules/playlists/playlist-entry';

describe('fact texts', () => {
  it.each([
    [5400, '', '1h 30m'],
    [3, '', '0 min'],
    [2700, '', '45 min'],
    [0, '01:02:40', '1h 03m'],
    [undefined, '95:30', '1h 36m'],
    [undefined, '42', '42 min'],
    [undefined, '125', '2h 05m'],
    [undefined, 'about two hours', 'about two hours'],
    [undefined, '0', '0'],
    [undefined, '-5', '-5'],
    [undefined, '', ''],
  ])('runtime %j %j → %j', (secs, text, want) => expect(runtimeText(secs, text)).toBe(want));

  it.each([
    ['7.94', undefined, '7.9'],
    [8, undefined, '8.0'],
    ['12', undefined, '10.0'],
    ['', '4', '8.0'],
    [0, 0, ''],
    ['n/a', undefined, ''],
    [-1, undefined, ''],
  ])('rating %j (5-based %j) → %j', (r, r5, want) => expect(ratingText(r, r5)).toBe(want));

  it.each([
    ['2001-04-25', '2001'],
    ['25.04.1981', '1981'],
    ['1850', '1850'],
    ['Year 20233', 'Year 20233'],
    ['', ''],
    [2014, '2014'],
  ])('year %j → %j', (v, want) => expect(yearText(v)).toBe(want));

  it.each([
    [45, '0:45'],
    [31.9, '0:31'],
    [600, '10:00'],
    [3725, '1:02:05'],
  ])('clock %s → %s', (s, want) => expect(clockText(s)).toBe(want));

  it.each([
    ['dQw4w9WgXcQ', 'https://www.youtube.com/watch?v=dQw4w9WgXcQ', 'dQw4w9WgXcQ'],
    ['https://youtu.be/dQw4w9WgXcQ', 'https://youtu.be/dQw4w9WgXcQ', 'dQw4w9WgXcQ'],
    ['https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=3', 'https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=3', 'dQw4w9WgXcQ'],
    ['https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ', 'https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ', 'dQw4w9WgXcQ'],
    // Another site's address opens as it is, never in the embedded frame.
    ['https://vimeo.com/dQw4w9WgXcQ', 'https://vimeo.com/dQw4w9WgXcQ', ''],
    ['https://example.org/watch?v=dQw4w9WgXcQ', 'https://example.org/watch?v=dQw4w9WgXcQ', ''],
    ['https://youtube.com.example.org/watch?v=dQw4w9WgXcQ', 'https://youtube.com.example.org/watch?v=dQw4w9WgXcQ', ''],
    ['javascript:alert(1)', '', ''],
    ['short', '', ''],
  ])('trailer %j', (v, url, id) => {
    expect(normaliseTrailerUrl(v)).toBe(url);
    expect(trailerVideoId(v)).toBe(id);
  });

  it('people: director first, no repeats, at most 8', () => {
    expect(peopleNames({ castNames: 'A, B, Z, A, C, D, E, F, G, H', directorName: 'Z, Y' })).toEqual(['Z', 'A', 'B', 'C', 'D', 'E', 'F', 'G']);
  });

  it.each([
    [['  https://i/b.jpg ', 'x'], 'https://i/p.jpg', 'https://i/b.jpg'],
    ['https://i/p.jpg', 'https://i/p.jpg', null],
    ['https://image.tmdb.org/t/p/w500/a.jpg', null, null],
    ['https://image.tmdb.org/t/p/w1280/a.jpg', null, 'https://image.tmdb.org/t/p/w1280/a.jpg'],
    [[], null, null],
    ['  ', null, null],
  ])('backdrop %j', (c, poster, want) => expect(pickBackdropUrl(c, poster)).toBe(want));
});

describe('provider information', () => {
  const creds: Creds = { host: 'http://m1.example:8080', port: '', user: 'u s', pass: 'p/w', liveContainer: 'm3u8' };
  const mirror: Creds = { ...creds, host: 'https://m2.example' };

  it('reads both objects, secondary artwork first', () => {
    const f = readVodInfo(
      {
        info: { cover_big: 'https://i/big.jpg', plot: '<b>plot</b>', genre: 'Drama', rating: '7.94', duration_secs: 5400, releasedate: '2001-04-25', director: 'Zoë, X', backdrop_path: ['https://i/bd.jpg'] },
        movie_data: { name: 'Amélie', stream_icon: 'https://i/icon.jpg', container_extension: '.MKV' },
      },
      201,
      creds,
    );
    expect(f).toMatchObject({ name: 'Amélie', poster: 'https://i/big.jpg', backdrop: 'https://i/bd.jpg', year: '2001', runtime: '1h 30m', rating: '7.9', genre: 'Drama', plot: '<b>plot</b>', director: 'Zoë', playUrl: '' });
    expect(f.builder?.(mirror)).toBe('https://m2.example/movie/u%20s/p%2Fw/201.mkv');
  });

  it.each([
    [{ movie_data: { stream_url: 'HTTPS://cdn.example/a.mp4' } }, 'HTTPS://cdn.example/a.mp4', null],
    [{ movie_data: { stream_url: '//movies/a b.mp4' } }, '', 'https://m2.example/movies/a b.mp4'],
    [{ movie_data: { container_extension: 'mp4?x=/../y' } }, '', 'https://m2.example/movie/u%20s/p%2Fw/201.mp4'],
    [{ info: [], movie_data: [] }, '', 'https://m2.example/movie/u%20s/p%2Fw/201.mp4'],
    ['not json', '', 'https://m2.example/movie/u%20s/p%2Fw/201.mp4'],
  ])('play URL of %j', (answer, url, built) => {
    const f = readVodInfo(answer, 201, creds);
    expect(f.playUrl).toBe(url);
    expect(f.builder?.(mirror) ?? null).toBe(built);
  });

  it('without a login there is no builder', () => {
    expect(readVodInfo({ movie_data: {} }, 201, { ...creds, pass: '' }).builder).toBeNull();
  });
});
