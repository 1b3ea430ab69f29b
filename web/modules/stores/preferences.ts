// Library choices per playlist (favourites, recents, progress, watchlist, categories, view
// choices, channel overrides), held in memory by the page and written through to local storage,
// a cookie mirror and the key-value store file.

import { getProgressRetentionDays } from './app-settings';
import { type ChannelOverride, sanitizeChannelOverride } from '../playlists/channel-overrides';
import {
  ALLOWED_CATEGORIES_CHANGED_EVENT,
  CATEGORY_MODE_CHANGED_EVENT,
  CATEGORY_SORT_CHANGED_EVENT,
  CHANNEL_EPG_CHANGED_EVENT,
  CHANNEL_OVERRIDES_CHANGED_EVENT,
  CHANNEL_VIDEO_SCALE_CHANGED_EVENT,
  emit,
  EPG_SYNC_CHANGED_EVENT,
  FAVORITES_CHANGED_EVENT,
  FAVORITES_ORDER_CHANGED_EVENT,
  GROUP_LANGS_CHANGED_EVENT,
  HIDDEN_CATEGORIES_CHANGED_EVENT,
  HIDE_WATCHED_CHANGED_EVENT,
  LANG_FILTER_CHANGED_EVENT,
  PROGRESS_CHANGED_EVENT,
  RECENTS_CHANGED_EVENT,
  SEARCH_RECENT_CHANGED_EVENT,
  VIEW_PREFS_CHANGED_EVENT,
  WATCHLIST_CHANGED_EVENT,
  type EmitArgs,
  type ItemId,
  type PageEventName,
  type PageEvents,
} from '../core/events';
import { openCredsStore } from './store-file';
import {
  type CookieJar,
  type Doc,
  documentCookieJar,
  createMirroredDocument,
  type Logger,
} from './mirrored-document';
import { isNativeHost } from '../native/native';
import type { KeyValueStore } from '../native/native-store-types';
import { isVideoScaleMode, type VideoScaleMode } from '../player/video-scale';


export const PREFS_KEY = 'xt_prefs';
export const PROGRESS_COMPLETED_THRESHOLD = 0.95;
export const EVT_SEARCH_RECENT_CHANGED = SEARCH_RECENT_CHANGED_EVENT;
export const EVT_HIDE_WATCHED_CHANGED = HIDE_WATCHED_CHANGED_EVENT;
export const EVT_LANG_FILTER_CHANGED = LANG_FILTER_CHANGED_EVENT;
export const EVT_GROUP_LANGS_CHANGED = GROUP_LANGS_CHANGED_EVENT;

const RECENTS_MAX = 30;
const SEARCHES_MAX = 10;
const PROGRESS_MAX = 200;
const COOKIE_MAX_CHARS = 3500;
const FILE_WAIT_MS = 3000;
const DAY_MS = 86_400_000;
const PROGRESS_EVENT_STEP_S = 5;

export type { ItemId };

export interface WatchProgress {
  position: number;
  duration: number;
  updatedAt: number;
  completed: boolean;
  [extra: string]: unknown;
}

export interface FavMeta {
  name: string;
  logo: string | null;
}
export interface RecentEntry {
  id: ItemId;
  name: string;
  logo: string | null;
  ts: number;
}
export interface RecentSearch {
  text: string;
  ts: number;
}
export interface WatchEntry {
  ts: number;
  name: string;
  logo: string | null;
}

type Live = 'Live';
type FavSuffix = Live | 'Vod' | 'Series';
type CatSuffix = FavSuffix | 'Epg';
type CatMode = 'hide' | 'select';
type CatSort = 'default' | 'az' | 'za';

export interface PlaylistPrefs {
  favLive: Set<unknown>;
  favVod: Set<unknown>;
  favSeries: Set<unknown>;
  favMetaLive: Record<string, FavMeta>;
  favMetaVod: Record<string, FavMeta>;
  favMetaSeries: Record<string, FavMeta>;
  recLive: RecentEntry[];
  recVod: RecentEntry[];
  recSeries: RecentEntry[];
  searchRecent: RecentSearch[];
  progVod: Record<string, WatchProgress>;
  progEpisode: Record<string, WatchProgress>;
  hiddenLive: Set<string>;
  hiddenVod: Set<string>;
  hiddenSeries: Set<string>;
  hiddenEpg: Set<string>;
  allowedLive: Set<string>;
  allowedVod: Set<string>;
  allowedSeries: Set<string>;
  allowedEpg: Set<string>;
  catModeLive: CatMode;
  catModeVod: CatMode;
  catModeSeries: CatMode;
  catModeEpg: CatMode;
  catSortLive: CatSort;
  catSortVod: CatSort;
  catSortSeries: CatSort;
  catSortEpg: CatSort;
  syncEpgWithLive: boolean;
  channelEpgMap: Record<string, string>;
  channelOv: Record<string, ChannelOverride>;
  favOrderLive: number[];
  favOrderVod: number[];
  favOrderSeries: number[];
  watchVod: Record<string, WatchEntry>;
  watchSeries: Record<string, WatchEntry>;
  viewSort: { vod: string; series: string; live: string };
  videoScaleLive: Record<string, VideoScaleMode>;
  videoScaleVod: Record<string, VideoScaleMode>;
  videoScaleSeries: Record<string, VideoScaleMode>;
  hideWatchedVod: boolean;
  hideWatchedSeries: boolean;
  watchedSeriesOverride: Record<string, number>;
  langFilter: { vod: string; series: string };
  groupLangs: { vod: boolean; series: boolean };
}

// ---- field rules: how each field loads, stores and defaults -------------------------------

const isObj = (v: unknown): v is Record<string, unknown> =>
  v !== null && typeof v === 'object' && !Array.isArray(v);

const VOD_SORTS = ['default', 'added', 'rating', 'az'];
const LIVE_SORTS = ['default', 'number', 'az', 'za', 'cataz'];
const LANG_FILTER = /^[A-Z0-9+]{1,8}$/;

interface FieldRule {
  def: () => unknown;
  load: (v: unknown) => unknown;
  save: (v: unknown) => unknown;
}

const asIs = (v: unknown) => v;
const setRule = (toMember: (m: unknown) => unknown): FieldRule => ({
  def: () => new Set(),
  load: (v) => (Array.isArray(v) ? new Set(v.map(toMember)) : new Set()),
  save: (v) => [...(v as Set<unknown>)],
});
const mapRule: FieldRule = {
  def: () => ({}),
  load: (v) => (isObj(v) ? { ...v } : {}),
  save: asIs,
};
const recentsRule: FieldRule = {
  def: () => [],
  load: (v) => (Array.isArray(v) ? v.slice(0, RECENTS_MAX) : []),
  save: asIs,
};
const enumRule = (values: readonly string[]): FieldRule => ({
  def: () => values[0],
  load: (v) => (values.includes(v as string) ? v : values[0]),
  save: asIs,
});
const numListRule: FieldRule = {
  def: () => [],
  load: (v) => (Array.isArray(v) ? v.map(Number).filter(Number.isFinite) : []),
  save: asIs,
};
const flagRule = (dflt: boolean): FieldRule => ({
  def: () => dflt,
  load: (v) => (dflt ? v !== false : !!v),
  save: asIs,
});
const pairRule = (keys: readonly string[], one: (v: unknown) => unknown): FieldRule => ({
  def: () => Object.fromEntries(keys.map((k) => [k, one(undefined)])),
  load: (v) => Object.fromEntries(keys.map((k) => [k, one(isObj(v) ? v[k] : undefined)])),
  save: (v) => Object.fromEntries(keys.map((k) => [k, (v as Record<string, unknown>)[k]])),
});
const langTag = (v: unknown) => (typeof v === 'string' && LANG_FILTER.test(v) ? v : '');

const FAV: FavSuffix[] = ['Live', 'Vod', 'Series'];
const CAT: CatSuffix[] = ['Live', 'Vod', 'Series', 'Epg'];

// Stored order of the fields.
const FIELDS: [keyof PlaylistPrefs, FieldRule][] = [
  ...FAV.map((k) => [`fav${k}`, setRule(asIs)] as [keyof PlaylistPrefs, FieldRule]),
  ...FAV.map((k) => [`favMeta${k}`, mapRule] as [keyof PlaylistPrefs, FieldRule]),
  ...FAV.map((k) => [`rec${k}`, recentsRule] as [keyof PlaylistPrefs, FieldRule]),
  [
    'searchRecent',
    {
      def: () => [],
      load: (v) =>
        (Array.isArray(v) ? v : [])
          .filter((e) => isObj(e) && typeof e.text === 'string')
          .map((e) => ({ text: e.text, ts: typeof e.ts === 'number' ? e.ts : 0 }))
          .slice(0, SEARCHES_MAX),
      save: asIs,
    },
  ],
  ['progVod', mapRule],
  ['progEpisode', mapRule],
  ...CAT.map((k) => [`hidden${k}`, setRule(String)] as [keyof PlaylistPrefs, FieldRule]),
  ...CAT.map((k) => [`allowed${k}`, setRule(String)] as [keyof PlaylistPrefs, FieldRule]),
  ...CAT.map((k) => [`catMode${k}`, enumRule(['hide', 'select'])] as [keyof PlaylistPrefs, FieldRule]),
  ...CAT.map((k) => [`catSort${k}`, enumRule(['default', 'az', 'za'])] as [keyof PlaylistPrefs, FieldRule]),
  ['syncEpgWithLive', flagRule(true)],
  ['channelEpgMap', mapRule],
  [
    'channelOv',
    {
      def: () => ({}),
      load: (v) => {
        const out: Record<string, ChannelOverride> = {};
        if (isObj(v)) {
          for (const [key, ov] of Object.entries(v)) {
            const clean = key && isObj(ov) ? sanitizeChannelOverride(ov) : null;
            if (clean) out[key] = clean;
          }
        }
        return out;
      },
      save: asIs,
    },
  ],
  ...FAV.map((k) => [`favOrder${k}`, numListRule] as [keyof PlaylistPrefs, FieldRule]),
  ['watchVod', mapRule],
  ['watchSeries', mapRule],
  [
    'viewSort',
    pairRule(['vod', 'series', 'live'], () => 'default'),
  ],
  ...FAV.map((k) => [`videoScale${k}`, mapRule] as [keyof PlaylistPrefs, FieldRule]),
  ['hideWatchedVod', flagRule(false)],
  ['hideWatchedSeries', flagRule(false)],
  ['watchedSeriesOverride', mapRule],
  ['langFilter', pairRule(['vod', 'series'], langTag)],
  ['groupLangs', pairRule(['vod', 'series'], (v) => v !== false)],
];

function loadViewSort(v: unknown): PlaylistPrefs['viewSort'] {
  const o = isObj(v) ? v : {};
  const pick = (x: unknown, list: string[]) => (list.includes(x as string) ? (x as string) : 'default');
  return { vod: pick(o.vod, VOD_SORTS), series: pick(o.series, VOD_SORTS), live: pick(o.live, LIVE_SORTS) };
}

function defaultRecord(): PlaylistPrefs {
  const r = Object.fromEntries(FIELDS.map(([k, rule]) => [k, rule.def()])) as unknown as PlaylistPrefs;
  return r;
}

function loadRecord(raw: Record<string, unknown>): PlaylistPrefs {
  const r = Object.fromEntries(FIELDS.map(([k, rule]) => [k, rule.load(raw[k])])) as unknown as PlaylistPrefs;
  r.viewSort = loadViewSort(raw.viewSort);
  return r;
}

function saveRecord(r: PlaylistPrefs): Record<string, unknown> {
  return Object.fromEntries(FIELDS.map(([k, rule]) => [k, rule.save(r[k])]));
}

function normalizeDoc(doc: unknown): Map<string, PlaylistPrefs> {
  const map = new Map<string, PlaylistPrefs>();
  if (isObj(doc)) {
    for (const [pid, raw] of Object.entries(doc)) if (isObj(raw)) map.set(pid, loadRecord(raw));
  }
  return map;
}

// ---- merging two versions of the document ------------------------------------------------

function sameJson(a: unknown, b: unknown): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

function identity(e: unknown): string {
  if (isObj(e) && 'id' in e) return `id:${JSON.stringify(e.id)}`;
  if (isObj(e) && typeof e.text === 'string') return `text:${e.text.toLowerCase()}`;
  return JSON.stringify(e);
}

function mergeList(b: unknown[], o: unknown[], t: unknown[]): unknown[] {
  const inBase = new Set(b.map(identity));
  const inOurs = new Set(o.map(identity));
  const added = o.filter((e) => !inBase.has(identity(e)));
  const addedIds = new Set(added.map(identity));
  const kept = t.filter((e) => {
    const id = identity(e);
    return !addedIds.has(id) && !(inBase.has(id) && !inOurs.has(id));
  });
  // Timed entries (recents, searches) are newest first; plain members keep insertion order.
  const newestFirst = added.some((e) => isObj(e) && 'ts' in e);
  return newestFirst ? [...added, ...kept] : [...kept, ...added];
}

function mergeValue(b: unknown, o: unknown, t: unknown): unknown {
  if (sameJson(o, b)) return t;
  if (sameJson(t, b) || sameJson(o, t)) return o;
  if (o === undefined) return undefined; // removed here, changed there: the removal was the later act
  if (t === undefined) return o;
  if (Array.isArray(o) && Array.isArray(t)) return mergeList(Array.isArray(b) ? b : [], o, t);
  if (isObj(o) && isObj(t)) {
    const bo = isObj(b) ? b : {};
    const out: Record<string, unknown> = {};
    for (const k of new Set([...Object.keys(o), ...Object.keys(t)])) {
      const v = mergeValue(bo[k], o[k], t[k]);
      if (v !== undefined) out[k] = v;
    }
    return out;
  }
  return o;
}

/** Three-way merge of stored documents; a record missing from `base` starts from the defaults. */
export function mergePrefsDocs(base: Doc, ours: Doc, theirs: Doc): Doc {
  const out: Doc = {};
  const blank = saveRecord(defaultRecord());
  for (const pid of new Set([...Object.keys(ours), ...Object.keys(theirs)])) {
    const b = isObj(base[pid]) ? base[pid] : undefined;
    const o = ours[pid];
    const t = theirs[pid];
    if (o === undefined) {
      // Deleted here (it was in the base and the file did not change it) or never seen here.
      if (b !== undefined && sameJson(b, t)) continue;
      out[pid] = t;
    } else if (t === undefined) {
      if (b !== undefined && sameJson(b, o)) continue;
      out[pid] = o;
    } else {
      out[pid] = mergeValue(b ?? blank, o, t);
    }
  }
  return out;
}

// ---- the store ---------------------------------------------------------------------------

export interface PreferencesDeps {
  storage?: () => Storage | null;
  cookies?: CookieJar | null;
  openFile?: (() => Promise<KeyValueStore>) | null;
  fileWaitMs?: number;
  now?: () => number;
  retentionDays?: () => number;
  events?: () => EventTarget | null;
  log?: Logger;
}

const defaultStorage = () => {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
};

function favSuffix(kind: unknown): FavSuffix {
  return kind === 'vod' ? 'Vod' : kind === 'series' ? 'Series' : 'Live';
}
function catSuffix(kind: unknown): CatSuffix {
  return kind === 'vod' ? 'Vod' : kind === 'series' ? 'Series' : kind === 'epg' ? 'Epg' : 'Live';
}
function watchSuffix(kind: unknown): 'Vod' | 'Series' | null {
  return kind === 'vod' ? 'Vod' : kind === 'series' ? 'Series' : null;
}
function progField(kind: unknown): 'progVod' | 'progEpisode' {
  return kind === 'episode' ? 'progEpisode' : 'progVod';
}
const absent = (id: unknown) => id === undefined || id === null || id === '';
const num = (v: unknown) => (typeof v === 'number' && !Number.isNaN(v) ? v : 0);

export function createPreferences(deps: PreferencesDeps = {}) {
  const now = deps.now ?? (() => Date.now());
  const retentionDays = deps.retentionDays ?? getProgressRetentionDays;
  const events = deps.events ?? (() => (typeof document === 'undefined' ? null : document));
  const log: Logger = deps.log ?? console;
  let map = new Map<string, PlaylistPrefs>();

  function snapshotPrefs(): Doc {
    const out: Doc = {};
    for (const [pid, r] of map) out[pid] = saveRecord(r);
    return out;
  }

  const mirror = createMirroredDocument({
    key: PREFS_KEY,
    tag: '[xt:prefs]',
    cookieMaxChars: COOKIE_MAX_CHARS,
    cookieDays: 365,
    storage: deps.storage ?? defaultStorage,
    cookies: deps.cookies === undefined ? (typeof document === 'undefined' ? null : documentCookieJar()) : deps.cookies,
    openFile: deps.openFile === undefined ? (isNativeHost() ? () => openCredsStore()! : null) : deps.openFile,
    fileWaitMs: deps.fileWaitMs ?? FILE_WAIT_MS,
    snapshot: snapshotPrefs,
    adopt: (doc) => {
      map = normalizeDoc(doc);
    },
    merge: mergePrefsDocs,
    log,
  });

  function ensureLoaded(): Promise<void> {
    return mirror.load();
  }

  function tell<K extends PageEventName>(name: K, detail: PageEvents[K]): void {
    emit(name, ...([detail, events()] as EmitArgs<K>));
  }

  /** The document is to be written; with a name, the change is announced too. */
  function changed(): void;
  function changed<K extends PageEventName>(name: K, detail: PageEvents[K]): void;
  function changed(name?: PageEventName, detail?: PageEvents[PageEventName]): void {
    mirror.markDirty();
    if (name) tell(name, detail);
  }

  const rec = (pid: unknown): PlaylistPrefs | undefined =>
    typeof pid === 'string' && pid ? map.get(pid) : undefined;

  function ensure(pid: string): PlaylistPrefs {
    let r = map.get(pid);
    if (!r) {
      r = defaultRecord();
      map.set(pid, r);
    }
    return r;
  }

  const valid = (pid: unknown): pid is string => typeof pid === 'string' && pid !== '';

  // ---- favourites ----

  function getFavorites(pid: string, kind: string): Set<unknown> {
    return rec(pid)?.[`fav${favSuffix(kind)}`] ?? new Set();
  }
  function isFavorite(pid: string, kind: string, id: ItemId): boolean {
    return getFavorites(pid, kind).has(id);
  }
  function mergeMeta(prev: FavMeta | undefined, meta: Partial<FavMeta>): FavMeta {
    return {
      name: meta.name ? String(meta.name) : (prev?.name ?? ''),
      logo: 'logo' in meta && meta.logo !== undefined ? meta.logo : (prev?.logo ?? null),
    };
  }
  function toggleFavorite(pid: string, kind: string, id: ItemId, meta?: Partial<FavMeta>): boolean {
    if (!valid(pid) || absent(id)) return false;
    const r = ensure(pid);
    const k = favSuffix(kind);
    const set = r[`fav${k}`];
    const metas = r[`favMeta${k}`];
    let isFav: boolean;
    if (set.has(id)) {
      set.delete(id);
      delete metas[String(id)];
      isFav = false;
    } else {
      set.add(id);
      if (meta && (meta.name || 'logo' in meta)) metas[String(id)] = mergeMeta(metas[String(id)], meta);
      isFav = true;
    }
    changed(FAVORITES_CHANGED_EVENT, { playlistId: pid, kind, id, isFav });
    return isFav;
  }
  function getFavoriteMeta(pid: string, kind: string, id: ItemId): FavMeta | null {
    return rec(pid)?.[`favMeta${favSuffix(kind)}`][String(id)] ?? null;
  }
  function setFavoriteMeta(pid: string, kind: string, id: ItemId, meta: Partial<FavMeta>): void {
    const r = rec(pid);
    if (!r || absent(id) || !meta) return;
    const k = favSuffix(kind);
    const n = Number(id);
    if (![...r[`fav${k}`]].some((m) => Number(m) === n)) return;
    const metas = r[`favMeta${k}`];
    const prev = metas[String(id)];
    const next = mergeMeta(prev, meta);
    if (prev && prev.name === next.name && prev.logo === next.logo) return;
    metas[String(id)] = next;
    changed();
  }
  function getFavoritesOrdered(pid: string, kind: string): unknown[] {
    const r = rec(pid);
    if (!r) return [];
    const k = favSuffix(kind);
    const favs = r[`fav${k}`];
    if (favs.size === 0) return [];
    const out: unknown[] = [];
    const seen = new Set<unknown>();
    for (const id of r[`favOrder${k}`]) {
      if (favs.has(id) && !seen.has(id)) {
        out.push(id);
        seen.add(id);
      }
    }
    for (const id of favs) if (!seen.has(id)) out.push(id);
    return out;
  }
  function setFavoritesOrder(pid: string, kind: string, ids: unknown): void {
    if (!valid(pid) || !Array.isArray(ids)) return;
    const r = ensure(pid);
    const k = favSuffix(kind);
    const favs = r[`fav${k}`];
    const order: number[] = [];
    for (const raw of ids) {
      const n = Number(raw);
      if (Number.isFinite(n) && favs.has(n) && !order.includes(n)) order.push(n);
    }
    r[`favOrder${k}`] = order;
    changed(FAVORITES_ORDER_CHANGED_EVENT, { playlistId: pid, kind });
  }
  function moveFavorite(pid: string, kind: string, id: ItemId, delta: number): unknown[] {
    if (!valid(pid) || absent(id) || (delta !== -1 && delta !== 1)) return [];
    const list = getFavoritesOrdered(pid, kind);
    const i = list.indexOf(Number(id));
    const j = i + delta;
    if (i < 0 || j < 0 || j >= list.length) return list;
    [list[i], list[j]] = [list[j], list[i]];
    setFavoritesOrder(pid, kind, list);
    return list;
  }
  function getGlobalFavorites(pid: string): { kind: string; id: unknown }[] {
    if (!valid(pid)) return [];
    return ['live', 'vod', 'series'].flatMap((kind) =>
      getFavoritesOrdered(pid, kind).map((id) => ({ kind, id })),
    );
  }
  function getAllGlobalFavorites(): { playlistId: string; kind: string; id: unknown }[] {
    return [...map.keys()].flatMap((playlistId) =>
      getGlobalFavorites(playlistId).map((f) => ({ playlistId, ...f })),
    );
  }

  // ---- watchlist ----

  function getWatchlist(pid: string, kind: string): Record<string, WatchEntry> {
    const k = watchSuffix(kind);
    return (k && rec(pid)?.[`watch${k}`]) || {};
  }
  function isOnWatchlist(pid: string, kind: string, id: ItemId): boolean {
    return !absent(id) && String(id) in getWatchlist(pid, kind);
  }
  function toggleWatchlist(pid: string, kind: string, id: ItemId, meta?: Partial<WatchEntry>): boolean {
    const k = watchSuffix(kind);
    if (!valid(pid) || absent(id) || !k) return false;
    const list = ensure(pid)[`watch${k}`];
    const key = String(id);
    const onWatchlist = !(key in list);
    if (onWatchlist) {
      list[key] = {
        ts: now(),
        name: meta?.name ? String(meta.name) : '',
        logo: meta && 'logo' in meta && meta.logo !== undefined ? meta.logo : null,
      };
    } else delete list[key];
    changed(WATCHLIST_CHANGED_EVENT, { playlistId: pid, kind, id, onWatchlist });
    return onWatchlist;
  }
  function getWatchlistMeta(pid: string, kind: string, id: ItemId): WatchEntry | null {
    return absent(id) ? null : (getWatchlist(pid, kind)[String(id)] ?? null);
  }
  function setWatchlistMeta(pid: string, kind: string, id: ItemId, meta: Partial<WatchEntry>): void {
    const prev = getWatchlistMeta(pid, kind, id);
    if (!prev || !meta) return;
    const next = { ts: prev.ts, ...mergeMeta(prev, meta) };
    if (next.name === prev.name && next.logo === prev.logo) return;
    getWatchlist(pid, kind)[String(id)] = next;
    changed();
  }
  function getAllGlobalWatchlist() {
    const out: { playlistId: string; kind: string; id: number; ts: number; name: string; logo: string | null }[] = [];
    for (const [playlistId, r] of map) {
      for (const kind of ['vod', 'series'] as const) {
        for (const [id, e] of Object.entries(r[`watch${watchSuffix(kind)!}`])) {
          out.push({ playlistId, kind, id: Number(id), ts: num(e?.ts), name: e?.name ?? '', logo: e?.logo ?? null });
        }
      }
    }
    return out.sort((a, b) => b.ts - a.ts);
  }

  // ---- recents and searches ----

  function getRecents(pid: string, kind: string): RecentEntry[] {
    return rec(pid)?.[`rec${favSuffix(kind)}`] ?? [];
  }
  function pushRecent(pid: string, kind: string, id: ItemId, name?: string, logo: string | null = null): void {
    if (!valid(pid) || absent(id)) return;
    const r = ensure(pid);
    const field = `rec${favSuffix(kind)}` as const;
    const list = r[field];
    const head = list[0];
    if (head && head.id === id) {
      head.ts = now();
      if (name) head.name = name;
      if (logo) head.logo = logo;
    } else {
      r[field] = [{ id, name: name || '', logo: logo ?? null, ts: now() }, ...list.filter((e) => e.id !== id)].slice(
        0,
        RECENTS_MAX,
      );
    }
    changed(RECENTS_CHANGED_EVENT, { playlistId: pid, kind });
  }
  function clearRecent(pid: string, kind: string, id: ItemId): void {
    const r = rec(pid);
    if (!r) return;
    const field = `rec${favSuffix(kind)}` as const;
    const next = r[field].filter((e) => e.id !== id);
    if (next.length === r[field].length) return;
    r[field] = next;
    changed(RECENTS_CHANGED_EVENT, { playlistId: pid, kind });
  }
  function getRecentSearches(pid: string): RecentSearch[] {
    return rec(pid)?.searchRecent ?? [];
  }
  function pushRecentSearch(pid: string, text: string): void {
    const t = typeof text === 'string' ? text.trim() : '';
    if (!valid(pid) || t.length < 2) return;
    const r = ensure(pid);
    const lower = t.toLowerCase();
    r.searchRecent = [{ text: t, ts: now() }, ...r.searchRecent.filter((e) => e.text.toLowerCase() !== lower)].slice(
      0,
      SEARCHES_MAX,
    );
    changed(SEARCH_RECENT_CHANGED_EVENT, { playlistId: pid });
  }
  function removeRecentSearch(pid: string, text: string): void {
    const r = rec(pid);
    const lower = typeof text === 'string' ? text.trim().toLowerCase() : '';
    if (!r) return;
    const next = r.searchRecent.filter((e) => e.text.toLowerCase() !== lower);
    if (next.length === r.searchRecent.length) return;
    r.searchRecent = next;
    changed(SEARCH_RECENT_CHANGED_EVENT, { playlistId: pid });
  }
  function clearRecentSearches(pid: string): void {
    const r = rec(pid);
    if (!r || r.searchRecent.length === 0) return;
    r.searchRecent = [];
    changed(SEARCH_RECENT_CHANGED_EVENT, { playlistId: pid });
  }

  // ---- progress ----

  function getProgress(pid: string, kind: string, id: ItemId): WatchProgress | null {
    return absent(id) ? null : (rec(pid)?.[progField(kind)][String(id)] ?? null);
  }
  function isCompleted(pid: string, kind: string, id: ItemId): boolean {
    return getProgress(pid, kind, id)?.completed === true;
  }
  function getProgressFraction(pid: string, kind: string, id: ItemId): number {
    const e = getProgress(pid, kind, id);
    if (!e || !(num(e.duration) > 0)) return 0;
    if (e.completed) return 1;
    return Math.min(1, Math.max(0, num(e.position) / e.duration));
  }
  function prune(entries: Record<string, WatchProgress>): void {
    const days = retentionDays();
    if (days > 0) {
      const cutoff = now() - days * DAY_MS;
      for (const [k, e] of Object.entries(entries)) if (num(e?.updatedAt) < cutoff) delete entries[k];
    }
    const keys = Object.keys(entries);
    if (keys.length > PROGRESS_MAX) {
      keys
        .sort((a, b) => num(entries[a]?.updatedAt) - num(entries[b]?.updatedAt))
        .slice(0, keys.length - PROGRESS_MAX)
        .forEach((k) => delete entries[k]);
    }
  }
  function setProgress(
    pid: string,
    kind: string,
    id: ItemId,
    position: unknown,
    duration: unknown,
    extra: Record<string, unknown> = {},
  ): void {
    if (!valid(pid) || absent(id)) return;
    const entries = ensure(pid)[progField(kind)];
    const key = String(id);
    const prev = entries[key];
    const pos = num(position);
    const dur = num(duration);
    const becameDone = dur > 0 && pos / dur >= PROGRESS_COMPLETED_THRESHOLD;
    const entry: WatchProgress = {
      ...prev,
      ...extra,
      position: pos,
      duration: dur > 0 ? dur : num(prev?.duration) > 0 ? prev!.duration : 0,
      updatedAt: now(),
      completed: prev?.completed === true || becameDone,
    };
    entries[key] = entry;
    prune(entries);
    const announce =
      !prev || (entry.completed && !prev.completed) || Math.abs(pos - num(prev.position)) >= PROGRESS_EVENT_STEP_S;
    changed();
    if (announce) {
      tell(PROGRESS_CHANGED_EVENT, {
        playlistId: pid,
        kind,
        id,
        completed: entry.completed,
        position: entry.position,
        duration: entry.duration,
      });
    }
  }
  function markCompleted(pid: string, kind: string, id: ItemId, extra?: Record<string, unknown>): void {
    if (!valid(pid) || absent(id)) return;
    const entries = ensure(pid)[progField(kind)];
    const key = String(id);
    const prev = entries[key];
    if (prev?.completed && !extra) return;
    const dur = num(prev?.duration) > 0 ? prev!.duration : num(extra?.duration) > 0 ? (extra!.duration as number) : 0;
    const entry: WatchProgress = {
      ...prev,
      ...extra,
      duration: dur,
      position: dur > 0 ? dur : num(prev?.position),
      updatedAt: now(),
      completed: true,
    };
    entries[key] = entry;
    prune(entries);
    changed(PROGRESS_CHANGED_EVENT, {
      playlistId: pid,
      kind,
      id,
      completed: true,
      position: entry.position,
      duration: entry.duration,
    });
  }
  function clearProgress(pid: string, kind: string, id: ItemId): void {
    const entries = rec(pid)?.[progField(kind)];
    if (!entries || absent(id) || !(String(id) in entries)) return;
    delete entries[String(id)];
    changed(PROGRESS_CHANGED_EVENT, { playlistId: pid, kind, id, removed: true });
  }
  const byNewest = (a: { updatedAt?: unknown }, b: { updatedAt?: unknown }) => num(b.updatedAt) - num(a.updatedAt);
  function progressEntries(r: PlaylistPrefs) {
    return [
      ...Object.entries(r.progVod).map(([id, e]) => ({ kind: 'vod' as const, id, e })),
      ...Object.entries(r.progEpisode).map(([id, e]) => ({ kind: 'episode' as const, id, e })),
    ];
  }
  function getContinueWatching(pid: string, limit = 6) {
    const r = rec(pid);
    if (!r || limit < 0) return [];
    return progressEntries(r)
      .filter(({ e }) => !e?.completed && num(e?.position) > 0)
      .map(({ kind, id, e }) => ({ kind, id, ...e }))
      .sort(byNewest)
      .slice(0, limit);
  }
  function getWatchedSignals(pid: string, limit = 20) {
    const r = rec(pid);
    if (!r || limit < 0) return [];
    return progressEntries(r)
      .filter(({ e }) => e?.completed || num(e?.position) > 0)
      .map(({ kind, id, e }) =>
        kind === 'vod'
          ? { kind, id, name: e.name, updatedAt: e.updatedAt, completed: e.completed }
          : { kind, id, seriesId: e.seriesId, seriesName: e.seriesName, updatedAt: e.updatedAt, completed: e.completed },
      )
      .sort(byNewest)
      .slice(0, limit);
  }
  function seriesEpisodes(r: PlaylistPrefs, sid: number) {
    return Object.entries(r.progEpisode).filter(([, e]) => Number(e?.seriesId) === sid);
  }
  function getSeriesProgressSummary(pid: string, seriesId: unknown) {
    const r = rec(pid);
    const sid = Number(seriesId);
    if (!r || seriesId === null || seriesId === '' || !Number.isFinite(sid)) return null;
    const eps = seriesEpisodes(r, sid);
    if (eps.length === 0) return null;
    let last = eps[0];
    for (const ep of eps) if (num(ep[1].updatedAt) > num(last[1].updatedAt)) last = ep;
    return {
      watchedCount: eps.filter(([, e]) => e.completed || num(e.position) > 1).length,
      lastWatched: last[1],
      lastEpisodeId: last[0],
      lastSeason: last[1].season ?? null,
      lastEpisodeNum: last[1].episodeNum ?? null,
    };
  }
  function getSeriesEpisodeProgress(pid: string, seriesId: unknown) {
    const r = rec(pid);
    const sid = Number(seriesId);
    if (!r || !Number.isFinite(sid)) return { completedIds: [] as number[], hasIncompleteEpisode: false };
    const eps = seriesEpisodes(r, sid);
    return {
      completedIds: eps.filter(([, e]) => e.completed).map(([id]) => Number(id)),
      hasIncompleteEpisode: eps.some(([, e]) => !e.completed),
    };
  }
  function setSeriesWatchedOverride(pid: string, seriesId: unknown, watched: boolean): void {
    const sid = Number(seriesId);
    if (!valid(pid) || seriesId === null || seriesId === '' || !Number.isFinite(sid)) return;
    const key = String(sid);
    if (watched) {
      if (rec(pid)?.watchedSeriesOverride[key] !== undefined) return;
      ensure(pid).watchedSeriesOverride[key] = now();
    } else {
      const r = rec(pid);
      if (!r) return;
      const had = key in r.watchedSeriesOverride;
      const eps = seriesEpisodes(r, sid);
      if (!had && eps.length === 0) return;
      delete r.watchedSeriesOverride[key];
      for (const [id] of eps) delete r.progEpisode[id];
    }
    changed(PROGRESS_CHANGED_EVENT, { playlistId: pid, kind: 'episode', seriesId: sid, override: true });
  }
  function hasSeriesWatchedOverride(pid: string, seriesId: unknown): boolean {
    const sid = Number(seriesId);
    return Number.isFinite(sid) && String(sid) in (rec(pid)?.watchedSeriesOverride ?? {});
  }

  // ---- categories ----

  function getHiddenCategories(pid: string, kind: string): Set<string> {
    return rec(pid)?.[`hidden${catSuffix(kind)}`] ?? new Set();
  }
  function getAllowedCategories(pid: string, kind: string): Set<string> {
    return rec(pid)?.[`allowed${catSuffix(kind)}`] ?? new Set();
  }
  function isCategoryHidden(pid: string, kind: string, cat: unknown): boolean {
    return !absent(cat) && getHiddenCategories(pid, kind).has(String(cat));
  }
  function isCategoryAllowed(pid: string, kind: string, cat: unknown): boolean {
    return !absent(cat) && getAllowedCategories(pid, kind).has(String(cat));
  }
  /** The category's id when its membership changed, else null. */
  function toggleIn(which: 'hidden' | 'allowed', pid: string, kind: string, cat: unknown, on: boolean): string | null {
    if (!valid(pid) || absent(cat)) return null;
    const id = String(cat);
    const current = (rec(pid)?.[`${which}${catSuffix(kind)}`] ?? new Set<string>()).has(id);
    if (current === !!on) return null;
    const set = ensure(pid)[`${which}${catSuffix(kind)}`];
    if (on) set.add(id);
    else set.delete(id);
    return id;
  }
  function setCategoryHidden(pid: string, kind: string, cat: unknown, hidden: boolean): void {
    const categoryId = toggleIn('hidden', pid, kind, cat, hidden);
    if (categoryId !== null) changed(HIDDEN_CATEGORIES_CHANGED_EVENT, { playlistId: pid, kind, categoryId, hidden: !!hidden });
  }
  function setCategoryAllowed(pid: string, kind: string, cat: unknown, allowed: boolean): void {
    const categoryId = toggleIn('allowed', pid, kind, cat, allowed);
    if (categoryId !== null) changed(ALLOWED_CATEGORIES_CHANGED_EVENT, { playlistId: pid, kind, categoryId, allowed: !!allowed });
  }
  function setAllowedCategories(pid: string, kind: string, ids?: unknown[]): void {
    if (!valid(pid)) return;
    ensure(pid)[`allowed${catSuffix(kind)}`] = new Set(
      (Array.isArray(ids) ? ids : []).filter((v) => !absent(v)).map(String),
    );
    changed(ALLOWED_CATEGORIES_CHANGED_EVENT, { playlistId: pid, kind });
  }
  function filterVisibleCategories<T extends { category_id?: unknown; id?: unknown }>(
    pid: string,
    kind: string,
    list?: T[] | null,
  ): T[] {
    if (!list || list.length === 0) return list ?? [];
    const hidden = getHiddenCategories(pid, kind);
    if (hidden.size === 0) return list;
    return list.filter((c) => !hidden.has(String(c?.category_id ?? c?.id ?? '')));
  }

  // Scalar choices stored on the record: only a change is written (true when it was).
  function setScalar<K extends keyof PlaylistPrefs>(pid: string, field: K, value: PlaylistPrefs[K]): boolean {
    if (!valid(pid)) return false;
    const current = rec(pid)?.[field] ?? defaultRecord()[field];
    if (current === value) return false;
    ensure(pid)[field] = value;
    return true;
  }
  const getCategoryMode = (pid: string, kind: string): CatMode => rec(pid)?.[`catMode${catSuffix(kind)}`] ?? 'hide';
  function setCategoryMode(pid: string, kind: string, mode: unknown): void {
    const m: CatMode = mode === 'select' ? 'select' : 'hide';
    if (setScalar(pid, `catMode${catSuffix(kind)}`, m)) changed(CATEGORY_MODE_CHANGED_EVENT, { playlistId: pid, kind, mode: m });
  }
  const getCategorySort = (pid: string, kind: string): CatSort => rec(pid)?.[`catSort${catSuffix(kind)}`] ?? 'default';
  function setCategorySort(pid: string, kind: string, mode: unknown): void {
    const m: CatSort = mode === 'az' || mode === 'za' ? mode : 'default';
    if (setScalar(pid, `catSort${catSuffix(kind)}`, m)) changed(CATEGORY_SORT_CHANGED_EVENT, { playlistId: pid, kind, mode: m });
  }
  const getSyncEpgWithLive = (pid: string): boolean => rec(pid)?.syncEpgWithLive ?? true;
  function setSyncEpgWithLive(pid: string, on: unknown): void {
    const v = on !== false;
    if (setScalar(pid, 'syncEpgWithLive', v)) changed(EPG_SYNC_CHANGED_EVENT, { playlistId: pid, on: v });
  }
  const resolveEpgKind = (pid: string): 'live' | 'epg' => (getSyncEpgWithLive(pid) ? 'live' : 'epg');

  // ---- view choices ----

  function sortsFor(kind: unknown): string[] | null {
    return kind === 'vod' || kind === 'series' ? VOD_SORTS : kind === 'live' ? LIVE_SORTS : null;
  }
  function getViewSort(pid: string, kind: string): string {
    return sortsFor(kind) ? (rec(pid)?.viewSort[kind as 'vod'] ?? 'default') : 'default';
  }
  function setViewSort(pid: string, kind: string, mode: unknown): void {
    const list = sortsFor(kind);
    if (!valid(pid) || !list) return;
    const m = list.includes(mode as string) ? (mode as string) : 'default';
    if (getViewSort(pid, kind) === m) return;
    ensure(pid).viewSort[kind as 'vod'] = m;
    changed(VIEW_PREFS_CHANGED_EVENT, { playlistId: pid, kind, mode: m });
  }
  function getHideWatched(pid: string, kind: string): boolean {
    const k = watchSuffix(kind);
    return !!k && (rec(pid)?.[`hideWatched${k}`] ?? false);
  }
  function setHideWatched(pid: string, kind: string, on: unknown): void {
    const k = watchSuffix(kind);
    if (!k) return;
    if (setScalar(pid, `hideWatched${k}`, !!on)) changed(HIDE_WATCHED_CHANGED_EVENT, { playlistId: pid, kind, enabled: !!on });
  }
  function getLanguageFilter(pid: string, kind: string): string {
    return kind === 'vod' || kind === 'series' ? (rec(pid)?.langFilter[kind] ?? '') : '';
  }
  function setLanguageFilter(pid: string, kind: string, tag: unknown): void {
    if (!valid(pid) || (kind !== 'vod' && kind !== 'series')) return;
    const t = langTag(typeof tag === 'string' ? tag.toUpperCase() : '') as string;
    if (getLanguageFilter(pid, kind) === t) return;
    ensure(pid).langFilter[kind] = t;
    changed(LANG_FILTER_CHANGED_EVENT, { playlistId: pid, kind, tag: t });
  }
  function getGroupLanguages(pid: string, kind: string): boolean {
    return kind === 'vod' || kind === 'series' ? (rec(pid)?.groupLangs[kind] ?? true) : true;
  }
  function setGroupLanguages(pid: string, kind: string, on: unknown): void {
    if (!valid(pid) || (kind !== 'vod' && kind !== 'series')) return;
    const v = on !== false;
    if (getGroupLanguages(pid, kind) === v) return;
    ensure(pid).groupLangs[kind] = v;
    changed(GROUP_LANGS_CHANGED_EVENT, { playlistId: pid, kind, enabled: v });
  }

  // ---- channel overrides, guide mapping, per-item video scale ----

  function getChannelOverrides(pid: string): Record<string, ChannelOverride> {
    return rec(pid)?.channelOv ?? {};
  }
  function getChannelOverride(pid: string, key: string): ChannelOverride | null {
    return key ? (getChannelOverrides(pid)[key] ?? null) : null;
  }
  const countChannelOverrides = (pid: string) => Object.keys(getChannelOverrides(pid)).length;

  // Applies one patch in memory; 'stored', 'deleted' or null when nothing applies.
  function patchOverride(pid: string, key: string, patch: Record<string, unknown>): 'stored' | 'deleted' | null {
    const prev = getChannelOverride(pid, key);
    const next: Record<string, unknown> = { ...prev };
    for (const [field, value] of Object.entries(patch)) {
      if ((field === 'srcName' || field === 'srcTvgId') && prev?.[field]) continue;
      if (value === null || value === undefined || value === '' || value === false) delete next[field];
      else next[field] = value;
    }
    const clean = sanitizeChannelOverride(next);
    if (clean) {
      ensure(pid).channelOv[key] = clean;
      return 'stored';
    }
    if (!prev) return null;
    delete rec(pid)!.channelOv[key];
    return 'deleted';
  }
  function setChannelOverride(pid: string, key: string, patch: Record<string, unknown>): void {
    if (!valid(pid) || !key || !isObj(patch)) return;
    if (patchOverride(pid, key, patch)) changed(CHANNEL_OVERRIDES_CHANGED_EVENT, { playlistId: pid, key });
  }
  function setChannelOverrides(pid: string, entries: { key: string; patch: Record<string, unknown> }[]): number {
    if (!valid(pid) || !Array.isArray(entries)) return 0;
    let count = 0;
    for (const e of entries) if (e?.key && isObj(e.patch) && patchOverride(pid, e.key, e.patch)) count += 1;
    if (count > 0) changed(CHANNEL_OVERRIDES_CHANGED_EVENT, { playlistId: pid, key: null });
    return count;
  }
  function clearChannelOverride(pid: string, key: string): void {
    const r = rec(pid);
    if (!r || !key || !(key in r.channelOv)) return;
    delete r.channelOv[key];
    changed(CHANNEL_OVERRIDES_CHANGED_EVENT, { playlistId: pid, key });
  }
  function clearAllChannelOverrides(pid: string): void {
    const r = rec(pid);
    if (!r || Object.keys(r.channelOv).length === 0) return;
    r.channelOv = {};
    changed(CHANNEL_OVERRIDES_CHANGED_EVENT, { playlistId: pid, key: null });
  }
  const getChannelEpgMap = (pid: string): Record<string, string> => rec(pid)?.channelEpgMap ?? {};
  function getChannelEpgOverride(pid: string, channelId: unknown): string {
    return absent(channelId) ? '' : (getChannelEpgMap(pid)[String(channelId)] ?? '');
  }
  function setChannelEpgOverride(pid: string, channelId: unknown, tvgId: unknown): void {
    if (!valid(pid) || absent(channelId)) return;
    const tvg = typeof tvgId === 'string' ? tvgId.trim() : '';
    const key = String(channelId);
    const current = getChannelEpgMap(pid)[key];
    if (tvg) {
      if (current === tvg) return;
      ensure(pid).channelEpgMap[key] = tvg;
    } else {
      if (current === undefined) return;
      delete rec(pid)!.channelEpgMap[key];
    }
    changed(CHANNEL_EPG_CHANGED_EVENT, { playlistId: pid, channelId: Number(channelId), tvgId: tvg });
  }
  const clearChannelEpgOverride = (pid: string, channelId: unknown) => setChannelEpgOverride(pid, channelId, '');
  function clearAllChannelEpgOverrides(pid: string): void {
    const r = rec(pid);
    if (!r || Object.keys(r.channelEpgMap).length === 0) return;
    r.channelEpgMap = {};
    changed(CHANNEL_EPG_CHANGED_EVENT, { playlistId: pid, channelId: null, tvgId: '' });
  }
  function getVideoScaleOverride(pid: string, kind: string, itemId: unknown): VideoScaleMode | null {
    return absent(itemId) ? null : (rec(pid)?.[`videoScale${favSuffix(kind)}`][String(itemId)] ?? null);
  }
  function setVideoScaleOverride(pid: string, kind: string, itemId: unknown, mode: unknown): void {
    if (!valid(pid) || absent(itemId)) return;
    const key = String(itemId);
    const current = getVideoScaleOverride(pid, kind, itemId);
    if (!isVideoScaleMode(mode)) {
      if (current === null) return;
      delete rec(pid)![`videoScale${favSuffix(kind)}`][key];
    } else {
      if (current === mode) return;
      ensure(pid)[`videoScale${favSuffix(kind)}`][key] = mode;
    }
    changed(CHANNEL_VIDEO_SCALE_CHANGED_EVENT, {
      playlistId: pid,
      kind,
      itemId: Number(itemId),
      mode: isVideoScaleMode(mode) ? mode : null,
    });
  }
  function clearAllVideoScaleOverrides(pid: string, kind: string): void {
    const r = rec(pid);
    const field = `videoScale${favSuffix(kind)}` as const;
    if (!r || Object.keys(r[field]).length === 0) return;
    r[field] = {};
    changed(CHANNEL_VIDEO_SCALE_CHANGED_EVENT, { playlistId: pid, kind, itemId: null, mode: null });
  }

  // ---- the whole document ----

  async function restorePrefs(doc: unknown): Promise<void> {
    await ensureLoaded();
    map = normalizeDoc(doc);
    mirror.replaced();
    await mirror.flush();
  }
  function clearForPlaylist(pid: string): void {
    if (!valid(pid) || !map.delete(pid)) return;
    changed();
  }
  async function clearViewingHistory(): Promise<number> {
    await ensureLoaded();
    let removed = 0;
    const touched: string[] = [];
    for (const [pid, r] of map) {
      const n =
        r.recLive.length + r.recVod.length + r.recSeries.length +
        Object.keys(r.progVod).length + Object.keys(r.progEpisode).length;
      if (n === 0) continue;
      removed += n;
      touched.push(pid);
      r.recLive = [];
      r.recVod = [];
      r.recSeries = [];
      r.progVod = {};
      r.progEpisode = {};
    }
    if (removed === 0) return 0;
    changed();
    for (const pid of touched) {
      for (const kind of ['live', 'vod', 'series']) tell(RECENTS_CHANGED_EVENT, { playlistId: pid, kind });
      for (const kind of ['vod', 'episode']) tell(PROGRESS_CHANGED_EVENT, { playlistId: pid, kind, removed: true });
    }
    return removed;
  }

  return {
    ensureLoaded, snapshotPrefs, restorePrefs, clearForPlaylist, clearViewingHistory,
    getFavorites, isFavorite, toggleFavorite, getFavoriteMeta, setFavoriteMeta, getFavoritesOrdered,
    setFavoritesOrder, moveFavorite, getGlobalFavorites, getAllGlobalFavorites,
    getWatchlist, isOnWatchlist, toggleWatchlist, getWatchlistMeta, setWatchlistMeta, getAllGlobalWatchlist,
    getRecents, pushRecent, clearRecent, getRecentSearches, pushRecentSearch, removeRecentSearch,
    clearRecentSearches,
    getProgress, isCompleted, getProgressFraction, setProgress, markCompleted, clearProgress,
    getContinueWatching, getWatchedSignals, getSeriesProgressSummary, getSeriesEpisodeProgress,
    setSeriesWatchedOverride, hasSeriesWatchedOverride,
    getHiddenCategories, getAllowedCategories, isCategoryHidden, isCategoryAllowed, setCategoryHidden,
    setCategoryAllowed, setAllowedCategories, filterVisibleCategories, getCategoryMode, setCategoryMode,
    getCategorySort, setCategorySort, getSyncEpgWithLive, setSyncEpgWithLive, resolveEpgKind,
    getViewSort, setViewSort, getHideWatched, setHideWatched, getLanguageFilter, setLanguageFilter,
    getGroupLanguages, setGroupLanguages,
    getChannelOverrides, getChannelOverride, countChannelOverrides, setChannelOverride, setChannelOverrides,
    clearChannelOverride, clearAllChannelOverrides, getChannelEpgMap, getChannelEpgOverride,
    setChannelEpgOverride, clearChannelEpgOverride, clearAllChannelEpgOverrides, getVideoScaleOverride,
    setVideoScaleOverride, clearAllVideoScaleOverrides,
  };
}

export type Preferences = ReturnType<typeof createPreferences>;

// The page's store: callers use its methods (`prefs.getFavorites(…)`), so the list of them
// stands once, in `createPreferences`.
export const prefs: Preferences = createPreferences();
