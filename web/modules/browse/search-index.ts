// The search index of one playlist: entries built from the cached catalogue and the guide, and
// the matching that ranks them. Pure functions: the view feeds them its data and the clock.

import { normalizeSearchText, scoreSearchMatch } from '../core/text';
import { channelIdentityLabel } from '../core/format';
import { translate } from '../../i18n/i18n';

export type EntryKind = 'live' | 'vod' | 'series' | 'epg';
export type KindFilter = 'all' | EntryKind | 'actors';
export const KIND_FILTERS: readonly KindFilter[] = ['all', 'live', 'vod', 'series', 'actors', 'epg'];

export const KEPT_PER_LIST = 500;
export const SHOWN_MAX = 200;
export const GUIDE_ENTRIES_MAX = 5000;
export const GUIDE_HORIZON_MS = 129_600_000;

export interface SearchEntry {
  kind: EntryKind;
  id: string;
  name: string;
  subtitle: string;
  link: string;
  /** The folded text the tokens are looked for in. */
  text: string;
  logo: string | null;
  year?: string;
  genre?: string;
}

export interface ChannelInput {
  id: number;
  name: string;
  category?: string;
  logo?: string | null;
  tvgId?: string;
  chno?: number;
  norm?: string;
}
export interface TitleInput {
  id: number;
  name: string;
  category?: string;
  logo?: string | null;
  year?: string;
  genre?: string;
  norm?: string;
}
export interface ProgrammeInput {
  start: number;
  stop: number;
  title: string;
}

const folded = (norm: unknown, ...parts: unknown[]) =>
  typeof norm === 'string' && norm ? norm : normalizeSearchText(parts.filter((p) => p != null && p !== '').join(' '));
const joinDot = (...parts: (string | undefined | null)[]) => parts.filter((p) => !!p).join(' · ');

export function channelEntry(c: ChannelInput): SearchEntry {
  return {
    kind: 'live',
    id: String(c.id),
    name: String(c.name ?? ''),
    subtitle: joinDot(channelIdentityLabel(c.chno, c.id), c.category || translate('settings.health.live')),
    link: `/livetv?channel=${encodeURIComponent(String(c.id))}`,
    text: folded(c.norm, c.name, c.category),
    logo: c.logo ?? null,
  };
}

export function titleEntry(kind: 'vod' | 'series', t: TitleInput): SearchEntry {
  const label = translate(kind === 'vod' ? 'kind.vod' : 'kind.series');
  return {
    kind,
    id: String(t.id),
    name: String(t.name ?? ''),
    subtitle: joinDot(label, t.year),
    link: `/${kind === 'vod' ? 'movies' : 'series'}/detail?id=${encodeURIComponent(String(t.id))}`,
    text: folded(t.norm, t.name, t.category),
    logo: t.logo ?? null,
    ...(kind === 'series' ? { year: t.year ?? '', genre: t.genre || t.category || '' } : {}),
  };
}

const DAY_MS = 86_400_000;
const startOfDay = (t: number) => {
  const d = new Date(t);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
};
const pad = (n: number) => String(n).padStart(2, '0');

/** "Live now" for a running programme, "Today 14:05", "Tomorrow 09:00", else the short weekday. */
export function programmeWhen(start: number, stop: number, now: number, locale?: string): string {
  if (start <= now && now < stop) return translate('programme.live');
  const d = new Date(start);
  const clock = `${pad(d.getHours())}:${pad(d.getMinutes())}`;
  // Day starts are found through the calendar, so a 23- or 25-hour day stays one day.
  const today = startOfDay(now);
  const tomorrow = startOfDay(today + DAY_MS * 1.5);
  const after = startOfDay(tomorrow + DAY_MS * 1.5);
  if (start >= today && start < tomorrow) return `${translate('epg.today')} ${clock}`;
  if (start >= tomorrow && start < after) return `${translate('common.tomorrow')} ${clock}`;
  return `${d.toLocaleDateString(locale, { weekday: 'short' })} ${clock}`;
}

/** Guide entries: per channel with a tvg id, the programmes not ended that start within 36 h. */
export function guideEntries(
  channels: readonly ChannelInput[],
  programmes: ReadonlyMap<string, readonly ProgrammeInput[]>,
  now: number,
  locale?: string,
): SearchEntry[] {
  const out: SearchEntry[] = [];
  const until = now + GUIDE_HORIZON_MS;
  for (const c of channels) {
    const tvg = typeof c.tvgId === 'string' ? c.tvgId.trim().toLowerCase() : '';
    if (!tvg) continue;
    const list = programmes.get(tvg);
    if (!list) continue;
    for (const p of list) {
      if (!(p.stop > now) || !(p.start < until)) continue;
      const title = typeof p.title === 'string' && p.title.trim() ? p.title : translate('common.untitled');
      out.push({
        kind: 'epg',
        id: `${c.id}:${p.start}`,
        name: title,
        subtitle: joinDot(String(c.name ?? ''), programmeWhen(p.start, p.stop, now, locale)),
        link: `/livetv?channel=${encodeURIComponent(String(c.id))}`,
        text: normalizeSearchText(`${title} ${c.name ?? ''}`),
        logo: c.logo ?? null,
      });
      if (out.length >= GUIDE_ENTRIES_MAX) return out;
    }
  }
  return out;
}

export function queryTokens(query: string): string[] {
  const q = normalizeSearchText(query);
  return q ? q.split(' ') : [];
}

export interface Match {
  entry: SearchEntry;
  score: number;
}
type Lists = Record<'all' | EntryKind, Match[]>;
export interface MatchResult {
  counts: Record<'all' | EntryKind, number>;
  /** Per list, the first matches in entry order up to the cap, sorted by score (ties keep order). */
  kept: Lists;
}

const emptyLists = (): Lists => ({ all: [], live: [], vod: [], series: [], epg: [] });

/** One pass over the entries. "all" keeps the first matches of every kind; each kind keeps its
 * own first matches, so a chip lists what it counts even when another kind fills "all". */
export function matchEntries(entries: readonly SearchEntry[], query: string, cap = KEPT_PER_LIST): MatchResult {
  const counts = { all: 0, live: 0, vod: 0, series: 0, epg: 0 };
  const kept = emptyLists();
  const tokens = queryTokens(query);
  if (!tokens.length) return { counts, kept };
  for (const entry of entries) {
    const score = scoreSearchMatch(entry.text, tokens);
    if (score <= 0) continue;
    counts.all += 1;
    counts[entry.kind] += 1;
    if (kept.all.length < cap || kept[entry.kind].length < cap) {
      const m = { entry, score };
      if (kept.all.length < cap) kept.all.push(m);
      if (kept[entry.kind].length < cap) kept[entry.kind].push(m);
    }
  }
  // Array sort is stable, so equal scores keep entry order.
  for (const list of Object.values(kept)) list.sort((a, b) => b.score - a.score);
  return { counts, kept };
}

export interface PersonLike {
  name: string;
}
export type ResultRow<P extends PersonLike = PersonLike> = { type: 'person'; person: P } | { type: 'entry'; entry: SearchEntry };

/** The rows shown without a person filter: people first (for "all" and "actors"), then matches. */
export function resultRows<P extends PersonLike>(
  result: MatchResult,
  filter: KindFilter,
  people: readonly P[],
  applied: string,
): ResultRow<P>[] {
  const rows: ResultRow<P>[] = [];
  if ((filter === 'all' || filter === 'actors') && applied.trim() && people.length)
    for (const person of people) rows.push({ type: 'person', person });
  if (filter === 'actors') return rows.slice(0, SHOWN_MAX);
  for (const m of result.kept[filter]) {
    if (rows.length >= SHOWN_MAX) break;
    rows.push({ type: 'entry', entry: m.entry });
  }
  return rows.slice(0, SHOWN_MAX);
}

/** Initials of a person: first letters of the first and last words, "?" for no name. */
export function initialsOf(name: string): string {
  const words = String(name ?? '').trim().split(/\s+/).filter(Boolean);
  if (!words.length) return '?';
  const first = [...words[0]!][0] ?? '';
  const last = words.length > 1 ? ([...words[words.length - 1]!][0] ?? '') : '';
  return (first + last).toUpperCase();
}

/** The address state: `q`, or a person filter from `person` (with `personId` when positive). */
export interface AddressState {
  query: string;
  person: { name: string; tmdbId: number | null } | null;
}
export function readAddress(search: string): AddressState {
  const p = new URLSearchParams(search);
  const name = (p.get('person') ?? '').trim();
  if (name) {
    const id = Number(p.get('personId'));
    return { query: '', person: { name, tmdbId: Number.isInteger(id) && id > 0 ? id : null } };
  }
  return { query: p.get('q') ?? '', person: null };
}
export function writeAddress(search: string, state: AddressState): string {
  const p = new URLSearchParams(search);
  p.delete('q');
  p.delete('person');
  p.delete('personId');
  if (state.person) {
    p.set('person', state.person.name);
    if (state.person.tmdbId && state.person.tmdbId > 0) p.set('personId', String(state.person.tmdbId));
  } else if (state.query) p.set('q', state.query);
  const s = p.toString();
  return s ? `?${s}` : '';
}
