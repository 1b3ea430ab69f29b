import { describe, expect, it } from 'vitest';
import {
  FAVORITES_CATEGORY,
  RECENTS_CATEGORY,
  gridStateKey,
  languageChip,
  matchesOf,
  nearestKeyIndex,
  pickSurprise,
  rememberPick,
  runFilterPass,
  runFilterPassSliced,
  saveGridState,
  seriesIsWatched,
  screenfulCount,
  skeletonCount,
  takeGridState,
  toggleGroupMark,
  yearBucketOf,
  type GridRecord,
  type PassInput,
} from '../../../web/modules/catalog/grid-view';
import { filterIndexes } from '../../../web/modules/catalog/catalog-filter';
import { buildLanguageIndex } from '../../../web/modules/catalog/language-groups';
import { normalizeSearchText } from '../../../web/modules/core/text';
import { MapStorage } from '../support/fakes';

const rec = (id: number, name: string, o: Partial<GridRecord> = {}): GridRecord => {
  const r = { id, name, year: '', rating: '', category: 'Drama', added: 0, tmdb: null, logo: null, ...o } as GridRecord;
  r.norm = normalizeSearchText(`${r.name} ${r.category} ${r.year}`);
  return r;
};

const CATALOGUE = [
  rec(1, 'Alpha', { rating: '7.5', added: 30, category: 'Drama' }),
  rec(2, 'Beta', { rating: '', added: 10, category: 'Comedy' }),
  rec(3, 'Charlie', { rating: 'n/a', added: 50, category: 'Drama' }),
  rec(4, 'Delta', { rating: '9', added: 20, category: 'Comedy' }),
  rec(5, 'Echo', { rating: '0', added: 40, category: 'Drama' }),
];

function passInput(o: Partial<PassInput<GridRecord>> = {}): PassInput<GridRecord> {
  const records = o.records ?? CATALOGUE;
  return {
    records,
    category: '',
    favorites: new Set(),
    recents: [],
    categoryPasses: () => true,
    query: '',
    languageSetting: true,
    groupLanguages: true,
    index: buildLanguageIndex(records),
    langFilter: '',
    preferredTags: ['EN'],
    hideWatched: false,
    isWatched: () => false,
    sort: 'default',
    ...o,
  };
}
const pass = (o: Partial<PassInput<GridRecord>> = {}) => runFilterPass(passInput(o));
const ids = (r: ReturnType<typeof pass>) => r.groups.map((g) => g.displayEntry.id);

describe('filter pass', () => {
  it.each([
    ['default', [1, 2, 3, 4, 5]],
    ['added', [3, 5, 1, 4, 2]],
    ['rating', [4, 1, 2, 3, 5]],
    ['az', [1, 2, 3, 4, 5]],
    ['anything', [1, 2, 3, 4, 5]],
  ])('sort %s', (sort, want) => {
    expect(ids(pass({ sort }))).toEqual(want);
  });

  it.each([
    [{ category: 'Comedy' }, [2, 4]],
    [{ category: FAVORITES_CATEGORY, favorites: new Set(['5', '1']) }, [1, 5]],
    [{ category: RECENTS_CATEGORY, recents: [4, 99, '2'] }, [4, 2]],
    [{ category: '__genre__:28', genreIds: null }, []],
    [{ category: '__genre__:28', genreIds: new Set([3]) }, [3]],
    [{ categoryPasses: (c: string) => c !== 'Drama' }, [2, 4]],
    [{ personIds: new Set([1, 4]) }, [1, 4]],
    [{ query: 'zulu' }, []],
    [{ query: 'comedy' }, [2, 4]],
    [{ hideWatched: true, isWatched: (id: number) => id % 2 === 1 }, [2, 4]],
  ])('candidates of %o', (o, want) => {
    const r = pass(o as Partial<PassInput<GridRecord>>);
    expect(ids(r)).toEqual(want);
    expect(r.total).toBe(5);
  });

  // The worker answers a search with indexes, best first; the pass over them gives the cells the
  // page's own scoring gives.
  const SEARCHABLE = [
    rec(1, 'Night of the Killer', { category: 'Drama', added: 3 }),
    rec(2, 'Killer Night', { category: 'Comedy', added: 1 }),
    rec(3, 'EN - Killer Queen (2014)', { rating: '6' }),
    rec(4, 'DE - Killer Queen (2014)', { rating: '8' }),
    rec(5, 'Queen of Night'),
  ];
  it.each([
    ['killer', {}],
    ['night', {}],
    ['queen', { preferredTags: ['DE'] }],
    ['killer', { sort: 'rating' }],
    ['killer', { sort: 'added' }],
    ['killer', { category: 'Comedy' }],
    ['killer', { hideWatched: true, isWatched: (id: number) => id === 2 }],
    ['zulu', {}],
  ])('a search for %s answered by the worker gives the cells of the page pass (%o)', (query, o) => {
    const base = { records: SEARCHABLE, query, ...(o as Partial<PassInput<GridRecord>>) };
    const matches = matchesOf(SEARCHABLE, filterIndexes(SEARCHABLE, { query }));
    const cells = (r: ReturnType<typeof pass>) => r.groups.map((g) => [g.key, g.displayEntry.id, g.entries.map((e) => e.id)]);
    const mine = pass(base);
    const theirs = pass({ ...base, matches });
    expect(cells(theirs)).toEqual(cells(mine));
    expect(theirs.total).toBe(mine.total);
  });

  it('a search orders by score under the default sort', () => {
    const list = [rec(1, 'Night of the Killer'), rec(2, 'Killer Night')];
    expect(ids(pass({ records: list, query: 'killer' }))).toEqual([2, 1]);
  });

  const VARIANTS = [
    rec(10, 'EN - Title (2014) 1080p', { added: 5 }),
    rec(11, 'DE - Title', { year: '2014', added: 9 }),
    rec(12, 'FR - Title (2014)', { added: 1 }),
    rec(13, 'Other'),
  ];

  it.each([
    { what: 'grouped', o: {}, shown: [10, 13], total: 2, tags: [['EN', 'DE', 'FR'], []] },
    { what: 'preferred DE', o: { preferredTags: ['DE', 'EN'] }, shown: [11, 13], total: 2, tags: [['EN', 'DE', 'FR'], []] },
    { what: 'toggle off', o: { groupLanguages: false }, shown: [10, 11, 12, 13], total: 4, tags: [['EN'], ['DE'], ['FR'], []] },
    { what: 'setting off', o: { languageSetting: false, langFilter: 'IT' }, shown: [10, 11, 12, 13], total: 4, tags: [['EN'], ['DE'], ['FR'], []] },
    { what: 'filter IT keeps untagged only', o: { langFilter: 'IT' }, shown: [13], total: 2, tags: [[]] },
    { what: 'filter FR shows the FR variant', o: { langFilter: 'FR', preferredTags: ['FR', 'EN'] }, shown: [12, 13], total: 2, tags: [['EN', 'DE', 'FR'], []] },
  ])('language groups: $what', ({ o, shown, total, tags }) => {
    const r = pass({ records: VARIANTS, ...o });
    expect(ids(r)).toEqual(shown);
    expect(r.total).toBe(total);
    expect(r.groups.map((g) => g.tags)).toEqual(tags);
  });

  it('a group is hidden when any variant is watched, and sorts by its newest variant', () => {
    expect(ids(pass({ records: VARIANTS, hideWatched: true, isWatched: (id) => id === 12 }))).toEqual([13]);
    const g = pass({ records: VARIANTS, sort: 'added' }).groups[0];
    expect(g.maxAdded).toBe(9);
    expect(g.globalEntryIds).toEqual([10, 11, 12]);
  });

  it.each([
    [['EN', 'DE', 'FR'], 'DE', 3, 'DE +2'],
    [['EN', 'DE', 'FR'], 'IT', 3, 'EN +2'],
    [['EN'], 'EN', 2, 'x2'],
    [['EN'], 'EN', 1, null],
  ])('chip of tags %j shown %s', (tags, own, count, text) => {
    expect(languageChip(tags, own, count, (t) => t)?.text ?? null).toBe(text);
  });
});

describe('Surprise me', () => {
  const pool = [rec(1, 'A', { year: '2021' }), rec(2, 'B', { year: '2015' }), rec(3, 'C', { year: '1980' }), rec(4, 'D', { year: '2003' }), rec(5, 'E', { year: 'x' })];

  it('a pool of 5 never repeats one of the last picks before it has shown all five', () => {
    for (let run = 0; run < 20; run++) {
      let recent: number[] = [];
      const seen: number[] = [];
      for (let i = 0; i < 5; i++) {
        const p = pickSurprise(pool, { yearBucket: null, unwatchedOnly: false }, () => false, recent)!;
        seen.push(p.id);
        recent = rememberPick(recent, p.id);
      }
      expect(new Set(seen).size).toBe(5);
    }
  });

  it('a pool of one gives that one every time', () => {
    let recent: number[] = [];
    for (let i = 0; i < 10; i++) {
      const p = pickSurprise([pool[0]], { yearBucket: null, unwatchedOnly: false }, () => false, recent)!;
      expect(p.id).toBe(1);
      recent = rememberPick(recent, p.id);
    }
  });

  it.each([
    [{ yearBucket: '2010s', unwatchedOnly: false }, [2]],
    [{ yearBucket: 'older', unwatchedOnly: false }, [3]],
    [{ yearBucket: null, unwatchedOnly: true }, [2, 4]],
    [{ yearBucket: '1990s', unwatchedOnly: false }, []],
  ])('choice %o picks from %j', (choice, from) => {
    const got = new Set<number>();
    for (let i = 0; i < 40; i++) {
      const p = pickSurprise(pool, choice, (id) => id % 2 === 1 || id === 5, [], () => i / 40);
      if (p) got.add(p.id);
    }
    expect([...got].sort()).toEqual(from);
  });

  it.each([['2020', '2020s'], ['1989', 'older'], ['Released 1999-01-01', '1990s'], ['', null], ['3000', null]])('year %s is bucket %s', (y, b) => {
    expect(yearBucketOf(y)).toBe(b);
  });
});

describe('series watched', () => {
  it.each([
    [{ override: true, completedIds: [], hasIncompleteEpisode: false }, null, true],
    [{ override: false, completedIds: [1, 2], hasIncompleteEpisode: false }, [1, 2], true],
    [{ override: false, completedIds: [1, 2], hasIncompleteEpisode: true }, [1, 2], false],
    [{ override: false, completedIds: [1], hasIncompleteEpisode: false }, [1, 2], false],
    [{ override: false, completedIds: [1, 2], hasIncompleteEpisode: false }, null, false],
    [{ override: false, completedIds: [], hasIncompleteEpisode: false }, [], false],
  ])('%o over episodes %j is %s', (facts, eps, want) => {
    expect(seriesIsWatched(facts, eps)).toBe(want);
  });
});

describe('grid state', () => {
  const key = gridStateKey('movies', 'p1');
  const now = 10_000_000;
  const state = { search: '', renderedCount: 400, scrollY: 5000, personSignature: null, savedAt: now };

  it.each([
    ['fresh', state, null, now + 1000, true],
    ['expired', state, null, now + 1_800_001, false],
    ['other person', { ...state, personSignature: { person: 'Ann', personId: 3 } }, null, now, false],
    ['same person', { ...state, personSignature: { person: 'Ann', personId: 3 } }, { person: 'Ann', personId: 3 }, now, true],
    ['broken count', { ...state, renderedCount: -1 }, null, now, false],
  ])('%s', (_, s, person, at, kept) => {
    const storage = new MapStorage();
    storage.setItem(key, JSON.stringify(s));
    expect(takeGridState(storage, key, person, at) !== null).toBe(kept);
    expect(storage.getItem(key)).toBeNull();
  });

  it('a trivial state is not kept', () => {
    const storage = new MapStorage();
    expect(saveGridState(storage, key, { ...state, renderedCount: 200, scrollY: 50 })).toBe(false);
    expect(saveGridState(storage, key, state)).toBe(true);
    expect(takeGridState(storage, key, null, now)?.renderedCount).toBe(400);
  });

  // The skeleton stops at 48 cards; the first frame of a drawn page is the whole screenful.
  it.each([
    [1280, 720, 24, 24],
    [undefined, undefined, 24, 24],
    [600, 400, 9, 9],
    [1300, 850, 24, 24],
    [4000, 3000, 48, 240],
  ])('at %s×%s the skeleton has %i cards, a screenful %i', (w, h, skeleton, screenful) => {
    expect(skeletonCount(w, h).count).toBe(skeleton);
    expect(screenfulCount(w, h).count).toBe(screenful);
  });
});

describe('the focused entry in a new list', () => {
  const at = (keys: string[], key: string, old: number) => nearestKeyIndex((i) => keys[i], keys.length, key, old);
  it.each([
    ['still at its old index', ['a', 'b', 'c', 'd'], 'c', 2, 2],
    ['one before the old index', ['a', 'c', 'd', 'e'], 'c', 2, 1],
    ['one after the old index', ['a', 'b', 'x', 'c'], 'c', 2, 3],
    ['the nearer of two copies wins, before first on a tie', ['c', 'x', 'y', 'z', 'c'], 'c', 2, 0],
    ['far after an old index past the new end', ['a', 'b', 'c'], 'c', 40, 2],
    ['gone from the list', ['a', 'b'], 'c', 1, null],
    ['an empty list', [], 'c', 0, null],
  ])('%s', (_what, keys, key, old, want) => {
    expect(at(keys as string[], key as string, old as number)).toBe(want);
  });
});

describe('group marks', () => {
  const marks = (on: number[]) => {
    const set = new Set(on);
    return { set, m: { has: (id: number) => set.has(id), toggle: (id: number) => (set.has(id) ? set.delete(id) : set.add(id)) } };
  };
  it.each([
    ['no variant marked: every one is marked', [], [1, 2, 3], true],
    ['one variant marked: the group counts as marked and every mark goes', [2], [], false],
    ['all marked: all cleared', [1, 2, 3], [], false],
  ])('%s', (_what, before, after, on) => {
    const { set, m } = marks(before as number[]);
    expect(toggleGroupMark([1, 2, 3], m)).toBe(on);
    expect([...set].sort()).toEqual(after);
  });
});

describe('the pass in slices', () => {
  // Large enough that every loop of the pass pauses; names repeat across languages so groups form.
  const big = Array.from({ length: 6000 }, (_, i) =>
    rec(i + 1, `${['EN', 'DE', 'FR'][i % 3]} - Title ${Math.floor(i / 3)}`, { added: (i * 31) % 997, rating: String(i % 10), category: `C${i % 4}` }),
  );
  const input = (o: Partial<PassInput<GridRecord>>) => passInput({ records: big, preferredTags: ['DE'], ...o });

  it.each([
    { sort: 'default' },
    { sort: 'az', category: 'C1' },
    { sort: 'rating', groupLanguages: false },
    { sort: 'added', query: 'title 1' },
  ])('gives what the pass in one piece gives: %o', async (o) => {
    const whole = runFilterPass(input(o));
    // A turn for the page at every pause: the most slices the pass can be cut into.
    const sliced = await runFilterPassSliced(input(o), { cancelled: () => false, sliceMs: 0 });
    expect(sliced!.total).toBe(whole.total);
    expect(sliced!.groups.map((g) => g.key)).toEqual(whole.groups.map((g) => g.key));
    expect(sliced!.groups.map((g) => g.displayEntry.id)).toEqual(whole.groups.map((g) => g.displayEntry.id));
  });

  it('is dropped when a newer pass takes over', async () => {
    expect(await runFilterPassSliced(input({ sort: 'az' }), { cancelled: () => true, sliceMs: 0 })).toBeNull();
  });
});
