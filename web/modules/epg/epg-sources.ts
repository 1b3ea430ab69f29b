// Which guide feeds belong to a playlist entry, the feed hash that names a feed's stored rows,
// and the one-off check of a guide URL the playlist pages offer.
import { playlistStore } from '../playlists/playlist-store';
import { fmtBase, isLikelyM3USource, type Creds, type PlaylistEntry } from '../playlists/playlist-entry';
import { readGuideBytes } from './epg-body';
import { parseXmlTvOffMain } from './epg-worker-client';
import { isNativeHost } from '../native/native';
import { isAbortError, providerFetch } from '../provider/provider-fetch';
import { splitGuideUrls } from '../playlists/m3u-parser';
import { httpUrlOf } from '../core/http-url';

export const CROSS_ORIGIN_BLOCKED =
  'The guide source sends no Access-Control-Allow-Origin header, so this browser blocks it. Use the desktop application, or a guide host that sends the header.';

/**
 * A guide request. Outside the program the web view's own fetch carries it, and a guide host
 * without CORS headers fails as a bare network error; say what it is.
 */
export async function guideRequest(url: string, init: { headers?: Record<string, string>; signal?: AbortSignal } = {}): Promise<Response> {
  try {
    return await providerFetch(url, { logKind: 'epg', ...init });
  } catch (e) {
    if (!isNativeHost() && e instanceof TypeError && !isAbortError(e, init.signal)) throw new Error(CROSS_ORIGIN_BLOCKED);
    throw e;
  }
}

export type EpgSourceOrigin = 'override' | 'custom-sources' | 'm3u-header' | 'xtream-default' | 'additional';

export interface EpgSource {
  url: string;
  source: EpgSourceOrigin;
  kind: 'primary' | 'additional';
}

export const M3U_EPG_KEY_PREFIX = 'xt_m3u_epg:';

/** 32-bit FNV-1a over the URL's UTF-16 code units, as 8 hex digits. */
export function feedHash(url: string): string {
  let h = 2166136261;
  for (let i = 0; i < url.length; i++) {
    h ^= url.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h.toString(16).padStart(8, '0');
}

/** An M3U header's guide value: split at commas that start another URL, keeping URLs only. */
export function splitHeaderUrls(value: string | null | undefined): string[] {
  return value ? splitGuideUrls(value) : [];
}

const UNRESERVED = /^[A-Za-z0-9\-._~]$/;

/** A path with escapes of unreserved characters undone and the others in capitals. */
function pathForm(path: string): string {
  return path.replace(/%([0-9A-Fa-f]{2})/g, (escape, hex: string) => {
    const c = String.fromCharCode(parseInt(hex, 16));
    return UNRESERVED.test(c) ? c : escape.toUpperCase();
  });
}

/** A query's pairs as a form reads them ("+" a blank, escapes undone), written back one way. */
function queryForm(search: string): string {
  if (!search) return '';
  const pairs = search.slice(1).split('&').map((pair) => {
    const eq = pair.indexOf('=');
    const parts = eq < 0 ? [pair] : [pair.slice(0, eq), pair.slice(eq + 1)];
    try {
      return parts.map((p) => encodeURIComponent(decodeURIComponent(p.replace(/\+/g, ' ')))).join('=');
    } catch {
      return pair; // a stray "%": kept as written
    }
  });
  return `?${pairs.join('&')}`;
}

/**
 * The form in which two spellings of one guide address compare equal: scheme and host in lower
 * case and the default port dropped (the URL parser's own form), escapes of unreserved
 * characters undone in the path, the query's names and values compared as a form decodes them
 * (so "/" and "%2F" in a password are the same), no fragment. A "%2F" in the path stays apart
 * from "/": servers may tell them apart. Text that is no http(s) URL is its own form.
 */
export function guideUrlForm(url: string): string {
  const u = httpUrlOf(url);
  if (!u) return url;
  const login = u.username ? `${u.username}${u.password ? `:${u.password}` : ''}@` : '';
  return `${u.protocol}//${login}${u.host}${pathForm(u.pathname)}${queryForm(u.search)}`;
}

export function xtreamDefaultFeed(creds: Pick<Creds, 'host' | 'port' | 'user' | 'pass'>): string {
  return `${fmtBase(creds.host, creds.port)}/xmltv.php?username=${encodeURIComponent(creds.user ?? '')}&password=${encodeURIComponent(creds.pass ?? '')}`;
}

type SourceEntry = Pick<PlaylistEntry, 'epgUrl' | 'additionalEpgUrls' | 'disableProviderEpg' | 'type'>;

export function buildEpgUrlsFromEntry(
  entry: Partial<SourceEntry> | null | undefined,
  creds: Creds | null | undefined,
  m3uHeaderValue?: string | null,
  customSourceUrls: string[] = [],
): EpgSource[] {
  const out: EpgSource[] = [];
  // One guide named twice, however it is spelled, is fetched and parsed once, under its first URL.
  const seen = new Set<string>();
  const add = (url: unknown, source: EpgSourceOrigin, kind: EpgSource['kind']) => {
    const u = typeof url === 'string' ? url.trim() : '';
    const form = guideUrlForm(u);
    if (!u || seen.has(form)) return;
    seen.add(form);
    out.push({ url: u, source, kind });
  };
  const disabled = !!entry?.disableProviderEpg;
  if (entry?.epgUrl?.trim()) {
    add(entry.epgUrl, 'override', 'primary');
  } else if (!disabled) {
    if (entry?.type === 'custom') {
      for (const u of customSourceUrls) add(u, 'custom-sources', 'primary');
    } else if (creds && (entry?.type === 'm3u' || entry?.type === 'local-m3u' || isLikelyM3USource(creds.host, creds.user, creds.pass))) {
      splitHeaderUrls(m3uHeaderValue).forEach((u, i) => add(u, 'm3u-header', i === 0 ? 'primary' : 'additional'));
    } else if (creds?.host) {
      add(xtreamDefaultFeed(creds), 'xtream-default', 'primary');
    }
  }
  for (const u of entry?.additionalEpgUrls ?? []) add(u, 'additional', 'additional');
  return out;
}

function readHeaderValue(playlistId: string): string | null {
  try {
    return globalThis.localStorage?.getItem(M3U_EPG_KEY_PREFIX + playlistId) ?? null;
  } catch {
    return null;
  }
}

/**
 * The guide URLs of the entries a custom entry's channels come from: an Xtream entry's provider
 * feed, any other entry's header URLs (its live list is loaded first when they are not known yet).
 */
export async function customSourceUrls(customId: string, entries: PlaylistEntry[]): Promise<string[]> {
  const { loadCustomDoc, collectSourceEntryIds } = await import('../playlists/custom-playlist');
  const out: string[] = [];
  for (const id of collectSourceEntryIds(await loadCustomDoc(customId))) {
    const source = entries.find((e) => e._id === id);
    if (!source) continue;
    const creds = playlistStore.entryToCreds(source);
    if (source.type === 'xtream') {
      if (creds.host) out.push(xtreamDefaultFeed(creds));
      continue;
    }
    let header = readHeaderValue(id);
    if (header === null && creds.host) {
      const { ensureLive } = await import('../catalog/catalog');
      await ensureLive(creds, id);
      header = readHeaderValue(id);
    }
    out.push(...splitHeaderUrls(header));
  }
  return out;
}

export async function buildEpgUrls(creds: Creds | null | undefined, playlistId: string, customUrls?: string[]): Promise<EpgSource[]> {
  const entries = await playlistStore.getEntries();
  const entry = entries.find((e) => e._id === playlistId) ?? null;
  const custom = customUrls ?? (entry?.type === 'custom' && !entry.epgUrl?.trim() && !entry.disableProviderEpg ? await customSourceUrls(playlistId, entries) : []);
  return buildEpgUrlsFromEntry(entry, creds, readHeaderValue(playlistId), custom);
}

export interface EpgSourceTest {
  ok: boolean;
  count?: number;
  channels?: number;
  error?: string;
}

export async function testEpgSource(url: string, opts: { signal?: AbortSignal } = {}): Promise<EpgSourceTest> {
  const u = (url ?? '').trim();
  if (!u) return { ok: false, error: 'Empty URL' };
  try {
    const res = await guideRequest(u, { signal: opts.signal });
    if (!res.ok) return { ok: false, error: `HTTP ${res.status} ${res.statusText}`.trim() };
    const parsed = await parseXmlTvOffMain(await readGuideBytes(res, u), null);
    let count = 0;
    for (const list of parsed.programmes.values()) count += list.length;
    const channels = new Set([...parsed.programmes.keys(), ...parsed.channelNames.keys()]).size;
    return { ok: true, count, channels };
  } catch (e) {
    return { ok: false, error: (e instanceof Error ? e.message : '') || 'Unknown error' };
  }
}
