// The shared channel and category orders: stable ties, numbers first, names compared without
// case, accents, punctuation or leading decoration.
import { describe, expect, it } from 'vitest';
import { sortCategoryNames, sortChannels } from '../../../web/modules/livetv/channel-sort';

type Ch = { id: number; name: string; category?: string; chno?: number };
const ch = (id: number, name: string, extra: Partial<Ch> = {}): Ch => ({ id, name, ...extra });
const ids = (list: Ch[]) => list.map((c) => c.id);

describe('sortChannels', () => {
  it.each<[string, Ch[], string, number[], Map<unknown, number>?]>([
    ['accent and case ties keep list order (A-Z)', [ch(1, 'Éte'), ch(2, 'ete'), ch(3, 'ETE'), ch(4, 'Alpha')], 'az', [4, 1, 2, 3]],
    ['accent and case ties keep list order (Z-A)', [ch(1, 'ete'), ch(2, 'Alpha'), ch(3, 'Été')], 'za', [1, 3, 2]],
    ['leading punctuation is ignored', [ch(1, 'Zulu'), ch(2, '★ Bravo'), ch(3, '|US| Alpha'), ch(4, '(Charlie)'), ch(5, '-- alpha')], 'az', [5, 2, 4, 3, 1]],
    ['punctuation inside a name does not part it', [ch(1, 'B-B'), ch(2, 'BB'), ch(3, 'A.Z')], 'az', [3, 1, 2]],
    ['digits count as a name', [ch(1, 'b'), ch(2, '3sat'), ch(3, 'a')], 'az', [2, 3, 1]],
    ['numbers ascending, missing ones last in list order',
      [ch(1, 'x'), ch(2, 'y', { chno: 20 }), ch(3, 'z', { chno: NaN }), ch(4, 'w', { chno: 5 }), ch(5, 'v')], 'number', [4, 2, 1, 3, 5]],
    ['equal numbers keep list order', [ch(9, 'a', { chno: 2 }), ch(1, 'b', { chno: 2 }), ch(5, 'c', { chno: 1 })], 'number', [5, 9, 1]],
    ['cataz: by category, then name', [
      ch(1, 'Zed', { category: 'News' }), ch(2, 'Bee', { category: 'Sport' }), ch(3, 'Ant', { category: 'news' }),
      ch(4, 'Cat', { category: '★ Kids' })], 'cataz', [4, 3, 1, 2]],
    ['cataz: same category and name keep list order', [ch(2, 'a', { category: 'X' }), ch(1, 'A', { category: 'x' })], 'cataz', [2, 1]],
    ['default without scores keeps the list', [ch(3, 'c'), ch(1, 'a'), ch(2, 'b')], 'default', [3, 1, 2]],
    ['an unknown mode keeps the list', [ch(3, 'c'), ch(1, 'a')], 'bogus', [3, 1]],
    ['default with scores: highest first, ties in list order', [ch(1, 'a'), ch(2, 'b'), ch(3, 'c'), ch(4, 'd')], 'default', [3, 2, 4, 1],
      new Map([[1, 10], [2, 50], [3, 90], [4, 50]])],
  ])('%s', (_name, list, mode, want, scores) => {
    const before = ids(list);
    expect(ids(sortChannels(list, mode, scores))).toEqual(want);
    expect(ids(list)).toEqual(before);
  });
});

describe('sortCategoryNames', () => {
  it.each<[string, string, string[]]>([
    ['az', 'az', ['|A| Alpha', 'beta', 'Béta', 'Gamma']],
    ['za', 'za', ['Gamma', 'beta', 'Béta', '|A| Alpha']],
    ['default keeps the order', 'default', ['Gamma', 'beta', '|A| Alpha', 'Béta']],
  ])('%s', (_name, mode, want) => {
    expect(sortCategoryNames(['Gamma', 'beta', '|A| Alpha', 'Béta'], mode)).toEqual(want);
  });
});
