// What the movie and series grids share: the filter pass that turns a catalogue into the cells
// of the grid, Surprise me, the grid state kept across back navigation, and how many cards fill the screen.
// Pure functions of their inputs; the page scripts own the DOM.

import { groupVisibleEntriesSteps, type LanguageIndex } from './language-groups';
import { runSteps, runStepsSliced, sortSteps, STEP_ITEMS, type Steps } from '../core/sliced';
import { normalizeSearchText, scoreSearchMatch } from '../core/text';
import { compareNames } from './catalog-records';

export const FAVORITES_CATEGORY = '__favorites__';
export const RECENTS_CATEGORY = '__recents__';
export const GENRE_CATEGORY_PREFIX = '__genre__:';
export const PAGE_SIZE = 200;
export const LOAD_MORE_FROM = 1500;
export const GRID_STATE_TTL_MS = 1_800_000;
export const SURPRISE_MEMORY = 8;
export const VIEW_SORTS = ['default', 'added', 'rating', 'az'] as const;
export type ViewSort = (typeof VIEW_SORTS)[number];
export type GridKind = 'vod' | 'series';

export interface GridRecord {
  id: number;
  name: string;
  year: string;
  rating: string;
  category: string;
  norm: string;
  added: number;
  tmdb: number | null;
  logo: string | null;
}

export interface GridGroup<T> {
  key: string;
  entries: T[];
  tags: readonly string[];
  globalEntryIds: readonly number[];
  displayEntry: T;
  maxScore: number;
  maxAdded: number;
}

export interface PassInput<T extends GridRecord> {
  records: readonly T[];
  /** "" for all, a category name, or one of the pseudo categories. */
  category: string;
  favorites: ReadonlySet<string>;
  recents: readonly (string | number)[];
  /** The member ids of the chosen genre; null while the genre sets are not loaded. */
  genreIds?: ReadonlySet<number> | null;
  categoryPasses: (category: string) => boolean;
  personIds?: ReadonlySet<number> | null;
  query: string;
  /** The language-grouping setting; without it neither grouping nor the language filter apply. */
  languageSetting: boolean;
  /** The playlist's group-languages toggle for the kind. */
  groupLanguages: boolean;
  index: LanguageIndex | null;
  langFilter: string;
  preferredTags: readonly string[];
  hideWatched: boolean;
  isWatched: (id: number) => boolean;
  sort: string;
  /**
   * The records that match the search, found elsewhere (the filter worker), in catalogue order,
   * with each one's score; the pass then starts from them instead of scoring every record.
   */
  matches?: { list: readonly T[]; score: ReadonlyMap<number, number> } | null;
}

export interface PassResult<T> {
  groups: GridGroup<T>[];
  /** Language groups of the whole catalogue while grouping, else records. */
  total: number;
  grouping: boolean;
}

export const asViewSort = (v: unknown): ViewSort => ((VIEW_SORTS as readonly unknown[]).includes(v) ? (v as ViewSort) : 'default');

/** A rating as a number; 0 when empty, unreadable or not positive. */
export function ratingValue(r: unknown): number {
  const n = Number.parseFloat(String(r ?? ''));
  return Number.isFinite(n) && n > 0 ? n : 0;
}

export function queryTokens(query: string): string[] {
  const norm = normalizeSearchText(query);
  return norm ? norm.split(' ').filter(Boolean) : [];
}

/** The pseudo categories' candidates; null for a plain category (or all), filtered in steps. */
function specialCandidates<T extends GridRecord>(p: PassInput<T>): T[] | null {
  const { category } = p;
  const records = p.matches?.list ?? p.records;
  if (category === FAVORITES_CATEGORY) return records.filter((r) => p.favorites.has(String(r.id)));
  if (category === RECENTS_CATEGORY) {
    const byId = new Map(records.map((r) => [String(r.id), r]));
    const out: T[] = [];
    for (const id of p.recents) {
      const r = byId.get(String(id));
      if (r) out.push(r);
    }
    return out;
  }
  if (category.startsWith(GENRE_CATEGORY_PREFIX)) {
    const ids = p.genreIds;
    return ids ? records.filter((r) => ids.has(r.id)) : [];
  }
  return null;
}

/** Keeps what passes `keep`, in steps. */
function* filterSteps<T>(items: readonly T[], keep: (item: T) => boolean): Steps<T[]> {
  const out: T[] = [];
  for (let i = 0; i < items.length; i++) {
    if (keep(items[i])) out.push(items[i]);
    if (i % STEP_ITEMS === STEP_ITEMS - 1) yield;
  }
  return out;
}

function* sortGroups<T extends GridRecord>(groups: GridGroup<T>[], sort: string, searching: boolean): Steps<GridGroup<T>[]> {
  const by = (cmp: (a: GridGroup<T>, b: GridGroup<T>) => number) => sortSteps(groups, cmp);
  switch (asViewSort(sort)) {
    case 'added':
      return yield* by((a, b) => b.maxAdded - a.maxAdded);
    case 'rating':
      return yield* by(
        (a, b) =>
          ratingValue(b.displayEntry.rating) - ratingValue(a.displayEntry.rating) ||
          compareNames(a.displayEntry.name, b.displayEntry.name),
      );
    case 'az':
      return yield* by((a, b) => compareNames(a.displayEntry.name, b.displayEntry.name));
    default:
      return searching ? yield* by((a, b) => b.maxScore - a.maxScore) : groups;
  }
}

/**
 * The search's answer from the filter worker (indexes, best first) as the matches of a pass: in
 * catalogue order, each scored by its rank, so the best-ranked keeps the highest score.
 */
export function matchesOf<T extends GridRecord>(records: readonly T[], ranked: Uint32Array): { list: T[]; score: Map<number, number> } {
  const score = new Map<number, number>();
  for (let k = 0; k < ranked.length; k++) score.set(records[ranked[k]].id, ranked.length - k);
  const order = Uint32Array.from(ranked).sort();
  return { list: Array.from(order, (i) => records[i]), score };
}

/** One filter pass: candidates, person filter, search, language groups, watched, order. */
export function runFilterPass<T extends GridRecord>(p: PassInput<T>): PassResult<T> {
  return runSteps(filterPassSteps(p));
}

/**
 * The same pass in slices of a few milliseconds, for a catalogue large enough that one pass
 * would hold the page for a long frame. Null when `cancelled` dropped it.
 */
export function runFilterPassSliced<T extends GridRecord>(
  p: PassInput<T>,
  slicing: { cancelled: () => boolean; sliceMs?: number },
): Promise<PassResult<T> | null> {
  return runStepsSliced(filterPassSteps(p), slicing);
}

function* filterPassSteps<T extends GridRecord>(p: PassInput<T>): Steps<PassResult<T>> {
  const { category } = p;
  let list =
    specialCandidates(p) ??
    (yield* filterSteps(p.matches?.list ?? p.records, (r) => (!category || r.category === category) && p.categoryPasses(r.category)));
  if (p.personIds) {
    const ids = p.personIds;
    list = list.filter((r) => ids.has(r.id));
  }
  const tokens = queryTokens(p.query);
  const scores = new Map<number, number>();
  if (tokens.length) {
    const known = p.matches?.score;
    list = yield* filterSteps(list, (r) => {
      const s = known ? known.get(r.id) ?? 0 : scoreSearchMatch(r.norm, tokens);
      if (s > 0) scores.set(r.id, s);
      return s > 0;
    });
  }
  const grouping = p.languageSetting && p.groupLanguages && !!p.index;
  const langFilter = p.languageSetting ? p.langFilter : '';
  const index = p.index;
  const raw = grouping ? yield* groupVisibleEntriesSteps(list, index!, p.preferredTags) : yield* singleGroups(list, index);
  yield;
  const groups: GridGroup<T>[] = [];
  const searching = tokens.length > 0;
  for (let i = 0; i < raw.length; i++) {
    const g = raw[i] as GridGroup<T>;
    if (i % STEP_ITEMS === STEP_ITEMS - 1) yield;
    if (langFilter && g.tags.length && !g.tags.includes(langFilter)) continue;
    if (p.hideWatched && g.globalEntryIds.some(p.isWatched)) continue;
    let maxScore = 0;
    let maxAdded = 0;
    for (const e of g.entries) {
      if (searching) maxScore = Math.max(maxScore, scores.get(e.id) ?? 0);
      maxAdded = Math.max(maxAdded, Number(e.added) || 0);
    }
    // The cells are made fresh by each pass: filled in place rather than copied.
    g.maxScore = maxScore;
    g.maxAdded = maxAdded;
    groups.push(g);
  }
  const total = grouping ? yield* countGroups(p.records, index!) : p.records.length;
  return { groups: yield* sortGroups(groups, p.sort, searching), total, grouping };
}

/** Each record a group of its own (grouping off, or its index not built yet), in steps. */
function* singleGroups<T extends GridRecord>(list: readonly T[], index: LanguageIndex | null | undefined): Steps<GridGroup<T>[]> {
  const out: GridGroup<T>[] = [];
  for (let i = 0; i < list.length; i++) {
    const r = list[i];
    const tag = index?.tagByEntryId.get(r.id) ?? null;
    out.push({ key: `e:${r.id}`, entries: [r], tags: tag ? [tag] : [], globalEntryIds: [r.id], displayEntry: r, maxScore: 0, maxAdded: 0 });
    if (i % STEP_ITEMS === STEP_ITEMS - 1) yield;
  }
  return out;
}

const groupCounts = new WeakMap<LanguageIndex, number>();
function* countGroups(records: readonly GridRecord[], index: LanguageIndex): Steps<number> {
  let n = groupCounts.get(index);
  if (n === undefined) {
    const keys = new Set<string>();
    for (let i = 0; i < records.length; i++) {
      keys.add(index.keyByEntryId.get(records[i].id) ?? `e:${records[i].id}`);
      if (i % STEP_ITEMS === STEP_ITEMS - 1) yield;
    }
    n = keys.size;
    groupCounts.set(index, n);
  }
  return n;
}

/** The name a card shows: without its leading language tag when the group spans languages. */
export function cardName(name: string, groupTags: readonly string[], ownTag: string | null, rest: string): string {
  return groupTags.length >= 2 && ownTag ? rest : name;
}

/** The language chip of a card: "EN +2" for a group in three languages, "x3" for three copies. */
export function languageChip(
  groupTags: readonly string[],
  ownTag: string | null,
  entryCount: number,
  label: (tag: string) => string,
): { text: string; title: string } | null {
  if (groupTags.length >= 2) {
    const tag = ownTag && groupTags.includes(ownTag) ? ownTag : groupTags[0];
    return { text: `${tag} +${groupTags.length - 1}`, title: groupTags.map(label).join(', ') };
  }
  if (entryCount > 1) return { text: `x${entryCount}`, title: '' };
  return null;
}

/** Where a group's favourite or watch-later marks are read and flipped, one id at a time. */
export interface GroupMarks {
  has(id: number): boolean;
  toggle(id: number): void;
}

/** A group is marked when any of its ids is; turning it on marks every id, off clears every one. */
export function toggleGroupMark(ids: readonly number[], marks: GroupMarks): boolean {
  const on = !ids.some((id) => marks.has(id));
  for (const id of ids) if (marks.has(id) !== on) marks.toggle(id);
  return on;
}

/**
 * Where the entry that had the focus sits in a new list: its key looked up at its old index
 * first, then one step before and after, two steps, and so on; null when the list lacks it.
 */
export function nearestKeyIndex(keys: (i: number) => string, length: number, key: string, oldIndex: number): number | null {
  const at = Math.min(Math.max(0, oldIndex), Math.max(0, length - 1));
  for (let d = 0; at - d >= 0 || at + d < length; d++) {
    if (at - d >= 0 && at - d < length && keys(at - d) === key) return at - d;
    if (d > 0 && at + d < length && keys(at + d) === key) return at + d;
  }
  return null;
}

// ---- Surprise me ----

export const YEAR_BUCKETS = [
  { id: '2020s', from: 2020, to: 9999 },
  { id: '2010s', from: 2010, to: 2019 },
  { id: '2000s', from: 2000, to: 2009 },
  { id: '1990s', from: 1990, to: 1999 },
  { id: 'older', from: 0, to: 1989 },
] as const;

/** The first four digits beginning 19 or 20 in a year text, when between 1900 and 2999. */
export function yearOf(text: unknown): number | null {
  const m = /(?:19|20)\d{2}/.exec(String(text ?? ''));
  const y = m ? Number(m[0]) : NaN;
  return y >= 1900 && y <= 2999 ? y : null;
}

export function yearBucketOf(text: unknown): string | null {
  const y = yearOf(text);
  if (y === null) return null;
  return YEAR_BUCKETS.find((b) => y >= b.from && y <= b.to)?.id ?? null;
}

export interface SurpriseChoice {
  yearBucket: string | null;
  unwatchedOnly: boolean;
}

/** A uniformly random pick of the pool under the choice, avoiding the recent picks when it can. */
export function pickSurprise<T extends GridRecord>(
  pool: readonly T[],
  choice: SurpriseChoice,
  isWatched: (id: number) => boolean,
  recent: readonly number[],
  random: () => number = Math.random,
): T | null {
  const fit = pool.filter(
    (e) => (!choice.yearBucket || yearBucketOf(e.year) === choice.yearBucket) && (!choice.unwatchedOnly || !isWatched(e.id)),
  );
  if (!fit.length) return null;
  const skip = new Set(recent.slice(-SURPRISE_MEMORY));
  const fresh = fit.filter((e) => !skip.has(e.id));
  const from = fresh.length ? fresh : fit;
  return from[Math.min(from.length - 1, Math.floor(random() * from.length))];
}

/** The recent picks after a new one, the newest last, at most the memory's length. */
export const rememberPick = (recent: readonly number[], id: number) => [...recent.filter((x) => x !== id), id].slice(-SURPRISE_MEMORY);

// ---- grid state ----

export interface PersonSignature {
  person: string;
  personId: number | null;
}

export interface GridState {
  search: string;
  renderedCount: number;
  scrollY: number;
  personSignature: PersonSignature | null;
  savedAt: number;
}

export const gridStateKey = (route: 'movies' | 'series', playlistId: string) => `xt_grid_state:${route}:${playlistId}`;

const whole = (v: unknown) => typeof v === 'number' && Number.isInteger(v) && v >= 0;
const samePerson = (a: PersonSignature | null, b: PersonSignature | null) =>
  (!a && !b) || (!!a && !!b && a.person === b.person && (a.personId ?? null) === (b.personId ?? null));

/** Saves the state unless it is trivial: no search, at most one page of cards, near the top. */
export function saveGridState(storage: Storage | null, key: string, state: GridState): boolean {
  if (!storage) return false;
  if (!state.search && state.renderedCount <= PAGE_SIZE && state.scrollY < 100) {
    try {
      storage.removeItem(key);
    } catch {
      /* nothing kept */
    }
    return false;
  }
  try {
    storage.setItem(key, JSON.stringify(state));
    return true;
  } catch {
    return false;
  }
}

/** Takes the saved state (removing it) when it is fresh, well formed and of the same person. */
export function takeGridState(storage: Storage | null, key: string, person: PersonSignature | null, now: number): GridState | null {
  if (!storage) return null;
  let raw: string | null = null;
  try {
    raw = storage.getItem(key);
    storage.removeItem(key);
  } catch {
    return null;
  }
  if (!raw) return null;
  let s: Partial<GridState>;
  try {
    s = JSON.parse(raw);
  } catch {
    return null;
  }
  if (!s || typeof s !== 'object' || typeof s.search !== 'string' || !whole(s.renderedCount) || !whole(s.scrollY)) return null;
  if (typeof s.savedAt !== 'number' || now - s.savedAt > GRID_STATE_TTL_MS || s.savedAt > now + 60_000) return null;
  const sig = s.personSignature ?? null;
  if (sig !== null && (typeof sig !== 'object' || typeof sig.person !== 'string')) return null;
  if (!samePerson(sig, person)) return null;
  return { search: s.search, renderedCount: s.renderedCount!, scrollY: s.scrollY!, personSignature: sig, savedAt: s.savedAt };
}

// ---- skeleton and the first frame of a page ----

/** The cards that fill a window of this size, with a row to spare. */
export function screenfulCount(width?: number, height?: number): { count: number; columns: number } {
  const w = width || 1280;
  const h = height || 720;
  const card = w >= 1024 ? 176 : w >= 640 ? 160 : 128;
  const columns = Math.max(2, Math.floor((w - 48) / (card + 16)));
  const rows = Math.max(2, Math.ceil(h / (card * 1.7)) + 1);
  return { count: columns * rows, columns };
}

export function skeletonCount(width?: number, height?: number): { count: number; columns: number } {
  const { count, columns } = screenfulCount(width, height);
  return { count: Math.min(48, count), columns };
}

/** "just now", or whole minutes, hours or days followed by "m ago", "h ago" or "d ago". */
export function ageText(fetchedAt: number, now: number): string {
  const s = Math.max(0, Math.floor((now - fetchedAt) / 1000));
  if (s < 60) return 'just now';
  if (s < 3600) return `${Math.floor(s / 60)}m ago`;
  if (s < 86400) return `${Math.floor(s / 3600)}h ago`;
  return `${Math.floor(s / 86400)}d ago`;
}

// ---- series watched ----

export interface SeriesWatchFacts {
  override: boolean;
  completedIds: readonly number[];
  hasIncompleteEpisode: boolean;
}

/** Watched: marked so, or every episode completed with none started and left unfinished. */
export function seriesIsWatched(f: SeriesWatchFacts, episodeIds: readonly number[] | null): boolean {
  if (f.override) return true;
  if (!f.completedIds.length || f.hasIncompleteEpisode || !episodeIds || !episodeIds.length) return false;
  const done = new Set(f.completedIds.map(Number));
  return episodeIds.every((id) => done.has(Number(id)));
}
