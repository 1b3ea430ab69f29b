// Title cleaning for matching catalogue names against a metadata source: provider names carry
// release tags, language prefixes, quality words and a year around the real title.

import { normalizeSearchText } from '../core/text';

const QUALITY_WORDS = [
  '4k', 'uhd', 'fhd', 'hd', 'sd', '1080p', '720p', '480p', '2160p', 'hevc', 'h264', 'h265', 'x264', 'x265', 'hdr',
  'dv', 'webrip', 'bluray', 'brrip', 'hdtv', 'cam', 'multi', 'multisub', 'vostfr', 'dubbed', 'extended', 'remastered',
  'complete', '3d', 'sbs', 'tab', 'hsbs', 'htab', 'mvc', 'hdc', 'ultrahd', 'ac3', 'dts', 'aac', 'dc', 'divx', 'divx5',
  'dsr', 'dsrip', 'dvd', 'dvdrip', 'dvdscr', 'dvdscreener', 'screener', 'dvdivx', 'fragment', 'hdrip', 'hdtvrip',
  'internal', 'limited', 'subs', 'ntsc', 'ogg', 'ogm', 'pal', 'pdtv', 'proper', 'repack', 'rerip', 'retail', 'r5',
  'bd5', 'bd', 'svcd', 'nfofix', 'unrated', 'ws', 'telesync', 'telecine', 'bdrip', '480i', '576p', '576i', '720i',
  '1080i', 'hrhd', 'hrhdtv', 'hddvd', 'blu-ray', 'xvid', 'xvidvd', 'webdl', 'web-dl',
  'cd1', 'cd2', 'cd3', 'cd4', 'cd5', 'cd6', 'cd7', 'cd8', 'cd9',
];

// Longer words first so that "web-dl" is not read as "web" and "-dl".
const QUALITY_ALT = [...QUALITY_WORDS].sort((a, b) => b.length - a.length).join('|');
// A whole word: not inside a longer run of letters or digits.
const QUALITY_RE = new RegExp(`(^|[^\\p{L}\\p{N}])(?:${QUALITY_ALT})(?=$|[^\\p{L}\\p{N}])`, 'giu');
const FIRST_QUALITY_RE = new RegExp(`(^|[^\\p{L}\\p{N}])(?:${QUALITY_ALT})(?=$|[^\\p{L}\\p{N}])`, 'iu');
const LEADING_TAG_RE = /^\[[^\]]*\]\s*/;
// A standalone year: after the start or a separator, before a separator or the end, and not the
// first part of a date such as 2019-05-12.
const YEAR_RE = /(^|[_,.()[\]\- ])(\d{4})(?=$|[_,.()[\]\- ])(?![^\w]\d{2}[^\w]\d{2})/g;
const PREFIX_RE = /^[A-Z]{2,3}\s*[-|:]\s*/;
const WORD_PREFIX_RE = /^(?:english|german|french|spanish|italian|arabic|turkish|multi)(?:\s*[-|:]\s*|\s+)/i;
const BRACKETS_RE = /\([^)]*\)|\[[^\]]*\]/g;

export interface CleanedTitle {
  variants: string[];
  year: number | null;
}

// Spaces collapsed, separators left dangling at either end dropped.
const tidy = (s: string) => s.replace(/\s+/g, ' ').replace(/^[\s\-_.,:|]+|[\s\-_.,:|]+$/g, '').trim();

const stripPrefix = (s: string) => s.trim().replace(PREFIX_RE, '').replace(WORD_PREFIX_RE, '');
const stripQuality = (s: string) => s.replace(BRACKETS_RE, ' ').replace(QUALITY_RE, '$1');

export function cleanTitle(name: unknown): CleanedTitle {
  const trimmed = String(name ?? '').trim();
  let text = trimmed.replace(LEADING_TAG_RE, '');
  let year: number | null = null;
  let at = -1;
  let len = 0;
  for (const m of text.matchAll(YEAR_RE)) {
    const y = Number(m[2]);
    if (y >= 1900 && y <= 2099) {
      year = y;
      at = (m.index ?? 0) + m[1].length;
      len = 4;
    }
  }
  if (at >= 0) text = text.slice(0, at) + text.slice(at + len);
  const prefixFree = stripPrefix(text);
  const q = FIRST_QUALITY_RE.exec(prefixFree);
  const cut = q ? prefixFree.slice(0, q.index + q[1].length) : prefixFree;
  const qualityFree = stripQuality(text);
  const variants: string[] = [];
  for (const v of [stripPrefix(qualityFree), cut, qualityFree, trimmed]) {
    const t = tidy(v);
    if (t && !variants.includes(t)) variants.push(t);
  }
  return { variants, year };
}

// ---- matching search answers ----

export type MatchKind = 'movie' | 'series';

export interface SearchResult {
  id: number;
  title?: string;
  original_title?: string;
  name?: string;
  original_name?: string;
  release_date?: string;
  first_air_date?: string;
  vote_count?: number;
  popularity?: number;
}

const resultTitle = (r: SearchResult, kind: MatchKind) =>
  kind === 'movie' ? r.title || r.original_title || '' : r.name || r.original_name || '';

/** The first four digits of an answer's date, or null. */
export function resultYear(r: SearchResult, kind: MatchKind): number | null {
  const m = /^(\d{4})/.exec(String((kind === 'movie' ? r.release_date : r.first_air_date) ?? ''));
  return m ? Number(m[1]) : null;
}

/** The answer whose title is one of the variants: without a year only a single candidate wins;
 * with a year the close ones (a series begun earlier stays as a far one) by votes, then popularity. */
export function matchSearchResults(
  results: readonly SearchResult[],
  variants: readonly string[],
  year: number | null,
  kind: MatchKind,
): SearchResult | null {
  const wanted = new Set(variants.map(normalizeSearchText).filter(Boolean));
  const named = results.filter((r) => wanted.has(normalizeSearchText(resultTitle(r, kind))));
  if (year === null) return named.length === 1 ? named[0] : null;
  const close: SearchResult[] = [];
  const kept: SearchResult[] = [];
  for (const r of named) {
    const y = resultYear(r, kind);
    if (y === null) continue;
    if (Math.abs(y - year) <= 1) close.push(r), kept.push(r);
    else if (kind === 'series' && y < year) kept.push(r);
  }
  const pool = close.length ? close : kept;
  if (!pool.length) return null;
  return [...pool].sort((a, b) => (b.vote_count ?? 0) - (a.vote_count ?? 0) || (b.popularity ?? 0) - (a.popularity ?? 0))[0];
}

/** The filmography matcher: the same first cleaned title and, when both are known, years within one. */
export function sameTitle(a: { name: string; year?: number | string | null }, b: { title: string; year?: number | null }): boolean {
  const ca = cleanTitle(a.name);
  const ka = normalizeSearchText(ca.variants[0] ?? '');
  const kb = normalizeSearchText(cleanTitle(b.title).variants[0] ?? '');
  if (!ka || ka !== kb) return false;
  const ya = yearOf(a.year) ?? ca.year;
  const yb = b.year ?? null;
  return ya === null || yb === null || Math.abs(ya - yb) <= 1;
}

/** The first four-digit group of a year field, when it is a plausible year. */
export function yearOf(value: unknown): number | null {
  const m = /(\d{4})/.exec(String(value ?? ''));
  const y = m ? Number(m[1]) : NaN;
  return y >= 1900 && y <= 2099 ? y : null;
}
