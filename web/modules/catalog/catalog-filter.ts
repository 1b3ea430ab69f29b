// The catalogue filter, sort and search rules, shared by the page (small lists, the TV grids)
// and the filter worker (large lists). Results are index lists into the given records.

import { normalizeSearchText, scoreSearchMatch } from '../core/text';
import { runSteps, STEP_ITEMS, type Steps } from '../core/sliced';

export interface FilterRecord {
  id?: number | string;
  name?: string;
  category?: string;
  norm?: string;
  added?: number;
  rating?: string | number;
  /** Live channels: the channel number and every category the channel is listed in. */
  chno?: number;
  categories?: readonly string[];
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

/** The records at `indexes`, in that order. A plain loop: JavaScriptCore's Array.from with a
 * map function takes many times as long over a typed array of tens of thousands of indexes. */
export function recordsAt<T>(list: readonly T[], indexes: ArrayLike<number>): T[] {
  const out: T[] = new Array(indexes.length);
  for (let k = 0; k < indexes.length; k++) out[k] = list[indexes[k]];
  return out;
}

/** The rows to render around a focused item: [start, end) with `overscan` rows either side. */
export function virtualWindow(total: number, focused: number, visible: number, overscan: number): { start: number; end: number } {
  const v = Math.max(1, visible);
  const i = Math.min(Math.max(0, focused), Math.max(0, total - 1));
  return { start: Math.max(0, i - (v - 1) - overscan), end: Math.min(total, i + v + overscan) };
}

// ---- handing a list to the worker ------------------------------------------------------------

/** A text column: the texts one after the other and where each ends, so any text (a NUL or any
 * other character in a hostile name) comes back exactly. */
export interface PackedTexts {
  text: string;
  ends: Uint32Array;
}

export interface PackedRecords {
  n: number;
  added: Float64Array;
  id: PackedTexts;
  name: PackedTexts;
  category: PackedTexts;
  norm: PackedTexts;
  rating: PackedTexts;
  /** Live lists only: the channel numbers (NaN where none) and each record's categories. */
  chno?: Float64Array;
  categories?: { count: Uint32Array; names: PackedTexts };
}

const asText = (v: unknown) => (v === undefined || v === null ? '' : typeof v === 'string' ? v : String(v));

/** The texts one after another and where each ends; joined in parts, with a pause after each. */
function* packTextsSteps(texts: readonly string[]): Steps<PackedTexts> {
  const ends = new Uint32Array(texts.length);
  const parts: string[] = [];
  let at = 0;
  for (let i = 0; i < texts.length; i += STEP_ITEMS) {
    const part = texts.slice(i, i + STEP_ITEMS);
    for (let k = 0; k < part.length; k++) ends[i + k] = at += part[k].length;
    parts.push(part.join(''));
    yield;
  }
  return { text: parts.join(''), ends };
}

function unpackTexts(p: PackedTexts): string[] {
  const out: string[] = new Array(p.ends.length);
  let from = 0;
  for (let i = 0; i < out.length; i++) {
    out[i] = p.text.slice(from, p.ends[i]);
    from = p.ends[i];
  }
  return out;
}

/** The fields the rules read, as a few long texts and number arrays: cloning these into a worker
 * costs a small fraction of cloning the records themselves. `live` adds the channel fields. */
export function packRecords(entries: readonly FilterRecord[], { live = false } = {}): PackedRecords {
  return runSteps(packRecordsSteps(entries, { live }));
}

/** `packRecords` in steps: for a list of a hundred thousand records it is longer than a frame. */
export function* packRecordsSteps(entries: readonly FilterRecord[], { live = false } = {}): Steps<PackedRecords> {
  const n = entries.length;
  const added = new Float64Array(n);
  const cols: Record<'id' | 'name' | 'category' | 'norm' | 'rating', string[]> = { id: [], name: [], category: [], norm: [], rating: [] };
  const chno = live ? new Float64Array(n) : null;
  const count = live ? new Uint32Array(n) : null;
  const names: string[] = [];
  for (let i = 0; i < n; i++) {
    const r = entries[i] ?? {};
    added[i] = Number(r.added) || 0;
    cols.id.push(asText(r.id));
    cols.name.push(asText(r.name));
    cols.category.push(asText(r.category));
    cols.norm.push(asText(r.norm));
    cols.rating.push(asText(r.rating));
    if (chno && count) {
      chno[i] = typeof r.chno === 'number' ? r.chno : NaN;
      const cats = r.categories ?? [];
      count[i] = cats.length;
      for (const c of cats) names.push(asText(c));
    }
    if (i % STEP_ITEMS === STEP_ITEMS - 1) yield;
  }
  const packed: PackedRecords = {
    n,
    added,
    id: yield* packTextsSteps(cols.id),
    name: yield* packTextsSteps(cols.name),
    category: yield* packTextsSteps(cols.category),
    norm: yield* packTextsSteps(cols.norm),
    rating: yield* packTextsSteps(cols.rating),
  };
  if (chno && count) {
    packed.chno = chno;
    packed.categories = { count, names: yield* packTextsSteps(names) };
  }
  return packed;
}

/** The buffers a packed list can hand over instead of copying. */
export function packedBuffers(p: PackedRecords): ArrayBuffer[] {
  const texts = [p.id, p.name, p.category, p.norm, p.rating, ...(p.categories ? [p.categories.names] : [])];
  const arrays = [p.added, ...texts.map((t) => t.ends), ...(p.chno ? [p.chno] : []), ...(p.categories ? [p.categories.count] : [])];
  return arrays.map((a) => a.buffer as ArrayBuffer);
}

export function unpackRecords(p: PackedRecords): FilterRecord[] {
  const [id, name, category, norm, rating] = [p.id, p.name, p.category, p.norm, p.rating].map(unpackTexts);
  const catNames = p.categories ? unpackTexts(p.categories.names) : [];
  let c = 0;
  const out: FilterRecord[] = new Array(p.n);
  for (let i = 0; i < p.n; i++) {
    const r: FilterRecord = { id: id[i], name: name[i], category: category[i], norm: norm[i], added: p.added[i], rating: rating[i] };
    if (p.chno && !Number.isNaN(p.chno[i])) r.chno = p.chno[i];
    if (p.categories) {
      const k = p.categories.count[i];
      if (k) r.categories = catNames.slice(c, c + k);
      c += k;
    }
    out[i] = r;
  }
  return out;
}
