// The one channel order of Live TV, the guide grid and the filter worker, and the category order
// of the category picker. Every sort is stable: ties keep the list's own order.

/** The channel fields a sort reads. */
export interface SortableChannel {
  id?: number | string;
  name?: string;
  category?: string;
  chno?: number;
}

export type ChannelSortMode = 'default' | 'number' | 'az' | 'za' | 'cataz';
export type CategorySortMode = 'default' | 'az' | 'za';

// Case, accents and punctuation do not part names; leading symbols ("★ News", "| Sport") are
// provider decoration, not the name.
const collator = new Intl.Collator('en', { sensitivity: 'base', ignorePunctuation: true });
const LEADING = /^[^\p{L}\p{N}]+/u;

/** A name as it is compared: without its leading characters that are neither letters nor digits. */
export const sortName = (name: unknown): string => (name == null ? '' : String(name)).replace(LEADING, '');

/** The name comparison of every sort here. */
export const compareSortNames = (a: unknown, b: unknown): number => collator.compare(sortName(a), sortName(b));

/** Best score first, equal scores in list order: a counting sort, as scores are small whole
 * numbers and a search on a large list keeps tens of thousands of channels. Typed arrays and
 * plain loops: on a list that size, JavaScriptCore's array helpers cost several times as much. */
function byScore(order: Uint32Array, scores: Int32Array): Uint32Array {
  let max = 0;
  for (let k = 0; k < order.length; k++) if (scores[order[k]] > max) max = scores[order[k]];
  const starts = new Int32Array(max + 2);
  for (let k = 0; k < order.length; k++) starts[max - scores[order[k]] + 1]++;
  for (let k = 1; k < starts.length; k++) starts[k] += starts[k - 1];
  const out = new Uint32Array(order.length);
  for (let k = 0; k < order.length; k++) {
    const i = order[k];
    out[starts[max - scores[i]]++] = i;
  }
  return out;
}

const COMPARED = new Set(['number', 'az', 'za', 'cataz']);

/** Sorts `order`, indexes into `list`, in place by one of the compared modes; any other mode
 * keeps it as it is. */
function compareSort(list: readonly SortableChannel[], order: number[], mode: string): number[] {
  // The compared forms are made once per channel, not once per comparison.
  const keyed = (field: 'name' | 'category') => {
    const keys: string[] = new Array(list.length);
    for (const i of order) keys[i] = sortName(list[i][field]);
    return keys;
  };
  switch (mode) {
    case 'number': {
      const num = (i: number) => {
        const n = list[i].chno;
        return typeof n === 'number' && Number.isFinite(n) ? n : Number.POSITIVE_INFINITY;
      };
      return order.sort((a, b) => {
        const x = num(a);
        const y = num(b);
        return x === y ? 0 : x < y ? -1 : 1;
      });
    }
    case 'az':
    case 'za': {
      const names = keyed('name');
      const sign = mode === 'za' ? -1 : 1;
      return order.sort((a, b) => sign * collator.compare(names[a], names[b]));
    }
    case 'cataz': {
      const names = keyed('name');
      const cats = keyed('category');
      return order.sort((a, b) => collator.compare(cats[a], cats[b]) || collator.compare(names[a], names[b]));
    }
    default:
      return order;
  }
}

/** `order`, indexes into `list`, in the mode's order; `scores` (whole numbers by index) order
 * "default" by score. A new array where the order changes; `order` itself is left as it is. */
export function sortChannelIndexes(list: readonly SortableChannel[], order: Uint32Array, mode: string, scores?: Int32Array | null): Uint32Array {
  if (COMPARED.has(mode)) {
    const plain: number[] = new Array(order.length);
    for (let k = 0; k < order.length; k++) plain[k] = order[k];
    return Uint32Array.from(compareSort(list, plain, mode));
  }
  return scores ? byScore(order, scores) : order;
}

/** The list in the mode's order, as a new list; `scores` (by channel id) order "default" by score,
 * highest first. */
export function sortChannels<T extends SortableChannel>(list: readonly T[], mode: string, scores?: ReadonlyMap<unknown, number> | null): T[] {
  const order = list.map((_, i) => i);
  if (COMPARED.has(mode)) return compareSort(list, order, mode).map((i) => list[i]);
  if (!scores) return list.slice();
  const score = (i: number) => scores.get(list[i].id) ?? 0;
  return order.sort((a, b) => score(b) - score(a)).map((i) => list[i]);
}

/** Category names in the picker's order: by name for "az" and "za", else as given. */
export function sortCategoryNames(names: readonly string[], mode: string): string[] {
  if (mode !== 'az' && mode !== 'za') return names.slice();
  const sign = mode === 'za' ? -1 : 1;
  const keys = new Map(names.map((n) => [n, sortName(n)]));
  return names.slice().sort((a, b) => sign * collator.compare(keys.get(a)!, keys.get(b)!));
}
