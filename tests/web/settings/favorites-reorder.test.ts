import { describe, expect, it } from 'vitest';
import { reorderedIds } from '../../../web/modules/settings/favorites-reorder';

describe('dragging a favourite onto another row', () => {
  it.each([
    ['the last onto the first', [1, 2, 3, 4], 4, 1, [4, 1, 2, 3]],
    ['the first onto the last', [1, 2, 3, 4], 1, 4, [2, 3, 4, 1]],
    ['down by one', [1, 2, 3], 1, 2, [2, 1, 3]],
    ['onto itself: unchanged', [1, 2, 3], 2, 2, [1, 2, 3]],
    ['a row not in the list: unchanged', [1, 2, 3], 9, 1, [1, 2, 3]],
    ['onto a row not in the list: unchanged', [1, 2, 3], 1, 9, [1, 2, 3]],
  ])('%s', (_, ids, from, to, out) => {
    expect(reorderedIds(ids, from, to)).toEqual(out);
  });
});
