// The engines that play one play request full screen: the embedded player (the page's own
// <video> through the player runtime) turned into playback reports, with its loading, paused and
// error layers; the choice between it and a platform's native player; the start with fallback.
// No platform of this build offers a native player, so the embedded engine is always the one.

import { translate } from '../../i18n/i18n';
import { createLogger } from '../core/log';
import { getPlayerBackend } from '../stores/app-settings';
import { classifyStartFailure, deviceSupportsHevc, errorHttpStatus, hevcNameHint } from '../player/codec-hints';
import { decodedFrameCount, mountPlayer, playWithRetry, type PlayerHandle } from '../player/player-runtime';
import type { PlayRequest } from './tv-cast-descriptor';

const log = createLogger('receiver');

export type EngineState = 'loading' | 'buffering' | 'playing' | 'paused' | 'ended' | 'error' | 'idle';

export interface PlaybackReport {
  state?: EngineState;
  positionSeconds?: number;
  durationSeconds?: number;
  error?: string;
  volume?: number;
  muted?: boolean;
}

export interface EngineOverlays {
  idle?: HTMLElement | null;
  view: HTMLElement;
  video: HTMLVideoElement | null;
  titleWrap?: HTMLElement | null;
  title?: HTMLElement | null;
  loading: HTMLElement;
  loadingText?: HTMLElement | null;
  paused: HTMLElement;
  errorBox: HTMLElement;
  errorMessage: HTMLElement;
  errorCountdown?: HTMLElement | null;
  retry: HTMLElement;
}

export interface EngineCallbacks {
  report(r: PlaybackReport): void;
  /** The engine ended the playback itself (end of media, the error screen's return, a stop). */
  onSessionEnded?(): void;
}

export type EngineControl = 'pause' | 'resume' | 'seek' | 'stop';

export interface PlaybackEngine {
  readonly kind: 'embedded' | 'native';
  play(d: PlayRequest): Promise<boolean>;
  control(action: EngineControl, seconds?: number): void;
  setVolume(level: number, muted: boolean): void;
  teardown(): void;
  /** The media position and duration now (seconds; duration 0 when unknown). */
  position(): { positionSeconds: number; durationSeconds: number };
  isPaused(): boolean;
}

export const NO_PICTURE_FIRST_MS = 6000;
export const NO_PICTURE_SECOND_MS = 4000;
export const SOUND_ONLY_ADVANCE_S = 3;
export const WATCHDOG_LIVE_MS = 30_000;
export const WATCHDOG_VOD_MS = 90_000;
export const WATCHDOG_LIMIT_MS = 180_000;
export const ERROR_RETURN_MS = 10_000;
export const TITLE_SHOWN_MS = 5000;
export const TIME_REPORT_MS = 1000;
export const RESUME_ABOVE_S = 5;
export const FAILURE_TEXT_MAX = 300;
const CONNECTION_LIMIT = new Set([429, 458, 509]);
const PROGRESS_EVENTS = ['progress', 'loadedmetadata', 'loadeddata', 'canplay', 'seeked'];

/** A finite number above 0, else nothing (durations). */
export function positiveSeconds(v: unknown): number | undefined {
  return typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : undefined;
}

type FailReason = 'player' | 'timeout' | 'dead-video';

/** The message key and technical details of a failed start, first match wins. */
export function failureMessage(i: {
  reason: FailReason;
  errorDetail: string | null;
  videoCodec: string | null;
  audioCodec: string | null;
  title: string;
  mime: string;
  mediaError: { code: number; message?: string } | null;
  deviceHevc: boolean;
}): { key: string; details: string[] } {
  if (i.reason === 'timeout') return { key: 'receiver.error.timeout', details: [] };
  const status = errorHttpStatus(i.errorDetail);
  if (status !== null && CONNECTION_LIMIT.has(status)) return { key: 'receiver.error.connectionLimit', details: [`HTTP ${status}`] };
  const c = classifyStartFailure({
    videoCodec: i.videoCodec,
    audioCodec: i.audioCodec,
    errorDetail: i.errorDetail,
    nameHint: hevcNameHint(i.title),
    deviceHevc: i.deviceHevc,
  });
  const byKind: Record<string, string> = {
    hevc: 'receiver.error.hevc',
    codec: 'receiver.error.videoCodec',
    audio: 'receiver.error.audioCodec',
    parse: 'receiver.error.container',
  };
  if (byKind[c.kind]) return { key: byKind[c.kind], details: c.codec ? [c.codec] : [] };
  if (i.reason === 'dead-video') return { key: 'receiver.error.videoCodec', details: i.videoCodec ? [i.videoCodec] : [] };
  const byCode: Record<number, string> = { 4: 'receiver.error.container', 3: 'receiver.error.videoCodec', 2: 'receiver.error.network' };
  const me = i.mediaError;
  if (me && byCode[me.code]) {
    const detail = `${i.mime ? `${i.mime}; ` : ''}MediaError ${me.code}${me.message ? `: ${me.message}` : ''}`;
    return { key: byCode[me.code], details: [detail] };
  }
  if (i.errorDetail) return { key: 'receiver.error.title', details: [i.errorDetail] };
  return { key: 'receiver.error.title', details: [] };
}

/** The report text: the message and, in parentheses, the details; at most 300 characters. */
export function failureText(text: string, details: readonly string[]): string {
  const full = details.length ? `${text} (${details.join('; ')})` : text;
  return full.slice(0, FAILURE_TEXT_MAX);
}

export function createEmbeddedEngine(o: EngineOverlays, cb: EngineCallbacks): PlaybackEngine {
  let handle: PlayerHandle | null = null;
  let mounting: Promise<PlayerHandle | null> | null = null;
  let item: PlayRequest | null = null;
  let lastState: EngineState = 'idle';
  let knownDuration: number | undefined;
  let stopping = false;
  let failureShown = false;
  let lastTimeReport = 0;
  let generation = 0;
  let lastProgressAt = 0;
  let watchdogStartedAt = 0;
  let playingAt = { position: 0 };
  const timers: Record<'title' | 'errorReturn' | 'picture' | 'watchdog', ReturnType<typeof setTimeout> | undefined> = {
    title: undefined,
    errorReturn: undefined,
    picture: undefined,
    watchdog: undefined,
  };
  let cancelResume: (() => void) | null = null;

  const clear = (k: keyof typeof timers) => {
    clearTimeout(timers[k]);
    timers[k] = undefined;
  };
  const media = () => handle?.getMediaElement() ?? o.video;
  const show = (el: HTMLElement | null | undefined, on: boolean) => {
    if (el) el.hidden = !on;
  };

  function report(r: PlaybackReport): void {
    const el = media();
    const state = r.state ?? lastState;
    const position = r.positionSeconds ?? (el && Number.isFinite(el.currentTime) ? el.currentTime : 0);
    const duration = item?.isLive
      ? undefined
      : (positiveSeconds(r.durationSeconds) ?? positiveSeconds(handle?.duration()) ?? positiveSeconds(el?.duration) ?? knownDuration);
    const vol = r.volume ?? el?.volume;
    const volume = typeof vol === 'number' && vol >= 0 && vol <= 1 ? vol : undefined;
    const out: PlaybackReport = { state, positionSeconds: position };
    if (duration !== undefined) out.durationSeconds = duration;
    if (r.error !== undefined) out.error = r.error;
    if (volume !== undefined) {
      out.volume = volume;
      out.muted = r.muted ?? el?.muted ?? false;
    }
    lastState = state;
    cb.report(out);
  }

  function showLoading(text: string): void {
    if (o.loadingText) o.loadingText.textContent = text;
    show(o.loading, true);
  }

  function startWatchdog(): void {
    clear('watchdog');
    watchdogStartedAt = Date.now();
    lastProgressAt = watchdogStartedAt;
    const gen = generation;
    const limit = item?.isLive ? WATCHDOG_LIVE_MS : WATCHDOG_VOD_MS;
    const check = () => {
      if (gen !== generation || lastState === 'playing') return;
      const now = Date.now();
      const sinceProgress = now - lastProgressAt;
      const sinceStart = now - watchdogStartedAt;
      if (sinceProgress < limit && sinceStart < WATCHDOG_LIMIT_MS) {
        timers.watchdog = setTimeout(check, Math.min(limit - sinceProgress, WATCHDOG_LIMIT_MS - sinceStart));
        return;
      }
      log.warn('stream never reached playing state within timeout');
      void fail('timeout');
    };
    timers.watchdog = setTimeout(check, limit);
  }

  function startPictureCheck(): void {
    clear('picture');
    const gen = generation;
    const el = media();
    playingAt = { position: el?.currentTime ?? 0 };
    const look = (first: boolean) => {
      const v = media();
      if (gen !== generation || !v || v.paused || !v.videoWidth || !v.videoHeight) return;
      const frames = decodedFrameCount(v);
      if (frames === null || frames > 0) return;
      if (v.currentTime - playingAt.position < SOUND_ONLY_ADVANCE_S && first) {
        timers.picture = setTimeout(() => look(false), NO_PICTURE_SECOND_MS);
        return;
      }
      log.warn('video track decoded zero frames - treating as start failure');
      handle?.pause();
      void fail('dead-video');
    };
    timers.picture = setTimeout(() => look(true), NO_PICTURE_FIRST_MS);
  }

  function attach(h: PlayerHandle): void {
    const el = h.getMediaElement();
    el.addEventListener('playing', () => {
      show(o.loading, false);
      show(o.paused, false);
      clear('watchdog');
      startPictureCheck();
      report({ state: 'playing' });
    });
    el.addEventListener('pause', () => {
      if (stopping || !item) return;
      clear('watchdog');
      show(o.paused, true);
      report({ state: 'paused' });
    });
    el.addEventListener('waiting', () => {
      if (stopping || !item) return;
      showLoading(translate('receiver.loading'));
      startWatchdog();
      report({ state: 'buffering' });
    });
    el.addEventListener('ended', () => {
      if (stopping || !item) return;
      report({ state: 'ended' });
      returnToIdle({ ended: true, reportIdle: false });
    });
    el.addEventListener('error', () => {
      if (!stopping && item) void fail('player');
    });
    for (const ev of PROGRESS_EVENTS) el.addEventListener(ev, () => (lastProgressAt = Date.now()));
    // A seek while paused waits for data and then stays paused: no "playing" follows to take the
    // loading layer away, so it goes once the media can play.
    // Nor is there a start to watch for, and the item is paused again, not buffering.
    const readyWhilePaused = () => {
      if (!el.paused || stopping || !item) return;
      show(o.loading, false);
      clear('watchdog');
      if (lastState === 'buffering') report({ state: 'paused' });
    };
    el.addEventListener('seeked', readyWhilePaused);
    el.addEventListener('canplay', readyWhilePaused);
    el.addEventListener('timeupdate', () => {
      if (stopping || !item) return;
      const now = Date.now();
      if (now - lastTimeReport < TIME_REPORT_MS) return;
      lastTimeReport = now;
      report({ durationSeconds: positiveSeconds(h.duration()) });
    });
  }

  async function mount(): Promise<PlayerHandle | null> {
    if (handle) return handle;
    if (!o.video) return null;
    if (!mounting) {
      mounting = (async () => {
        let backend = getPlayerBackend();
        if (backend === 'mpv' || backend === 'vlc') backend = 'artplayer';
        const m = await mountPlayer(o.video!, backend, { autoplay: true } as never);
        if (m.kind !== 'embedded') {
          log.warn('mountPlayer returned an external backend; receiver requires embedded playback');
          return null;
        }
        handle = m.handle;
        attach(m.handle);
        return m.handle;
      })().catch((e) => {
        log.warn('player mount failed:', e instanceof Error ? e.message : String(e));
        return null;
      });
      void mounting.finally(() => (mounting = null));
    }
    return mounting;
  }

  async function fail(reason: FailReason): Promise<void> {
    if (failureShown || !item) return;
    failureShown = true;
    clear('watchdog');
    clear('picture');
    const gen = generation;
    const codec = handle?.codecInfo();
    const el = media();
    const me = el?.error ?? null;
    const { key, details } = failureMessage({
      reason,
      errorDetail: codec?.errorDetail ?? null,
      videoCodec: codec?.videoCodec ?? null,
      audioCodec: codec?.audioCodec ?? null,
      title: item.title,
      mime: item.mime,
      mediaError: me ? { code: me.code, message: me.message } : null,
      deviceHevc: deviceSupportsHevc(),
    });
    if (gen !== generation || stopping) return;
    const text = translate(key);
    const full = failureText(text, details);
    log.error('playback failed:', full);
    o.errorMessage.textContent = text;
    show(o.loading, false);
    show(o.paused, false);
    show(o.errorBox, true);
    if (o.errorCountdown) {
      // The bar's animation starts again from its beginning.
      o.errorCountdown.hidden = true;
      void o.errorCountdown.offsetWidth;
      o.errorCountdown.hidden = false;
    }
    report({ state: 'error', error: full, positionSeconds: 0 });
    clear('errorReturn');
    timers.errorReturn = setTimeout(() => {
      if (gen === generation) returnToIdle({ ended: true, reportIdle: true });
    }, ERROR_RETURN_MS);
    o.retry.focus();
  }

  function returnToIdle({ ended, reportIdle = true }: { ended: boolean; reportIdle?: boolean }): void {
    stopping = true;
    generation++;
    for (const k of Object.keys(timers) as (keyof typeof timers)[]) clear(k);
    cancelResume?.();
    cancelResume = null;
    try {
      handle?.pause();
      handle?.reset();
    } catch (e) {
      log.warn('player reset failed:', e instanceof Error ? e.message : String(e));
    }
    for (const el of [o.view, o.errorBox, o.errorCountdown, o.titleWrap, o.paused, o.loading]) show(el, false);
    show(o.idle, true);
    knownDuration = undefined;
    item = null;
    if (reportIdle) report({ state: 'idle', positionSeconds: 0 });
    lastState = 'idle';
    if (ended) cb.onSessionEnded?.();
  }

  async function play(d: PlayRequest): Promise<boolean> {
    const gen = ++generation;
    stopping = false;
    clear('watchdog');
    clear('picture');
    clear('errorReturn');
    cancelResume?.();
    cancelResume = null;
    failureShown = false;
    item = d;
    knownDuration = d.isLive ? undefined : positiveSeconds(d.durationSeconds);
    show(o.errorBox, false);
    show(o.paused, false);
    report({ state: 'loading', positionSeconds: 0 });
    showLoading(d.title ? translate('receiver.loadingTitle', { title: d.title }) : translate('receiver.loading'));
    const h = await mount();
    if (!h || gen !== generation) return false;
    const el = h.getMediaElement();
    if (!d.isLive && (d.resumeSeconds ?? 0) > RESUME_ABOVE_S) {
      const seek = () => {
        if (gen === generation) h.currentTime(d.resumeSeconds!);
      };
      el.addEventListener('loadedmetadata', seek, { once: true });
      cancelResume = () => el.removeEventListener('loadedmetadata', seek);
    }
    try {
      await h.src({
        src: d.src,
        type: d.mime || undefined,
        drm: d.drm
          ? { manifestType: d.drm.manifestType ?? undefined, drmScheme: d.drm.drmScheme ?? undefined, licenseKey: d.drm.licenseKey ?? undefined }
          : null,
        isLive: d.isLive,
        durationSeconds: positiveSeconds(d.durationSeconds),
        timelineOffsetSeconds: d.timelineOffsetSeconds,
        preferNativeHls: d.preferNativeHls ?? false,
      });
    } catch (e) {
      log.warn('source failed:', e instanceof Error ? e.message : String(e));
    }
    if (gen !== generation) return false;
    startWatchdog();
    playWithRetry(h, {
      onReject: (e) => log.warn('play() rejected:', e instanceof Error ? e.message : String(e)),
      isStale: () => gen !== generation,
    });
    show(o.idle, false);
    show(o.view, true);
    if (o.title) o.title.textContent = d.title;
    show(o.titleWrap, !!d.title);
    clear('title');
    timers.title = setTimeout(() => show(o.titleWrap, false), TITLE_SHOWN_MS);
    return true;
  }

  function control(action: EngineControl, seconds?: number): void {
    if (action === 'stop') return returnToIdle({ ended: true, reportIdle: true });
    if (!handle) return;
    if (action === 'pause') handle.pause();
    else if (action === 'resume') {
      const gen = generation;
      playWithRetry(handle, { isStale: () => gen !== generation });
    } else if (action === 'seek' && item && !item.isLive && typeof seconds === 'number' && Number.isFinite(seconds)) {
      handle.currentTime(seconds);
    }
  }

  function setVolume(level: number, muted: boolean): void {
    const v = Number.isFinite(level) ? Math.min(1, Math.max(0, level)) : 0;
    const el = media();
    if (el) {
      el.volume = v;
      el.muted = muted;
    }
    handle?.muted(muted);
    report({ volume: v, muted });
  }

  return {
    kind: 'embedded',
    play,
    control,
    setVolume,
    teardown: () => returnToIdle({ ended: false, reportIdle: true }),
    position: () => {
      const el = media();
      const pos = el && Number.isFinite(el.currentTime) ? el.currentTime : 0;
      const dur = positiveSeconds(handle?.duration()) ?? positiveSeconds(el?.duration) ?? knownDuration ?? 0;
      return { positionSeconds: pos, durationSeconds: item?.isLive ? 0 : dur };
    },
    isPaused: () => media()?.paused ?? true,
  };
}

/** The platform's own player; none on this system. */
export function createNativeEngine(_cb: EngineCallbacks): PlaybackEngine | null {
  return null;
}

export interface Engines {
  embedded: PlaybackEngine;
  native: PlaybackEngine | null;
}

export type EnginePreference = 'auto' | 'embedded' | 'native';

/** The engine to try first. */
export function chooseEngine(engines: Engines, d: PlayRequest, preference: string): PlaybackEngine {
  const native = engines.native;
  if (!native) return engines.embedded;
  if (/^rtsp:/i.test(d.src)) return native;
  if (preference === 'embedded') return engines.embedded;
  if (preference === 'native') return native;
  return d.drm || (d.timelineOffsetSeconds ?? 0) > 0 ? engines.embedded : native;
}

/** Starts the chosen engine; a native one that does not start gives way to the embedded one. */
export async function startWithFallback(
  engines: Engines,
  d: PlayRequest,
  o: {
    preference: string;
    start(engine: PlaybackEngine, d: PlayRequest): Promise<boolean>;
    onFallback?(): void;
  },
): Promise<{ engine: PlaybackEngine; started: boolean }> {
  const first = chooseEngine(engines, d, o.preference);
  const started = await o.start(first, d);
  if (started || first.kind !== 'native' || /^rtsp:/i.test(d.src)) return { engine: first, started };
  o.onFallback?.();
  return { engine: engines.embedded, started: await o.start(engines.embedded, d) };
}

/** Keeps the screen on while something plays. Only a platform bridge can, and this build has
 * none: a desktop's screen saver is the desktop's business. */
export function keepScreenAwake(_on: boolean): void {}
