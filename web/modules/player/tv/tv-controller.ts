// The TV layout's playback controller: plays channels, movies, episodes and catch-up full screen in
// the shell's player host through the engine selection, drives the on-screen display from the
// remote, and writes progress and recents. One per page.

import { translate } from '../../../i18n/i18n';
import { on, TV_EPG_SOURCE_CHANGED_EVENT } from '../../core/events';
import { createLogger } from '../../core/log';
import type { LiveChannel } from '../../catalog/catalog-records';
import { credsForPlaylist, hasXtreamLogin, liveChannelDescriptor, liveChannelSrc } from '../../cast/tv-cast-live';
import { buildVodCastDescriptor, type PlayHeaders, type PlayRequest } from '../../cast/tv-cast-descriptor';
import {
  createEmbeddedEngine,
  createNativeEngine,
  keepScreenAwake,
  startWithFallback,
  type Engines,
  type PlaybackEngine,
  type PlaybackReport,
} from '../../cast/engine-select';
import { getNowNextForChannel, getProgrammesSync, loadProgrammes } from '../../epg/epg-data';
import { matchable } from '../../livetv/livetv-guide';
import { buildCatchupCastDescriptor } from '../../livetv/tv-cast-catchup';
import type { Creds } from '../../playlists/playlist-entry';
import { buildMovieStreamUrl, buildSeriesStreamUrl } from '../../provider/stream-urls';
import { getReceiverEngine } from '../../stores/app-settings';
import { prefs } from '../../stores/preferences';
import { registerBackStep } from '../../ui/back-handler';
import { liteGuideWindow } from '../../ui/motion';
import { showToast } from '../../ui/toast';
import { isBackKey, normalizeKey } from '../../ui/tv-keys';
import { chooseTvEpgSource, tvCredsView } from './tv-epg-source';
import { createTvOsd, type TvOsd } from './tv-osd';
import { buildTvPlayerView, type TvPlayerView } from './tv-player-view';
import { getShortEpgCache, type NowNextRecord } from './tv-short-epg';
import { channelNumberOf, findZapChannel, typeZapDigit } from './tv-zap';

const log = createLogger('tv-playback');

export const ZAP_COMMIT_MS = 1500;
export const SEEK_STEP_S = 10;
export const PROGRESS_WRITE_MS = 5000;

export interface TvPlaybackEvents {
  onEnded?(): void;
  onLiveChannelChanged?(channelId: number, name: string): void;
}

export interface TvChannelRequest {
  playlistId: string;
  channel: LiveChannel;
  siblings?: readonly LiveChannel[];
}

export interface TvMovieRequest {
  playlistId: string;
  movieId: number;
  containerExt?: string | null;
  title: string;
  logo?: string | null;
  resumeSeconds?: number;
  durationSeconds?: number;
}

export interface TvEpisodeRequest {
  playlistId: string;
  seriesId: number;
  season: number;
  episodeNum: number;
  episodeId: string | number;
  containerExt?: string | null;
  title: string;
  seriesName?: string;
  logo?: string | null;
  resumeSeconds?: number;
}

export interface TvCatchupRequest {
  playlistId: string;
  channel: LiveChannel;
  startUtcMs: number;
  stopUtcMs: number;
  catchupId?: string | null;
  kind?: string | null;
  timelineStartUtcMs?: number;
  timelineStopUtcMs?: number;
  timeshiftAnchorWindow?: unknown;
  seekSeconds?: number;
  title?: string;
  logo?: string | null;
  headers?: Record<string, string>;
}

interface LiveTarget {
  playlistId: string;
  creds: Creds | null;
  channels: LiveChannel[];
  current: LiveChannel;
  /** Each sibling's stream URL, by channel id; the live context of the request. */
  srcs: Map<string, string>;
}

interface ProgressTarget {
  playlistId: string;
  kind: 'vod' | 'episode';
  id: number | string;
  extra: Record<string, unknown>;
  lastWriteAt: number;
  sawEnded: boolean;
}

interface Prepared {
  descriptor: PlayRequest;
  live?: LiveTarget;
  progress?: Omit<ProgressTarget, 'lastWriteAt' | 'sawEnded'>;
}

interface Session {
  engine: PlaybackEngine;
  events: TvPlaybackEvents;
  live: LiveTarget | null;
  progress: ProgressTarget | null;
  errorShown: boolean;
  state: string;
}

/** Why a play request could not even be prepared. */
class NotPlayable extends Error {}

const textHeaders = (h?: Record<string, string>): PlayHeaders | null => {
  if (!h) return null;
  const userAgent = h.userAgent ?? h['User-Agent'] ?? null;
  const referer = h.referer ?? h.Referer ?? null;
  return userAgent || referer ? { userAgent, referer } : null;
};

function uniqueById(list: readonly LiveChannel[]): LiveChannel[] {
  const seen = new Set<string>();
  return list.filter((c) => {
    const k = String(c.id);
    if (seen.has(k)) return false;
    seen.add(k);
    return true;
  });
}

export function createTvPlaybackController() {
  let view: TvPlayerView | null = null;
  let osd: TvOsd | null = null;
  let engines: Engines | null = null;
  let generation = 0;
  let chain: Promise<unknown> = Promise.resolve();
  let session: Session | null = null;
  let starting = false;
  let lastAction: (() => Promise<boolean>) | null = null;
  let digits = '';
  let zapTimer: ReturnType<typeof setTimeout> | undefined;
  let focusBack: { el: Element | null; key: string | null } | null = null;
  let bannerFor: string | null = null;

  function ensureView(): TvPlayerView {
    if (view) return view;
    const v = buildTvPlayerView();
    view = v;
    osd = createTvOsd(v.osdRoot, { onBannerRefresh: () => session?.live && void paintBannerGuide(session.live) });
    const embedded = createEmbeddedEngine(v.overlays, { report: onReport, onSessionEnded: () => endSession() });
    engines = { embedded, native: createNativeEngine({ report: onReport, onSessionEnded: () => endSession() }) };
    v.retry.addEventListener('click', () => void retry());
    v.host.tabIndex = -1;
    return v;
  }

  const viewUp = () => !!view && !view.host.hidden;

  // ---- focus --------------------------------------------------------------------------------

  function rememberFocus(): void {
    if (focusBack) return;
    const a = document.activeElement;
    const el = a && a !== document.body ? a : null;
    focusBack = { el, key: (el as HTMLElement | null)?.dataset?.focusKey ?? null };
  }

  function giveFocusBack(): void {
    const f = focusBack;
    focusBack = null;
    if (!f) return;
    const target =
      f.el && f.el.isConnected ? f.el : f.key ? document.querySelector(`[data-focus-key="${CSS.escape(f.key)}"]`) : null;
    (target as HTMLElement | null)?.focus?.();
  }

  // ---- showing and hiding ---------------------------------------------------------------------

  function showHost(): void {
    const v = ensureView();
    v.host.hidden = false;
    (document.activeElement as HTMLElement | null)?.blur?.();
    v.host.focus({ preventScroll: true });
  }

  function hideHost(): void {
    if (!view) return;
    osd?.hideAll();
    clearDigits();
    view.overlays.view.hidden = true;
    view.overlays.errorBox.hidden = true;
    view.host.hidden = true;
  }

  // ---- reports and progress -------------------------------------------------------------------

  function writeProgress(p: ProgressTarget, position: number, duration: number): void {
    if (!(position >= 1)) return;
    prefs.setProgress(p.playlistId, p.kind, p.id, position, duration, p.extra);
    p.lastWriteAt = Date.now();
  }

  function onReport(r: PlaybackReport): void {
    const s = session;
    if (!s) return;
    if (r.state) s.state = r.state;
    keepScreenAwake(s.state === 'loading' || s.state === 'buffering' || s.state === 'playing');
    const p = s.progress;
    if (p && r.positionSeconds !== undefined) {
      const pos = r.positionSeconds;
      const dur = r.durationSeconds ?? 0;
      if (r.state === 'ended') {
        p.sawEnded = true;
        writeProgress(p, pos, dur);
        prefs.markCompleted(p.playlistId, p.kind, p.id, { ...p.extra, duration: dur });
      } else if (r.state === 'paused' || p.lastWriteAt === 0 || Date.now() - p.lastWriteAt >= PROGRESS_WRITE_MS) {
        if (r.state !== 'idle' && r.state !== 'error' && r.state !== 'loading') writeProgress(p, pos, dur);
      }
    }
    if (r.state === 'error' && !s.errorShown) {
      s.errorShown = true;
      const v = view;
      // The panel repeats no heading: a message that is the heading itself stays out.
      if (v) v.errorMessage.hidden = v.errorMessage.textContent === v.errorHeading.textContent;
      const panelUp = s.engine.kind === 'embedded' && !!v && !v.overlays.errorBox.hidden;
      if (!panelUp) showToast({ title: translate('receiver.error.title'), variant: 'error' });
    }
  }

  /** The last write of a session that ends before its item did. */
  function finalProgress(s: Session): void {
    const p = s.progress;
    if (!p || p.sawEnded) return;
    const { positionSeconds, durationSeconds } = s.engine.position();
    if (positionSeconds > 0) writeProgress(p, positionSeconds, durationSeconds);
  }

  // ---- sessions -------------------------------------------------------------------------------

  /** Ends the session that plays (by the engine, by Back, or by a failure to start). */
  function endSession(): void {
    const s = session;
    session = null;
    if (s) finalProgress(s);
    keepScreenAwake(false);
    bannerFor = null;
    hideHost();
    giveFocusBack();
    s?.events.onEnded?.();
  }

  function stopPlayback(): void {
    const s = session;
    if (!s) return hideAndRestore();
    finalProgress(s);
    s.progress = null;
    // The engine's stop ends the session through its callback.
    s.engine.control('stop');
    if (session === s) endSession();
  }

  function hideAndRestore(): void {
    hideHost();
    giveFocusBack();
  }

  // Replaces a running session without ending the page's playback (a new item, a zap).
  function replaceSession(): void {
    const s = session;
    if (!s) return;
    finalProgress(s);
    session = null;
    s.engine.teardown();
  }

  function failStart(): false {
    if (!session) hideAndRestore();
    showToast({ title: translate('tv.player.unavailable'), variant: 'error' });
    return false;
  }

  async function start(gen: number, prepare: () => Promise<Prepared>, events: TvPlaybackEvents): Promise<boolean> {
    if (gen !== generation) return false;
    starting = true;
    try {
      const v = ensureView();
      const prepared = await prepare();
      if (gen !== generation) return false;
      rememberFocus();
      replaceSession();
      const e = engines!;
      const { engine, started } = await startWithFallback(e, prepared.descriptor, {
        preference: getReceiverEngine(),
        start: (engine, d) => engine.play(d),
        onFallback: () => log.warn('native playback unavailable, falling back to embedded playback'),
      });
      if (gen !== generation) {
        if (started) engine.teardown();
        return false;
      }
      if (!started) return failStart();
      session = {
        engine,
        events,
        live: prepared.live ?? null,
        progress: prepared.progress ? { ...prepared.progress, lastWriteAt: 0, sawEnded: false } : null,
        errorShown: false,
        state: 'loading',
      };
      if (engine.kind === 'embedded') {
        showHost();
        v.errorMessage.hidden = false;
        if (session.live) showBanner(session.live);
      }
      return true;
    } catch (err) {
      if (!(err instanceof NotPlayable)) log.error('play failed:', err instanceof Error ? err.message : String(err));
      else log.warn(err.message);
      return gen === generation ? failStart() : false;
    } finally {
      starting = false;
    }
  }

  /** Runs play actions one after another; an action overtaken by a newer one starts nothing. */
  function enqueue(prepare: () => Promise<Prepared>, events: TvPlaybackEvents, again: () => Promise<boolean>): Promise<boolean> {
    const gen = ++generation;
    lastAction = again;
    const run = () => start(gen, prepare, events);
    const p = chain.then(run, run);
    chain = p.catch(() => false);
    return p;
  }

  async function retry(): Promise<boolean> {
    return lastAction ? lastAction() : false;
  }

  // ---- what each kind plays -------------------------------------------------------------------

  async function loginFor(playlistId: string, what: string): Promise<Creds> {
    const [creds] = await Promise.all([credsForPlaylist(playlistId), prefs.ensureLoaded()]);
    if (!hasXtreamLogin(creds)) throw new NotPlayable(`${what}: the playlist has no Xtream login to build its URL with`);
    return creds;
  }

  async function prepareChannel(r: TvChannelRequest): Promise<Prepared> {
    // A channel with its own URL (M3U, file, custom list) needs no login; an Xtream one does.
    const [creds] = await Promise.all([credsForPlaylist(r.playlistId), prefs.ensureLoaded()]);
    const src = liveChannelSrc(creds, r.channel, r.channel.id);
    if (!src) throw new NotPlayable(`channel ${r.channel.id}: no stream URL`);
    prefs.pushRecent(r.playlistId, 'live', r.channel.id, r.channel.name, r.channel.logo);
    const siblings = uniqueById(r.siblings ?? []);
    const srcs = new Map<string, string>();
    for (const s of siblings) {
      const u = liveChannelSrc(creds, s, s.id);
      if (u) srcs.set(String(s.id), u);
      else log.warn('sibling channel resolution failed:', String(s.id));
    }
    const inList = siblings.some((s) => String(s.id) === String(r.channel.id));
    const channels = inList ? siblings : [r.channel];
    return {
      descriptor: liveChannelDescriptor(r.channel, src),
      live: { playlistId: r.playlistId, creds, channels, current: r.channel, srcs },
    };
  }

  async function prepareMovie(r: TvMovieRequest): Promise<Prepared> {
    const creds = await loginFor(r.playlistId, `movie ${r.movieId}`);
    const src = buildMovieStreamUrl(creds, r.movieId, r.containerExt);
    return {
      descriptor: buildVodCastDescriptor({ src, title: r.title, logo: r.logo, resumeSeconds: r.resumeSeconds, durationSeconds: r.durationSeconds }),
      progress: { playlistId: r.playlistId, kind: 'vod', id: r.movieId, extra: { name: r.title, logo: r.logo ?? null } },
    };
  }

  async function prepareEpisode(r: TvEpisodeRequest): Promise<Prepared> {
    const creds = await loginFor(r.playlistId, `episode ${r.episodeId}`);
    const src = buildSeriesStreamUrl(creds, r.episodeId, r.containerExt);
    return {
      descriptor: buildVodCastDescriptor({ src, title: r.title, logo: r.logo, resumeSeconds: r.resumeSeconds }),
      progress: {
        playlistId: r.playlistId,
        kind: 'episode',
        id: r.episodeId,
        extra: {
          seriesId: r.seriesId,
          season: r.season,
          episodeNum: r.episodeNum,
          episodeTitle: r.title,
          seriesName: r.seriesName ?? '',
          seriesLogo: r.logo ?? null,
        },
      },
    };
  }

  async function prepareCatchup(r: TvCatchupRequest): Promise<Prepared> {
    const creds = await credsForPlaylist(r.playlistId);
    const anchor = r.timeshiftAnchorWindow as { startUtcMs?: unknown; stopUtcMs?: unknown } | null | undefined;
    const descriptor = await buildCatchupCastDescriptor({
      playlistId: r.playlistId,
      creds,
      channel: r.channel,
      startUtcMs: r.startUtcMs,
      stopUtcMs: r.stopUtcMs,
      catchupId: r.catchupId ?? null,
      kind: r.kind,
      timelineStartUtcMs: r.timelineStartUtcMs,
      timelineStopUtcMs: r.timelineStopUtcMs,
      timeshiftAnchorWindow:
        anchor && typeof anchor.startUtcMs === 'number' && typeof anchor.stopUtcMs === 'number'
          ? { startUtcMs: anchor.startUtcMs, stopUtcMs: anchor.stopUtcMs }
          : null,
      seekSeconds: r.seekSeconds,
      title: r.title ?? r.channel.name,
      logo: r.logo ?? r.channel.logo,
      headers: textHeaders(r.headers),
    });
    if (!descriptor) throw new NotPlayable(`catch-up of channel ${r.channel.id}: no archive source answered`);
    return { descriptor };
  }

  // ---- live: banner and zapping ---------------------------------------------------------------

  function guideNowNext(playlistId: string, ch: LiveChannel, now = Date.now()): NowNextRecord | null {
    const record = getProgrammesSync(playlistId);
    if (!record) return null;
    const nn = getNowNextForChannel(record.programmes, matchable(ch), playlistId, now);
    if (!nn.current && !nn.next) return null;
    const c = nn.current;
    return {
      current: c ? { title: c.title, start: c.start, stop: c.stop, progress: Math.min(1, Math.max(0, (now - c.start) / (c.stop - c.start))) } : null,
      next: nn.next ? { title: nn.next.title, start: nn.next.start, stop: nn.next.stop } : null,
    };
  }

  // The full guide first; else the short guide, asked in the background on a lite device. The
  // answer is drawn only while the banner still shows that channel.
  async function paintBannerGuide(live: LiveTarget): Promise<void> {
    const ch = live.current;
    const shows = () => session?.live === live && live.current === ch && bannerFor === String(ch.id) && !!osd?.bannerShown();
    const have = guideNowNext(live.playlistId, ch);
    if (have) {
      osd?.paintGuide(have);
      return;
    }
    const creds = live.creds;
    const credsView = creds ? tvCredsView(live.playlistId, creds) : null;
    const source = chooseTvEpgSource(credsView);
    if (source === 'short-epg') {
      const nn = await getShortEpgCache().getNowNext(credsView, ch.id);
      if (nn && shows()) osd?.paintGuide(nn);
      return;
    }
    if (!creds) return;
    await loadProgrammes(live.playlistId, creds, {
      epgMode: source === 'xmltv-full' ? 'full' : 'now-next',
      window: liteGuideWindow(),
      shiftsHours: ch.tvgShift ? [0, ch.tvgShift] : undefined,
    });
    const loaded = guideNowNext(live.playlistId, ch);
    if (loaded && shows()) osd?.paintGuide(loaded);
  }

  function showBanner(live: LiveTarget): void {
    const ch = live.current;
    bannerFor = String(ch.id);
    osd?.showBanner({ number: channelNumberOf(live.channels, ch), name: ch.name, logo: ch.logo }, null);
    void paintBannerGuide(live).catch((e) => log.warn('banner guide failed:', e instanceof Error ? e.message : String(e)));
  }

  function clearDigits(): void {
    clearTimeout(zapTimer);
    zapTimer = undefined;
    digits = '';
    osd?.hideZap();
  }

  function typeDigit(d: string): void {
    digits = typeZapDigit(digits, d);
    osd?.showZap(digits);
    clearTimeout(zapTimer);
    zapTimer = setTimeout(commitZap, ZAP_COMMIT_MS);
  }

  function commitZap(): void {
    clearTimeout(zapTimer);
    zapTimer = undefined;
    const typed = digits;
    digits = '';
    const live = session?.live;
    if (!live || !typed) return osd?.hideZap();
    const hit = findZapChannel(live.channels, typed);
    if (!hit) return osd?.zapMiss(typed);
    osd?.hideZap();
    if (String(hit.id) !== String(live.current.id)) switchChannel(live, hit);
    else showBanner(live);
  }

  function switchChannel(live: LiveTarget, ch: LiveChannel): void {
    const events = session?.events ?? {};
    void playTvChannel({ playlistId: live.playlistId, channel: ch, siblings: live.channels }, events).then((ok) => {
      if (ok) events.onLiveChannelChanged?.(ch.id, ch.name);
    });
  }

  function stepChannel(step: 1 | -1): void {
    const live = session?.live;
    if (!live || live.channels.length < 2) return;
    const i = live.channels.findIndex((c) => String(c.id) === String(live.current.id));
    const n = live.channels.length;
    switchChannel(live, live.channels[(i + step + n) % n]);
  }

  // ---- keys -----------------------------------------------------------------------------------

  function togglePause(): void {
    const s = session;
    if (!s) return;
    s.engine.control(s.engine.isPaused() ? 'resume' : 'pause');
    if (s.engine.kind !== 'embedded') return;
    if (s.live) showBanner(s.live);
    else {
      const { positionSeconds, durationSeconds } = s.engine.position();
      osd?.showScrub(positionSeconds, durationSeconds);
    }
  }

  function seekBy(delta: number): void {
    const s = session;
    if (!s || s.live) return;
    const { positionSeconds, durationSeconds } = s.engine.position();
    let target = Math.max(0, positionSeconds + delta);
    if (durationSeconds > 0) target = Math.min(target, durationSeconds);
    s.engine.control('seek', target);
    osd?.showScrub(target, durationSeconds, delta > 0 ? `+${delta}s` : `${delta}s`);
  }

  /** Back inside the player: typed digits first, then the playback itself. */
  function back(): void {
    if (digits) return clearDigits();
    if (!session && !starting) return hideAndRestore();
    stopPlayback();
  }

  const PLAY_PAUSE = new Set(['Enter', ' ', 'MediaPlayPause', 'MediaPlay', 'MediaPause']);

  function onKey(e: KeyboardEvent): void {
    if (!viewUp()) return;
    const key = normalizeKey(e);
    const live = !!session?.live;
    const errorUp = !!view && !view.overlays.errorBox.hidden;
    let handled = true;
    if (/^[0-9]$/.test(key) && live && session?.engine.kind === 'embedded') typeDigit(key);
    else if (digits && (key === 'Enter' || key === ' ')) commitZap();
    else if (isBackKey(e) || key === 'MediaStop') back();
    else if (errorUp && (key === 'Enter' || key === ' ')) void retry();
    else if (PLAY_PAUSE.has(key)) togglePause();
    else if ((key === 'ArrowLeft' || key === 'MediaRewind') && session && !live) seekBy(-SEEK_STEP_S);
    else if ((key === 'ArrowRight' || key === 'MediaFastForward') && session && !live) seekBy(SEEK_STEP_S);
    else if ((key === 'ArrowUp' || key === 'ArrowDown') && live && !digits) showBanner(session!.live!);
    else if (key === 'ChannelUp' && live) stepChannel(1);
    else if (key === 'ChannelDown' && live) stepChannel(-1);
    else handled = key.startsWith('Arrow') || key === 'Tab';
    if (!handled) return;
    e.preventDefault();
    e.stopImmediatePropagation();
  }

  window.addEventListener('keydown', onKey, true);
  registerBackStep(() => {
    if (!viewUp()) return false;
    back();
    return true;
  });
  window.addEventListener('pagehide', () => keepScreenAwake(false));
  on(TV_EPG_SOURCE_CHANGED_EVENT, ({ playlistId }) => {
    const live = session?.live;
    if (live && live.playlistId === playlistId && osd?.bannerShown()) void paintBannerGuide(live).catch(() => {});
  });

  // ---- entry points ---------------------------------------------------------------------------

  function playTvChannel(r: TvChannelRequest, events: TvPlaybackEvents = {}): Promise<boolean> {
    return enqueue(() => prepareChannel(r), events, () => playTvChannel(r, events));
  }
  function playTvMovie(r: TvMovieRequest, events: TvPlaybackEvents = {}): Promise<boolean> {
    return enqueue(() => prepareMovie(r), events, () => playTvMovie(r, events));
  }
  function playTvEpisode(r: TvEpisodeRequest, events: TvPlaybackEvents = {}): Promise<boolean> {
    return enqueue(() => prepareEpisode(r), events, () => playTvEpisode(r, events));
  }
  function playTvCatchup(r: TvCatchupRequest, events: TvPlaybackEvents = {}): Promise<boolean> {
    return enqueue(() => prepareCatchup(r), events, () => playTvCatchup(r, events));
  }

  return { playTvChannel, playTvMovie, playTvEpisode, playTvCatchup, stop: stopPlayback };
}

export type TvPlaybackController = ReturnType<typeof createTvPlaybackController>;
