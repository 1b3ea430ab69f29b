// The catalogue of a playlist entry: live channels, movies and series from the cache or the
// provider, and the warm-up of the active entry that loads all three and reports its progress
// on the document.

import { catalogCache } from './catalog-cache';
import { rowKey } from './catalog-cache-schema';
import {
  CACHE_REVALIDATED_EVENT,
  CATALOG_WARMED_EVENT,
  emit,
  WARMING_BYTES_EVENT,
  WARMING_PROGRESS_EVENT,
  WARMING_START_EVENT,
  type PageEvents,
} from '../core/events';
import { playlistStore } from '../playlists/playlist-store';
import {
  isCustomHost,
  isLikelyM3USource,
  isLocalM3UHost,
  type Creds,
  type PlaylistEntry,
} from '../playlists/playlist-entry';
import { translate } from '../../i18n/i18n';
import { applyLiveOverrides } from './live-catalog';
import { collectSourceEntryIds, loadCustomDoc, resolveCustomChannels, type CustomPlaylistDoc, type CustomSource } from '../playlists/custom-playlist';
import { log } from '../core/log';
import { looksLikeHlsManifest, parseM3U, type M3UEntry } from '../playlists/m3u-parser';
import { providerFetch, readBodyText } from '../provider/provider-fetch';
import { listRecords, LIST_ANSWERS, refusedLogin } from './catalog-answer';
import { isAnswerWorkerFailure, readListAnswerInto } from './catalog-answer-client';
import { HttpStatusError, withRetry } from '../core/retry';
import { buildLiveStreamUrl } from '../provider/stream-urls';
import { normalizeSearchText } from '../core/text';
import {
  categoryMap,
  type CategoryMap,
  lacksGenre,
  lacksTmdb,
  type LiveChannel,
  type SeriesItem,
  type VodItem,
} from './catalog-records';
import { ensureUserInfo, xtreamApiFetch } from '../provider/xtream-api';
import { isNativeDesktop, invoke, listen } from '../native/native';
import { buildApiUrl, xtreamCandidatesFor } from '../playlists/playlist-entry';
import { extractUrlAuth } from '../provider/url-auth';
import { getNetworkTimeoutSeconds, getUserAgent } from '../stores/app-settings';
import { createWarmupNative, fetchStagedText, type StagedList } from './warmup-native';
import { WARMUP_KINDS, type NativeWarmup, type WarmupKind, type WarmupResult } from './warmup-contract';
import { mark } from '../core/marks';

export { WARMUP_KINDS, type NativeWarmup, type WarmupKind, type WarmupResult };

export type { LiveChannel, SeriesItem, VodItem } from './catalog-records';

// The names live in the event map; these are the ones the warm-up sends.
export { CATALOG_WARMED_EVENT, WARMING_BYTES_EVENT, WARMING_PROGRESS_EVENT, WARMING_START_EVENT };
export const LIVE_TTL_MS = 86_400_000;
export const VOD_TTL_MS = 86_400_000;
export const SERIES_TTL_MS = 86_400_000;
const LIST_TTL_MS: Record<WarmupKind, number> = { live: LIVE_TTL_MS, vod: VOD_TTL_MS, series: SERIES_TTL_MS };
export const M3U_EPG_KEY_PREFIX = 'xt_m3u_epg:';
const WARMUP_SHARE_MS = 1500;
const RETRY = { tries: 3, baseMs: 500, maxMs: 4000 };

let nativeWarmup: NativeWarmup | null = null;
export function setNativeWarmup(client: NativeWarmup | null): void {
  nativeWarmup = client;
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

const nextFrame: (fn: () => void) => void =
  typeof requestAnimationFrame === 'function' ? (fn) => requestAnimationFrame(fn) : (fn) => setTimeout(fn, 16);

/** The latest byte count of one download, sent at most once per animation frame. */
function byteReporter(playlistId: string, kind: string): (bytes: number, total: number) => void {
  let latest: { bytes: number; total: number } | null = null;
  let queued = false;
  return (bytes, total) => {
    latest = { bytes, total };
    if (queued) return;
    queued = true;
    nextFrame(() => {
      queued = false;
      if (latest) emit(WARMING_BYTES_EVENT, { playlistId, kind, ...latest });
    });
  };
}

async function awaitNative(entryId: string, kind: WarmupKind): Promise<void> {
  if (!nativeWarmup) return;
  try {
    await nativeWarmup.awaitNativeKind(entryId, kind);
  } catch (e) {
    log.warn('[xt:catalog] await native kind failed:', message(e));
  }
}

function checkAnswer(response: Response, what: string): void {
  if (!response.ok) throw new HttpStatusError(response.status, `${what} ${response.status}`);
}

const XTREAM_LISTS = {
  live: { categories: 'get_live_categories', streams: 'get_live_streams' },
  vod: { categories: 'get_vod_categories', streams: 'get_vod_streams' },
  series: { categories: 'get_series_categories', streams: 'get_series' },
} as const;

/** An Xtream list: its categories (small, read here), then the list, read and normalised off
 * the page thread where a worker can be had. */
async function xtreamList<T>(entryId: string, kind: WarmupKind): Promise<T[]> {
  const actions = XTREAM_LISTS[kind];
  mark(`list:${kind}:start`);
  const catRes = await xtreamApiFetch(actions.categories, {}, { entryId });
  mark(`list:${kind}:cats-headers`);
  const catWhat = actions.categories.replace(/^get_/, '');
  checkAnswer(catRes, catWhat);
  let cats = categoryMap(null);
  try {
    const body = JSON.parse(await catRes.text());
    if (refusedLogin(body)) throw new HttpStatusError(401, `${catWhat} login rejected`);
    cats = categoryMap(body);
  } catch (e) {
    if (e instanceof HttpStatusError) throw e;
    log.warn(`[xt:catalog] ${kind} categories parse failed:`, message(e));
  }
  mark(`list:${kind}:cats`);
  const res = await xtreamApiFetch(actions.streams, {}, { entryId });
  mark(`list:${kind}:headers`);
  checkAnswer(res, actions.streams.replace(/^get_/, ''));
  return (await readIntoRow(entryId, kind, res, cats, LIST_TTL_MS[kind], byteReporter(entryId, kind))).records as T[];
}

/** The records of a list answer, which the answer worker also writes as the entry's cache row
 * where it can: written on the page, a large list would be copied once more on its thread. The
 * page then only mirrors the row, and the cache's own write is skipped for that list. */
async function readIntoRow(
  entryId: string,
  kind: WarmupKind,
  res: Response,
  cats: CategoryMap,
  ttl: number,
  onProgress?: (loaded: number, total: number) => void,
): Promise<{ records: unknown[]; written: Promise<unknown> }> {
  const fetchedAt = Date.now();
  const read = await readListAnswerInto(kind, res, cats, onProgress, { key: rowKey(entryId, kind), fetchedAt, ttl });
  if (!read.storing) return { records: read.records, written: Promise.resolve() };
  catalogCache.adoptStored(entryId, kind, read.records, fetchedAt, ttl);
  // A refused write is made on the page, while the mirror still holds this list (a newer one
  // may have taken its place).
  const written = read.stored.then((ok) =>
    !ok && catalogCache.mirrors(entryId, kind, read.records) ? catalogCache.setCached(entryId, kind, read.records, ttl) : ok,
  );
  return { records: read.records, written };
}

/** A staged Xtream answer as records, by the same rules as a page load (a refused login or an
 * answer that is no list fails instead of being cached as an empty catalogue), written to the
 * playlist's cache row. A file behind an address is read by the answer worker, as a page load's
 * body is, and the worker writes the row too. `open` hands out the file (an address serves once);
 * a worker that fails is read past on the page with the file opened again. */
export async function storeStagedList(playlistId: string, kind: WarmupKind, open: () => Promise<StagedList>, categories: unknown, ttl: number): Promise<unknown[]> {
  if (refusedLogin(categories)) throw new HttpStatusError(401, `${LIST_ANSWERS[kind].what} login rejected`);
  const cats = categoryMap(categories);
  try {
    return await storeStaged(playlistId, kind, await open(), cats, ttl);
  } catch (e) {
    if (!isAnswerWorkerFailure(e)) throw e;
    log.warn(`[xt:catalog] staged ${kind} list read again on the page:`, message(e));
    return storeStaged(playlistId, kind, await open(), cats, ttl);
  }
}

async function storeStaged(playlistId: string, kind: WarmupKind, staged: StagedList, cats: CategoryMap, ttl: number): Promise<unknown[]> {
  let records: unknown[];
  if ('text' in staged) records = listRecords(kind, staged.text, cats);
  else {
    const res = await fetch(staged.url);
    if (!res.ok) throw new Error(`staged file unavailable (${res.status})`);
    const read = await readIntoRow(playlistId, kind, res, cats, ttl);
    // The warm-up reports a kind done once its row is there to be read.
    await read.written;
    records = read.records;
  }
  if (!catalogCache.mirrors(playlistId, kind, records)) await catalogCache.setCached(playlistId, kind, records, ttl);
  return records;
}

const fetchXtreamLive = (entryId: string) => xtreamList<LiveChannel>(entryId, 'live');

// ---- M3U lists --------------------------------------------------------------------------------

export interface StreamHeaders {
  userAgent?: string;
  referer?: string;
}

const orNull = <T>(v: T | null | undefined): T | null => (v === undefined || v === '' ? null : v);

/** The live list of an M3U source: one "Live stream" channel for a direct HLS or DASH URL, else
 * a channel per parsed entry that has a name and a URL. */
export function channelsFromM3uEntries(
  entries: readonly M3UEntry[],
  text: string,
  url: string,
  streamHeaders?: StreamHeaders | null,
  logo?: string | null,
  manifestType?: string | null,
  drmScheme?: string | null,
  licenseKey?: string | null,
): LiveChannel[] {
  const uncategorized = translate('stream.uncategorized');
  const web = /^https?:\/\//i.test(url ?? '');
  if (web && (looksLikeHlsManifest(text) || manifestType === 'mpd')) {
    const name = translate('stream.directStream');
    return [
      {
        id: 1,
        name,
        category: uncategorized,
        categories: [uncategorized],
        logo: logo || null,
        tvgShift: null,
        norm: normalizeSearchText(`${name} ${uncategorized}`),
        url,
        isRadio: false,
        catchup: null,
        catchupDays: null,
        catchupSource: null,
        catchupCorrection: null,
        userAgent: orNull(streamHeaders?.userAgent),
        referer: orNull(streamHeaders?.referer),
        manifestType: manifestType === 'mpd' ? 'mpd' : null,
        drmScheme: orNull(drmScheme),
        licenseKey: orNull(licenseKey),
      },
    ];
  }
  const out: LiveChannel[] = [];
  for (const e of entries) {
    if (!e?.url || !e.name) continue;
    const category = e.category || uncategorized;
    const ch: LiveChannel = {
      id: out.length + 1,
      name: e.name,
      category,
      categories: e.categories?.length ? [...e.categories] : [category],
      logo: e.logo || null,
      tvgShift: orNull(e.tvgShift),
      norm: normalizeSearchText(`${e.name} ${category} ${e.tvgId ?? ''}`),
      url: e.url,
      isRadio: e.isRadio === true,
      catchup: orNull(e.catchup),
      catchupDays: orNull(e.catchupDays),
      catchupSource: orNull(e.catchupSource),
      catchupCorrection: orNull(e.catchupCorrection),
      userAgent: orNull(e.userAgent),
      referer: orNull(e.referer),
      manifestType: orNull(e.manifestType),
      drmScheme: orNull(e.drmScheme),
      licenseKey: orNull(e.licenseKey),
    };
    if (e.tvgId) ch.tvgId = e.tvgId;
    if (typeof e.chno === 'number' && Number.isFinite(e.chno)) ch.chno = e.chno;
    out.push(ch);
  }
  return out;
}

/** The live list of a playlist text (also used by the native warm-up client). */
export function channelsFromM3u(
  text: string,
  url: string,
  streamHeaders?: StreamHeaders | null,
  logo?: string | null,
  manifestType?: string | null,
  drmScheme?: string | null,
  licenseKey?: string | null,
): LiveChannel[] {
  return channelsFromM3uEntries(parseM3U(text).entries, text, url, streamHeaders, logo, manifestType, drmScheme, licenseKey);
}

/** The current lists of the entries a custom document uses, for resolving it; missing and
 *  custom entries are left out, and a source that fails to load leaves its channels unresolved. */
export async function loadCustomSources(doc: CustomPlaylistDoc, force = false): Promise<Map<string, CustomSource>> {
  const entries = await playlistStore.getEntries();
  const sources = new Map<string, CustomSource>();
  for (const id of collectSourceEntryIds(doc)) {
    const entry = entries.find((e) => e._id === id);
    if (!entry || entry.type === 'custom') continue;
    try {
      const c = playlistStore.entryToCreds(entry);
      const channels = await ensureLive(c, id, { force, includeHidden: true });
      sources.set(
        id,
        entry.type === 'xtream'
          ? { kind: 'xtream', channels, buildUrl: (streamId) => buildLiveStreamUrl(c, streamId, c.liveContainer) }
          : { kind: 'm3u', channels },
      );
    } catch (e) {
      log.warn('[xt:catalog] custom playlist source hydration failed:', id, message(e));
    }
  }
  return sources;
}

/** A custom playlist's channels, resolved against the current lists of the entries it uses. */
async function fetchCustomChannels(entryId: string, force: boolean): Promise<LiveChannel[]> {
  const doc = await loadCustomDoc(entryId);
  return resolveCustomChannels(doc, await loadCustomSources(doc, force));
}

async function fetchM3uChannels(creds: Creds, entryId: string): Promise<LiveChannel[]> {
  const entry: PlaylistEntry | undefined = (await playlistStore.getEntries()).find((e) => e._id === entryId);
  const report = byteReporter(entryId, 'live');
  const url = creds.host;
  let text: string;
  if (isLocalM3UHost(url)) {
    text = await playlistStore.readLocalM3UContent(url);
    report(text.length, text.length);
  } else {
    const res = await providerFetch(url, { logKind: 'playlist' });
    checkAnswer(res, 'M3U');
    text = await readBodyText(res, report);
  }
  return m3uChannelsOf(entryId, url, entry, text);
}

/** A playlist text's channels; the guide addresses of its header are kept for the guide. */
function m3uChannelsOf(entryId: string, url: string, entry: PlaylistEntry | undefined, text: string): LiveChannel[] {
  const parsed = parseM3U(text);
  if (parsed.epgUrls.length) {
    try {
      localStorage.setItem(M3U_EPG_KEY_PREFIX + entryId, parsed.epgUrls.join(','));
    } catch {
      /* the guide falls back to the entry's own sources */
    }
  }
  return channelsFromM3uEntries(
    parsed.entries,
    text,
    url,
    entry?.streamHeaders,
    entry?.logo,
    entry?.manifestType,
    entry?.drmScheme,
    entry?.licenseKey,
  );
}

// ---- loaders ---------------------------------------------------------------------------------

const isM3USource = (c: Creds) => isLikelyM3USource(c.host, c.user, c.pass);
export const liveKindOf = (c: Creds) => (isM3USource(c) ? 'm3u' : 'live');
const asList = <T>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);

export async function ensureLive(
  creds: Creds,
  entryId: string,
  { force = false, includeHidden = false }: { force?: boolean; includeHidden?: boolean } = {},
): Promise<LiveChannel[]> {
  const m3u = isM3USource(creds);
  await awaitNative(entryId, 'live');
  mark('list:live:native-awaited');
  const load = () =>
    isCustomHost(creds.host) ? fetchCustomChannels(entryId, force) : m3u ? fetchM3uChannels(creds, entryId) : fetchXtreamLive(entryId);
  const fetcher = () => withRetry(load, RETRY);
  const { data } = await catalogCache.cachedFetch(entryId, m3u ? 'm3u' : 'live', LIVE_TTL_MS, fetcher, { force });
  mark('list:live:fetched');
  return applyLiveOverrides(asList<LiveChannel>(data), entryId, m3u, { includeHidden });
}

// Movies and series load the same way: categories, then the list, normalised; lists missing
// metadata start a back-fill after an unforced load.
const ON_DEMAND = {
  vod: {
    ttl: VOD_TTL_MS,
    needsBackfill: (data: unknown) => lacksTmdb(data),
  },
  series: {
    ttl: SERIES_TTL_MS,
    needsBackfill: (data: unknown) => lacksTmdb(data) || lacksGenre(data),
  },
} as const;

const backfilled = new Set<string>();

/** Refetches a list cached in an older record shape, at most once per page per entry and kind. */
async function backfillCatalog(entryId: string, kind: string, ttl: number, fetcher: () => Promise<unknown>): Promise<void> {
  const key = `${entryId}:${kind}`;
  if (backfilled.has(key)) return;
  backfilled.add(key);
  try {
    await catalogCache.cachedFetch(entryId, kind, ttl, fetcher, { force: true });
    emit(CACHE_REVALIDATED_EVENT, { entryId, kind });
  } catch (e) {
    log.warn('[xt:tmdb-backfill] backfill fetch failed:', kind, message(e));
  }
}

async function ensureOnDemand<T>(kind: keyof typeof ON_DEMAND, creds: Creds, entryId: string, force: boolean): Promise<T[]> {
  if (!creds.user || !creds.pass) return [];
  await awaitNative(entryId, kind);
  const spec = ON_DEMAND[kind];
  const fetcher = () => withRetry(() => xtreamList<T>(entryId, kind), RETRY);
  const { data } = await catalogCache.cachedFetch(entryId, kind, spec.ttl, fetcher, { force });
  if (!force && spec.needsBackfill(data)) void backfillCatalog(entryId, kind, spec.ttl, fetcher);
  return asList<T>(data);
}

export function ensureVod(creds: Creds, entryId: string, { force = false }: { force?: boolean } = {}): Promise<VodItem[]> {
  return ensureOnDemand<VodItem>('vod', creds, entryId, force);
}

export function ensureSeries(creds: Creds, entryId: string, { force = false }: { force?: boolean } = {}): Promise<SeriesItem[]> {
  return ensureOnDemand<SeriesItem>('series', creds, entryId, force);
}

const LOADERS: Record<WarmupKind, (c: Creds, id: string, o: { force: boolean }) => Promise<unknown[]>> = {
  live: (c, id, o) => ensureLive(c, id, o),
  vod: ensureVod,
  series: ensureSeries,
};

// ---- warm-up ---------------------------------------------------------------------------------

const empty = (errors: Record<string, string>): WarmupResult => ({ live: [], vod: [], series: [], errors });
const warmups = new Map<string, { promise: Promise<WarmupResult>; endedAt: number | null }>();

/** The entry to warm and its connection view: the given entry, else the active one. */
type Target = { id: string; creds: Creds; errors?: undefined } | { errors: Record<string, string> };

async function target(entryId: string | undefined, failLog: string): Promise<Target> {
  let creds: Creds;
  let id = entryId ?? '';
  try {
    if (id) {
      const entry = (await playlistStore.getEntries()).find((e) => e._id === id);
      creds = entry ? playlistStore.entryToCreds(entry) : await playlistStore.loadCreds();
    } else {
      creds = await playlistStore.loadCreds();
      id = (await playlistStore.getActiveEntry())?._id ?? '';
    }
  } catch (e) {
    log.warn(failLog, message(e));
    return { errors: { creds: 'no creds' } };
  }
  if (!creds.host) return { errors: { creds: 'no creds' } };
  if (!id) return { errors: { playlist: 'no active' } };
  return { id, creds };
}

const progress = (detail: PageEvents[typeof WARMING_PROGRESS_EVENT]) => emit(WARMING_PROGRESS_EVENT, detail);

async function warmPage(id: string, creds: Creds, force: boolean): Promise<WarmupResult> {
  const liveKind = liveKindOf(creds);
  await Promise.all([catalogCache.hydrate(id, liveKind), catalogCache.hydrate(id, 'vod'), catalogCache.hydrate(id, 'series')]);
  const allHot = !force && [liveKind, 'vod', 'series'].every((k) => catalogCache.getCached(id, k) !== null);
  if (!allHot) emit(WARMING_START_EVENT, { playlistId: id, kinds: [...WARMUP_KINDS] });
  const errors: Record<string, string> = {};
  const [live, vod, series] = await Promise.all([
    ...WARMUP_KINDS.map(async (kind) => {
      try {
        const list = await LOADERS[kind](creds, id, { force });
        if (!allHot) progress({ playlistId: id, kind, status: 'done', count: list.length });
        return list;
      } catch (e) {
        errors[kind] = message(e);
        log.warn(`[xt:catalog] ${kind} warmup failed:`, message(e));
        progress({ playlistId: id, kind, status: 'error', error: message(e) });
        return [];
      }
    }),
    ensureUserInfo(creds, id, { force }).catch(() => null),
  ]);
  if (force) await catalogCache.invalidateCustomDependents(id);
  emit(CATALOG_WARMED_EVENT, { playlistId: id, errors });
  return { live: live as LiveChannel[], vod: vod as VodItem[], series: series as SeriesItem[], errors };
}

export async function warmupActive(entryId?: string, { force = false }: { force?: boolean } = {}): Promise<WarmupResult> {
  const t = await target(entryId, '[xt:catalog] warmup loadCreds failed:');
  if (t.errors) return empty(t.errors);
  const { id, creds } = t;
  const previous = warmups.get(id);
  if (!force && previous && (previous.endedAt === null || Date.now() - previous.endedAt < WARMUP_SHARE_MS)) {
    return previous.promise;
  }
  const run = {
    endedAt: null as number | null,
    promise: (async () => {
      if (nativeWarmup) {
        try {
          const native = await nativeWarmup.warmupActiveNative(id, { force });
          if (native) return native;
        } catch (e) {
          log.warn('[xt:catalog] native warmup failed, using JS path:', message(e));
        }
      }
      return warmPage(id, creds, force);
    })().finally(() => {
      run.endedAt = Date.now();
    }),
  };
  warmups.set(id, run);
  return run.promise;
}

export async function retryWarmupKind(entryId: string | undefined, kind: string): Promise<void> {
  if (!(WARMUP_KINDS as readonly string[]).includes(kind)) return;
  const k = kind as WarmupKind;
  const t = await target(entryId, '[xt:catalog] retryWarmupKind loadCreds failed:');
  if (t.errors) return;
  const { id, creds } = t;
  if (nativeWarmup) {
    try {
      if (await nativeWarmup.retryKindNative(id, k)) return;
    } catch (e) {
      log.warn('[xt:catalog] native retry failed, using JS path:', message(e));
    }
  }
  progress({ playlistId: id, kind: k, status: 'pending' });
  try {
    const list = await LOADERS[k](creds, id, { force: true });
    if (k === 'live') await catalogCache.invalidateCustomDependents(id);
    progress({ playlistId: id, kind: k, status: 'done', count: list.length });
  } catch (e) {
    log.warn(`[xt:catalog] retry ${k} failed:`, message(e));
    progress({ playlistId: id, kind: k, status: 'error', error: message(e) });
    throw e;
  }
}

// In the program the native warm-up downloads the lists; the page only reads what it staged.
if (isNativeDesktop()) {
  setNativeWarmup(
    createWarmupNative({
      available: isNativeDesktop,
      invoke,
      listen,
      getEntries: () => playlistStore.getEntries(),
      entryToCreds: (e) => playlistStore.entryToCreds(e),
      isM3USource,
      isPseudoHost: (host) => isCustomHost(host) || isLocalM3UHost(host),
      xtreamCandidatesFor,
      getMirrorPin: playlistStore.getMirrorPin,
      setMirrorPin: playlistStore.setMirrorPin,
      buildApiUrl,
      extractUrlAuth,
      cache: catalogCache,
      storeXtreamList: storeStagedList,
      m3uRecords: (id, entry, url, text) => m3uChannelsOf(id, url, entry, text),
      liveView: (rows, id, m3u) => applyLiveOverrides(rows as LiveChannel[], id, m3u),
      ttl: LIST_TTL_MS,
      loadKind: (kind, c, id, o) => LOADERS[kind](c, id, o),
      ensureUserInfo,
      emit,
      timeoutSeconds: getNetworkTimeoutSeconds,
      userAgent: getUserAgent,
      log,
      fetchText: fetchStagedText,
      setTimeout: (fn, ms) => setTimeout(fn, ms),
      clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    }),
  );
}
