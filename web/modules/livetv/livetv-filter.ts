// The Live TV page's decisions that need no DOM: which channels a category and a search show and
// in what order, the status line, what a deep link asks for and which guide entries the panel lists.

import type { LiveChannel } from '../catalog/catalog-records';
import { normalizeSearchText, scoreSearchMatch } from '../core/text';
import { formatCacheAge } from '../core/format';
import { recordsAt } from '../catalog/catalog-filter';
import { sortChannelIndexes } from './channel-sort';

export const FAVORITES_CATEGORY = '__favorites__';
export const RECENTS_CATEGORY = '__recents__';
export const DAY_MS = 86_400_000;
export const UPCOMING_LIMIT = 10;
export const ONE_DAY_PAST_LIMIT = 8;
export const EARLIER_DAYS_MAX = 7;

export interface RefilterInput {
  visible: readonly LiveChannel[];
  query: string;
  /** '' for all categories, a pseudo category or a category name. */
  category: string;
  favorites: ReadonlySet<unknown>;
  recents: readonly unknown[];
  categoryPasses: (category: string) => boolean;
  sort: string;
  /** The name the category picker shows for channels without a category. */
  uncategorized?: string;
}

/** The fields of a channel the list rules read; the page passes its channels, the filter worker
 * the same fields unpacked from the list it was sent (ids arrive there as texts). */
export interface LiveFilterRecord {
  id?: number | string;
  name?: string;
  category?: string;
  categories?: readonly string[];
  chno?: number;
  norm?: string;
}

/** What a refilter asks besides the list: plain data, so that the worker can be asked the same. */
export interface LiveFilterParams {
  query: string;
  category: string;
  /** Favourite and recent ids as texts; recents in their own order. */
  favorites: string[];
  recents: string[];
  /** The categories the playlist's hidden or allowed choice holds back. */
  blocked: string[];
  sort: string;
  /** The name channels without a category are listed under, as the picker shows it. */
  uncategorized?: string;
}

// A channel without a category is listed under the picker's name for that, so choosing or hiding
// that row finds it.
const categoriesOf = (ch: LiveFilterRecord, uncategorized = ''): readonly string[] =>
  ch.categories?.length ? ch.categories : [(ch.category ?? '').trim() || uncategorized];
const sameId = (a: unknown, b: unknown) => String(a) === String(b);

/** The params of a refilter: the category choice of each category the list holds, asked once. */
export function liveFilterParams(
  input: RefilterInput,
  categories: readonly string[] = listCategories(input.visible, input.uncategorized),
): LiveFilterParams {
  const blocked = categories.filter((cat) => !input.categoryPasses(cat));
  return {
    query: input.query,
    category: input.category,
    favorites: [...input.favorites].map(String),
    recents: input.recents.map(String),
    blocked,
    sort: input.sort,
    uncategorized: input.uncategorized ?? '',
  };
}

/** Every category the channels are listed in, each once. */
export function listCategories(visible: readonly LiveFilterRecord[], uncategorized = ''): string[] {
  const seen = new Set<string>();
  for (const c of visible) for (const cat of categoriesOf(c, uncategorized)) seen.add(cat);
  return [...seen];
}

/** The indexes of `order` that `keep` lets through, in their order. */
function keepIndexes(order: Uint32Array, keep: (i: number) => boolean): Uint32Array {
  const out = new Uint32Array(order.length);
  let n = 0;
  for (let k = 0; k < order.length; k++) if (keep(order[k])) out[n++] = order[k];
  return out.subarray(0, n);
}

function byCategory(list: readonly LiveFilterRecord[], p: LiveFilterParams): Uint32Array {
  const all = new Uint32Array(list.length);
  for (let i = 0; i < all.length; i++) all[i] = i;
  if (p.category === FAVORITES_CATEGORY) {
    const favs = new Set(p.favorites);
    return keepIndexes(all, (i) => favs.has(String(list[i].id)));
  }
  if (p.category === RECENTS_CATEGORY) {
    const byId = new Map<string, number>();
    for (let i = 0; i < list.length; i++) byId.set(String(list[i].id), i);
    return Uint32Array.from(p.recents.map((id) => byId.get(id)).filter((i): i is number => i !== undefined));
  }
  if (p.category) return keepIndexes(all, (i) => categoriesOf(list[i], p.uncategorized).includes(p.category));
  return all;
}

/** The category the list is filtered by: the chosen one while the list holds it and the
 * playlist's hidden or allowed choice lets it through, else all categories. */
export function availableCategory(
  category: string,
  visible: readonly LiveChannel[],
  passes: (category: string) => boolean,
  uncategorized = '',
): string {
  if (!category || category === FAVORITES_CATEGORY || category === RECENTS_CATEGORY) return category;
  return passes(category) && visible.some((c) => categoriesOf(c, uncategorized).includes(category)) ? category : '';
}

/** A digits-only query also matches channel ids and numbers: equal ranks at least 1000, a
 * prefix at least 500. */
export function scoreChannel(ch: LiveFilterRecord, tokens: readonly string[], numberQuery: string | null): number {
  let score = scoreSearchMatch(ch.norm ?? '', tokens);
  if (numberQuery) {
    const keys = [String(ch.id), ch.chno === undefined ? '' : String(ch.chno)];
    if (keys.includes(numberQuery)) score = Math.max(score, 1000);
    else if (keys.some((k) => k && k.startsWith(numberQuery))) score = Math.max(score, 500);
  }
  return score;
}

/** What the last search on a list kept, for the next key: a query that only grows keeps a
 * subset of the channels the shorter one kept (every token of the longer query holds one of the
 * shorter, and a longer number is a longer prefix), so only those are scored again. */
export interface LiveSearchMemo {
  list?: readonly LiveFilterRecord[];
  key?: string;
  text?: string;
  hits?: Uint32Array;
}

/** The shown list as indexes into `list`: the category, the search and the sort. A new array,
 * never one the memo keeps, so it can be handed over to another thread. */
export function liveFilterIndexes(list: readonly LiveFilterRecord[], p: LiveFilterParams, memo?: LiveSearchMemo): Uint32Array {
  const text = normalizeSearchText(p.query);
  const tokens = text ? text.split(' ') : [];
  const numberQuery = /^\d+$/.test(text) ? text : null;
  const key = memo ? JSON.stringify([p.category, p.favorites, p.recents, p.blocked, p.uncategorized]) : '';
  const narrows = !!memo && memo.list === list && memo.key === key && !!memo.text && !!tokens.length && text.startsWith(memo.text);
  let order: Uint32Array;
  if (narrows) order = memo!.hits!;
  else {
    const blocked = new Set(p.blocked);
    order = byCategory(list, p);
    if (blocked.size) order = keepIndexes(order, (i) => categoriesOf(list[i], p.uncategorized).some((cat) => !blocked.has(cat)));
  }
  let scores: Int32Array | null = null;
  if (tokens.length) {
    scores = new Int32Array(list.length);
    const hits = new Uint32Array(order.length);
    let n = 0;
    for (let k = 0; k < order.length; k++) {
      const i = order[k];
      const s = scoreChannel(list[i], tokens, numberQuery);
      if (s > 0) {
        scores[i] = s;
        hits[n++] = i;
      }
    }
    order = hits.subarray(0, n);
  }
  if (memo) Object.assign(memo, { list, key, text, hits: tokens.length ? order : undefined });
  // With a search the sort always makes a new array (the memo keeps the hits); without one the
  // order was made for this call alone.
  return sortChannelIndexes(list, order, p.sort, scores);
}

/** The shown list: the visible list after the category, the search and the sort. `categories`:
 * the list's categories when the caller keeps them (else found again). */
export function refilterChannels(input: RefilterInput, categories?: readonly string[]): LiveChannel[] {
  return recordsAt(input.visible, liveFilterIndexes(input.visible, liveFilterParams(input, categories)));
}

/** Whether the list can be worked out on the page at once, whatever its size: without a search
 * and with an order that needs no comparison of names, it is one pass over the list. */
export function cheapOnPage(query: string, sort: string): boolean {
  return !query.trim() && (sort === 'default' || sort === 'number');
}

/** A text of the interface language, by key; a `count` given as a number picks the text's plural
 * form and is written in the language's digits. */
export type Translate = (key: string, params?: Record<string, unknown>) => string;
export { formatCacheAge };

export interface StatusInput {
  raw: number;
  visible: number;
  shown: number;
  /** When the list was stored in the cache; null for a fresh list. */
  cachedAt: number | null;
  now: number;
  locale?: string;
  t: Translate;
}

export function statusLineText(s: StatusInput): string {
  const fmt = (n: number) => n.toLocaleString(s.locale);
  const parts = [
    s.shown === s.visible
      ? s.t('hub.channelCount', { count: s.visible })
      : s.t('epg.map.listStatus', { shown: fmt(s.shown), count: s.visible }),
  ];
  if (s.raw > s.visible) parts.push(s.t('stream.hiddenCount', { n: fmt(s.raw - s.visible) }));
  if (s.cachedAt !== null) parts.push(s.t('livetv.statusCached', { age: formatCacheAge(s.now - s.cachedAt, s.t) }));
  return parts.join(' · ');
}

// ---- deep links -------------------------------------------------------------------------------

export const DEEP_LINK_PARAMS = ['channel', 'cstart', 'cstop', 'ctitle', 'cid'] as const;

export interface ReplayWindow {
  start: number;
  stop: number;
  title: string | null;
  catchupId: string | null;
}

export type DeepLink =
  | { action: 'none' }
  | { action: 'unavailable' }
  | { action: 'open'; channel: LiveChannel; resetFilters: boolean; replay: ReplayWindow | null };

export function decideDeepLink(
  params: URLSearchParams,
  visible: readonly LiveChannel[],
  shown: readonly LiveChannel[],
  inCatchupWindow: (ch: LiveChannel, startMs: number) => boolean,
): DeepLink {
  const id = params.get('channel');
  if (id === null || id.trim() === '') return { action: 'none' };
  const channel = visible.find((c) => sameId(c.id, id.trim()));
  if (!channel) return { action: 'unavailable' };
  const resetFilters = !shown.some((c) => c === channel || sameId(c.id, channel.id));
  const num = (k: string) => {
    const v = params.get(k);
    return v !== null && v.trim() !== '' && Number.isFinite(Number(v)) ? Number(v) : null;
  };
  const start = num('cstart');
  const stop = num('cstop');
  const replay =
    start !== null && stop !== null && stop > start && inCatchupWindow(channel, start)
      ? { start, stop, title: params.get('ctitle'), catchupId: params.get('cid') }
      : null;
  return { action: 'open', channel, resetFilters, replay };
}

// ---- guide panel ------------------------------------------------------------------------------

export interface GuideEntry {
  startUtcMs: number;
  stopUtcMs: number;
  title: string;
  description?: string | null;
  hasArchive?: boolean | null;
  catchupId?: string | null;
}

export interface GuideSelection {
  past: GuideEntry[];
  upcoming: GuideEntry[];
  /** Whether the "Load earlier" button heads the list. */
  canLoadEarlier: boolean;
}

/** What the panel lists: the first 10 entries not yet ended, and for catch-up channels the ones
 * ended within the days shown (only the last 8 while one day is shown). */
export function selectGuideEntries(
  entries: readonly GuideEntry[],
  now: number,
  { catchupDays, daysShown }: { catchupDays: number; daysShown: number },
): GuideSelection {
  const sorted = [...entries].sort((a, b) => a.startUtcMs - b.startUtcMs);
  const upcoming = sorted.filter((e) => e.stopUtcMs > now).slice(0, UPCOMING_LIMIT);
  let past: GuideEntry[] = [];
  if (catchupDays > 0) {
    const from = now - daysShown * DAY_MS;
    past = sorted.filter((e) => e.stopUtcMs <= now && e.stopUtcMs > from);
    if (daysShown <= 1) past = past.slice(-ONE_DAY_PAST_LIMIT);
  }
  return { past, upcoming, canLoadEarlier: catchupDays > 0 && daysShown < Math.min(catchupDays, EARLIER_DAYS_MAX) };
}

/** The entry the panel marks as played: during replay the one holding the replay start, else
 * the one running now. */
export function playedEntry(entries: readonly GuideEntry[], now: number, replayStart: number | null): GuideEntry | null {
  const at = replayStart ?? now;
  return entries.find((e) => e.startUtcMs <= at && at < e.stopUtcMs) ?? null;
}

// ---- number entry -----------------------------------------------------------------------------

export const NUMBER_ENTRY_DIGITS = 4;
export const NUMBER_ENTRY_DELAY_MS = 1100;

/** The digits typed so far after one more key: a fifth digit is ignored. */
export const appendDigit = (typed: string, digit: string) => (typed.length >= NUMBER_ENTRY_DIGITS ? typed : typed + digit);

/** The row a typed number picks: its position in the shown list, not a channel number. */
export function rowForNumber(typed: string, shown: readonly LiveChannel[]): LiveChannel | null {
  const n = Number(typed);
  return Number.isInteger(n) && n >= 1 && n <= shown.length ? shown[n - 1] : null;
}

/** The next or previous row, wrapping around; with nothing current the first or the last. */
export function stepChannel(shown: readonly LiveChannel[], currentId: unknown, delta: 1 | -1): LiveChannel | null {
  if (!shown.length) return null;
  const at = currentId === null || currentId === undefined ? -1 : shown.findIndex((c) => sameId(c.id, currentId));
  if (at < 0) return delta > 0 ? shown[0] : shown[shown.length - 1];
  return shown[(at + delta + shown.length) % shown.length];
}
