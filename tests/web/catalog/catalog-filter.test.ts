import { describe, expect, it } from 'vitest';
import { filterIndexes, packRecords, searchIndexes, unpackRecords, virtualWindow, type FilterRecord } from '../../../web/modules/catalog/catalog-filter';

const rec = (id: number, name: string, extra: Partial<FilterRecord> = {}): FilterRecord => ({
  id,
  name,
  norm: name.toLowerCase(),
  category: '',
  ...extra,
});

const list = [
  rec(1, 'The News Hour', { category: 'News', added: 10, rating: '7.5' }),
  rec(2, 'News 24', { category: 'News', added: 30, rating: '9' }),
  rec(3, 'Sports news', { category: 'Sport', added: 20, rating: 'n/a' }),
  rec(4, 'Cartoons', { category: ' ', added: 5, rating: '7.5' }),
  rec(5, 'alpha news', { category: 'News', added: 30, rating: '7.5' }),
];
const idsOf = (idx: Uint32Array) => Array.from(idx, (i) => list[i].id);

describe('searchIndexes', () => {
  it('scores by position, a leading match earns a bonus, ties keep list order', () => {
    // "news": News 24 at 0 (100+25), alpha news at 6 (94), Sports news at 7 (93), The News Hour at 4 (96).
    expect(idsOf(searchIndexes(list, 'NEWS'))).toEqual([2, 1, 5, 3]);
  });
  it('needs every token and cuts to the cap', () => {
    expect(idsOf(searchIndexes(list, 'news hour'))).toEqual([1]);
    expect(idsOf(searchIndexes(list, 'news', 2))).toEqual([2, 1]);
    expect(idsOf(searchIndexes(list, '  ::  '))).toEqual([]);
  });
  it('ties keep list order', () => {
    const same = [rec(1, 'x a'), rec(2, 'x b'), rec(3, 'x c')];
    expect(Array.from(searchIndexes(same, 'x'))).toEqual([0, 1, 2]);
  });
});

describe('filterIndexes', () => {
  it.each<[string, Parameters<typeof filterIndexes>[1], number[]]>([
    ['nothing set: every index in order', { sort: 'default' }, [1, 2, 3, 4, 5]],
    ['a category', { category: 'News' }, [1, 2, 5]],
    ['an empty category matches the uncategorised label', { category: 'Other', uncategorizedLabel: 'Other' }, [4]],
    ['hide watched', { hideWatched: true, watchedIds: [2, '5'] }, [1, 3, 4]],
    ['watched ids without hide-watched change nothing', { watchedIds: [2] }, [1, 2, 3, 4, 5]],
    ['a genre category', { category: '__genre__:18', genreMatchIds: [3, 4] }, [3, 4]],
    ['added: newest first, ties in list order', { sort: 'added' }, [2, 5, 3, 1, 4]],
    ['rating: highest first, ties by name, unparsable as 0', { sort: 'rating' }, [2, 5, 4, 1, 3]],
    ['az: by name at base sensitivity', { sort: 'az' }, [5, 4, 2, 3, 1]],
    ['a query with the default sort: by score', { query: 'news' }, [2, 1, 5, 3]],
    ['a query with a sort: only matches, in that sort', { query: 'news', sort: 'added' }, [2, 5, 3, 1]],
  ])('%s', (_n, params, want) => {
    expect(idsOf(filterIndexes(list, params))).toEqual(want);
  });
});

describe('virtualWindow', () => {
  it.each([
    [100, 50, 5, 2, { start: 44, end: 57 }],
    [100, 0, 5, 2, { start: 0, end: 7 }],
    [10, 99, 5, 2, { start: 3, end: 10 }],
    [10, 3, 0, 0, { start: 3, end: 4 }],
  ])('%i items, focus %i', (total, focused, visible, overscan, want) => {
    expect(virtualWindow(total, focused, visible, overscan)).toEqual(want);
  });
});

describe('packRecords', () => {
  it('round-trips the fields the rules read exactly, a NUL in a text included', () => {
    const weird = [rec(7, 'a\u0000b', { category: 'x\u0000', added: 3, rating: 8 }), { id: 'c9' }, rec(9, '', { added: undefined })];
    const back = unpackRecords(structuredClone(packRecords(weird)));
    expect(back).toEqual([
      { id: '7', name: 'a\u0000b', category: 'x\u0000', norm: weird[0].norm, added: 3, rating: '8' },
      { id: 'c9', name: '', category: '', norm: '', added: 0, rating: '' },
      { id: '9', name: '', category: '', norm: '', added: 0, rating: '' },
    ]);
    expect(unpackRecords(packRecords([]))).toEqual([]);
    expect(unpackRecords(structuredClone(packRecords([]), { transfer: [] }))).toEqual([]);
    for (const p of [{ query: 'news' }, { sort: 'rating' }, { category: 'News', sort: 'az' }, { hideWatched: true, watchedIds: [2] }, { category: '__genre__:1', genreMatchIds: [3] }]) {
      expect(Array.from(filterIndexes(unpackRecords(packRecords(list)), p))).toEqual(Array.from(filterIndexes(list, p)));
    }
  });

  it('carries channel numbers and every category of a live list', () => {
    const live = [
      { id: 1, name: 'A', category: 'News', norm: 'a', chno: 12, categories: ['News', 'Sport\u0000s', ''] },
      { id: 2, name: 'B', category: 'Kids', norm: 'b' },
      { id: 3, name: 'C', category: '', norm: 'c', chno: -4, categories: [] },
    ];
    const back = unpackRecords(structuredClone(packRecords(live, { live: true })));
    expect(back.map((r) => [r.id, r.chno, r.categories])).toEqual([
      ['1', 12, ['News', 'Sport\u0000s', '']],
      ['2', undefined, undefined],
      ['3', -4, undefined],
    ]);
  });
});
