import { describe, expect, it } from 'vitest';
import {
  categoryMap,
  lacksGenre,
  lacksTmdb,
  normalizeLiveStreams,
  normalizeSeriesList,
  normalizeVodStreams,
  streamList,
} from '../../../web/modules/catalog/catalog-records';

const cats = categoryMap([
  { category_id: 1, category_name: ' News ' },
  { category_id: '7', category_name: 'Sport' },
  { category_name: 'no id' },
]);

describe('categoryMap', () => {
  it('maps ids as text to trimmed names, from an array or a {categories} object', () => {
    expect([...cats]).toEqual([
      ['1', 'News'],
      ['7', 'Sport'],
    ]);
    expect([...categoryMap({ categories: [{ category_id: 3, category_name: 'Kids' }] })]).toEqual([['3', 'Kids']]);
    expect(categoryMap('<html>').size).toBe(0);
  });
});

describe('streamList', () => {
  it.each<[string, unknown, 'streams' | 'movies' | 'series', number]>([
    ['an array', [{}, {}], 'streams', 2],
    ['the named field', { movies: [{}] }, 'movies', 1],
    ['results', { results: [{}, {}, {}] }, 'series', 3],
    ['an error object', { user_info: { auth: 0 } }, 'streams', 0],
    ['a text', 'nope', 'streams', 0],
    ['null', null, 'series', 0],
  ])('%s', (_n, answer, field, n) => {
    expect(streamList(answer, field)).toHaveLength(n);
  });
});

describe('normalizeLiveStreams', () => {
  it.each<[string, Record<string, unknown>, Record<string, unknown> | null]>([
    [
      'a full element, ids as text',
      { stream_id: '12', name: 'BBC One', category_name: ' UK ', stream_icon: 'http://x/l.png', epg_channel_id: 'bbc1', num: '5', tv_archive: '1', tv_archive_duration: '3' },
      { id: 12, name: 'BBC One', category: 'UK', logo: 'http://x/l.png', tvgId: 'bbc1', chno: 5, norm: 'bbc one uk', tvArchive: 1, tvArchiveDuration: 3 },
    ],
    [
      'category from the first known of category_ids',
      { stream_id: 3, name: 'A', category_ids: [99, 7, 1] },
      { id: 3, category: 'Sport', logo: null, tvArchive: 0, tvArchiveDuration: 0 },
    ],
    ['category from category_id', { stream_id: 4, name: 'B', category_id: '1' }, { category: 'News' }],
    ['an unknown category stays empty', { stream_id: 5, name: 'C', category_id: 42 }, { category: '' }],
    ['number 0 and empty epg id are left out', { stream_id: 6, name: 'D', num: 0, epg_channel_id: '' }, { id: 6 }],
    ['id 0 is dropped', { stream_id: 0, name: 'E' }, null],
    ['a non-numeric id is dropped', { stream_id: 'abc', name: 'F' }, null],
    ['an empty name is dropped', { stream_id: 8 }, null],
  ])('%s', (_n, raw, want) => {
    const out = normalizeLiveStreams([raw], cats);
    if (want === null) return expect(out).toEqual([]);
    expect(out).toHaveLength(1);
    expect(out[0]).toMatchObject(want);
    if (!('tvgId' in want)) expect(out[0]).not.toHaveProperty('tvgId');
    if (!('chno' in want)) expect(out[0]).not.toHaveProperty('chno');
  });

  it('keeps the provider order and ignores non-array answers', () => {
    const out = normalizeLiveStreams([{ stream_id: 2, name: 'Zed' }, { stream_id: 1, name: 'Alpha' }]);
    expect(out.map((c) => c.name)).toEqual(['Zed', 'Alpha']);
    expect(normalizeLiveStreams({ streams: 'x' })).toEqual([]);
  });
});

describe('normalizeVodStreams', () => {
  it.each<[string, Record<string, unknown>, Record<string, unknown> | null]>([
    [
      'the first names of every field',
      { stream_id: '101', name: 'Heat', stream_icon: 'p.jpg', year: ' 1995 ', rating: 7.8, duration: '170', category_name: 'Crime', added: '1700000000', tmdb: '949' },
      { id: 101, name: 'Heat', logo: 'p.jpg', year: '1995', rating: '7.8', duration: '170', category: 'Crime', plot: '', added: 1700000000, norm: 'heat crime 1995', tmdb: 949 },
    ],
    [
      'fallback fields',
      { id: 5, title: 'Ran', cover: 'c.jpg', releaseDate: '1985-06-01', rating_5based: 4.5, runtime: 160, category_ids: [7], tmdb_id: 0 },
      { id: 5, name: 'Ran', logo: 'c.jpg', year: '1985-06-01', rating: '4.5', duration: '160', category: 'Sport', added: 0, tmdb: null },
    ],
    ['vote_average and duration_secs', { id: 6, name: 'X', vote_average: 6, duration_secs: 3600 }, { rating: '6', duration: '3600', logo: null, year: '' }],
    ['the first category id only, even when unknown', { id: 7, name: 'Y', category_ids: [99, 7] }, { category: '' }],
    ['a non-numeric tmdb is null', { id: 8, name: 'Z', tmdb: 'n/a' }, { tmdb: null }],
    ['the container extension is kept, bare and in lower case', { id: 10, name: 'M', container_extension: ' .MKV' }, { container_extension: 'mkv' }],
    ['no container extension is an empty one', { id: 11, name: 'N' }, { container_extension: '' }],
    ['no name', { id: 9, title: '' }, null],
    ['no id', { name: 'nameless id' }, null],
  ])('%s', (_n, raw, want) => {
    const out = normalizeVodStreams([raw], cats);
    if (want === null) return expect(out).toEqual([]);
    expect(out[0]).toMatchObject(want);
  });

  it('sorts by name ignoring case and accents', () => {
    const out = normalizeVodStreams([
      { id: 1, name: 'beta' },
      { id: 2, name: 'Ámbar' },
      { id: 3, name: 'alpha' },
    ]);
    expect(out.map((v) => v.name)).toEqual(['alpha', 'Ámbar', 'beta']);
  });
});

describe('normalizeSeriesList', () => {
  it.each<[string, Record<string, unknown>, Record<string, unknown>]>([
    [
      'series fields',
      { series_id: '40', name: 'Dark', cover: 'd.jpg', release_date: '2017', rating: '8.7', plot: 'Time.', last_modified: '1600000000', genre: ' Drama ', category_id: 1 },
      { id: 40, name: 'Dark', logo: 'd.jpg', year: '2017', rating: '8.7', plot: 'Time.', added: 1600000000, genre: 'Drama', category: 'News', tmdb: null },
    ],
    ['added falls back to added', { id: 41, title: 'T', added: 1500000000, stream_icon: 's.png' }, { added: 1500000000, logo: 's.png', genre: '', plot: '' }],
    ['then to the release date in seconds', { id: 42, name: 'R', releaseDate: '2020-01-02T00:00:00Z' }, { added: 1577923200, year: '2020-01-02T00:00:00Z' }],
    ['else 0', { id: 43, name: 'S', releaseDate: 'soon' }, { added: 0 }],
  ])('%s', (_n, raw, want) => {
    expect(normalizeSeriesList([raw], cats)[0]).toMatchObject(want);
  });
});

describe('lacksTmdb / lacksGenre', () => {
  it.each<[unknown, boolean, boolean]>([
    [[{ id: 1, name: 'a' }], true, true],
    [[{ id: 1, name: 'a', tmdb: null, genre: '' }], false, false],
    [[{ id: 1, tmdb: 3 }], false, true],
    [[], false, false],
    [null, false, false],
  ])('%j', (list, tmdb, genre) => {
    expect(lacksTmdb(list)).toBe(tmdb);
    expect(lacksGenre(list)).toBe(genre);
  });
});

describe('fields that cannot be turned into text or numbers', () => {
  // JSON can give an object whose own `toString` or `valueOf` is no function; converting it throws.
  const odd = JSON.parse('{"toString": 1, "valueOf": 2}');
  it.each([
    ['live', () => normalizeLiveStreams([{ stream_id: odd, name: 'A' }, { stream_id: 5, name: odd }, { stream_id: 2, name: 'A2', stream_icon: odd, category_id: odd, num: odd }], categoryMap([{ category_id: odd, category_name: odd }])), [2]],
    ['vod', () => normalizeVodStreams([{ stream_id: 3, name: 'B', year: odd, rating: odd, added: odd, tmdb: odd, category_id: odd }]), [3]],
    ['series', () => normalizeSeriesList([{ series_id: 4, name: 'C', releaseDate: odd, genre: odd, plot: odd, last_modified: odd }]), [4]],
  ])('%s: such a field is left empty and the rest of the list stays', (_n, run, ids) => {
    const out = run() as { id: number; name: string }[];
    expect(out.map((r) => r.id)).toEqual(ids);
    expect(out.every((r) => typeof r.name === 'string')).toBe(true);
  });
});
