// The programme guide of a playlist entry: its feeds fetched (conditionally), parsed off the
// page, merged, moved by the guide's time offset, kept in memory for the page, and the questions
// pages ask of it (now/next, one channel's list, which guide channel a catalogue channel is).
import type { Creds } from '../playlists/playlist-entry';
import { guideTextChunks, readGuideBytes, readGuideText, detectGzip, hintsOf } from './epg-body';
import { buildChannelNameIndex, buildChannelNameIndexInSlices, findInChannelNameIndex, type ChannelNameIndex, type MatchableChannel } from './epg-match';
import { NowNextScanner, type NowNextOptions, type NowNextResult } from './epg-nownext';
import { resolveAutoOffsetMin } from './epg-offset';
import { parsedRowOf } from './epg-parsed-row';
import { parsedFeedStore } from './epg-parsed-store';
import { applyOffset, mergeChannelNameMaps, mergeProgrammeMaps, nowNextOf, nowNextValidUntil, shiftChannelProgrammes, type NowNext } from './epg-programmes';
import { buildEpgUrls, feedHash, guideRequest, type EpgSource } from './epg-sources';
import {
  epgWorkerAvailable,
  nowNextAtFromWorker,
  parseXmlTvNowNextOffMain,
  parseXmlTvOffMain,
  programmesForFromWorker,
  StreamTimeout,
  streamNowNextToWorker,
  yieldToPage,
} from './epg-worker-client';
import { clipWindow, type ChannelNames, type EpgProgramme, type EpgWindow, type ProgrammeMap, type XmlTvResult } from './epg-xmltv';
import {
  ACTIVE_CHANGED_EVENT,
  CHANNEL_EPG_CHANGED_EVENT,
  emit,
  EPG_LOADED_EVENT,
  EPG_OFFSET_EVENT,
  EPG_SOURCE_STATUS_EVENT,
  on,
} from '../core/events';
import { log } from '../core/log';
import { prefs } from '../stores/preferences';
import { HttpStatusError, withRetry } from '../core/retry';

export * from './epg-xmltv';
export { parseXmlTv } from './epg-xmltv-dom';
export { detectGzip, MAX_GUIDE_BYTES, GUIDE_TOO_LARGE } from './epg-body';
export { parseXmlTvOffMain, parseXmlTvNowNextOffMain, xmlWorkerTimeoutMs } from './epg-worker-client';
export { buildEpgUrls, buildEpgUrlsFromEntry, feedHash, testEpgSource, type EpgSource } from './epg-sources';
export { inferTimezoneOffsetMin, resolveAutoOffsetMin } from './epg-offset';
export { getNowNext, shiftChannelProgrammes, mergeProgrammeMaps, mergeChannelNameMaps } from './epg-programmes';
export { normaliseChannelName, buildChannelNameIndex, findInChannelNameIndex, findBestEpgChannelByName, resolveTvgId } from './epg-match';
export { openProgrammeDialog } from './programme-dialog';

// The names live in the event map; these are the ones the guide sends.
export { EPG_LOADED_EVENT, EPG_OFFSET_EVENT, EPG_SOURCE_STATUS_EVENT };

const RECORD_FRESH_MS = 3_600_000;
export const PARSED_TTL_MS = 14_400_000;
const REQUEST_TIMEOUT_MS = 90_000;
const HTTP_KEY = 'xt_epg_http:';
const OFFSET_KEY = 'xt_epg_offset:';
const INFERRED_KEY = 'xt_epg_offset_inferred:';
export const PARSED_KIND_PREFIX = 'epg_parsed:';
/** Guide channel names normalised per task when the index is built. */
const NAME_INDEX_SLICE = 2000;

export type EpgMode = 'full' | 'now-next';

export interface GuideRecord {
  programmes: ProgrammeMap;
  channelNames: ChannelNames;
  nameIndex: ChannelNameIndex;
  fetchedAt: number;
  offsetMin: number;
  offsetIsAuto: boolean;
  window: EpgWindow | null;
  epgMode: EpgMode;
  nowNextFeeds: { url: string; feedId: string }[];
  /** In now-next mode: the channel shifts (ms) whose now/next the lists also hold, 0 first. */
  shiftsMs: number[];
  /** Same for every record of one load, also after its now/next moved on. */
  loadId: number;
}

export interface LoadOptions {
  window?: EpgWindow | null;
  epgMode?: EpgMode;
  force?: boolean;
  /** In now-next mode, the `tvg-shift` hours of the channels to be asked (their now/next differs). */
  shiftsHours?: number[];
}

export type SourceStatus =
  | (EpgSource & { status: 'ok'; count: number; cached: boolean })
  | (EpgSource & { status: 'error'; error: string });

const records = new Map<string, GuideRecord>();
const inFlight = new Map<string, Promise<GuideRecord | null>>();
/** Bumped by invalidation so a load already under way does not store a stale record. */
const generation = new Map<string, number>();

const storage = (): Storage | null => {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
};

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e ?? '')) || 'Unknown error';

// ---- offsets ---------------------------------------------------------------------------------

export function getOffsetSetting(playlistId: string): 'auto' | number {
  const v = storage()?.getItem(OFFSET_KEY + playlistId);
  if (v === null || v === undefined || v === 'auto') return 'auto';
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
}

export function setOffsetSetting(playlistId: string, value: 'auto' | number): void {
  const s = storage();
  if (value === 'auto') s?.removeItem(OFFSET_KEY + playlistId);
  else s?.setItem(OFFSET_KEY + playlistId, String(value));
  dropRecord(playlistId);
  emit(EPG_OFFSET_EVENT, { playlistId, value });
}

function storedInferred(playlistId: string): number | null {
  const v = storage()?.getItem(INFERRED_KEY + playlistId);
  if (v === null || v === undefined || v === '') return null;
  const n = Number(v);
  return Number.isFinite(n) ? n : null;
}

export function displayedToUtcMs(playlistId: string, t: number): number {
  const off = records.get(playlistId)?.offsetMin ?? 0;
  return off ? t - off * 60_000 : t;
}

export function utcToDisplayedMs(playlistId: string, t: number): number {
  const off = records.get(playlistId)?.offsetMin ?? 0;
  return off ? t + off * 60_000 : t;
}

// ---- conditional-request records -------------------------------------------------------------

type HttpRecord = { lastModified: string | null; etag: string | null };

function readHttpRecords(playlistId: string): Record<string, HttpRecord> {
  try {
    const o = JSON.parse(storage()?.getItem(HTTP_KEY + playlistId) ?? '{}');
    if (!o || typeof o !== 'object' || Array.isArray(o) || 'lastModified' in o || 'etag' in o) return {};
    return o as Record<string, HttpRecord>;
  } catch {
    return {};
  }
}

function writeHttpRecords(playlistId: string, recs: Record<string, HttpRecord>): void {
  const s = storage();
  if (!s) return;
  if (Object.keys(recs).length) s.setItem(HTTP_KEY + playlistId, JSON.stringify(recs));
  else s.removeItem(HTTP_KEY + playlistId);
}

// ---- records ---------------------------------------------------------------------------------

export function getProgrammesSync(playlistId: string): GuideRecord | null {
  return records.get(playlistId) ?? null;
}

function dropRecord(playlistId: string): void {
  records.delete(playlistId);
  for (const k of [...schedules.keys()]) if (k.startsWith(`${playlistId}\u0000`)) schedules.delete(k);
  clearMemo(playlistId);
  generation.set(playlistId, (generation.get(playlistId) ?? 0) + 1);
}

export async function invalidateEpgPlaylist(playlistId: string): Promise<void> {
  dropRecord(playlistId);
  inFlight.delete(`${playlistId}|full`);
  inFlight.delete(`${playlistId}|now-next`);
  storage()?.removeItem(HTTP_KEY + playlistId);
  await parsedFeedStore().invalidatePrefix(playlistId, PARSED_KIND_PREFIX);
}

const sameWindow = (a: EpgWindow | null | undefined, b: EpgWindow | null | undefined) =>
  (!a && !b) || (!!a && !!b && a.fromMs === b.fromMs && a.toMs === b.toMs);

function timeout(ms: number): AbortSignal {
  const ctl = new AbortController();
  setTimeout(() => ctl.abort(new DOMException('The operation timed out.', 'TimeoutError')), ms);
  return ctl.signal;
}

function guideFetch(url: string, headers?: Record<string, string>): Promise<Response> {
  return guideRequest(url, { headers, signal: timeout(REQUEST_TIMEOUT_MS) });
}

function failOnStatus(res: Response): void {
  if (!res.ok) throw new HttpStatusError(res.status, `EPG ${res.status} ${res.statusText}`.trim());
}

interface Loaded extends XmlTvResult {
  cached: boolean;
}

const copyEntries = (entries: [string, EpgProgramme[]][]): ProgrammeMap => new Map(entries.map(([id, list]) => [id, list.map((p) => ({ ...p }))]));

async function loadFull(playlistId: string, src: EpgSource, window: EpgWindow | null, http: Record<string, HttpRecord>): Promise<Loaded> {
  const hash = feedHash(src.url);
  const kind = PARSED_KIND_PREFIX + hash;
  const cond = http[hash];
  const headers: Record<string, string> = {};
  if (cond?.lastModified) headers['If-Modified-Since'] = cond.lastModified;
  if (cond?.etag) headers['If-None-Match'] = cond.etag;
  let res = await guideFetch(src.url, headers);
  if (res.status === 304) {
    const row = await parsedFeedStore().get(playlistId, kind);
    if (row?.entries && sameWindow(row.window, window)) {
      return { programmes: copyEntries(row.entries), channelNames: new Map(row.channelNames), hasExplicitTimezones: row.hasExplicitTimezones, cached: true };
    }
    delete http[hash];
    res = await guideFetch(src.url);
    if (res.status === 304 || !res.body) throw new Error('304 with no cached body and no fresh payload');
  }
  failOnStatus(res);
  const store = parsedFeedStore();
  const target = store.workerTarget?.(playlistId, kind, PARSED_TTL_MS) ?? null;
  // Handed over: a worker failure after it took the bytes fails this try, and the retry fetches again.
  const parsed = await parseXmlTvOffMain(await readGuideBytes(res, src.url), window, target, true);
  if (parsed.stored !== undefined) {
    store.writtenElsewhere?.(playlistId, kind);
    if (!parsed.stored) log.warn('[xt:epg-data] EPG cache write failed in the guide worker');
  } else {
    // Copied: the offset is applied to the loaded lists in place.
    await store.put(playlistId, kind, parsedRowOf(parsed, window, true), PARSED_TTL_MS).catch((e) => log.warn('[xt:epg-data] EPG cache write failed:', e));
  }
  const lastModified = res.headers.get('last-modified');
  const etag = res.headers.get('etag');
  if (lastModified || etag) http[hash] = { lastModified, etag };
  else delete http[hash];
  return { ...parsed, cached: false };
}

/** The now-next scan on the page, still chunk by chunk so a large feed is never held whole. */
async function scanOnPage(res: Response, url: string, nowMs: number, opts: NowNextOptions): Promise<NowNextResult> {
  const scanner = new NowNextScanner(nowMs, opts);
  for await (const text of guideTextChunks(res, url)) scanner.push(text);
  return scanner.finish();
}

async function streamFeed(url: string, feedId: string, nowMs: number, opts: NowNextOptions): Promise<XmlTvResult | null> {
  const res = await guideFetch(url);
  failOnStatus(res);
  if (!res.body) throw new Error('Empty EPG response');
  const hints = hintsOf(res);
  return streamNowNextToWorker(res.body, feedId, nowMs, (first) => detectGzip(url, first, hints), opts);
}

type LoadedNowNext = Loaded & Pick<NowNextResult, 'sample'>;

/** Now and the shifted times, in the feed's own time (the offset taken back). */
const feedTimes = (nowMs: number, offsetMin: number, shiftsMs: number[]) => shiftsMs.map((s) => nowMs - offsetMin * 60_000 - s);

function scanOptionsOf(nowMs: number, offsetMin: number, shiftsMs: number[], window: EpgWindow | null): { feedNow: number; opts: NowNextOptions } {
  const [feedNow, ...probesMs] = feedTimes(nowMs, offsetMin, shiftsMs);
  // The window a full load would clip to, in the feed's times as the full parse reads them.
  return { feedNow: feedNow!, opts: { probesMs, window: clipWindow(nowMs, window) } };
}

async function loadNowNext(src: EpgSource, nowMs: number, opts: NowNextOptions): Promise<LoadedNowNext> {
  const feedId = feedHash(src.url);
  // The worker is started only for a feed that answered.
  const res = await guideFetch(src.url);
  failOnStatus(res);
  if (epgWorkerAvailable()) {
    if (res.body) {
      try {
        const hints = hintsOf(res);
        const r = await streamNowNextToWorker(res.body, feedId, nowMs, (first) => detectGzip(src.url, first, hints), opts);
        if (r) return { ...r, cached: false };
      } catch (e) {
        if (!(e instanceof StreamTimeout)) throw e;
        log.warn('[xt:epg-data] now-next streaming worker parse unavailable, refetching for main-thread fallback');
        let again: Response;
        try {
          again = await guideFetch(src.url);
          failOnStatus(again);
        } catch (err) {
          log.warn('[xt:epg-data] programmesFor refetch failed:', err);
          throw err;
        }
        return { ...(await scanOnPage(again, src.url, nowMs, opts)), cached: false };
      }
    }
    log.warn('[xt:epg-data] now-next streaming unavailable, parsing the whole response instead');
    return { ...(await parseXmlTvNowNextOffMain(await readGuideText(res, src.url), nowMs, feedId, opts)), cached: false };
  }
  log.warn('[xt:epg-data] now-next streaming unavailable, parsing the whole response instead');
  return { ...(await parseXmlTvNowNextOffMain(await readGuideText(res, src.url), nowMs, feedId, opts)), cached: false };
}

let loadSeq = 0;

/** The merged now/next of the feeds at `at` from what the worker kept; null when any feed needs reading again. */
async function nowNextOfFeeds(feedIds: string[], at: number[]): Promise<ProgrammeMap | null> {
  const maps: ProgrammeMap[] = [];
  for (const id of feedIds) {
    const r = await nowNextAtFromWorker(id, at);
    if (!r?.complete) return null;
    maps.push(r.programmes);
  }
  return mergeProgrammeMaps(maps);
}

async function load(playlistId: string, creds: Creds, mode: EpgMode, window: EpgWindow | null, shiftsMs: number[]): Promise<GuideRecord | null> {
  const gen = generation.get(playlistId) ?? 0;
  const sources = await buildEpgUrls(creds, playlistId);
  if (!sources.length) {
    emit(EPG_SOURCE_STATUS_EVENT, { playlistId, sources: [] });
    return null;
  }
  const http = readHttpRecords(playlistId);
  const setting = getOffsetSetting(playlistId);
  const auto = setting === 'auto';
  const inferred = storedInferred(playlistId);
  const baseOffset = auto ? (inferred ?? 0) : setting;
  const scan = scanOptionsOf(Date.now(), baseOffset, shiftsMs, window);

  const settled = await Promise.allSettled(
    sources.map((src) => withRetry(() => (mode === 'full' ? loadFull(playlistId, src, window, http) : loadNowNext(src, scan.feedNow, scan.opts)))),
  );
  const statuses: SourceStatus[] = [];
  const loaded: LoadedNowNext[] = [];
  const loadedFrom: EpgSource[] = [];
  settled.forEach((r, i) => {
    const src = sources[i]!;
    if (r.status === 'fulfilled') {
      let count = 0;
      for (const list of r.value.programmes.values()) count += list.length;
      statuses.push({ ...src, status: 'ok', count, cached: r.value.cached });
      loaded.push(r.value);
      loadedFrom.push(src);
    } else {
      log.warn(`[xt:epg-data] source failed (${src.source}):`, messageOf(r.reason));
      statuses.push({ ...src, status: 'error', error: messageOf(r.reason) });
    }
  });
  if (mode === 'full') writeHttpRecords(playlistId, http);
  emit(EPG_SOURCE_STATUS_EVENT, { playlistId, sources: statuses });
  if (!loaded.length) return null;
  let programmes = mergeProgrammeMaps(loaded.map((l) => l.programmes));
  if (!programmes.size) return null;
  const channelNames = mergeChannelNameMaps(loaded.map((l) => l.channelNames));
  const explicit = loaded.some((l) => l.hasExplicitTimezones);

  // Both modes infer from the same lists: the now-next scan keeps those the full guide samples.
  const sampled = mode === 'full' ? programmes : mergeProgrammeMaps(loaded.map((l) => new Map((l.sample ?? []) as [string, EpgProgramme[]][])));
  let offsetMin: number;
  if (auto) {
    offsetMin = resolveAutoOffsetMin(explicit, sampled, inferred);
    if (!explicit) storage()?.setItem(INFERRED_KEY + playlistId, String(offsetMin));
  } else offsetMin = setting;
  const feeds = loadedFrom.map((s) => ({ url: s.url, feedId: feedHash(s.url) }));
  if (mode === 'now-next' && offsetMin !== baseOffset) {
    // The scan asked for now at another offset: ask again at the right one, reading the feeds
    // again only when what the worker kept cannot answer.
    const at = feedTimes(Date.now(), offsetMin, shiftsMs);
    const again = await nowNextOfFeeds(feeds.map((f) => f.feedId), at).catch(() => null);
    if (again) programmes = again;
    else {
      const rescan = scanOptionsOf(Date.now(), offsetMin, shiftsMs, window);
      const reread = await Promise.all(loadedFrom.map((src) => withRetry(() => loadNowNext(src, rescan.feedNow, rescan.opts))));
      programmes = mergeProgrammeMaps(reread.map((l) => l.programmes));
    }
  }
  applyOffset(programmes, offsetMin);

  const record: GuideRecord = {
    programmes,
    channelNames,
    nameIndex: channelNames.size > NAME_INDEX_SLICE ? await buildChannelNameIndexInSlices(channelNames, yieldToPage, NAME_INDEX_SLICE) : buildChannelNameIndex(channelNames),
    fetchedAt: Date.now(),
    offsetMin,
    offsetIsAuto: auto,
    window,
    epgMode: mode,
    nowNextFeeds: mode === 'now-next' ? feeds : [],
    shiftsMs,
    loadId: ++loadSeq,
  };
  if ((generation.get(playlistId) ?? 0) !== gen) return record; // invalidated meanwhile: hand it out, keep nothing
  records.set(playlistId, record);
  clearMemo(playlistId);
  emit(EPG_LOADED_EVENT, { playlistId, offsetMin, offsetIsAuto: auto });
  return record;
}

/** Distinct shifts in ms, no shift first. */
function shiftsOf(hours: number[] | undefined): number[] {
  const out = [0];
  for (const h of hours ?? []) {
    const ms = Number(h) * 3_600_000;
    if (Number.isFinite(ms) && !out.includes(ms)) out.push(ms);
  }
  return out;
}

export function loadProgrammes(playlistId: string, creds: Creds | null | undefined, opts: LoadOptions = {}): Promise<GuideRecord | null> {
  if (!playlistId || !creds?.host) return Promise.resolve(null);
  const mode: EpgMode = opts.epgMode === 'now-next' ? 'now-next' : 'full';
  const window = opts.window ?? null;
  const shiftsMs = mode === 'now-next' ? shiftsOf(opts.shiftsHours) : [0];
  const have = records.get(playlistId);
  const covers = (r: GuideRecord) => shiftsMs.every((s) => r.shiftsMs.includes(s));
  if (!opts.force && have && have.epgMode === mode && sameWindow(have.window, window) && covers(have) && Date.now() - have.fetchedAt < RECORD_FRESH_MS) {
    return Promise.resolve(have);
  }
  const key = `${playlistId}|${mode}`;
  const running = inFlight.get(key);
  if (running) return running;
  const p = load(playlistId, creds, mode, window, shiftsMs)
    .catch((e) => {
      log.error('[xt:epg-data] load failed:', e);
      return null;
    })
    .finally(() => {
      if (inFlight.get(key) === p) inFlight.delete(key);
    });
  inFlight.set(key, p);
  return p;
}

/** In now-next mode, one guide channel's full list, read again from the feeds; otherwise empty. */
export async function getProgrammesForChannel(playlistId: string, tvgId: string, window?: EpgWindow | null): Promise<EpgProgramme[]> {
  const record = records.get(playlistId);
  if (!record || record.epgMode !== 'now-next' || !tvgId) return [];
  const scan = scanOptionsOf(Date.now(), record.offsetMin, record.shiftsMs, record.window);
  for (const feed of record.nowNextFeeds) {
    let list: EpgProgramme[] | null = null;
    try {
      list = await programmesForFromWorker(feed.feedId, tvgId, window);
      if (list === null) {
        try {
          await streamFeed(feed.url, feed.feedId, scan.feedNow, scan.opts);
          list = await programmesForFromWorker(feed.feedId, tvgId, window);
        } catch (e) {
          log.warn('[xt:epg-data] programmesFor re-stream failed:', e);
          continue;
        }
      }
    } catch (e) {
      log.warn('[xt:epg-data] programmesFor re-stream failed:', e);
      continue;
    }
    if (list?.length) {
      const ms = record.offsetMin * 60_000;
      return list.map((p) => ({ ...p, start: p.start + ms, stop: p.stop + ms }));
    }
  }
  return [];
}

/**
 * Moves a now-next guide on to the current time: the worker answers from what it kept of each
 * feed; when it cannot, the guide is loaded again. Pages call it when `nowNextChangesAt` has passed.
 */
export async function advanceNowNext(playlistId: string, creds: Creds | null | undefined): Promise<GuideRecord | null> {
  const record = records.get(playlistId);
  if (!record || record.epgMode !== 'now-next') return record ?? null;
  const at = feedTimes(Date.now(), record.offsetMin, record.shiftsMs);
  const map = await nowNextOfFeeds(
    record.nowNextFeeds.map((f) => f.feedId),
    at,
  ).catch((e) => {
    log.warn('[xt:epg-data] now-next update failed, loading the guide again:', e);
    return null;
  });
  if (records.get(playlistId) !== record) return records.get(playlistId) ?? null;
  if (!map) {
    const shiftsHours = record.shiftsMs.map((ms) => ms / 3_600_000);
    return loadProgrammes(playlistId, creds, { epgMode: 'now-next', window: record.window, shiftsHours, force: true });
  }
  applyOffset(map, record.offsetMin);
  const next: GuideRecord = { ...record, programmes: map };
  records.set(playlistId, next);
  clearMemo(playlistId);
  emit(EPG_LOADED_EVENT, { playlistId, offsetMin: next.offsetMin, offsetIsAuto: next.offsetIsAuto });
  return next;
}

/** The first moment after `nowMs` at which some channel's now/next (at any of the record's shifts) changes. */
export function nowNextChangesAt(record: GuideRecord, nowMs = Date.now()): number {
  let until = Infinity;
  for (const list of record.programmes.values()) {
    for (const s of record.shiftsMs) until = Math.min(until, nowNextValidUntil(nowNextOf(list, nowMs - s)) + s);
  }
  return until;
}

/** Schedules read on demand, the last few channels', per load. */
const SCHEDULES_KEPT = 10;
const schedules = new Map<string, Promise<EpgProgramme[]>>();

/**
 * One catalogue channel's whole schedule (moved by the guide's offset and the channel's
 * `tvg-shift`): from the loaded guide in full mode, else read for that channel alone from what
 * the guide worker keeps. Empty when the guide has nothing for it.
 */
export async function getChannelSchedule(playlistId: string, channel: MatchableChannel): Promise<EpgProgramme[]> {
  const record = records.get(playlistId);
  const id = record ? effectiveTvgId(channel, playlistId) : '';
  if (!record || !id) return [];
  if (record.epgMode === 'full') return shiftChannelProgrammes(record.programmes.get(id) ?? [], channel.tvgShift);
  const key = `${playlistId}\u0000${record.loadId}\u0000${id}`;
  let list = schedules.get(key);
  if (list) schedules.delete(key);
  else {
    list = getProgrammesForChannel(playlistId, id, record.window);
    list.catch(() => schedules.delete(key));
  }
  schedules.set(key, list);
  while (schedules.size > SCHEDULES_KEPT) schedules.delete(schedules.keys().next().value!);
  return shiftChannelProgrammes(await list, channel.tvgShift);
}

// ---- channel matching ------------------------------------------------------------------------

/** Name matches per playlist, keyed by channel; cleared whenever the playlist's guide changes. */
const memo = new Map<string, Map<string, string>>();
let available: { record: GuideRecord; list: { tvgId: string; name: string; count: number }[] } | null = null;

function clearMemo(playlistId?: string): void {
  if (playlistId === undefined) memo.clear();
  else memo.delete(playlistId);
  available = null;
}

const clearMemoOf = (d: { playlistId?: string } | null) => clearMemo(d?.playlistId ?? undefined);
on(EPG_LOADED_EVENT, clearMemoOf);
on(CHANNEL_EPG_CHANGED_EVENT, clearMemoOf);
on(ACTIVE_CHANGED_EVENT, () => clearMemo());

export type TvgIdSource = 'override' | 'tvg-id' | 'name' | 'none';

function resolveFor(channel: MatchableChannel, playlistId: string): { id: string; source: TvgIdSource } {
  const override = prefs.getChannelEpgOverride(playlistId, channel.id);
  if (override) return { id: override.toLowerCase(), source: 'override' };
  const own = (channel.tvgId ?? '').toLowerCase();
  const record = records.get(playlistId);
  if (!record || (own && record.programmes.has(own)) || !channel.name) return { id: own, source: own ? 'tvg-id' : 'none' };
  let byPlaylist = memo.get(playlistId);
  if (!byPlaylist) memo.set(playlistId, (byPlaylist = new Map()));
  const key = `${channel.id}\u0000${channel.name}`;
  let byName = byPlaylist.get(key);
  if (byName === undefined) byPlaylist.set(key, (byName = findInChannelNameIndex(channel.name, record.nameIndex)));
  if (byName) return { id: byName, source: 'name' };
  return { id: own, source: own ? 'tvg-id' : 'none' };
}

export function effectiveTvgId(channel: MatchableChannel, playlistId: string): string {
  return resolveFor(channel, playlistId).id;
}

export function classifyTvgIdSource(channel: MatchableChannel, playlistId: string): TvgIdSource {
  return resolveFor(channel, playlistId).source;
}

export function getNowNextForChannel(
  programmeMap: ProgrammeMap | null | undefined,
  channel: MatchableChannel,
  playlistId: string,
  nowMs = Date.now(),
): NowNext {
  const id = effectiveTvgId(channel, playlistId);
  const list = id ? programmeMap?.get(id) : undefined;
  if (!list?.length) return { current: null, next: null };
  return nowNextOf(shiftChannelProgrammes(list, channel.tvgShift), nowMs);
}

export function getAvailableEpgChannels(playlistId: string): { tvgId: string; name: string; count: number }[] {
  const record = records.get(playlistId);
  if (!record) return [];
  if (available?.record === record) return available.list;
  const collator = new Intl.Collator('en', { sensitivity: 'base' });
  const ids = new Set([...record.programmes.keys(), ...record.channelNames.keys()]);
  const list = [...ids].map((tvgId) => ({ tvgId, name: record.channelNames.get(tvgId) || tvgId, count: record.programmes.get(tvgId)?.length ?? 0 }));
  list.sort((a, b) => collator.compare(a.name, b.name));
  available = { record, list };
  return list;
}
