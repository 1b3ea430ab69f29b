// What the add/edit playlist pages decide from their fields, without the DOM: backup rows,
// guide URL checks, the texts of connection results, playlist-file checks and pasted links.
import { translate, uiLocale } from '../../i18n/i18n';
import { looksLikeHlsManifest } from './m3u-parser';
import { parseXtreamUrl, type XtreamMirror } from './playlist-entry';
import type { ConnectionStatus, ConnectionTestResult, SchemeResolution } from './connection-test';

export const LOCAL_PLAYLIST_MAX_BYTES = 26_214_400;

// ---- backup servers ------------------------------------------------------------------------------

export interface MirrorRow {
  serverUrl: string;
  username: string;
  password: string;
}

/** Rows without a server are skipped; blank credentials take the primary's. */
export function collectMirrors(rows: MirrorRow[], primary: { username: string; password: string }): XtreamMirror[] {
  const out: XtreamMirror[] = [];
  for (const row of rows) {
    const serverUrl = row.serverUrl.trim();
    if (!serverUrl) continue;
    const username = row.username.trim() || primary.username.trim();
    const password = row.password.trim() || primary.password.trim();
    if (!username || !password) continue;
    out.push({ serverUrl, username, password });
  }
  return out;
}

// ---- a player API link in a server field -----------------------------------------------------

/**
 * Whether an input event brings a whole player API link into a server field: a paste, a drop or a
 * replacement of the text does; typing does not, since a link typed key by key is whole only at
 * its end (read on blur, test and save instead). Read mid-typing, "…&password=p" would take "p"
 * as the password and leave the rest of the typed password in the server field.
 */
export function inputBringsLink(inputType: string | undefined): boolean {
  return inputType === 'insertFromPaste' || inputType === 'insertFromPasteAsQuotation' || inputType === 'insertFromDrop' || inputType === 'insertReplacementText';
}

export interface ServerFields {
  server: string;
  user: string;
  pass: string;
}

/** The fields with the server field read as a player API link (its origin, and the link's user name
 * and password where those fields are empty); null when the server field holds no such link. */
export function fieldsFromLink(f: ServerFields): ServerFields | null {
  const found = parseXtreamUrl(f.server);
  if (!found) return null;
  return { server: found.serverUrl, user: f.user.trim() ? f.user : found.username, pass: f.pass.trim() ? f.pass : found.password };
}

// ---- guide sources -------------------------------------------------------------------------------

export type GuideMark = null | 'invalid' | 'duplicate';

export function isGuideUrl(text: string): boolean {
  return /^https?:\/\/\S+$/i.test(text);
}

export interface GuideValidation {
  ok: boolean;
  primary: GuideMark;
  additional: GuideMark[];
}

/** Empty fields pass; a row equal to the primary or to an earlier row is a duplicate. */
export function validateGuideUrls(primaryText: string, additionalTexts: string[]): GuideValidation {
  const primary = primaryText.trim();
  const primaryMark: GuideMark = primary && !isGuideUrl(primary) ? 'invalid' : null;
  const seen = new Set<string>(primary ? [primary] : []);
  const additional = additionalTexts.map((raw): GuideMark => {
    const url = raw.trim();
    if (!url) return null;
    if (!isGuideUrl(url)) return 'invalid';
    if (seen.has(url)) return 'duplicate';
    seen.add(url);
    return null;
  });
  return { ok: primaryMark === null && additional.every((m) => m === null), primary: primaryMark, additional };
}

// ---- connection results --------------------------------------------------------------------------

const XTREAM_REASON: Record<string, string> = {
  unreachable: 'login.status.unreachable',
  timeout: 'login.status.timeout',
  cors: 'login.status.corsBlocked',
  auth_rejected: 'login.status.badCredentials',
  not_found: 'login.status.notFound',
  rate_limited: 'login.status.rateLimited',
  bad_response: 'login.status.badResponseXtream',
};
const M3U_REASON: Record<string, string> = {
  ...XTREAM_REASON,
  auth_rejected: 'login.status.playlistFetchFailed',
  bad_response: 'login.status.badResponseM3U',
};

function unavailableText(r: ConnectionTestResult, table: Record<string, string>, fallback: string): string {
  const reason = r.reason ?? 'unknown';
  if (reason === 'server_error' || reason === 'http_error') {
    return translate('login.status.httpError', { status: r.httpStatus ?? '?' });
  }
  return translate(table[reason] ?? fallback);
}

function expiryText(r: ConnectionTestResult): string {
  if (typeof r.expDate !== 'number') return '';
  return translate('login.status.expiresOn', { date: new Date(r.expDate).toLocaleDateString(uiLocale()) });
}

export function xtreamMessage(r: ConnectionTestResult): string {
  switch (r.status) {
    case 'active':
      return translate('login.status.connected') + expiryText(r);
    case 'expired':
      return translate('login.status.expired') + expiryText(r);
    case 'inactive':
      return translate('login.status.inactive') + expiryText(r);
    default:
      return unavailableText(r, XTREAM_REASON, 'login.status.serverUnreachable');
  }
}

export function m3uMessage(r: ConnectionTestResult): string {
  if (r.status === 'active') return playlistOkText(r.count ?? 0);
  return unavailableText(r, M3U_REASON, 'login.status.playlistFetchFailed');
}

export function playlistOkText(count: number): string {
  return translate('login.status.playlistOk') + (count > 0 ? translate('login.status.playlistEntries', { count }) : '.');
}

const STATUS_RANK: ConnectionStatus[] = ['active', 'expired', 'inactive', 'unavailable'];

export function bestStatus(statuses: ConnectionStatus[]): ConnectionStatus {
  let best = STATUS_RANK.length - 1;
  for (const s of statuses) best = Math.min(best, Math.max(0, STATUS_RANK.indexOf(s)));
  return STATUS_RANK[best];
}

export interface CandidateResult {
  label: string;
  test: ConnectionTestResult;
}

/** One candidate: its message; several: the best status and one labelled line each. */
export function candidatesSummary(results: CandidateResult[]): { status: ConnectionStatus; message: string } {
  if (results.length === 1) return { status: results[0].test.status, message: xtreamMessage(results[0].test) };
  return {
    status: bestStatus(results.map((r) => r.test.status)),
    message: results.map((r) => `${r.label}: ${xtreamMessage(r.test)}`).join('\n'),
  };
}

export function schemeNote(r: Pick<SchemeResolution, 'swapped' | 'scheme'>): string {
  if (!r.swapped) return '';
  return translate(r.scheme === 'https' ? 'login.status.schemeSwappedHttps' : 'login.status.schemeSwappedHttp');
}

/** A host on the local network, where a failure usually means the server is not running. */
export function isPrivateHost(url: string): boolean {
  let host: string;
  try {
    host = new URL(/^[a-z][a-z0-9+.-]*:\/\//i.test(url) ? url : `http://${url}`).hostname.toLowerCase();
  } catch {
    return false;
  }
  if (host === 'localhost' || host.endsWith('.local')) return true;
  const m = /^(\d+)\.(\d+)\.\d+\.\d+$/.exec(host);
  if (!m) return false;
  const a = Number(m[1]);
  const b = Number(m[2]);
  return a === 10 || (a === 192 && b === 168) || (a === 172 && b >= 16 && b <= 31);
}

/** The provider serves live streams only as MPEG-TS: switch, unless the user picked a format. */
export function wantsTsSwitch(formats: string[] | null | undefined, touched: boolean, current: string): boolean {
  if (touched || current === 'ts' || !Array.isArray(formats) || formats.length === 0) return false;
  return formats.includes('ts') && !formats.includes('m3u8');
}

// ---- playlist files ------------------------------------------------------------------------------

export type FileRefusal = { ok: false; key: string; params?: Record<string, unknown> };
export type FileCheck = { ok: true } | FileRefusal;

export function tooLarge(size: number): FileRefusal {
  return { ok: false, key: 'login.status.localTooLarge', params: { size } };
}

export function checkPlaylistText(text: string): FileCheck {
  if (text.length > LOCAL_PLAYLIST_MAX_BYTES) return tooLarge(text.length);
  if (!text.trim()) return { ok: false, key: 'login.status.localEmpty' };
  const head = text.slice(0, 4096);
  if ((!head.includes('#EXTM3U') && !/#EXTINF\s*:/i.test(head)) || looksLikeHlsManifest(text)) {
    return { ok: false, key: 'login.status.localNotM3u' };
  }
  return { ok: true };
}

export function fileNameOf(path: string): string {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}

export function titleFromFileName(name: string): string {
  return name.replace(/\.m3u8?$/i, '');
}

// ---- TV paste field ------------------------------------------------------------------------------

export type PastedLink =
  | { kind: 'xtream'; serverUrl: string; username: string; password: string }
  | { kind: 'm3u'; url: string };

function readLink(token: string): PastedLink | null {
  const scheme = /^([a-z][a-z0-9+.-]*):/i.exec(token)?.[1]?.toLowerCase();
  if (scheme && scheme !== 'http' && scheme !== 'https') return null;
  let url: URL;
  try {
    url = new URL(scheme ? token : `http://${token}`);
  } catch {
    return null;
  }
  const username = url.searchParams.get('username') ?? '';
  const password = url.searchParams.get('password') ?? '';
  if (username && password) return { kind: 'xtream', serverUrl: url.origin, username, password };
  if (/\.m3u8?$/i.test(url.pathname) || /type=m3u/i.test(url.search)) return { kind: 'm3u', url: url.href };
  return null;
}

export interface PasteResult {
  first: PastedLink | null;
  mirrors: XtreamMirror[];
}

/** All Xtream links: the first is the account, the rest backups; else the first link decides. */
export function readPastedLinks(text: string): PasteResult {
  const links = text.split(/\s+/).filter(Boolean).map(readLink).filter((l): l is PastedLink => l !== null);
  if (links.length === 0) return { first: null, mirrors: [] };
  if (links.every((l) => l.kind === 'xtream')) {
    const mirrors = links.slice(1).map((l) => {
      const x = l as Extract<PastedLink, { kind: 'xtream' }>;
      return { serverUrl: x.serverUrl, username: x.username, password: x.password };
    });
    return { first: links[0], mirrors };
  }
  return { first: links[0], mirrors: [] };
}
