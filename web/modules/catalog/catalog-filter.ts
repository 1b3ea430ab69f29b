// The catalogue filter, sort and search rules, shared by the page (small lists, the TV grids)
// and the filter worker (large lists). Results are index lists into the given records.

import { normalizeSearchText, scoreSearchMatch } from '../core/text';

export interface FilterRecord {
  id?: number | string;
  name?: string;
  category?: string;
  norm?: string;
  added?: number;
  rating?: string | number;
}

export type SortKey = 'default' | 'added' | 'rating' | 'az' | string;

export interface FilterParams {
  category?: string;
  query?: string;
  hideWatched?: boolean;
  sort?: SortKey;
  isGenreCategory?: boolean;
  genreMatchIds?: Iterable<number> | null;
  uncategorizedLabel?: string;
  watchedIds?: Iterable<number | string> | null;
}

export const GENRE_CATEGORY_PREFIX = '__genre__:';
const SORTS = new Set(['added', 'rating', 'az']);
const collator = new Intl.Collator('en', { sensitivity: 'base' });

export function queryTokens(query: unknown): string[] {
  const q = normalizeSearchText(query);
  return q ? q.split(' ') : [];
}

function ratingOf(r: FilterRecord): number {
  const n = Number.parseFloat(String(r.rating ?? ''));
  return Number.isFinite(n) && n > 0 ? n : 0;
}

/** Records with a positive score for the query, best first (ties keep list order), at most `cap`. */
export function searchIndexes(entries: readonly FilterRecord[], query: unknown, cap = Infinity): Uint32Array {
  const tokens = queryTokens(query);
  if (!tokens.length) return new Uint32Array(0);
  const hits: { i: number; s: number }[] = [];
  for (let i = 0; i < entries.length; i++) {
    const s = scoreSearchMatch(entries[i]?.norm ?? '', tokens);
    if (s > 0) hits.push({ i, s });
  }
  hits.sort((a, b) => b.s - a.s || a.i - b.i);
  const n = Math.min(hits.length, Math.max(0, cap));
  const out = new Uint32Array(n);
  for (let k = 0; k < n; k++) out[k] = hits[k].i;
  return out;
}

export function filterIndexes(entries: readonly FilterRecord[], p: FilterParams): Uint32Array {
  const tokens = queryTokens(p.query);
  const sort = p.sort ?? 'default';
  const category = p.category ?? '';
  if (!category && !p.hideWatched && !tokens.length && !SORTS.has(sort)) {
    const all = new Uint32Array(entries.length);
    for (let i = 0; i < all.length; i++) all[i] = i;
    return all;
  }
  const genre = category.startsWith(GENRE_CATEGORY_PREFIX);
  const genreIds = genre ? new Set(p.genreMatchIds ?? []) : null;
  const watched = p.hideWatched ? new Set(Array.from(p.watchedIds ?? [], String)) : null;
  const unc = p.uncategorizedLabel ?? '';
  const kept: { i: number; s: number }[] = [];
  for (let i = 0; i < entries.length; i++) {
    const r = entries[i];
    if (!r) continue;
    if (category) {
      if (genreIds) {
        if (!genreIds.has(Number(r.id))) continue;
      } else if (((r.category ?? '').trim() || unc) !== category) continue;
    }
    if (watched && watched.has(String(r.id))) continue;
    let s = 0;
    if (tokens.length) {
      s = scoreSearchMatch(r.norm ?? '', tokens);
      if (s <= 0) continue;
    }
    kept.push({ i, s });
  }
  const name = (k: { i: number }) => entries[k.i].name ?? '';
  if (sort === 'added') kept.sort((a, b) => (Number(entries[b.i].added) || 0) - (Number(entries[a.i].added) || 0) || a.i - b.i);
  else if (sort === 'rating')
    kept.sort((a, b) => ratingOf(entries[b.i]) - ratingOf(entries[a.i]) || collator.compare(name(a), name(b)) || a.i - b.i);
  else if (sort === 'az') kept.sort((a, b) => collator.compare(name(a), name(b)) || a.i - b.i);
  else if (tokens.length) kept.sort((a, b) => b.s - a.s || a.i - b.i);
  const out = new Uint32Array(kept.length);
  for (let k = 0; k < kept.length; k++) out[k] = kept[k].i;
  return out;
}

/** The rows to render around a focused item: [start, end) with `overscan` rows either side. */
export function virtualWindow(total: number, focused: number, visible: number, overscan: number): { start: number; end: number } {
  const v = Math.max(1, visible);
  const i = Math.min(Math.max(0, focused), Math.max(0, total - 1));
  return { start: Math.max(0, i - (v - 1) - overscan), end: Math.min(total, i + v + overscan) };
}

// ---- handing a list to the worker ------------------------------------------------------------

const SEP = '\u0000';
export interface PackedRecords {
  n: number;
  added: Float64Array;
  id: string;
  name: string;
  category: string;
  norm: string;
  rating: string;
}

const field = (v: unknown) => {
  if (v === undefined || v === null) return '';
  const t = typeof v === 'string' ? v : String(v);
  return t.indexOf(SEP) < 0 ? t : t.replaceAll(SEP, '');
};

/** The fields the rules read, as a few long texts and one number array: cloning these into a
 * worker costs a small fraction of cloning the records themselves. */
export function packRecords(entries: readonly FilterRecord[]): PackedRecords {
  const n = entries.length;
  const added = new Float64Array(n);
  const cols: Record<'id' | 'name' | 'category' | 'norm' | 'rating', string[]> = { id: [], name: [], category: [], norm: [], rating: [] };
  for (let i = 0; i < n; i++) {
    const r = entries[i] ?? {};
    added[i] = Number(r.added) || 0;
    cols.id.push(field(r.id));
    cols.name.push(field(r.name));
    cols.category.push(field(r.category));
    cols.norm.push(field(r.norm));
    cols.rating.push(field(r.rating));
  }
  const join = (k: keyof typeof cols) => cols[k].join(SEP);
  return { n, added, id: join('id'), name: join('name'), category: join('category'), norm: join('norm'), rating: join('rating') };
}

export function unpackRecords(p: PackedRecords): FilterRecord[] {
  const split = (t: string) => (p.n ? t.split(SEP) : []);
  const [id, name, category, norm, rating] = [split(p.id), split(p.name), split(p.category), split(p.norm), split(p.rating)];
  const out: FilterRecord[] = new Array(p.n);
  for (let i = 0; i < p.n; i++) {
    out[i] = { id: id[i], name: name[i], category: category[i], norm: norm[i], added: p.added[i], rating: rating[i] };
  }
  return out;
}
