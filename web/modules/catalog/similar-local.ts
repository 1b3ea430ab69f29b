// Titles like a seed, from the catalogue alone: the same category, director and cast.

import { normalizeSearchText } from '../core/text';
import { pickLanguageVariant, splitLanguagePrefix } from './content-language';
import { cleanTitle, yearOf } from './tmdb-match';

export interface SimilarSeed {
  id: unknown;
  category?: string | null;
  castNames?: readonly string[];
  directorName?: string | null;
}
export interface SimilarEntry {
  id: unknown;
  name: string;
  category?: string | null;
  rating?: unknown;
  year?: unknown;
}
export interface PeopleOf {
  castNames: string[];
  directorName: string | null;
}
export interface SimilarOptions<T> {
  limit?: number;
  infoLookup?: (id: string) => PeopleOf | null | undefined;
  sourcePrefix?: string | null;
  preferredTags?: readonly string[];
  groupKeyForEntry?: (entry: T) => string;
}

/** Cast and director from a provider details `info` object. */
export function peopleFromInfo(info: unknown): PeopleOf {
  const o = (info && typeof info === 'object' ? info : {}) as Record<string, unknown>;
  const castText = typeof o.cast === 'string' && o.cast.trim() ? o.cast : typeof o.actors === 'string' ? o.actors : '';
  const castNames = castText.split(',').map((s) => s.trim()).filter(Boolean);
  const director = typeof o.director === 'string' ? o.director.split(',')[0].trim() : '';
  return { castNames, directorName: director || null };
}

/** The grouping key of the language variants of one title: its first cleaned title and year. */
export function titleGroupKey(entry: { id: unknown; name: string; year?: unknown }): string {
  const cleaned = cleanTitle(splitLanguagePrefix(entry.name).rest);
  const title = normalizeSearchText(cleaned.variants[0] ?? '');
  if (!title) return `id:${entry.id}`;
  return `${title}|${yearOf(entry.year) ?? cleaned.year ?? ''}`;
}

const lower = (s: unknown) => String(s ?? '').trim().toLowerCase();

/** Candidates scored +1 same category, +3 same director, +2 per shared cast member (up to 3). */
export function similarTitles<T extends SimilarEntry>(seed: SimilarSeed, candidates: readonly T[], options: SimilarOptions<T> = {}): T[] {
  const limit = options.limit ?? 12;
  const category = String(seed.category ?? '').trim();
  const director = lower(seed.directorName);
  const cast = new Set((seed.castNames ?? []).map(lower).filter(Boolean));
  let pool = candidates.filter((c) => String(c.id) !== String(seed.id));
  if (options.groupKeyForEntry) {
    const groups = new Map<string, T[]>();
    for (const c of pool) {
      const k = options.groupKeyForEntry(c);
      const g = groups.get(k);
      if (g) g.push(c);
      else groups.set(k, [c]);
    }
    pool = [...groups.values()].map(
      (g) => pickLanguageVariant(g, (e) => splitLanguagePrefix(e.name).tag, { sourcePrefix: options.sourcePrefix, preferredTags: options.preferredTags }) ?? g[0],
    );
  }
  const scored: { c: T; score: number }[] = [];
  for (const c of pool) {
    const people = options.infoLookup?.(String(c.id));
    let score = 0;
    if (category && String(c.category ?? '').trim() === category) score += 1;
    if (director && people?.directorName && lower(people.directorName) === director) score += 3;
    const shared = (people?.castNames ?? []).filter((n) => cast.has(lower(n))).length;
    score += 2 * Math.min(shared, 3);
    if (score > 0) scored.push({ c, score });
  }
  const rating = (c: T) => (Number.isFinite(Number(c.rating)) ? Number(c.rating) : 0);
  scored.sort((a, b) => b.score - a.score || rating(b.c) - rating(a.c) || a.c.name.localeCompare(b.c.name));
  return scored.slice(0, limit).map((s) => s.c);
}
