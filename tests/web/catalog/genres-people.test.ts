import { describe, expect, it, vi } from 'vitest';
import { buildGenreIndex, classifyGenres, genreOfCategory, sweepGenre, type SweepDeps } from '../../../web/modules/catalog/genre-index';
import { mergePeople } from '../../../web/modules/catalog/person-search';
import { peopleFromInfo, similarTitles, titleGroupKey } from '../../../web/modules/catalog/similar-local';
import { nextAnchor, watchAnchors } from '../../../web/modules/catalog/because-watched';
import { createTmdbClient } from '../../../web/modules/catalog/tmdb';
import { TMDB_IMAGE_BASE } from '../../../web/modules/core/services';

describe('genre words', () => {
  it.each([
    ['Action & Adventure', ['action', 'adventure']],
    ['Sci-Fi & Fantasy', ['fantasy', 'sci-fi']],
    ['Romantik Film', ['romance']],
    ['Komödie, Krimi', ['comedy', 'crime']],
    ['Ciencia Ficción', ['sci-fi']],
    ['Warner Classics', []],
    ['Science', []],
    ['', []],
  ])('%s gives %j', (text, genres) => {
    expect(classifyGenres(text)).toEqual(genres);
  });

  it('a category adds to a genre without classifying the item', () => {
    const index = buildGenreIndex(
      [
        { id: 1, category: 'Drama Series' },
        { id: 2, genre: 'Thriller' },
        { id: 3, genre: '' },
        { id: 'x9', genre: 'Drama' },
      ],
      { 3: ['horror'] },
    );
    expect([...index.sets.get('drama')!]).toEqual(['1']);
    expect([...index.classifiedIds].sort()).toEqual(['2', '3']);
    expect([index.classifiedCount, index.totalCount]).toEqual([2, 3]);
    expect([...index.sets.get('horror')!]).toEqual(['3']);
  });

  it.each([
    ['__genre__:western', 'western'],
    ['__genre__:nope', null],
    ['12', null],
  ])('category id %s names %s', (id, genre) => {
    expect(genreOfCategory(id)).toBe(genre);
  });
});

describe('genre sweep', () => {
  function sweepWorld(failPage: number | null) {
    const asked: string[] = [];
    const fetch = vi.fn(async (url: string) => {
      const u = new URL(url);
      const page = Number(u.searchParams.get('page'));
      asked.push(`${u.searchParams.get('with_genres')}:${page}`);
      if (page === failPage) return new Response('{}', { status: 500 });
      const results = page === 1 ? [{ id: 77, title: 'Dune', release_date: '2021-09-15' }] : page === 2 ? [{ id: 78, title: 'Alien', release_date: '1979-05-25' }] : [];
      return new Response(JSON.stringify({ page, total_pages: 5, results }), { status: 200 });
    });
    const client = createTmdbClient({ fetch, key: () => 'k', apiBase: 'https://api.test/3' });
    let mark: { sweptAt: number; matched: number } | null = null;
    let notes: Record<string, string[]> = {};
    const deps: SweepDeps = {
      client,
      active: () => true,
      now: () => 1000,
      log: { warn: () => {} },
      readMark: () => mark,
      writeMark: (m) => void (mark = m),
      notes: () => notes,
      saveNotes: (n) => void (notes = n),
      items: () => [
        { id: 1, name: 'EN - Dune (2021)' },
        { id: 2, name: 'Alien', tmdb: 78 },
        { id: 3, name: 'Heat', year: '1995' },
      ],
      announce: vi.fn(),
    };
    return { deps, asked, getMark: () => mark, getNotes: () => notes };
  }

  it('a failed fourth page leaves no mark; the next request sweeps again', async () => {
    const w = sweepWorld(4);
    expect(await sweepGenre('vod', 'sci-fi', w.deps)).toBe(2);
    expect(w.getMark()).toBeNull();
    expect(w.getNotes()).toEqual({ 1: ['sci-fi'], 2: ['sci-fi'] });
    const before = w.asked.length;
    await sweepGenre('vod', 'sci-fi', w.deps);
    expect(w.asked.length).toBeGreaterThan(before);
  });

  it('a complete sweep pages to the total and marks the genre', async () => {
    const w = sweepWorld(null);
    expect(await sweepGenre('vod', 'sci-fi', w.deps)).toBe(2);
    expect(w.asked).toEqual(['878:1', '878:2', '878:3', '878:4', '878:5']);
    expect(w.getMark()).toEqual({ sweptAt: 1000, matched: 2 });
    await sweepGenre('vod', 'sci-fi', w.deps);
    expect(w.asked.length).toBe(5);
  });

  it('a genre without series ids is marked as matching nothing, unasked', async () => {
    const w = sweepWorld(null);
    expect(await sweepGenre('series', 'horror', w.deps)).toBe(0);
    expect([w.asked.length, w.getMark()]).toEqual([0, { sweptAt: 1000, matched: 0 }]);
  });
});

describe('people', () => {
  it('a person known locally and remotely is listed once, first, with the remote picture', () => {
    const list = mergePeople(
      'hardy',
      ['Tom Hardy', 'Oliver Hardy', 'Tom Hardy '],
      [
        { id: 5, name: 'Tom Hardy', profile_path: '/th.jpg', popularity: 40, known_for: [{ title: 'Locke' }] },
        { id: 6, name: 'Hardy Krüger', popularity: 90 },
      ],
    );
    expect(list.map((p) => [p.name, p.source, p.tmdbId])).toEqual([
      ['Tom Hardy', 'both', 5],
      ['Oliver Hardy', 'local', null],
      ['Hardy Krüger', 'tmdb', 6],
    ]);
    expect(list[0]).toMatchObject({ profileUrl: `${TMDB_IMAGE_BASE}/t/p/w185/th.jpg`, knownFor: ['Locke'] });
  });

  it('an empty query finds no one', () => {
    expect(mergePeople('  ', ['A'], [])).toEqual([]);
  });

  it.each([
    [{ cast: 'A, B ,C', director: 'D1, D2' }, ['A', 'B', 'C'], 'D1'],
    [{ cast: '', actors: 'X', director: '' }, ['X'], null],
    [null, [], null],
  ])('details %j give cast %j and director %s', (info, cast, director) => {
    expect(peopleFromInfo(info)).toEqual({ castNames: cast, directorName: director });
  });
});

describe('similar titles', () => {
  const people: Record<string, { castNames: string[]; directorName: string | null }> = {
    2: { castNames: ['Ann', 'Bob'], directorName: 'Dee' },
    3: { castNames: [], directorName: null },
    4: { castNames: ['zed'], directorName: null },
  };
  const seed = { id: 1, category: 'Crime', castNames: ['ann', 'Cy'], directorName: 'DEE' };
  const entries = [
    { id: 1, name: 'Seed', category: 'Crime' },
    { id: 3, name: 'Same shelf', category: 'Crime' },
    { id: 2, name: 'Shared people', category: 'Other' },
    { id: 4, name: 'Stranger', category: 'Other' },
  ];

  it('director and one cast member score 5 and rank above a category match of 1', () => {
    const out = similarTitles(seed, entries, { infoLookup: (id) => people[id] });
    expect(out.map((e) => e.id)).toEqual([2, 3]);
  });

  it('language variants of one title are reduced to the preferred one', () => {
    const variants = [
      { id: 10, name: 'DE - Heat', category: 'Crime', year: '1995' },
      { id: 11, name: 'EN - Heat', category: 'Crime', year: '1995' },
    ];
    const out = similarTitles(seed, variants, { groupKeyForEntry: titleGroupKey, sourcePrefix: 'EN' });
    expect(out.map((e) => e.id)).toEqual([11]);
    expect(titleGroupKey(variants[0])).toBe('heat|1995');
  });
});

describe('because you watched', () => {
  const signals = [
    { kind: 'vod', id: 1, name: 'A', updatedAt: 30 },
    { kind: 'episode', id: 900, seriesId: 5, seriesName: 'B', updatedAt: 20 },
    { kind: 'episode', id: 901, seriesId: 5, seriesName: 'B', updatedAt: 15 },
    { kind: 'vod', id: 3, name: 'C', updatedAt: 10 },
    { kind: 'vod', id: 4, name: '', updatedAt: 50 },
  ];

  it('keeps one anchor per title, newest first, named ones only', () => {
    expect(watchAnchors(signals).map((a) => `${a.kind}:${a.id}`)).toEqual(['vod:1', 'series:5', 'vod:3']);
  });

  it.each([
    ['series:5', 'vod:3'],
    ['vod:3', 'vod:1'],
    ['vod:404', 'vod:1'],
    [null, 'vod:1'],
  ])('after %s comes %s', (stored, next) => {
    const a = nextAnchor(watchAnchors(signals), stored);
    expect(a && `${a.kind}:${a.id}`).toBe(next);
  });
});

describe('genre index of a large list', () => {
  // 2,000 items in four shapes, the texts repeating as a provider's do; notes mark every 8th.
  const items = Array.from({ length: 2000 }, (_, i) =>
    [
      { id: i + 1, genre: 'Action & Adventure', category: 'EN Movies' },
      { id: i + 1, genre: '', category: 'Drama Series' },
      { id: i + 1, genre: 'Drama', category: 'Action' },
      { id: i + 1, genre: undefined, category: undefined },
    ][i % 4],
  );
  const notes = Object.fromEntries(items.filter((_, i) => i % 8 === 3).map((it) => [String(it.id), ['horror', 'not-a-genre']]));

  it('classifies each item by its own texts, however often a text repeats', () => {
    const index = buildGenreIndex(items, notes);
    const size = (g: string) => index.sets.get(g)!.size;
    expect({ action: size('action'), adventure: size('adventure'), drama: size('drama'), horror: size('horror'), comedy: size('comedy') }).toEqual({
      action: 1000,
      adventure: 500,
      drama: 1000,
      horror: 250,
      comedy: 0,
    });
    expect(index.sets.get('drama')!.has('2')).toBe(true);
    expect(index.sets.get('action')!.has('2')).toBe(false);
    // The genre texts and the notes classify; "Drama Series" as a category only adds.
    expect([index.classifiedCount, index.totalCount]).toEqual([1250, 2000]);
  });

  it('is built between turns of the page, to the same index', async () => {
    const { createGenreIndexStore } = await import('../../../web/modules/catalog/genre-index');
    const rows = new Map<string, unknown>([
      ['p1/vod', items],
      ['p1/genre_notes_vod', notes],
    ]);
    const cache = {
      hydrate: async () => {},
      getCached: (e: string, k: string) => (rows.has(`${e}/${k}`) ? { data: rows.get(`${e}/${k}`), stale: false } : null),
    } as unknown as Parameters<typeof createGenreIndexStore>[0];
    const store = createGenreIndexStore(cache, { warn: () => {} } as never);
    // Each reading of the clock ten milliseconds on: every slice ends after one step.
    let clock = 0;
    const now = vi.spyOn(performance, 'now').mockImplementation(() => (clock += 10));
    try {
      let turned = false;
      setTimeout(() => (turned = true), 0);
      const index = await store.getGenreIndex('p1', 'vod');
      expect(turned).toBe(true);
      expect(index).toEqual(buildGenreIndex(items, notes));
    } finally {
      now.mockRestore();
    }
  });
});

describe('genre index store', () => {
  it('notes a detail page genre once, saves after the quiet time and announces a burst once', async () => {
    vi.useFakeTimers();
    try {
      const { createGenreIndexStore } = await import('../../../web/modules/catalog/genre-index');
      const rows = new Map<string, unknown>([['p1/vod', [{ id: 5, genre: '' }, { id: 6, genre: 'Drama' }]]]);
      const saved: unknown[] = [];
      const cache = {
        hydrate: async () => {},
        getCached: (e: string, k: string) => (rows.has(`${e}/${k}`) ? { data: rows.get(`${e}/${k}`), stale: false } : null),
        setCached: async (e: string, k: string, data: unknown) => {
          rows.set(`${e}/${k}`, structuredClone(data));
          saved.push([k, structuredClone(data)]);
          return true;
        },
      } as unknown as Parameters<typeof createGenreIndexStore>[0];
      const store = createGenreIndexStore(cache, { warn: () => {} } as never);
      const heard: unknown[] = [];
      document.addEventListener('xt:genre-index-changed', (e) => heard.push((e as CustomEvent).detail));
      const index = await store.getGenreIndex('p1', 'vod');
      expect(index.classifiedCount).toBe(1);
      await store.noteDetailGenres('p1', 'vod', 5, 'Action & Adventure');
      await store.noteDetailGenres('p1', 'vod', 5, 'Action');
      expect([...index.sets.get('action')!]).toEqual(['5']);
      expect(index.classifiedCount).toBe(2);
      await vi.advanceTimersByTimeAsync(300);
      expect(heard).toEqual([{ playlistId: 'p1', kind: 'vod' }]);
      expect(saved).toEqual([]);
      await vi.advanceTimersByTimeAsync(600);
      expect(saved).toEqual([['genre_notes_vod', { 5: ['action', 'adventure'] }]]);
    } finally {
      vi.useRealTimers();
    }
  });
});
