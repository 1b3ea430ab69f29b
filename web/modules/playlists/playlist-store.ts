// The user's playlists: `xt_playlists` = {entries, selectedId}, kept in local storage and the
// key-value store file (the mirrored document), the active entry and its connection view
// (`Creds`), and the page's mirror pins.

import { isAccentPreset } from '../stores/accents';
import { catalogCache, type CustomSourceList } from '../catalog/catalog-cache';
import { openCredsStore } from '../stores/store-file';
import { deleteLocalContent, getLocalContent, setLocalContent } from './local-content';
import { collectSourceEntryIds, loadCustomDoc } from './custom-playlist';
import { createMirroredDocument, documentCookieJar, type CookieJar, type Doc, type Logger } from '../stores/mirrored-document';
import { isNativeHost } from '../native/native';
import type { KeyValueStore } from '../native/native-store-types';
import { ACTIVE_CHANGED_EVENT, emit, ENTRIES_UPDATED_EVENT, on } from '../core/events';
import { log as pageLog, setKnownSecrets } from '../core/log';
import { prefs } from '../stores/preferences';
import {
  asText,
  clampEmoji,
  cleanEpgList,
  cleanMirrors,
  CUSTOM_PLAYLIST_SCHEME,
  defaultTitle,
  fmtBase,
  hostName,
  isLocalM3UHost,
  LIVE_CONTAINER_DEFAULT,
  LOCAL_M3U_SCHEME,
  sanitizeLiveContainer,
  stripTrailingSlashes,
  xtreamCandidatesFor,
  type Creds,
  type PlaylistEntry,
} from './playlist-entry';

export const PLAYLISTS_KEY = 'xt_playlists';
// The names live in the event map; these are the ones this store sends.
export { ACTIVE_CHANGED_EVENT, ENTRIES_UPDATED_EVENT };
export const SAVE_FAILED = 'login.saveFailed';
export const LOCAL_SAVE_FAILED = 'Failed to save local playlist content.';
const FILE_WAIT_MS = 3000;
const LEGACY_KEYS = ['host', 'port', 'user', 'pass'] as const;

export interface PlaylistState {
  entries: PlaylistEntry[];
  selectedId: string;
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

export interface LocalContentStore {
  set(id: string, text: string): Promise<boolean>;
  get(id: string): Promise<string | null>;
  delete(id: string): Promise<void>;
}

export interface PlaylistStoreDeps {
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
  return { entries: doc.entries, selectedId: asText(doc.selectedId) };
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
  const ourSel = asText(ours.selectedId);
  const selectedId = ourSel !== asText(base.selectedId) ? ourSel : asText(theirs.selectedId);
  return { entries: out, selectedId: out.some((e) => e._id === selectedId) ? selectedId : out[0]?._id ?? '' };
}

export function createPlaylistStore(deps: PlaylistStoreDeps = {}) {
  const now = deps.now ?? (() => Date.now());
  const events = deps.events ?? (() => (typeof document === 'undefined' ? null : document));
  const log: Logger = deps.log ?? pageLog;
  const storage = deps.storage ?? defaultStorage;
  const jar = deps.cookies === undefined ? (typeof document === 'undefined' ? null : documentCookieJar()) : deps.cookies;
  const cookies = jar ? readOnlyCookies(jar) : null;
  const openFile = deps.openFile === undefined ? (isNativeHost() ? () => openCredsStore()! : null) : deps.openFile;
  const fileWaitMs = deps.fileWaitMs ?? FILE_WAIT_MS;
  const local = deps.localContent ?? { set: setLocalContent, get: (id) => getLocalContent(id), delete: deleteLocalContent };
  const invalidate = deps.invalidateEntry ?? ((id: string) => catalogCache.invalidateEntry(id));
  const dropPrefs = deps.clearForPlaylist ?? ((id: string) => prefs.clearForPlaylist(id));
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

  function activeChanged(entry: PlaylistEntry | null): void {
    emit(ACTIVE_CHANGED_EVENT, entry, events());
  }

  function entriesUpdated(): void {
    pins.clear();
    emit(ENTRIES_UPDATED_EVENT, undefined, events());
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
        const v = Object.fromEntries(await Promise.all(LEGACY_KEYS.map(async (k) => [k, asText(await file.get(k))])));
        if (v.host) legacy = v as typeof legacy;
      } catch {
        // fall through to the page's copies
      }
    }
    const fromPage = (get: (k: string) => string | null | undefined) => {
      const v = Object.fromEntries(LEGACY_KEYS.map((k) => [k, asText(get(`xt_${k}`))]));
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
      const serverUrl = stripTrailingSlashes(fmtBase(host, port));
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
    if ('accent' in e && !isAccentPreset(e.accent)) delete e.accent;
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
      e.serverUrl = stripTrailingSlashes(asText(e.serverUrl));
      cleanXtream(e, false);
    } else if (e.type === 'm3u') {
      e.url = asText(e.url);
    } else if (e.type === 'local-m3u') {
      if (typeof e.content === 'string') content = e.content;
      delete e.content;
      e.sourceName = asText(e.sourceName);
    }
    cleanCommon(e, false);
    if (!e.title) e.title = defaultTitle(e);
    if (content !== null && !(await local.set(e._id, content))) throw new Error(LOCAL_SAVE_FAILED);
    // Built from the state as it is now, after every wait: overlapping changes all survive.
    await commit({ entries: [...state.entries, e], selectedId: e._id });
    entriesUpdated();
    activeChanged(e);
    return e;
  }

  async function saveXtreamEntry(partial: Partial<PlaylistEntry>): Promise<PlaylistEntry> {
    const { entries } = await getState();
    const server = stripTrailingSlashes(asText(partial.serverUrl));
    const same = entries.find(
      (e) => e.type === 'xtream' && stripTrailingSlashes(asText(e.serverUrl)) === server && e.username === partial.username,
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
    if (id === state.selectedId) activeChanged(activeOf(state));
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
    activeChanged(activeOf(state));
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
    activeChanged(activeOf(state));
  }

  async function restoreState(blob: unknown): Promise<void> {
    await getState();
    const b = (blob && typeof blob === 'object' ? blob : {}) as Doc;
    const next = { entries: isEntryArray(b.entries) ? b.entries : [], selectedId: asText(b.selectedId) };
    mirror.replaced();
    await commit(next);
    for (const e of next.entries) if (e && typeof e._id === 'string') await invalidate(e._id).catch(() => {});
    entriesUpdated();
    activeChanged(activeOf(state));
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
    if (entry.type === 'm3u') return other(asText(entry.url));
    if (entry.type === 'local-m3u') return other(LOCAL_M3U_SCHEME + entry._id);
    if (entry.type === 'custom') return other(CUSTOM_PLAYLIST_SCHEME + entry._id);
    const candidates = xtreamCandidatesFor({ ...entry, type: 'xtream' });
    if (candidates.length === 0) {
      return {
        host: asText(entry.serverUrl),
        port: '',
        user: asText(entry.username),
        pass: asText(entry.password),
        liveContainer: sanitizeLiveContainer(entry.liveContainer),
      };
    }
    return candidates[Math.min(getMirrorPin(entry._id), candidates.length - 1)];
  }

  // The pins follow every change of the entries, in whichever module it was announced.
  on(ENTRIES_UPDATED_EVENT, () => pins.clear(), { target: events() });

  return {
    getState,
    getEntries: async () => (await getState()).entries,
    getActiveEntry: async () => activeOf(await getState()),
    loadCreds: async () => entryToCreds(activeOf(await getState())),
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
  };
}

export type PlaylistStore = ReturnType<typeof createPlaylistStore>;

export const isNativeApp: boolean = isNativeHost();

/** The page's store. */
export const playlistStore: PlaylistStore = createPlaylistStore();

// The catalogue cache drops a custom playlist's rows with those of the entries it draws on; the
// store tells it which entries those are.
catalogCache.setCustomSources(async () => {
  const out: CustomSourceList[] = [];
  for (const e of await playlistStore.getEntries()) {
    if (e.type !== 'custom') continue;
    try {
      out.push({ entryId: e._id, sourceEntryIds: collectSourceEntryIds(await loadCustomDoc(e._id)) });
    } catch (err) {
      pageLog.warn('[xt:creds] custom doc read failed for', e._id, err instanceof Error ? err.message : String(err));
    }
  }
  return out;
});
