// A playlist entry as the store keeps it, the connection view of an entry (`Creds`), and the
// pure helpers over both: URL forms, field cleaners, the Xtream server candidates.

import type { Logger } from '../core/log';
import { httpUrlOf } from '../core/http-url';

export const LOCAL_M3U_SCHEME = 'xt-local://';
export const CUSTOM_PLAYLIST_SCHEME = 'xt-custom://';
export const LIVE_CONTAINER_DEFAULT = 'm3u8';
export const LIVE_CONTAINER_VALUES = Object.freeze(['m3u8', 'ts']);
const EMOJI_MAX_UNITS = 8;

export type PlaylistType = 'xtream' | 'm3u' | 'local-m3u' | 'custom';

export interface XtreamMirror {
  serverUrl: string;
  username: string;
  password: string;
}

export interface PlaylistEntry {
  _id: string;
  type: PlaylistType;
  title: string;
  addedAt: number;
  lastUsedAt?: number;
  emoji?: string;
  accent?: string;
  epgUrl: string;
  additionalEpgUrls: string[];
  disableProviderEpg: boolean;
  // xtream
  serverUrl?: string;
  username?: string;
  password?: string;
  mirrors?: XtreamMirror[];
  liveContainer?: string;
  // m3u
  url?: string;
  manifestType?: string | null;
  logo?: string;
  streamHeaders?: { userAgent?: string; referer?: string };
  sourcePageUrl?: string;
  drmScheme?: string;
  licenseKey?: string;
  // local-m3u
  sourceName?: string;
  content?: string;
  [k: string]: unknown;
}

export interface Creds {
  host: string;
  port: string;
  user: string;
  pass: string;
  liveContainer: string;
}

export function sanitizeLiveContainer(v: unknown): string {
  return v === 'ts' ? 'ts' : LIVE_CONTAINER_DEFAULT;
}

/** A field's text; anything but a string reads as ''. */
export const asText = (v: unknown): string => (typeof v === 'string' ? v : '');
export const stripTrailingSlashes = (s: string): string => s.replace(/\/+$/, '');
export const hasHttpScheme = (s: string): boolean => /^https?:\/\//i.test(s);
const usableSecret = (s: unknown) => typeof s === 'string' && s !== '' && !/\s/.test(s);

export function isLocalM3UHost(host: unknown): boolean {
  return typeof host === 'string' && host.startsWith(LOCAL_M3U_SCHEME);
}
export function isCustomHost(host: unknown): boolean {
  return typeof host === 'string' && host.startsWith(CUSTOM_PLAYLIST_SCHEME);
}

export function isLikelyM3USource(host: unknown, user: unknown, pass: unknown): boolean {
  if (isLocalM3UHost(host) || isCustomHost(host)) return true;
  return typeof host === 'string' && hasHttpScheme(host) && !user && !pass;
}

export function fmtBase(host: string, port?: string | number | null): string {
  let base = asText(host).trim();
  if (!hasHttpScheme(base)) base = `http://${base}`;
  base = stripTrailingSlashes(base);
  const p = port === undefined || port === null ? '' : String(port).trim();
  if (p) {
    const authority = base.replace(/^https?:\/\//i, '').split(/[/?#]/)[0];
    if (!/:\d+$/.test(authority)) {
      const cut = base.length - (base.replace(/^https?:\/\//i, '').length - authority.length);
      base = `${base.slice(0, cut)}:${p}${base.slice(cut)}`;
    }
  }
  return base;
}

export function buildApiUrl(creds: Creds, action?: string, params: Record<string, string | number> = {}): string {
  const q = new URLSearchParams();
  q.set('username', creds.user);
  q.set('password', creds.pass);
  if (action) q.set('action', action);
  for (const [k, v] of Object.entries(params)) q.set(k, String(v));
  return `${fmtBase(creds.host, creds.port)}/player_api.php?${q.toString()}`;
}

export function parseXtreamUrl(text: unknown): { serverUrl: string; username: string; password: string } | null {
  const t = asText(text).trim();
  if (!t) return null;
  const u = httpUrlOf(/^[a-z][a-z0-9+.-]*:\/\//i.test(t) ? t : `http://${t}`);
  if (!u) return null;
  const username = (u.searchParams.get('username') ?? '').trim();
  const password = (u.searchParams.get('password') ?? '').trim();
  return username && password ? { serverUrl: u.origin, username, password } : null;
}

export function safeHttpUrl(text: unknown): string {
  const t = asText(text).trim();
  if (!t) return '';
  return httpUrlOf(t, typeof location !== 'undefined' ? location.href : undefined)?.href ?? '';
}

export function hostName(url: unknown): string {
  try {
    return new URL(asText(url)).hostname;
  } catch {
    return '';
  }
}

/** At most 8 UTF-16 units of whole graphemes; the first grapheme is kept even when longer. */
export function clampEmoji(v: unknown): string {
  const t = asText(v).trim();
  if (!t) return '';
  const parts =
    typeof Intl !== 'undefined' && 'Segmenter' in Intl
      ? Array.from(new Intl.Segmenter(undefined, { granularity: 'grapheme' }).segment(t), (s) => s.segment)
      : Array.from(t);
  let out = parts[0];
  for (const p of parts.slice(1)) {
    if (out.length + p.length > EMOJI_MAX_UNITS) break;
    out += p;
  }
  return out;
}

export function cleanEpgList(v: unknown): string[] {
  return Array.isArray(v) ? v.filter((u): u is string => typeof u === 'string').map((u) => u.trim()).filter(Boolean) : [];
}

export function cleanMirrors(v: unknown, log?: Pick<Logger, 'warn'>): XtreamMirror[] {
  const out: XtreamMirror[] = [];
  const seen = new Set<string>();
  for (const m of Array.isArray(v) ? v : []) {
    const serverUrl = stripTrailingSlashes(asText(m?.serverUrl).trim());
    const username = asText(m?.username).trim();
    const password = asText(m?.password).trim();
    if (!hasHttpScheme(serverUrl) || !usableSecret(username) || !usableSecret(password)) {
      log?.warn('[xt:creds] dropping mirror with unusable credentials:', hostName(serverUrl) || '(no host)');
      continue;
    }
    const key = JSON.stringify([serverUrl, username, password]);
    if (seen.has(key)) continue;
    seen.add(key);
    out.push({ serverUrl, username, password });
  }
  return out;
}

export function xtreamCandidatesFor(entry: PlaylistEntry | null | undefined): Creds[] {
  if (!entry || entry.type !== 'xtream') return [];
  const liveContainer = sanitizeLiveContainer(entry.liveContainer);
  const out: Creds[] = [];
  if (entry.serverUrl) {
    out.push({ host: entry.serverUrl, port: '', user: asText(entry.username), pass: asText(entry.password), liveContainer });
  }
  for (const m of Array.isArray(entry.mirrors) ? entry.mirrors : []) {
    if (!m?.serverUrl || !usableSecret(m.username) || !usableSecret(m.password)) continue;
    out.push({ host: m.serverUrl, port: '', user: m.username, pass: m.password, liveContainer });
  }
  return out;
}

/** The title of an entry saved without one. */
export function defaultTitle(e: PlaylistEntry): string {
  switch (e.type) {
    case 'xtream':
      return hostName(e.serverUrl) || 'Untitled';
    case 'local-m3u':
      return e.sourceName || 'Local playlist';
    case 'custom':
      return 'Custom playlist';
    default:
      return hostName(e.url) || 'Untitled';
  }
}
