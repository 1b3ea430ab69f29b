// Catch-up and timeshift shared by local live playback and casting: which archive URL of a
// programme answers (the Xtream timeshift in its URL forms and formats, probed, the working one
// remembered per playlist; or the channel's own M3U template), the timeline a player shows for
// it, and the live page's seek, resume and end-of-segment decisions. Only the source resolver
// touches the network and storage; the rest are pure functions of their arguments.

import {
  buildM3uCatchupUrl,
  buildXtreamTimeshiftUrl,
  catchupDurationMinutes,
  catchupSeekProfile,
  parseXtreamLiveUrl,
  serverTimeOffsetMs,
  XC_SEEK_PROFILE,
  type CatchupChannel,
  type CatchupSeekProfile,
  type ServerInfo,
} from './catchup';
import { createLogger, type Logger } from '../core/log';
import { accountInfo, serverInfoOf } from '../provider/account-info';
import { providerFetch, type ProviderFetchInit } from '../provider/provider-fetch';
import { ensureUserInfo } from '../provider/xtream-api';
import { fmtBase, type Creds } from '../playlists/playlist-entry';
import { fromBase64 } from '../native/native-bytes';
import type { PlayHeaders, PlayRequest } from '../cast/tv-cast-descriptor';

export type CatchupKindHint = 'hls' | 'ts';

export interface CatchupSource {
  src: string;
  kindHint: CatchupKindHint;
  /** Where the server really starts the stream: the start aligned to what the URL can say. */
  effectiveStartUtcMs: number;
  profile: CatchupSeekProfile;
}

export interface CatchupWindow {
  startUtcMs: number;
  stopUtcMs: number;
}

export interface CatchupTimeline {
  mountedStartUtcMs: number;
  timelineStartUtcMs: number;
  timelineStopUtcMs: number | null;
  timelineOffsetSeconds: number;
  timelineSpanSeconds: number;
  initialPositionSeconds: number;
}

export interface CatchupSourceChannel extends CatchupChannel {
  id: number | string;
}

export interface CatchupRequest {
  channel: CatchupSourceChannel;
  startUtcMs: number;
  stopUtcMs: number;
  catchupId?: string | null;
}

export type TimeshiftForm = 'rest' | 'legacy';
export type TimeshiftExtension = 'm3u8' | 'ts';
export interface TimeshiftVariant {
  form: TimeshiftForm;
  extension: TimeshiftExtension;
}

export const CATCHUP_VARIANT_KEY_PREFIX = 'xt_catchup_variant:';
export const VARIANT_PROBE_TIMEOUT_MS = 5000;
export const SERVER_INFO_WAIT_MS = 5000;
export const NEAR_LIVE_MS = 10_000;
/** The archive's first minute may already be gone when the player reaches it. */
export const ARCHIVE_HEAD_MARGIN_MS = 60_000;
export const DAY_MS = 86_400_000;

const LAG_WITHOUT_PROFILE_MS = 45_000;
const LAG_MINUTE_TERMINATING_MS = 115_000;
const LAG_SECOND_TERMINATING_MS = 55_000;
const LAG_OPEN_ENDED_MS = 10_000;
const KEYBOARD_EDGE_MS = 1000;
const SEGMENT_TRIM_SLACK_MS = 1000;
const NATIVE_RESUME_MS = 10_000;
const LIVE_RETUNE_AFTER_PAUSE_MS = 60_000;
const HEALTHY_SEGMENT_S = 30;
const TOO_SHORT_SEGMENT_S = 5;
const MAX_STRIKES = 3;

// ---- provider text -----------------------------------------------------------------------------

const BASE64 = /^[A-Za-z0-9+/]+={0,2}$/;

/** Provider text that looks like Base64 is decoded; anything else is kept as it is. */
export function decodeMaybeBase64(value: unknown): string {
  if (typeof value !== 'string' || !value) return '';
  const t = value.trim();
  if (t.length % 4 !== 0 || !BASE64.test(t)) return value;
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(fromBase64(t));
  } catch {
    return value;
  }
}

/** A programme's hours, "20:15–21:00" in the locale's way; empty when either time is no time. */
export function formatTimeRange(startMs: number, stopMs: number, locale?: string): string {
  try {
    const f = new Intl.DateTimeFormat(locale, { hour: 'numeric', minute: '2-digit' });
    return `${f.format(new Date(startMs))}\u2013${f.format(new Date(stopMs))}`;
  } catch {
    return '';
  }
}

// ---- decisions ---------------------------------------------------------------------------------

/** How far behind now the archive can be asked for without running into what is not yet stored. */
export function liveEdgeLagMs(profile?: CatchupSeekProfile | null): number {
  if (!profile) return LAG_WITHOUT_PROFILE_MS;
  if (profile.terminates && profile.granularitySeconds === 60) return LAG_MINUTE_TERMINATING_MS;
  if (profile.terminates && profile.granularitySeconds === 1) return LAG_SECOND_TERMINATING_MS;
  return LAG_OPEN_ENDED_MS;
}

export interface ShiftContext {
  nowUtcMs: number;
  catchupWindowMs: number;
  profile?: CatchupSeekProfile | null;
}

export type SeekTarget = { kind: 'live' } | { kind: 'shifted'; targetUtcMs: number };

const oldestUsable = (ctx: ShiftContext) => ctx.nowUtcMs - ctx.catchupWindowMs + ARCHIVE_HEAD_MARGIN_MS;

export function resolveSeekTarget(targetUtcMs: number, ctx: ShiftContext): SeekTarget {
  const liveEdge = ctx.nowUtcMs - liveEdgeLagMs(ctx.profile);
  const oldest = oldestUsable(ctx);
  if (liveEdge <= oldest) return { kind: 'live' };
  return { kind: 'shifted', targetUtcMs: Math.min(liveEdge, Math.max(oldest, targetUtcMs)) };
}

/** A target inside a segment the server has not finished writing moves back to a written one. */
export function trimToCompleteSegment(targetUtcMs: number, nowUtcMs: number, segmentMs: number): number {
  if (!(segmentMs > 1000)) return targetUtcMs;
  const segmentEnd = Math.floor(targetUtcMs / segmentMs) * segmentMs + segmentMs;
  return segmentEnd > nowUtcMs ? targetUtcMs - (segmentEnd - nowUtcMs + SEGMENT_TRIM_SLACK_MS) : targetUtcMs;
}

/** Whether a seek this close to live is to be ignored (it could only land on live again). */
export function isNearLive(deltaMs: number, ctx: { lastSeekWasLive: boolean; profile?: CatchupSeekProfile | null }): boolean {
  if (!ctx.lastSeekWasLive) return false;
  const tolerance = ctx.profile ? Math.max(NEAR_LIVE_MS, liveEdgeLagMs(ctx.profile)) : NEAR_LIVE_MS;
  return Math.abs(deltaMs) < tolerance;
}

/** The next keyboard seek target: from the pending one (else the position), kept inside the archive. */
export function clampTimeshiftSeek(pendingUtcMs: number | null, currentUtcMs: number, deltaMs: number, ctx: ShiftContext): number {
  const wanted = (pendingUtcMs ?? currentUtcMs) + deltaMs;
  const newest = ctx.nowUtcMs - liveEdgeLagMs(ctx.profile) - KEYBOARD_EDGE_MS;
  return Math.max(oldestUsable(ctx), Math.min(newest, wanted));
}

export interface ResumeInput {
  pausedAbsUtcMs: number;
  nowUtcMs: number;
  bufferedEndAbsUtcMs: number | null;
  wasLive: boolean;
  archiveCapable: boolean;
  profile?: CatchupSeekProfile | null;
}

export type ResumeDecision = 'native' | 'reseek' | 'live';

export function decideResumeAfterPause(r: ResumeInput): ResumeDecision {
  const paused = r.nowUtcMs - r.pausedAbsUtcMs;
  if (paused <= NATIVE_RESUME_MS) return 'native';
  if (r.wasLive) {
    if (r.archiveCapable) return paused >= liveEdgeLagMs(r.profile) ? 'reseek' : 'native';
    return paused > LIVE_RETUNE_AFTER_PAUSE_MS ? 'live' : 'native';
  }
  return r.bufferedEndAbsUtcMs !== null && r.pausedAbsUtcMs < r.bufferedEndAbsUtcMs ? 'native' : 'reseek';
}

export interface RecoveryInput {
  segmentSeconds: number;
  currentAbsUtcMs: number;
  nowUtcMs: number;
  programme?: CatchupWindow | null;
  strikes: number;
  profile?: CatchupSeekProfile | null;
}

export type RecoveryDecision = { action: 'live'; strikes: number } | { action: 'remount'; nextStopUtcMs: number; strikes: number };

/** What follows the end of a timeshift segment; segments that keep ending too soon count strikes. */
export function decideTimeshiftRecovery(r: RecoveryInput): RecoveryDecision {
  const strikes = r.segmentSeconds >= HEALTHY_SEGMENT_S ? 0 : r.strikes + 1;
  if (strikes > MAX_STRIKES || r.nowUtcMs - r.currentAbsUtcMs <= liveEdgeLagMs(r.profile)) return { action: 'live', strikes };
  const p = r.programme;
  if (p && r.currentAbsUtcMs >= p.startUtcMs && r.currentAbsUtcMs < p.stopUtcMs) {
    return { action: 'remount', nextStopUtcMs: Math.min(p.stopUtcMs, r.nowUtcMs), strikes };
  }
  if (r.segmentSeconds < TOO_SHORT_SEGMENT_S) return { action: 'live', strikes };
  return { action: 'remount', nextStopUtcMs: r.nowUtcMs, strikes };
}

export function catchupMimeForKind(kind: string | null | undefined): string {
  return kind === 'hls' ? 'application/x-mpegURL' : 'video/mp2t';
}

// ---- timeline ----------------------------------------------------------------------------------

export interface TimelineInput {
  kind: 'programme' | 'timeshift';
  startUtcMs: number;
  stopUtcMs: number;
  effectiveStartUtcMs: number;
  timelineStartUtcMs: number;
  timelineStartUtcMsWasExplicit?: boolean;
  timelineStopUtcMsOverride?: number | null;
  profileTerminates: boolean;
  timeshiftAnchorWindow?: CatchupWindow | null;
  seekSeconds?: number;
  nowUtcMs: number;
}

export function computeCatchupTimeline(t: TimelineInput): CatchupTimeline {
  let timelineStart = t.timelineStartUtcMs;
  let timelineStop: number | null = t.timelineStopUtcMsOverride ?? null;
  // An open-ended archive of a programme still running grows with it: the timeline shows the
  // whole programme, so the player's bar does not end at the moment the replay started.
  if (timelineStop === null && !t.profileTerminates) {
    const anchor = t.kind === 'programme' ? { startUtcMs: t.startUtcMs, stopUtcMs: t.stopUtcMs } : t.timeshiftAnchorWindow ?? null;
    if (anchor && anchor.stopUtcMs > t.nowUtcMs) {
      timelineStop = anchor.stopUtcMs;
      if (!t.timelineStartUtcMsWasExplicit) timelineStart = anchor.startUtcMs;
    }
  }
  const end = timelineStop ?? Math.min(t.stopUtcMs, t.nowUtcMs);
  return {
    mountedStartUtcMs: t.effectiveStartUtcMs,
    timelineStartUtcMs: timelineStart,
    timelineStopUtcMs: timelineStop,
    timelineOffsetSeconds: Math.max(0, (t.effectiveStartUtcMs - timelineStart) / 1000),
    timelineSpanSeconds: Math.max(1, Math.round((end - timelineStart) / 1000)),
    initialPositionSeconds: Math.max(0, (t.startUtcMs - timelineStart) / 1000 + (t.seekSeconds ?? 0)),
  };
}

// ---- sources -----------------------------------------------------------------------------------

type Fetch = (url: string, init?: ProviderFetchInit) => Promise<Response>;

export interface CatchupSourceDeps {
  fetch: Fetch;
  storage: () => Storage | null;
  now: () => number;
  /** The account answer {user_info, server_info} the cache holds for the playlist, or null. */
  cachedAccount: (playlistId: string) => unknown;
  /** Loads the account answer into the cache; null on failure. */
  loadAccount: (creds: Creds, playlistId: string) => Promise<unknown>;
  log: Logger;
}

const FORMS: TimeshiftForm[] = ['rest', 'legacy'];

// The query form names no format: what it serves is the server's plain stream, so it is tried
// (and remembered) as "ts" only. Asked as "m3u8" it would probe the same URL twice and call a
// transport stream a playlist.
const carriesFormat = (v: TimeshiftVariant) => v.form === 'rest' || v.extension === 'ts';
const sameVariant = (a: TimeshiftVariant, b: TimeshiftVariant) => a.form === b.form && a.extension === b.extension;

const variantKey = (playlistId: string) => CATCHUP_VARIANT_KEY_PREFIX + playlistId;

function allowedExtensions(account: unknown): TimeshiftExtension[] {
  const formats = (account as { user_info?: { allowed_output_formats?: unknown } } | null)?.user_info?.allowed_output_formats;
  if (!Array.isArray(formats) || formats.some((f) => String(f).toLowerCase() === 'm3u8')) return ['m3u8', 'ts'];
  return ['ts'];
}

function pathOf(url: string): string {
  const q = url.indexOf('?');
  return q < 0 ? url : url.slice(0, q);
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

function cancelBody(r: Response): void {
  try {
    void r.body?.cancel().catch(() => {});
  } catch {
    // a body already locked or used
  }
}

export function createCatchupSources(d: CatchupSourceDeps) {
  function rememberedVariant(playlistId: string): TimeshiftVariant | null {
    try {
      const v = JSON.parse(d.storage()?.getItem(variantKey(playlistId)) ?? 'null') as Partial<TimeshiftVariant> | null;
      if (!v || (v.form !== 'rest' && v.form !== 'legacy') || (v.extension !== 'm3u8' && v.extension !== 'ts')) return null;
      return { form: v.form, extension: v.extension };
    } catch {
      return null;
    }
  }

  function remember(playlistId: string, v: TimeshiftVariant): void {
    try {
      d.storage()?.setItem(variantKey(playlistId), JSON.stringify({ form: v.form, extension: v.extension }));
    } catch {
      // storage full or refused: the next catch-up probes again
    }
  }

  async function serverInfo(playlistId: string, creds: Creds | null): Promise<ServerInfo | null> {
    const cached = serverInfoOf(d.cachedAccount(playlistId));
    if (cached && typeof cached === 'object') return cached as ServerInfo;
    if (!creds) return null;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const late = new Promise<null>((resolve) => (timer = setTimeout(() => resolve(null), SERVER_INFO_WAIT_MS)));
    try {
      const loaded = await Promise.race([d.loadAccount(creds, playlistId).catch(() => null), late]);
      const info = serverInfoOf(loaded);
      return info && typeof info === 'object' ? (info as ServerInfo) : null;
    } finally {
      clearTimeout(timer);
    }
  }

  // Decided on the status alone: the body is cancelled as soon as the head arrives, and the
  // deadline ends with it, so a server that ignores the range and streams the channel is neither
  // read on nor taken for a failure when the deadline would have passed.
  async function probe(url: string): Promise<boolean> {
    const ctl = new AbortController();
    const timer = setTimeout(() => ctl.abort(new DOMException('The operation timed out.', 'TimeoutError')), VARIANT_PROBE_TIMEOUT_MS);
    try {
      const r = await d.fetch(url, { headers: { Range: 'bytes=0-1' }, logKind: 'media', signal: ctl.signal });
      clearTimeout(timer);
      cancelBody(r);
      if (r.status >= 200 && r.status < 300) return true;
      d.log.warn('variant probe failed:', url, `HTTP ${r.status}`);
      return false;
    } catch (e) {
      d.log.warn('variant probe failed:', url, message(e));
      return false;
    } finally {
      clearTimeout(timer);
    }
  }

  interface TimeshiftSearch {
    playlistId: string;
    creds: Creds | null;
    baseUrl: string;
    username: string;
    password: string;
    streamId: string | number;
    startUtcMs: number;
    stopUtcMs: number;
    correctionMs: number;
  }

  async function searchTimeshift(s: TimeshiftSearch): Promise<CatchupSource | null> {
    const now = d.now();
    const durationMinutes = catchupDurationMinutes(s.startUtcMs, s.stopUtcMs, now);
    const serverOffsetMs = serverTimeOffsetMs(await serverInfo(s.playlistId, s.creds), now);
    const extensions = allowedExtensions(d.cachedAccount(s.playlistId));
    const all = extensions.flatMap((extension) => FORMS.map((form) => ({ form, extension }))).filter(carriesFormat);
    const known = rememberedVariant(s.playlistId);
    const first = known ? all.find((v) => sameVariant(v, known)) : undefined;
    const candidates = first ? [first, ...all.filter((v) => v !== first)] : all;
    for (const v of candidates) {
      const src = buildXtreamTimeshiftUrl({
        baseUrl: s.baseUrl,
        username: s.username,
        password: s.password,
        streamId: s.streamId,
        startUtcMs: s.startUtcMs,
        durationMinutes,
        serverOffsetMs,
        extension: v.extension,
        form: v.form,
        catchupCorrectionMs: s.correctionMs,
      });
      if (!(await probe(src))) continue;
      if (!known || !sameVariant(known, v)) remember(s.playlistId, v);
      return {
        src,
        kindHint: v.extension === 'm3u8' ? 'hls' : 'ts',
        effectiveStartUtcMs: Math.floor(s.startUtcMs / 60_000) * 60_000,
        profile: { ...XC_SEEK_PROFILE },
      };
    }
    d.log.warn('all timeshift variants failed', { playlistId: s.playlistId, streamId: String(s.streamId) });
    return null;
  }

  /** The archive source of a programme span of a channel, or null when none answers. */
  async function resolveCatchupSource(playlistId: string, creds: Creds | null, r: CatchupRequest): Promise<CatchupSource | null> {
    const ch = r.channel;
    const mode = String(ch.catchup ?? '').trim().toLowerCase();
    const correctionHours = Number(ch.catchupCorrection) || 0;
    const span = { playlistId, creds, startUtcMs: r.startUtcMs, stopUtcMs: r.stopUtcMs, correctionMs: correctionHours * 3_600_000 };
    if (ch.url && mode !== 'xc') {
      const src = buildM3uCatchupUrl(ch, {
        startUtcMs: r.startUtcMs,
        stopUtcMs: r.stopUtcMs,
        nowUtcMs: d.now(),
        catchupCorrectionHours: correctionHours,
        catchupId: r.catchupId ?? null,
      });
      if (!src) return null;
      return {
        src,
        kindHint: pathOf(src).endsWith('.m3u8') ? 'hls' : 'ts',
        effectiveStartUtcMs: Math.floor(r.startUtcMs / 1000) * 1000,
        profile: catchupSeekProfile(ch),
      };
    }
    if (mode === 'xc') {
      const live = parseXtreamLiveUrl(ch.url ?? '');
      if (!live) return null;
      return searchTimeshift({ ...span, baseUrl: live.baseUrl, username: live.username, password: live.password, streamId: live.streamId });
    }
    if (!creds?.host || !creds.user || !creds.pass) return null;
    return searchTimeshift({ ...span, baseUrl: fmtBase(creds.host, creds.port), username: creds.user, password: creds.pass, streamId: ch.id });
  }

  return { resolveCatchupSource, rememberedVariant };
}

export type CatchupSources = ReturnType<typeof createCatchupSources>;

// The page's resolver.
const pageSources: CatchupSources = createCatchupSources({
  fetch: providerFetch,
  storage: () => globalThis.localStorage ?? null,
  now: () => Date.now(),
  cachedAccount: (id) => accountInfo.getCachedUserInfoSync(id),
  loadAccount: ensureUserInfo,
  log: createLogger('catchup'),
});

export const { resolveCatchupSource } = pageSources;

export interface CatchupPlay extends CatchupRequest {
  playlistId: string;
  creds: Creds | null;
  kind?: string | null;
  timelineStartUtcMs?: number;
  timelineStopUtcMs?: number;
  timeshiftAnchorWindow?: CatchupWindow | null;
  seekSeconds?: number;
  title?: string;
  logo?: string | null;
  headers?: PlayHeaders | null;
}

/** The play request of a programme from the archive; null when no archive source answers. */
export async function buildCatchupCastDescriptor(r: CatchupPlay, sources: CatchupSources = pageSources, now = Date.now()): Promise<PlayRequest | null> {
  const found = await sources.resolveCatchupSource(r.playlistId, r.creds, r);
  if (!found) return null;
  const t = computeCatchupTimeline({
    kind: r.kind === 'timeshift' ? 'timeshift' : 'programme',
    startUtcMs: r.startUtcMs,
    stopUtcMs: r.stopUtcMs,
    effectiveStartUtcMs: found.effectiveStartUtcMs,
    timelineStartUtcMs: r.timelineStartUtcMs ?? found.effectiveStartUtcMs,
    timelineStartUtcMsWasExplicit: r.timelineStartUtcMs !== undefined,
    timelineStopUtcMsOverride: r.timelineStopUtcMs ?? null,
    profileTerminates: found.profile.terminates,
    timeshiftAnchorWindow: r.timeshiftAnchorWindow ?? null,
    seekSeconds: r.seekSeconds,
    nowUtcMs: now,
  });
  return {
    version: 1,
    src: found.src,
    mime: catchupMimeForKind(found.kindHint),
    title: r.title ?? '',
    logo: r.logo ?? null,
    isLive: false,
    durationSeconds: t.timelineSpanSeconds,
    timelineOffsetSeconds: t.timelineOffsetSeconds,
    ...(t.initialPositionSeconds > 0 ? { resumeSeconds: t.initialPositionSeconds } : {}),
    ...(r.headers ? { headers: r.headers } : {}),
  };
}
