// The user's playlists: `xt_playlists` = {entries, selectedId}, kept in local storage and the
// key-value store file (the mirrored document), the active entry and its connection view
// (`Creds`), the Xtream server candidates and the page's mirror pins.

import { ACCENT_PRESETS } from '../stores/app-settings';
import { invalidateEntry, setCustomSources, type CustomSourceList } from '../catalog/catalog-cache';
import { openCredsStore } from '../stores/store-file';
import { deleteLocalContent, getLocalContent, setLocalContent } from './local-content';
import { collectSourceEntryIds, loadCustomDoc } from './custom-playlist';
import { createMirroredDocument, documentCookieJar, type CookieJar, type Doc, type Logger } from '../stores/mirrored-document';
import { isNativeHost } from '../native/native';
import type { KeyValueStore } from '../native/native-store-types';
import { log as pageLog, setKnownSecrets } from '../core/log';
import { clearForPlaylist } from '../stores/preferences';
import { classifyError } from '../provider/provider-error';
import { providerFetch, readBodyText } from '../provider/provider-fetch';

export const PLAYLISTS_KEY = 'xt_playlists';
export const LOCAL_M3U_SCHEME = 'xt-local://';
export const CUSTOM_PLAYLIST_SCHEME = 'xt-custom://';
export const LIVE_CONTAINER_DEFAULT = 'm3u8';
export const LIVE_CONTAINER_VALUES = Object.freeze(['m3u8', 'ts']);
export const ENTRIES_UPDATED_EVENT = 'xt:entries-updated';
export const ACTIVE_CHANGED_EVENT = 'xt:active-changed';
export const SAVE_FAILED = 'login.saveFailed';
export const LOCAL_SAVE_FAILED = 'Failed to save local playlist content.';
const FILE_WAIT_MS = 3000;
const EMOJI_MAX_UNITS = 8;
const LEGACY_KEYS = ['host', 'port', 'user', 'pass'] as const;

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

export interface PlaylistState {
  entries: PlaylistEntry[];
  selectedId: string;
}

export interface Creds {
  host: string;
  port: string;
  user: string;
  pass: string;
  liveContainer: string;
}

// ---- pure helpers ----------------------------------------------------------------------------

export function sanitizeLiveContainer(v: unknown): string {
  return v === 'ts' ? 'ts' : LIVE_CONTAINER_DEFAULT;
}

const str = (v: unknown) => (typeof v === 'string' ? v : '');
const stripSlash = (s: string) => s.replace(/\/+$/, '');
const hasScheme = (s: string) => /^https?:\/\//i.test(s);
const usableSecret = (s: unknown) => typeof s === 'string' && s !== '' && !/\s/.test(s);

export function isLocalM3UHost(host: unknown): boolean {
  return typeof host === 'string' && host.startsWith(LOCAL_M3U_SCHEME);
}
export function isCustomHost(host: unknown): boolean {
  return typeof host === 'string' && host.startsWith(CUSTOM_PLAYLIST_SCHEME);
}

export function isLikelyM3USource(host: unknown, user: unknown, pass: unknown): boolean {
  if (isLocalM3UHost(host) || isCustomHost(host)) return true;
  return typeof host === 'string' && hasScheme(host) && !user && !pass;
}

export function fmtBase(host: string, port?: string | number | null): string {
  let base = str(host).trim();
  if (!hasScheme(base)) base = `http://${base}`;
  base = stripSlash(base);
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
  const t = str(text).trim();
  if (!t) return null;
  let u: URL;
  try {
    u = new URL(/^[a-z][a-z0-9+.-]*:\/\//i.test(t) ? t : `http://${t}`);
  } catch {
    return null;
  }
  if (u.protocol !== 'http:' && u.protocol !== 'https:') return null;
  const username = (u.searchParams.get('username') ?? '').trim();
  const password = (u.searchParams.get('password') ?? '').trim();
  return username && password ? { serverUrl: u.origin, username, password } : null;
}

export function safeHttpUrl(text: unknown): string {
  const t = str(text).trim();
  if (!t) return '';
  try {
    const base = typeof location !== 'undefined' ? location.href : undefined;
    const u = base ? new URL(t, base) : new URL(t);
    return u.protocol === 'http:' || u.protocol === 'https:' ? u.href : '';
  } catch {
    return '';
  }
}

function hostName(url: unknown): string {
  try {
    return new URL(str(url)).hostname;
  } catch {
    return '';
  }
}

/** At most 8 UTF-16 units of whole graphemes; the first grapheme is kept even when longer. */
export function clampEmoji(v: unknown): string {
  const t = str(v).trim();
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

function cleanEpgList(v: unknown): string[] {
  return Array.isArray(v) ? v.filter((u): u is string => typeof u === 'string').map((u) => u.trim()).filter(Boolean) : [];
}

export function cleanMirrors(v: unknown, log?: Logger): XtreamMirror[] {
  const out: XtreamMirror[] = [];
  const seen = new Set<string>();
  for (const m of Array.isArray(v) ? v : []) {
    const serverUrl = stripSlash(str(m?.serverUrl).trim());
    const username = str(m?.username).trim();
    const password = str(m?.password).trim();
    if (!hasScheme(serverUrl) || !usableSecret(username) || !usableSecret(password)) {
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
    out.push({ host: entry.serverUrl, port: '', user: str(entry.username), pass: str(entry.password), liveContainer });
  }
  for (const m of Array.isArray(entry.mirrors) ? entry.mirrors : []) {
    if (!m?.serverUrl || !usableSecret(m.username) || !usableSecret(m.password)) continue;
    out.push({ host: m.serverUrl, port: '', user: m.username, pass: m.password, liveContainer });
  }
  return out;
}

function newId(counter: () => number): string {
  const c = globalThis.crypto;
  if (c?.randomUUID) return c.randomUUID();
  if (c?.getRandomValues) {
    const b = c.getRandomValues(new Uint8Array(16));
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    const h = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
    return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
  }
  return `${Date.now().toString(36)}-${counter().toString(36)}`;
}

function defaultTitle(e: PlaylistEntry): string {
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

// ---- connection tests --------------------------------------------------------------------------

export type ConnectionStatus = 'active' | 'expired' | 'inactive' | 'unavailable';

export interface ConnectionTestResult {
  status: ConnectionStatus;
  reason?: string;
  httpStatus?: number;
  raw?: string;
  message?: string;
  latencyMs?: number;
  expDate?: number | null;
  allowedOutputFormats?: string[] | null;
  count?: number;
}

export interface SchemeResolution {
  serverUrl?: string;
  url?: string;
  scheme: 'http' | 'https';
  swapped: boolean;
  originalScheme: string | null;
  test: ConnectionTestResult;
}

type Fetcher = typeof providerFetch;

const unavailable = (raw: string, started?: number): ConnectionTestResult => ({
  status: 'unavailable',
  reason: 'unknown',
  raw,
  ...(started === undefined ? {} : { latencyMs: Date.now() - started }),
});

function thrown(e: unknown, started: number): ConnectionTestResult {
  const c = classifyError({ error: e });
  return { status: 'unavailable', reason: c.kind, raw: c.raw, latencyMs: Date.now() - started };
}

export async function testXtreamConnection(
  { serverUrl, username, password }: { serverUrl?: string; username?: string; password?: string },
  fetcher: Fetcher = providerFetch,
): Promise<ConnectionTestResult> {
  if (!serverUrl || !username || !password) return unavailable('Missing fields');
  if (!safeHttpUrl(serverUrl)) return unavailable('Bad URL');
  const started = Date.now();
  try {
    const url = buildApiUrl({ host: serverUrl, port: '', user: username, pass: password, liveContainer: 'm3u8' }, 'get_account_info');
    const r = await fetcher(url, { logKind: 'api' });
    const latencyMs = Date.now() - started;
    if (!r.ok) {
      const c = classifyError({ response: r });
      return { status: 'unavailable', reason: c.kind, httpStatus: c.httpStatus ?? r.status, latencyMs };
    }
    let body: { user_info?: Record<string, unknown> };
    try {
      body = JSON.parse(await readBodyText(r));
    } catch (e) {
      return { status: 'unavailable', reason: 'bad_response', raw: e instanceof Error ? e.message : String(e), latencyMs };
    }
    const info = body?.user_info;
    if (info && (info.auth === 0 || info.auth === '0')) {
      return { status: 'unavailable', reason: classifyError({ payload: body }).kind, latencyMs };
    }
    if (!info || info.status === undefined) return { status: 'unavailable', reason: 'bad_response', latencyMs };
    const secs = /^\d+$/.test(String(info.exp_date ?? '').trim()) ? Number(String(info.exp_date).trim()) : NaN;
    const expDate = Number.isFinite(secs) ? secs * 1000 : null;
    const formats = Array.isArray(info.allowed_output_formats)
      ? info.allowed_output_formats.map((f) => String(f).toLowerCase())
      : null;
    const status: ConnectionStatus =
      info.status === 'Active' ? (expDate !== null && expDate < Date.now() ? 'expired' : 'active') : 'inactive';
    return { status, latencyMs, expDate, allowedOutputFormats: formats };
  } catch (e) {
    return thrown(e, started);
  }
}

const EXTINF = /#EXTINF\s*:/gi;

export async function testM3UUrl(url: string, fetcher: Fetcher = providerFetch): Promise<ConnectionTestResult> {
  if (!url) return unavailable('Missing URL');
  if (!hasScheme(url)) return unavailable('Missing scheme');
  const started = Date.now();
  try {
    const r = await fetcher(url, { logKind: 'api' });
    if (!r.ok) {
      const c = classifyError({ response: r });
      return { status: 'unavailable', reason: c.kind, httpStatus: c.httpStatus ?? r.status, latencyMs: Date.now() - started };
    }
    const text = await readBodyText(r);
    const head = text.slice(0, 4096);
    const latencyMs = Date.now() - started;
    if (!head.includes('#EXTM3U') && !new RegExp(EXTINF.source, 'i').test(head)) {
      return { status: 'unavailable', reason: 'bad_response', latencyMs };
    }
    return { status: 'active', count: text.match(EXTINF)?.length ?? 0, latencyMs };
  } catch (e) {
    return thrown(e, started);
  }
}

// The typed scheme first, then the other; without one, ports 443 and 8443 try https first.
function schemeOrder(text: string): { order: ('http' | 'https')[]; typed: string | null; rest: string } {
  const m = /^(https?):\/\//i.exec(text);
  if (m) {
    const typed = m[1].toLowerCase() as 'http' | 'https';
    return { order: typed === 'https' ? ['https', 'http'] : ['http', 'https'], typed, rest: text.slice(m[0].length) };
  }
  const port = /:(\d+)(?:[/?]|$)/.exec(text)?.[1];
  return { order: port === '443' || port === '8443' ? ['https', 'http'] : ['http', 'https'], typed: null, rest: text };
}

async function resolveScheme(
  text: string,
  test: (candidate: string) => Promise<ConnectionTestResult>,
  wins: (r: ConnectionTestResult) => boolean,
): Promise<{ value: string; scheme: 'http' | 'https'; swapped: boolean; originalScheme: string | null; test: ConnectionTestResult }> {
  const { order, typed, rest } = schemeOrder(text);
  const tries = new Map<string, ConnectionTestResult>();
  for (const scheme of order) {
    const value = `${scheme}://${rest}`;
    const r = await test(value);
    tries.set(scheme, r);
    if (wins(r)) return { value, scheme, swapped: typed !== null && typed !== scheme, originalScheme: typed, test: r };
  }
  const scheme = (typed ?? 'http') as 'http' | 'https';
  // The kept URL's own answer: a rejection or a web page over http is not "unreachable" because
  // nothing listens on https.
  const kept = tries.get(scheme) ?? unavailable('No attempt');
  return { value: typed ? text : `${scheme}://${rest}`, scheme, swapped: false, originalScheme: typed, test: kept };
}

export async function resolveServerScheme(
  { serverUrl, username, password }: { serverUrl?: string; username?: string; password?: string },
  fetcher: Fetcher = providerFetch,
): Promise<SchemeResolution> {
  const server = stripSlash(str(serverUrl).trim());
  if (!server || !username || !password) {
    return { serverUrl: server, scheme: 'http', swapped: false, originalScheme: null, test: { status: 'unavailable', message: 'Missing fields' } };
  }
  const r = await resolveScheme(
    server,
    (candidate) => testXtreamConnection({ serverUrl: candidate, username, password }, fetcher),
    (t) => t.status !== 'unavailable',
  );
  return { serverUrl: r.value, scheme: r.scheme, swapped: r.swapped, originalScheme: r.originalScheme, test: r.test };
}

export async function resolveM3UScheme(url: string, fetcher: Fetcher = providerFetch): Promise<SchemeResolution> {
  const text = str(url).trim();
  if (!text) return { url: '', scheme: 'http', swapped: false, originalScheme: null, test: { status: 'unavailable', message: 'Missing URL' } };
  const r = await resolveScheme(text, (candidate) => testM3UUrl(candidate, fetcher), (t) => t.status === 'active');
  return { url: r.value, scheme: r.scheme, swapped: r.swapped, originalScheme: r.originalScheme, test: r.test };
}

// ---- the store -------------------------------------------------------------------------------

export interface LocalContentStore {
  set(id: string, text: string): Promise<boolean>;
  get(id: string): Promise<string | null>;
  delete(id: string): Promise<void>;
}

export interface CredsDeps {
  storage?: () => Storage | null;
  cookies?: CookieJar | null;
  openFile?: (() => Promise<KeyValueStore>) | null;
  fileWaitMs?: number;
  now?: () => number;
  events?: () => EventTarget | null;
  log?: Logger;
  localContent?: LocalContentStore;
  invalidateEntry?: (id: string) => Promise<void>;
  clearForPlaylist?: (id: string) => void;
}

const defaultStorage = () => {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
};

/** The cookie copy holds passwords, so it is never written (and a stale one is expired); it is
 * still read, for states and legacy keys of earlier versions. */
export function readOnlyCookies(jar: CookieJar): CookieJar {
  return { get: (n) => jar.get(n), set: (n) => jar.remove(n), remove: (n) => jar.remove(n) };
}

function isEntryArray(v: unknown): v is PlaylistEntry[] {
  return Array.isArray(v);
}

function toState(doc: Doc): PlaylistState | null {
  if (!isEntryArray(doc.entries)) return null;
  return { entries: doc.entries, selectedId: str(doc.selectedId) };
}

/** Three-way merge of two states: the page's changes since `base` laid over the file's state. */
export function mergePlaylistStates(base: Doc, ours: Doc, theirs: Doc): Doc {
  const list = (d: Doc) => (isEntryArray(d.entries) ? d.entries : []);
  const byId = (l: PlaylistEntry[]) => new Map(l.map((e) => [e._id, e]));
  const b = byId(list(base));
  const o = byId(list(ours));
  const out: PlaylistEntry[] = [];
  for (const t of list(theirs)) {
    if (b.has(t._id) && !o.has(t._id)) continue; // we removed it
    const mine = o.get(t._id);
    const changedHere = mine && JSON.stringify(mine) !== JSON.stringify(b.get(t._id));
    out.push(changedHere ? mine! : t);
  }
  const have = new Set(out.map((e) => e._id));
  for (const e of list(ours)) if (!b.has(e._id) && !have.has(e._id)) out.push(e);
  const ourSel = str(ours.selectedId);
  const selectedId = ourSel !== str(base.selectedId) ? ourSel : str(theirs.selectedId);
  return { entries: out, selectedId: out.some((e) => e._id === selectedId) ? selectedId : out[0]?._id ?? '' };
}

export function createCreds(deps: CredsDeps = {}) {
  const now = deps.now ?? (() => Date.now());
  const events = deps.events ?? (() => (typeof document === 'undefined' ? null : document));
  const log: Logger = deps.log ?? pageLog;
  const storage = deps.storage ?? defaultStorage;
  const jar = deps.cookies === undefined ? (typeof document === 'undefined' ? null : documentCookieJar()) : deps.cookies;
  const cookies = jar ? readOnlyCookies(jar) : null;
  const openFile = deps.openFile === undefined ? (isNativeHost() ? () => openCredsStore()! : null) : deps.openFile;
  const fileWaitMs = deps.fileWaitMs ?? FILE_WAIT_MS;
  const local = deps.localContent ?? { set: setLocalContent, get: (id) => getLocalContent(id), delete: deleteLocalContent };
  const invalidate = deps.invalidateEntry ?? invalidateEntry;
  const dropPrefs = deps.clearForPlaylist ?? clearForPlaylist;
  let idCounter = 0;

  let state: PlaylistState = { entries: [], selectedId: '' };
  let loaded: Promise<PlaylistState> | null = null;
  let storedList = false;
  const pins = new Map<string, number>();

  function publishSecrets(): void {
    const values: unknown[] = [];
    for (const e of state.entries) {
      values.push(e.password, e.username);
      for (const m of Array.isArray(e.mirrors) ? e.mirrors : []) values.push(m?.password, m?.username);
    }
    setKnownSecrets(values);
  }

  function adoptState(next: PlaylistState): void {
    state = next;
    publishSecrets();
  }

  const mirror = createMirroredDocument({
    key: PLAYLISTS_KEY,
    tag: '[xt:creds]',
    cookieMaxChars: Number.MAX_SAFE_INTEGER,
    cookieDays: 365,
    storage,
    cookies,
    openFile,
    fileWaitMs,
    snapshot: () => ({ entries: state.entries, selectedId: state.selectedId }),
    adopt: (doc) => {
      const s = toState(doc);
      storedList ||= s !== null;
      adoptState(s ?? { entries: [], selectedId: '' });
    },
    merge: mergePlaylistStates,
    log: {
      error: (...a) => log.error(...a),
      warn: (...a) => log.warn(...a),
    },
    fileWriteFailure: 'plugin-store write failed:',
  });

  function emit(name: string, detail?: unknown): void {
    try {
      events()?.dispatchEvent(detail === undefined ? new CustomEvent(name) : new CustomEvent(name, { detail }));
    } catch {
      // a listener's failure is not the store's
    }
  }

  function entriesUpdated(): void {
    pins.clear();
    emit(ENTRIES_UPDATED_EVENT);
  }

  // Local-storage text that does not parse falls to the file (the mirrored document does that);
  // when no copy holds an entry list, the legacy single-account keys are migrated.
  async function readState(): Promise<PlaylistState> {
    try {
      const text = storage()?.getItem(PLAYLISTS_KEY);
      if (text) JSON.parse(text);
    } catch (e) {
      log.warn('[xt:creds] stored entries blob is unparseable:', e instanceof Error ? e.message : String(e));
    }
    // Raced from the same moment as the document's own load, so a slow file costs one wait.
    const legacyFile = openFileInTime();
    await mirror.load();
    if (!storedList) await migrateLegacy(await legacyFile);
    return state;
  }

  async function openFileInTime(): Promise<KeyValueStore | null> {
    if (!openFile) return null;
    let timer: ReturnType<typeof setTimeout> | undefined;
    try {
      return await Promise.race([
        openFile(),
        new Promise<null>((r) => {
          timer = setTimeout(() => r(null), fileWaitMs);
        }),
      ]);
    } catch {
      return null;
    } finally {
      clearTimeout(timer);
    }
  }

  async function migrateLegacy(file: KeyValueStore | null): Promise<void> {
    let legacy: Record<(typeof LEGACY_KEYS)[number], string> | null = null;
    if (file) {
      try {
        const v = Object.fromEntries(await Promise.all(LEGACY_KEYS.map(async (k) => [k, str(await file.get(k))])));
        if (v.host) legacy = v as typeof legacy;
      } catch {
        // fall through to the page's copies
      }
    }
    const fromPage = (get: (k: string) => string | null | undefined) => {
      const v = Object.fromEntries(LEGACY_KEYS.map((k) => [k, str(get(`xt_${k}`))]));
      return v.host ? (v as NonNullable<typeof legacy>) : null;
    };
    legacy ??= fromPage((k) => {
      try {
        return storage()?.getItem(k);
      } catch {
        return null;
      }
    });
    legacy ??= fromPage((k) => cookies?.get(k));
    if (!legacy) return;

    const { host, port, user, pass } = legacy;
    let entry: PlaylistEntry | null = null;
    try {
      const u = new URL(host);
      if ((u.protocol === 'http:' || u.protocol === 'https:') && /\.m3u8?$/i.test(u.pathname) && !user && !pass) {
        entry = baseEntry({ title: u.hostname, type: 'm3u', url: u.href });
      }
    } catch (e) {
      log.warn('[xt:creds] legacy host migration: URL parse failed:', e instanceof Error ? e.message : String(e));
    }
    if (!entry) {
      const serverUrl = stripSlash(fmtBase(host, port));
      entry = baseEntry({
        title: hostName(serverUrl) || 'Migrated playlist',
        type: 'xtream',
        serverUrl,
        username: user,
        password: pass,
        mirrors: [],
        liveContainer: LIVE_CONTAINER_DEFAULT,
      });
    }
    await commit({ entries: [entry], selectedId: entry._id });
    if (file) {
      try {
        for (const k of LEGACY_KEYS) await file.delete(k);
        await file.save();
      } catch (e) {
        log.error('[xt:creds] plugin-store write failed:', e);
      }
    }
    for (const k of LEGACY_KEYS) {
      try {
        storage()?.removeItem(`xt_${k}`);
      } catch {
        // ignored
      }
      try {
        cookies?.remove(`xt_${k}`);
      } catch {
        // ignored
      }
    }
  }

  function baseEntry(fields: Partial<PlaylistEntry>): PlaylistEntry {
    return {
      _id: newId(() => ++idCounter),
      addedAt: now(),
      title: '',
      type: 'm3u',
      epgUrl: '',
      additionalEpgUrls: [],
      disableProviderEpg: false,
      ...fields,
    } as PlaylistEntry;
  }

  async function getState(): Promise<PlaylistState> {
    await (loaded ??= readState());
    return state;
  }

  // Writes reach the file first, then local storage; a write fails only when neither took it,
  // and then the page keeps the state it had.
  async function commit(next: PlaylistState): Promise<void> {
    const prev = state;
    adoptState(next);
    const r = await mirror.write();
    const fileTook = r.fileWritten && !r.fileError;
    if (r.localError && !fileTook) {
      if (state === next) adoptState(prev);
      throw new Error(SAVE_FAILED);
    }
  }

  function cleanCommon(e: PlaylistEntry, only: boolean): void {
    if (!only || 'epgUrl' in e) e.epgUrl = typeof e.epgUrl === 'string' ? e.epgUrl.trim() : only ? (e.epgUrl as string) : '';
    if (!only || Array.isArray(e.additionalEpgUrls)) e.additionalEpgUrls = cleanEpgList(e.additionalEpgUrls);
    if (!only || 'disableProviderEpg' in e) e.disableProviderEpg = !!e.disableProviderEpg;
    if ('emoji' in e) {
      const em = clampEmoji(e.emoji);
      if (em) e.emoji = em;
      else delete e.emoji;
    }
    if ('accent' in e && !(ACCENT_PRESETS as readonly unknown[]).includes(e.accent)) delete e.accent;
  }

  function cleanXtream(e: PlaylistEntry, only: boolean): void {
    if (!only || 'mirrors' in e) e.mirrors = cleanMirrors(e.mirrors, log);
    if (!only || 'liveContainer' in e) e.liveContainer = sanitizeLiveContainer(e.liveContainer);
  }

  async function addEntry(partial: Partial<PlaylistEntry>): Promise<PlaylistEntry> {
    await getState();
    const e = { _id: newId(() => ++idCounter), addedAt: now(), ...partial } as PlaylistEntry;
    let content: string | null = null;
    if (e.type === 'xtream') {
      e.serverUrl = stripSlash(str(e.serverUrl));
      cleanXtream(e, false);
    } else if (e.type === 'm3u') {
      e.url = str(e.url);
    } else if (e.type === 'local-m3u') {
      if (typeof e.content === 'string') content = e.content;
      delete e.content;
      e.sourceName = str(e.sourceName);
    }
    cleanCommon(e, false);
    if (!e.title) e.title = defaultTitle(e);
    if (content !== null && !(await local.set(e._id, content))) throw new Error(LOCAL_SAVE_FAILED);
    // Built from the state as it is now, after every wait: overlapping changes all survive.
    await commit({ entries: [...state.entries, e], selectedId: e._id });
    entriesUpdated();
    emit(ACTIVE_CHANGED_EVENT, e);
    return e;
  }

  async function saveXtreamEntry(partial: Partial<PlaylistEntry>): Promise<PlaylistEntry> {
    const { entries } = await getState();
    const server = stripSlash(str(partial.serverUrl));
    const same = entries.find(
      (e) => e.type === 'xtream' && stripSlash(str(e.serverUrl)) === server && e.username === partial.username,
    );
    if (!same) return addEntry({ ...partial, type: 'xtream' });
    await updateEntry(same._id, { ...partial, type: 'xtream' });
    await selectEntry(same._id);
    return state.entries.find((e) => e._id === same._id) ?? same;
  }

  async function updateEntry(id: string, patch: Partial<PlaylistEntry>): Promise<void> {
    await getState();
    const stored = state.entries.find((e) => e._id === id);
    if (stored && (patch.type === 'local-m3u' || stored.type === 'local-m3u') && typeof patch.content === 'string') {
      if (!(await local.set(id, patch.content))) throw new Error(LOCAL_SAVE_FAILED);
    }
    const entries = state.entries.map((e) => {
      if (e._id !== id) return e;
      const merged = { ...e, ...patch } as PlaylistEntry;
      delete merged.content;
      cleanCommon(merged, true);
      if ((patch.type ?? e.type) === 'xtream') cleanXtream(merged, true);
      return merged;
    });
    await commit({ entries, selectedId: state.selectedId });
    await invalidate(id).catch(() => {});
    entriesUpdated();
    if (id === state.selectedId) emit(ACTIVE_CHANGED_EVENT, activeOf(state));
  }

  function activeOf(s: PlaylistState): PlaylistEntry | null {
    return s.entries.find((e) => e._id === s.selectedId) ?? null;
  }

  async function selectEntry(id: string): Promise<void> {
    await getState();
    if (id === state.selectedId || !state.entries.some((e) => e._id === id)) return;
    const t = now();
    const entries = state.entries.map((e) => (e._id === id ? { ...e, lastUsedAt: t } : e));
    await commit({ entries, selectedId: id });
    emit(ACTIVE_CHANGED_EVENT, activeOf(state));
  }

  async function removeEntry(id: string): Promise<void> {
    await getState();
    const gone = state.entries.find((e) => e._id === id);
    const entries = state.entries.filter((e) => e._id !== id);
    const selectedId = state.selectedId === id ? entries[0]?._id ?? '' : state.selectedId;
    await commit({ entries, selectedId });
    await invalidate(id).catch(() => {});
    try {
      dropPrefs(id);
    } catch {
      // ignored
    }
    if (gone && (gone.type === 'local-m3u' || gone.type === 'custom')) await local.delete(id).catch(() => {});
    entriesUpdated();
    emit(ACTIVE_CHANGED_EVENT, activeOf(state));
  }

  async function restoreState(blob: unknown): Promise<void> {
    await getState();
    const b = (blob && typeof blob === 'object' ? blob : {}) as Doc;
    const next = { entries: isEntryArray(b.entries) ? b.entries : [], selectedId: str(b.selectedId) };
    mirror.replaced();
    await commit(next);
    for (const e of next.entries) if (e && typeof e._id === 'string') await invalidate(e._id).catch(() => {});
    entriesUpdated();
    emit(ACTIVE_CHANGED_EVENT, activeOf(state));
  }

  async function readLocalM3UContent(host: string): Promise<string> {
    if (!isLocalM3UHost(host)) return '';
    const id = host.slice(LOCAL_M3U_SCHEME.length);
    const text = await local.get(id);
    if (text === null) throw new Error('local-m3u storage unavailable');
    if (text) return text;
    const entry = (await getState()).entries.find((e) => e._id === id && e.type === 'local-m3u');
    if (entry && typeof entry.content === 'string' && entry.content) {
      const legacy = entry.content;
      if (await local.set(id, legacy)) await updateEntry(id, {}).catch(() => {});
      return legacy;
    }
    return '';
  }

  function getMirrorPin(id: string): number {
    return pins.get(id) ?? 0;
  }
  function setMirrorPin(id: string, index: number): void {
    if (!id) return;
    if (!(index > 0)) pins.delete(id);
    else pins.set(id, Math.floor(index));
  }
  function clearMirrorPin(id?: string): void {
    if (id === undefined) pins.clear();
    else pins.delete(id);
  }

  function entryToCreds(entry: PlaylistEntry | null | undefined): Creds {
    if (!entry) return { host: '', port: '', user: '', pass: '', liveContainer: LIVE_CONTAINER_DEFAULT };
    const other = (host: string) => ({ host, port: '', user: '', pass: '', liveContainer: LIVE_CONTAINER_DEFAULT });
    if (entry.type === 'm3u') return other(str(entry.url));
    if (entry.type === 'local-m3u') return other(LOCAL_M3U_SCHEME + entry._id);
    if (entry.type === 'custom') return other(CUSTOM_PLAYLIST_SCHEME + entry._id);
    const candidates = xtreamCandidatesFor({ ...entry, type: 'xtream' });
    if (candidates.length === 0) {
      return {
        host: str(entry.serverUrl),
        port: '',
        user: str(entry.username),
        pass: str(entry.password),
        liveContainer: sanitizeLiveContainer(entry.liveContainer),
      };
    }
    return candidates[Math.min(getMirrorPin(entry._id), candidates.length - 1)];
  }

  // The pins follow every change of the entries, in whichever module it was announced.
  events()?.addEventListener(ENTRIES_UPDATED_EVENT, () => pins.clear());

  return {
    getState,
    getEntries: async () => (await getState()).entries,
    getActiveEntry: async () => activeOf(await getState()),
    loadCreds: async () => entryToCreds(activeOf(await getState())),
    entryToCreds,
    xtreamCandidatesFor,
    getMirrorPin,
    setMirrorPin,
    clearMirrorPin,
    addEntry,
    saveXtreamEntry,
    updateEntry,
    selectEntry,
    removeEntry,
    restoreState,
    readLocalM3UContent,
  };
}

export type CredsStore = ReturnType<typeof createCreds>;

export const isNativeApp: boolean = isNativeHost();

// The page's store.
const creds: CredsStore = createCreds();

export const {
  getState,
  getEntries,
  getActiveEntry,
  loadCreds,
  entryToCreds,
  getMirrorPin,
  setMirrorPin,
  clearMirrorPin,
  addEntry,
  saveXtreamEntry,
  updateEntry,
  selectEntry,
  removeEntry,
  restoreState,
  readLocalM3UContent,
} = creds;

// The catalogue cache drops a custom playlist's rows with those of the entries it draws on; the
// store tells it which entries those are.
setCustomSources(async () => {
  const out: CustomSourceList[] = [];
  for (const e of await getEntries()) {
    if (e.type !== 'custom') continue;
    try {
      out.push({ entryId: e._id, sourceEntryIds: collectSourceEntryIds(await loadCustomDoc(e._id)) });
    } catch (err) {
      pageLog.warn('[xt:creds] custom doc read failed for', e._id, err instanceof Error ? err.message : String(err));
    }
  }
  return out;
});
