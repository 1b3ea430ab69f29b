// The live playback supervisor: tunes a channel into a player container, watches the stream
// (errors, stalls, a frozen clock, an MPEG audio clock that never starts, undecodable video or
// audio) and walks the remedies in order; when they are used up it shows the failure panel.
// The live page calls `createLivePlayback(container, …).tune(channel, reason)`.

import { translate } from '../../i18n/i18n';
import { getAudioTranscodeAuto, getExternalPlayerPref, getPlayerBackend, getPlayerPath, getUserAgent } from '../stores/app-settings';
import { checkExternalPlayerUrl, urlScheme } from '../player/external-player-url';
import {
  audioClockWedged,
  audioCodecName,
  classifyStartFailure,
  deviceSupportsHevc,
  hevcNameHint,
  isParseError,
  mostlyDropped,
} from '../player/codec-hints';
import { audioAdviceKey } from '../player/audio-advice';
import { audioVerdict, decodedAudioBytes } from '../player/audio-verdict';
import { LIVE_TIMINGS as T, externalHintKey, failureReason, giveUpAction, panelButtons, proxyUsable } from './live-playback-rules';
import { createLogger, redactSecrets } from '../core/log';
import { decodedFrameCount, droppedFrameCount, mountPlayer, type MountResult, type PlayerHandle } from '../player/player-runtime';
import { applyStreamUserAgent } from '../player/stream-headers';
import { showToast, type Dismiss } from '../ui/toast';
import { bindExternalPlayerButton, reportExternalLaunchError, reportLaunchFallback } from '../player/external-player-button';
import { attachQualityChip, createPlayerStats, type PlayerStats } from '../player/quality-badge';
import type { VerdictResult } from '../player/stream-diagnostic';
import { emit as emitEvent, on, LIVE_STATE_EVENT, SETTINGS_EVENT, type LiveState, type RetuneTrigger } from '../core/events';
import { createTuningOverlay, type TuningKind } from './live-tuning-overlay';

const log = createLogger('livetv');

/** A live state as the supervisor tells it; the container's session fills in the channel. */
type Without<T, K extends PropertyKey> = T extends unknown ? Omit<T, K> : never;
type StateOnly = Without<LiveState, 'channelId'>;

export type TuneReason = 'user' | 'channel-key' | 'auto:m3u8-container-fallback' | 'auto:audio-fix' | 'auto:proxy-stall-retune' | 'auto:proxy-error-fallback';

export interface LiveChannelRef {
  id: string | number;
  name: string;
  /** An M3U channel's own URL. */
  url?: string | null;
  logo?: string | null;
  isRadio?: boolean;
  unresolved?: boolean;
  userAgent?: string | null;
  referer?: string | null;
  /** A programme replayed from the archive: its end is the programme's, not a closed feed. */
  replay?: boolean;
  /** The media type when the URL does not tell it (an archive in the query form names none). */
  mime?: string;
}

/** Timers the supervisor runs on; tests pass a scaled clock. */
export interface LiveClock {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(id: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(id: unknown): void;
}

/** The live audio transcode client; absent until the proxy exists. */
export interface AudioTranscodeClient {
  available(): boolean;
  register(url: string, userAgent: string): Promise<{ sessionId: string; localUrl: string } | null>;
  unregister(sessionId?: string): void;
  /** Asks again whether ffmpeg is usable (after its path changed). */
  recheck?(): Promise<unknown>;
  /** Calls back with each "xt:audioproxy-error"; returns the unsubscribe. */
  onError?(callback: (payload: { sessionId: string; detail: string }) => void): () => void;
}

/** The external-player launch client; absent until the manager exists. */
export interface ExternalPlayerClient {
  available(): boolean;
  launch(kind: 'mpv' | 'vlc', url: string, headers: { userAgent?: string; referer?: string }): Promise<void>;
  stop(kind: 'mpv' | 'vlc'): Promise<boolean>;
  /** Calls back with the kind when a launched player ends; returns the unsubscribe. */
  onExited?(callback: (kind: 'mpv' | 'vlc') => void): () => void;
}

export interface LivePlaybackOptions {
  playlistId: string;
  /** The playlist's live container: "ts" or "m3u8". */
  liveContainer?: string;
  /** An Xtream channel's URL with a container, on a server that answers. */
  buildUrl?: (channel: LiveChannelRef, container: string) => string | Promise<string>;
  clock?: LiveClock;
  mount?: (video: HTMLVideoElement, backend: string, options: Record<string, unknown>) => Promise<MountResult>;
  transcode?: AudioTranscodeClient | null;
  external?: ExternalPlayerClient | null;
  pushRecent?: (channel: LiveChannelRef) => void;
  /** The stream test behind the automatic diagnostic; the real one by default. */
  diagnose?: (url: string) => Promise<VerdictResult>;
  /** What the page shows in radio mode; without it the container's data-radio alone tells. */
  radio?: LiveRadioHooks | null;
}

/** What the replay on top of the supervisor takes part in (live-timeshift). */
export interface LiveReplayHooks {
  /** Every tune ends the replay session. */
  onTune(): void;
  /** An error or stall of a replay session, or the panel's "Retry": true when the replay took it over. */
  continueReplay(s: LivePlaySession, automatic: boolean): boolean;
  /** Media events of the current session: "pause", "play", "timeupdate", "seeking", "ended". */
  media(type: string, s: LivePlaySession, h: PlayerHandle): void;
  /** 30 s of playback without an error since the last "playing". */
  healthy(s: LivePlaySession): void;
}

/** A replay's source as the player is given it. */
export interface ReplaySource {
  src: string;
  mime: string;
  durationSeconds: number;
  timelineOffsetSeconds: number;
  /** Runs on the reset player before the source is set (handlers of the new source). */
  prepare?(h: PlayerHandle, s: LivePlaySession): void;
}

export interface LiveRadioHooks {
  enter(channel: LiveChannelRef, how: { probeIcy: boolean }): void;
  leave(): void;
  /** Whether a stream without a picture may switch this channel to radio by itself. */
  mayPromote(channel: LiveChannelRef): boolean;
}

/** The stream test's verdict for a URL, loaded on first use. */
async function diagnoseVerdict(url: string): Promise<VerdictResult> {
  const m = await import('../player/stream-diagnostic');
  return m.summarizeReport(await m.diagnoseStream(url));
}

const AUTO_DIAGNOSTIC_EVERY_MS = 30000;
const DIAGNOSTIC_TOAST_MS = 8000;

export interface LivePlaySession {
  streamId: string;
  name: string;
  src: string;
  /** The channel's own stream URL: what an external player is given, never the local proxy. */
  streamUrl: string;
  seq: number;
  retried: boolean;
  started: boolean;
  nativeFallbackTried: boolean;
  audioClockWedge: boolean;
  mime: string;
  isLive: boolean;
  audioProxied: boolean;
  audioProxySessionId: string | null;
  replay: boolean;
}

export interface LivePlayback {
  tune(channel: LiveChannelRef, reason?: TuneReason): Promise<void>;
  /** Mounts the player without the live interface and plays an archive source of the channel. */
  playReplay(channel: LiveChannelRef, source: ReplaySource): Promise<{ session: LivePlaySession; handle: PlayerHandle } | null>;
  setReplayHooks(hooks: LiveReplayHooks | null): void;
  /** The card over the player while a channel or an archive opens; it goes when the picture comes. */
  showTuning(channel: LiveChannelRef, kind: TuningKind): void;
  hideTuning(): void;
  /** The failure panel for the session (a replay whose remedies are used up). */
  showFailurePanel(session: LivePlaySession): void;
  /** Whether an external player holds the stream. */
  externalActive(): boolean;
  stopLocal(): Promise<boolean>;
  giveUp(session: LivePlaySession): void;
  session(): LivePlaySession | null;
  handle(): PlayerHandle | null;
  stats(): PlayerStats;
  isRadio(): boolean;
  /** The user's "Audio only" for the current channel: stored, and radio mode follows it. */
  setAudioOnly(on: boolean): void;
  isAudioOnly(channelId: string | number): boolean;
  /** A launch button for the current channel in an external player. */
  bindExternalButton(button: HTMLElement): { refresh(): void; dispose(): void };
  dispose(): void;
}

const realClock: LiveClock = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (id) => clearInterval(id as ReturnType<typeof setInterval>),
};

function listKey(prefix: string, playlistId: string): string {
  return `${prefix}:${playlistId}`;
}
function readList(prefix: string, playlistId: string): string[] {
  try {
    const v = JSON.parse(localStorage.getItem(listKey(prefix, playlistId)) ?? '[]');
    return Array.isArray(v) ? v.map(String) : [];
  } catch {
    return [];
  }
}
function inList(prefix: string, playlistId: string, id: string): boolean {
  return readList(prefix, playlistId).includes(id);
}
function editList(prefix: string, playlistId: string, id: string, add: boolean): void {
  const list = readList(prefix, playlistId).filter((x) => x !== id);
  if (add) list.push(id);
  try {
    localStorage.setItem(listKey(prefix, playlistId), JSON.stringify(list));
  } catch {
    // storage full or refused: the remedy still runs for this page
  }
}

const M3U8_FALLBACK = 'xt_m3u8_container_fallback';
const AUDIO_ONLY = 'xt_audio_only';
const AUDIO_TRANSCODE = 'xt_audio_transcode';

function bufferedAhead(el: HTMLMediaElement): number {
  const t = el.currentTime;
  for (let i = 0; i < el.buffered.length; i++) {
    if (el.buffered.start(i) <= t + 0.5 && el.buffered.end(i) >= t) return el.buffered.end(i) - t;
  }
  return 0;
}

export function createLivePlayback(container: HTMLElement, opts: LivePlaybackOptions): LivePlayback {
  const clock = opts.clock ?? realClock;
  const mount = opts.mount ?? ((v, b, o) => mountPlayer(v, b, o));
  const transcode = opts.transcode ?? null;
  const external = opts.external ?? null;
  const pl = opts.playlistId;

  // Per-channel bounds for the page's lifetime.
  const stallRetunes = new Map<string, number>();
  const freezes = new Map<string, number>();
  const proxyStalls = new Map<string, number>();
  const fixRequested = new Set<string>();
  const proxyTried = new Set<string>();
  const proxyFailed = new Set<string>();

  let tuneSeq = 0;
  let playSeq = 0;
  let session: LivePlaySession | null = null;
  let channel: LiveChannelRef | null = null;
  let handle: PlayerHandle | null = null;
  // Whether the mounted player shows the live interface (no timeline).
  let handleLive = true;
  let replayHooks: LiveReplayHooks | null = null;
  let pendingMount: Promise<unknown> = Promise.resolve();
  let pristineVideo: HTMLVideoElement | null = null;
  let externalKind: 'mpv' | 'vlc' | null = null;
  let radio = false;
  let panel: HTMLElement | null = null;
  let panelSeq = -1;
  // A replay parked under its panel (its seeks used up): it stays paused until the user acts.
  let parkedSeq = -1;
  let panelButton: { dispose(): void } | null = null;
  let unbind: (() => void) | null = null;
  let backendLabel = getPlayerBackend();
  let detachChip: (() => void) | null = null;
  // The error toast of the current give-up, replaced when the automatic diagnostic knows more.
  let failureToast: { seq: number; dismiss: Dismiss } | null = null;
  const lastDiagnostic = new Map<string, number>();
  const tuning = createTuningOverlay(container, clock);
  const diagnose = opts.diagnose ?? diagnoseVerdict;
  const stats = createPlayerStats({
    getContainer: () => container,
    getHandle: () => handle,
    isSuppressed: () => radio || !!externalKind,
    sessionKind: 'live',
    backendLabel: () => backendLabel,
  });

  // Per-session timers, cleared on every tune.
  let sentinel: unknown = null;
  let errorRetry: unknown = null;
  let playingReset: unknown = null;
  let frameTimer: unknown = null;
  let silentTimer: unknown = null;
  let clockTimer: unknown = null;
  let lastBeatPos: number | null = null;
  let stuckBeats = 0;
  let beats = 0;
  // The end of the current stream was acted on; a "playing" arms it again.
  let endHandled = false;
  // Each setting of a source is a load; a re-tune is a new load of the same session.
  let loadSeq = 0;
  let playedLoad = -1;
  let playings = 0;

  const emit = (what: StateOnly) => emitEvent(LIVE_STATE_EVENT, { ...what, channelId: session?.streamId ?? null } as LiveState, container);
  const count = (m: Map<string, number>, id: string) => {
    const n = (m.get(id) ?? 0) + 1;
    m.set(id, n);
    return n;
  };
  const isCurrent = (s: LivePlaySession) => session === s && s.seq === playSeq;
  const ffmpegReady = () => !!transcode && transcode.available();
  const usable = (s: LivePlaySession) =>
    proxyUsable({ ffmpeg: ffmpegReady(), isLive: s.isLive, replay: s.replay, proxyFailed: proxyFailed.has(s.streamId), url: s.src });

  function clearSentinel() {
    if (sentinel !== null) clock.clearTimeout(sentinel);
    sentinel = null;
  }
  function stopChecks() {
    if (frameTimer !== null) clock.clearInterval(frameTimer);
    if (silentTimer !== null) clock.clearInterval(silentTimer);
    if (clockTimer !== null) clock.clearInterval(clockTimer);
    frameTimer = silentTimer = clockTimer = null;
  }
  function clearSessionTimers() {
    clearSentinel();
    stopChecks();
    if (errorRetry !== null) clock.clearTimeout(errorRetry);
    if (playingReset !== null) clock.clearTimeout(playingReset);
    errorRetry = playingReset = null;
    lastBeatPos = null;
    stuckBeats = 0;
    endHandled = false;
  }
  function removePanel() {
    panelButton?.dispose();
    panelButton = null;
    panel?.remove();
    panel = null;
  }
  function setRadio(on: boolean, how: { probeIcy: boolean } = { probeIcy: false }) {
    radio = on;
    container.dataset.radio = on ? '1' : '0';
    if (on && channel) opts.radio?.enter(channel, how);
    else if (!on) opts.radio?.leave();
    if (on) emit({ state: 'radio' });
  }
  // A stream that turns out to carry no picture is shown as radio, unless the user switched
  // audio-only off for the channel in this page. A picture the web view cannot decode also
  // measures 0 x 0, so this waits for the stream to play (one that cannot decode never does,
  // and keeps its codec panel), and where the element lists its tracks a video track rules it out.
  function promoteToRadio(el: HTMLMediaElement & { videoWidth?: number; videoHeight?: number; videoTracks?: { length: number } }) {
    if (radio || !channel || el.readyState < 3 || el.videoWidth !== 0 || el.videoHeight !== 0) return;
    if (el.videoTracks && el.videoTracks.length > 0) return;
    if (opts.radio && !opts.radio.mayPromote(channel)) return;
    log.info('auto-promoting channel to audio-only (radio) mode', { width: el.videoWidth, height: el.videoHeight, readyState: el.readyState });
    setRadio(true);
  }

  function videoElement(): HTMLVideoElement {
    let v = container.querySelector('video');
    if (!v) {
      v = (pristineVideo?.cloneNode(true) as HTMLVideoElement | undefined) ?? document.createElement('video');
      container.appendChild(v);
    }
    if (!pristineVideo) pristineVideo = v.cloneNode(true) as HTMLVideoElement;
    return v;
  }

  function unregisterTranscode() {
    if (!transcode) return;
    transcode.unregister(session?.audioProxySessionId ?? undefined);
  }

  async function resolveUrl(ch: LiveChannelRef): Promise<string> {
    if (ch.url) return ch.url;
    const id = String(ch.id);
    const c = inList(M3U8_FALLBACK, pl, id) ? 'm3u8' : (opts.liveContainer ?? 'ts');
    try {
      return (await opts.buildUrl?.(ch, c)) ?? '';
    } catch (e) {
      log.warn('stream URL could not be built', e);
      return '';
    }
  }

  function preferredExternal(): 'mpv' | 'vlc' | null {
    if (!external?.available()) return null;
    const pref = getExternalPlayerPref();
    if ((pref === 'mpv' || pref === 'vlc') && getPlayerPath(pref)) return pref;
    return (['mpv', 'vlc'] as const).find((k) => getPlayerPath(k)) ?? null;
  }

  /** Hands the URL to an external player; false when none could take it. */
  async function launchExternal(kind: 'mpv' | 'vlc' | null, url: string, ch: LiveChannelRef): Promise<boolean> {
    const checked = checkExternalPlayerUrl(url);
    if (!checked.ok) {
      log.warn('refusing to hand the stream to an external player:', checked.reason);
      return false;
    }
    if (!external || !kind) {
      log.info('external player step skipped - no external player manager available');
      return false;
    }
    showToast({ title: translate('settings.playback.launching', { player: kind.toUpperCase() }), duration: 2000 });
    log.info('launching external player', kind, redactSecrets(checked.url));
    await external.launch(kind, checked.url, { userAgent: ch.userAgent || getUserAgent() || undefined, referer: ch.referer || undefined });
    externalKind = kind;
    tuning.hide();
    emit({ state: 'external', player: kind });
    return true;
  }

  function errorToast(ch: LiveChannelRef, descriptionKey: string, duration?: number) {
    return showToast({
      variant: 'error',
      title: translate('stream.error.cantPlay', { channel: ch.name }),
      description: translate(descriptionKey),
      duration,
    });
  }

  async function tune(ch: LiveChannelRef, reason: TuneReason = 'user'): Promise<void> {
    const id = String(ch.id);
    log.info('tune', { streamId: id, name: ch.name, reason });
    if (reason === 'user') {
      freezes.delete(id);
      stallRetunes.delete(id);
    }
    if (ch.unresolved) {
      unregisterTranscode();
      log.warn('channel unresolved - source playlist no longer has it');
      errorToast(ch, 'stream.error.checkConnection');
      return;
    }
    removePanel();
    tuning.hide();
    clearSessionTimers();
    replayHooks?.onTune();
    applyStreamUserAgent(ch.userAgent || getUserAgent());
    const seq = ++tuneSeq;
    const before = channel;
    channel = ch;

    const url = await resolveUrl(ch);
    if (seq !== tuneSeq) return;
    const backend = getPlayerBackend();
    const scheme = urlScheme(url);
    if (scheme !== 'http' && scheme !== 'https' && backend !== 'mpv' && backend !== 'vlc') {
      unregisterTranscode();
      opts.pushRecent?.(ch);
      const kind = preferredExternal();
      try {
        if (await launchExternal(kind, url, ch)) return;
      } catch (e) {
        // The user has a player set up; what keeps it from starting is the news, not the scheme.
        if (seq === tuneSeq && kind) {
          reportExternalLaunchError(e, kind);
          emit({ state: 'scheme-unsupported', scheme });
        }
        return;
      }
      log.warn('scheme needs an external player', scheme);
      showToast({ variant: 'error', title: translate('stream.error.schemeUnsupported', { scheme }) });
      emit({ state: 'scheme-unsupported', scheme });
      return;
    }
    opts.pushRecent?.(ch);
    tuning.show(ch, 'live');

    let useBackend = backend;
    if (backend === 'mpv' || backend === 'vlc') {
      unregisterTranscode();
      try {
        if (await launchExternal(external?.available() ? backend : null, url, ch)) return;
      } catch (e) {
        reportLaunchFallback(e, backend, '[xt:livetv]');
      }
      if (seq !== tuneSeq) return;
      useBackend = 'artplayer';
    }

    // An automatic re-tune of the channel shown as radio keeps it so: no flash of the picture
    // area and no second header probe.
    const keepRadio = radio && reason.startsWith('auto:') && !!before && String(before.id) === id;
    if (!keepRadio) setRadio(!!ch.isRadio || inList(AUDIO_ONLY, pl, id), { probeIcy: !!ch.isRadio });

    // The transcode proxy, when asked for and available.
    let src = url;
    let mime = ch.mime || 'application/x-mpegURL';
    let proxiedId: string | null = null;
    const wantsProxy = fixRequested.has(id) || inList(AUDIO_TRANSCODE, pl, id);
    if (wantsProxy && !transcode) log.info('audio transcode step skipped - the transcode proxy is not available');
    if (wantsProxy && ffmpegReady() && !proxyFailed.has(id)) {
      const reg = await transcode!.register(url, ch.userAgent || getUserAgent()).catch(() => null);
      fixRequested.delete(id);
      if (seq !== tuneSeq) {
        if (reg) transcode!.unregister(reg.sessionId);
        return;
      }
      if (reg) {
        src = reg.localUrl;
        mime = 'video/mp2t';
        proxiedId = reg.sessionId;
      } else {
        proxyFailed.add(id);
        transcode!.unregister();
      }
    } else {
      unregisterTranscode();
    }

    const h = await mountSerialised(useBackend, true);
    if (seq !== tuneSeq || !h) return;
    backendLabel = useBackend;
    detachChip?.();
    detachChip = attachQualityChip(container, h);

    const s: LivePlaySession = {
      streamId: id,
      name: ch.name,
      src,
      streamUrl: url,
      seq: ++playSeq,
      retried: false,
      started: false,
      nativeFallbackTried: false,
      audioClockWedge: false,
      mime,
      isLive: true,
      audioProxied: proxiedId !== null,
      audioProxySessionId: proxiedId,
      replay: !!ch.replay,
    };
    session = s;
    // An automatic re-tune belongs to the session it rescues.
    if (reason.startsWith('auto:')) stats.record('fallback', reason);
    else stats.startSession({ label: ch.name || `#${id}`, seq: s.seq });
    emit({ state: 'tuning', reason });

    h.reset();
    loadSeq += 1;
    await h.src({ src, type: mime, drm: null, isLive: true, preferNativeHls: false });
    if (!isCurrent(s)) return;
    play(s, 'initial play() rejected - re-arming on canplay');
    startClockWatch(s);
    externalKind = null;
  }

  async function playReplay(ch: LiveChannelRef, r: ReplaySource): Promise<{ session: LivePlaySession; handle: PlayerHandle } | null> {
    removePanel();
    clearSessionTimers();
    applyStreamUserAgent(ch.userAgent || getUserAgent());
    const seq = ++tuneSeq;
    channel = ch;
    unregisterTranscode();
    if (radio) setRadio(false);
    detachChip?.();
    detachChip = null;
    const backend = getPlayerBackend();
    const useBackend = backend === 'mpv' || backend === 'vlc' ? 'artplayer' : backend;
    const h = await mountSerialised(useBackend, false);
    if (seq !== tuneSeq || !h) return null;
    backendLabel = useBackend;
    const id = String(ch.id);
    const s: LivePlaySession = {
      streamId: id,
      name: ch.name,
      src: r.src,
      streamUrl: r.src,
      seq: ++playSeq,
      retried: false,
      started: false,
      // An archive has no other form to fall back to.
      nativeFallbackTried: true,
      audioClockWedge: false,
      mime: r.mime,
      isLive: false,
      audioProxied: false,
      audioProxySessionId: null,
      replay: true,
    };
    session = s;
    stats.startSession({ label: ch.name || `#${id}`, seq: s.seq });
    emit({ state: 'tuning', reason: 'user' });
    h.reset();
    r.prepare?.(h, s);
    loadSeq += 1;
    await h.src({
      src: r.src,
      type: r.mime,
      drm: null,
      isLive: false,
      durationSeconds: r.durationSeconds,
      timelineOffsetSeconds: r.timelineOffsetSeconds,
      preferNativeHls: false,
    });
    if (!isCurrent(s)) return null;
    play(s, 'initial play() rejected - re-arming on canplay');
    externalKind = null;
    return { session: s, handle: h };
  }

  function play(s: LivePlaySession, rejectedLine: string) {
    const h = handle;
    if (!h) return;
    let result: unknown;
    try {
      result = h.play();
    } catch (e) {
      result = Promise.reject(e);
    }
    // A load that started by itself is left as it is: a later "canplay" (after a seek, under a
    // failure panel that paused it) is no start to rescue, and a later load has its own rescue.
    // A re-tune is judged as a load of its own: that the session played before is no start of it.
    const load = loadSeq;
    const settled = () => !isCurrent(s) || load !== loadSeq || playedLoad === load;
    void Promise.resolve(result).catch((e) => {
      if (!isCurrent(s)) return;
      log.info(rejectedLine, String(e));
      const el = h.getMediaElement();
      const retry = () => {
        clock.clearTimeout(timer);
        el.removeEventListener('canplay', retry);
        if (!settled()) void Promise.resolve(h.play()).catch((e2) => s.replay && log.info('retry play() rejected', String(e2)));
      };
      // A paused element fires no stall events and the heartbeat passes it by: a stream that
      // did not become playable in time is a stall, not a wait for ever.
      const timer = clock.setTimeout(() => {
        if (settled()) return el.removeEventListener('canplay', retry);
        if (el.readyState >= 3 /* HAVE_FUTURE_DATA */) return retry();
        // A wait a stall event announced is its sentinel's to judge.
        if (sentinel !== null) return;
        el.removeEventListener('canplay', retry);
        retuneOnStall(s, 'no-start');
      }, T.canplayWaitMs);
      el.addEventListener('canplay', retry);
    });
  }

  // A player whose interface is for the other kind (live or replay) goes, and its place gets a
  // pristine video element for the next one.
  async function disposeHandle() {
    const old = handle;
    if (!old) return;
    unbind?.();
    unbind = null;
    handle = null;
    const root = old.el();
    try {
      await old.dispose();
    } catch (e) {
      log.warn('player dispose failed', e);
    }
    if (root.isConnected && root !== container && pristineVideo) root.replaceWith(pristineVideo.cloneNode(true));
  }

  async function mountSerialised(backend: string, liveui: boolean): Promise<PlayerHandle | null> {
    const run = pendingMount.then(async () => {
      if (handle && handleLive === liveui) return handle;
      await disposeHandle();
      const video = videoElement();
      const m = await mount(video, backend, { liveui, preload: 'auto' });
      if (m.kind !== 'embedded') return null;
      handle = m.handle;
      handleLive = liveui;
      bindEvents(m.handle);
      return handle;
    });
    pendingMount = run.catch(() => null);
    try {
      return await run;
    } catch (e) {
      log.error('player mount failed', e);
      return null;
    }
  }

  function bindEvents(h: PlayerHandle) {
    const onPlaying = () => {
      const s = session;
      if (!s || !isCurrent(s)) return;
      const el = h.getMediaElement();
      if (parkedSeq === s.seq) {
        // Whatever set it going again (an engine, a late re-arm), the panel stays and so does the picture.
        h.pause();
        return;
      }
      log.info('playing', { position: el.currentTime, width: el.videoWidth, frames: decodedFrameCount(el), dropped: droppedFrameCount(el), proxied: s.audioProxied });
      s.started = true;
      playedLoad = loadSeq;
      playings += 1;
      if (s.audioProxied) editList(AUDIO_TRANSCODE, pl, s.streamId, true);
      if (playingReset !== null) clock.clearTimeout(playingReset);
      playingReset = clock.setTimeout(() => {
        proxyStalls.delete(s.streamId);
        stallRetunes.delete(s.streamId);
        // A stream that has played this long since its last error gets its error retry back.
        s.retried = false;
        if (isCurrent(s)) replayHooks?.healthy(s);
      }, T.playingResetMs);
      clearSentinel();
      removePanel();
      tuning.hide();
      endHandled = false;
      promoteToRadio(el);
      emit({ state: 'playing' });
      startFrameCheck(s);
      startSilentCheck(s);
    };
    const onWait = (e: Event) => {
      const s = session;
      if (!s || !isCurrent(s)) return;
      log.info(e.type === 'waiting' ? 'waiting (buffer underrun)' : 'stalled (no data arriving)');
      emit({ state: 'buffering' });
      clearSentinel();
      sentinel = clock.setTimeout(() => {
        sentinel = null;
        if (isCurrent(s)) retuneOnStall(s, 'stall-sentinel');
      }, T.stallSentinelMs);
    };
    const onError = () => playerError(h);
    // Pause, resume, position and seeks are the replay's bookkeeping (live pauses too).
    const media = (e: Event) => {
      const s = session;
      if (s && isCurrent(s) && !externalKind) replayHooks?.media(e.type, s, h);
    };
    const MEDIA_EVENTS = ['pause', 'play', 'timeupdate', 'seeking'];
    for (const type of MEDIA_EVENTS) h.on(type, media);
    h.on('playing', onPlaying);
    h.on('waiting', onWait);
    h.on('stalled', onWait);
    h.on('error', onError);
    h.on('ended', streamEnded);
    unbind = () => {
      h.off('playing', onPlaying);
      h.off('waiting', onWait);
      h.off('stalled', onWait);
      h.off('error', onError);
      h.off('ended', streamEnded);
      for (const type of MEDIA_EVENTS) h.off(type, media);
    };
  }

  // A live stream has no end: one that reaches it was closed by the provider (a raw TS cut off,
  // a playlist that announced its end) and is tuned again like a stalled feed.
  function streamEnded() {
    const s = session;
    if (s && isCurrent(s) && s.replay && !externalKind && handle) return replayHooks?.media('ended', s, handle);
    if (!s || !isCurrent(s) || !s.isLive || s.replay || endHandled || externalKind) return;
    endHandled = true;
    // An error at the cut-off already set the source loading again.
    if (errorRetry !== null) return;
    log.info('live stream ended (the provider closed it) - re-tuning');
    clearSentinel();
    stopChecks();
    retuneOnStall(s, 'ended');
  }

  function playerError(h: PlayerHandle) {
    const s = session;
    if (!s || !isCurrent(s)) return;
    const err = h.error();
    log.warn('player error', { code: err?.code ?? null, message: err?.message ?? '', channel: s.name });
    stats.record('error', [err?.code, err?.message].filter((x) => x !== undefined && x !== null && x !== '').join(' '));
    stopChecks();
    // Only a "playing" that no error follows counts as healthy.
    if (playingReset !== null) clock.clearTimeout(playingReset);
    playingReset = null;
    // Errors of the loads a re-tune makes belong to that re-tune: unless the engine explains them,
    // the re-tunes left go on before the stream is given up (the web view's media pipeline under
    // load fails loads in a row, an append it could not push, that a later load plays).
    const retuning = (stallRetunes.get(s.streamId) ?? 0) > 0;
    const ladder = s.retried && retuning && s.isLive && !s.replay && !s.audioProxied && !h.codecInfo().errorDetail;
    if (s.retried && !ladder) return giveUp(s);
    s.retried = true;
    if (errorRetry !== null) clock.clearTimeout(errorRetry);
    const el = h.getMediaElement();
    const atError = { load: loadSeq, playings, src: el.currentSrc };
    errorRetry = clock.setTimeout(() => {
      errorRetry = null;
      if (!isCurrent(s) || externalKind) return;
      // The engine may get over the error by itself: the stream plays again, or the engine set
      // the source again (hls.js recovers a media error so), a start of its own that a reload
      // would tear down; that start is left to it.
      if (s.isLive && !s.replay && !s.audioProxied && loadSeq === atError.load) {
        if (playings !== atError.playings) return log.info('playing again after the error - no reload');
        if (el.currentSrc && el.currentSrc !== atError.src) {
          log.info('the engine loaded the stream again by itself - leaving the start to it');
          return play(s, 'engine-recovery play() rejected');
        }
      }
      if (ladder) return retuneOnStall(s, 'error');
      if (s.replay && replayHooks?.continueReplay(s, true)) return;
      if (!s.isLive) return giveUp(s);
      if (s.audioProxied) return proxyStallRetune(s);
      if (isParseError(h.codecInfo().errorDetail)) return giveUp(s);
      reload(s, 'error-retry play() rejected');
    }, T.errorRetryMs);
  }

  function reload(s: LivePlaySession, rejectedLine: string) {
    const h = handle;
    if (!h) return;
    h.reset();
    loadSeq += 1;
    void h.src({ src: s.src, type: s.mime, drm: null, isLive: true, preferNativeHls: false }).then(() => {
      if (isCurrent(s)) play(s, rejectedLine);
    });
  }

  function retuneOnStall(s: LivePlaySession, trigger: RetuneTrigger) {
    if (externalKind) return;
    log.info('stalled - re-tuning', trigger);
    if (s.replay && replayHooks?.continueReplay(s, true)) return;
    if (!s.isLive) return giveUp(s);
    if (s.audioProxied) return proxyStallRetune(s);
    const n = count(stallRetunes, s.streamId);
    if (n > T.stallRetunes) {
      log.warn('still no data after repeated re-tunes - the feed appears to be down');
      return giveUp(s);
    }
    emit({ state: 'retune', trigger, count: n });
    // The re-tune loads the source afresh: an error retry still waiting is superseded by it, and
    // the new load has a retry of its own (the web view's media pipeline under load often fails
    // a start once, which an earlier load's error is no reason to give up on).
    if (errorRetry !== null) clock.clearTimeout(errorRetry);
    errorRetry = null;
    s.retried = false;
    clearSentinel();
    reload(s, 'stall-retune play() rejected');
  }

  function proxyStallRetune(s: LivePlaySession) {
    const n = count(proxyStalls, s.streamId);
    if (n > T.proxyStalls) proxyFailed.add(s.streamId);
    else if (!inList(AUDIO_TRANSCODE, pl, s.streamId)) fixRequested.add(s.streamId);
    if (channel) void tune(channel, 'auto:proxy-stall-retune');
  }

  function audioFix(s: LivePlaySession) {
    fixRequested.add(s.streamId);
    if (channel) void tune(channel, 'auto:audio-fix');
  }

  // The page-wide heartbeat: a clock that stops moving without any stall event is re-tuned.
  const heartbeat = clock.setInterval(() => {
    const s = session;
    const h = handle;
    if (!s || !h || !s.isLive || s.replay || externalKind) return;
    const el = h.getMediaElement();
    // An end whose event went by unseen: the element rests on its last frame.
    if (el.ended) return streamEnded();
    if (radio || el.paused) return;
    // Before the first frame the start checks judge; a stall event's sentinel judges its own
    // wait. A started stream whose data ran out without either event (the element just drops
    // to HAVE_METADATA) is frozen like any other stuck clock.
    if (el.readyState < 2 && (!s.started || sentinel !== null)) return;
    beats += 1;
    if (beats % T.heartbeatLogEvery === 0) {
      log.info('heartbeat', { position: el.currentTime, readyState: el.readyState, frames: decodedFrameCount(el), dropped: droppedFrameCount(el), proxied: s.audioProxied });
    }
    const pos = el.currentTime;
    stuckBeats = lastBeatPos !== null && pos === lastBeatPos ? stuckBeats + 1 : 0;
    lastBeatPos = pos;
    if (stuckBeats < T.frozenBeats) return;
    stuckBeats = 0;
    lastBeatPos = null;
    const n = count(freezes, s.streamId);
    log.warn('playback frozen (currentTime stuck, no stall event fired)');
    if (n > T.freezes) giveUp(s);
    else retuneOnStall(s, 'progress-watch');
  }, T.heartbeatMs);

  function startClockWatch(s: LivePlaySession) {
    if (!s.isLive || s.audioProxied || !handle) return;
    const h = handle;
    let ticks = 0;
    let positive = 0;
    clockTimer = clock.setInterval(() => {
      const el = h.getMediaElement();
      if (!isCurrent(s) || s.started || ++ticks > T.clockTicks) {
        clock.clearInterval(clockTimer);
        clockTimer = null;
        return;
      }
      if (el.paused || el.ended) return;
      const hit = audioClockWedged(el, h.codecInfo().audioCodec, bufferedAhead(el));
      positive = hit ? positive + 1 : 0;
      if (positive < T.clockConvict) return;
      clock.clearInterval(clockTimer);
      clockTimer = null;
      s.audioClockWedge = true;
      log.warn('clock never started despite buffered MPEG audio - convicting the audio track');
      giveUp(s);
    }, T.clockTickMs);
  }

  function startFrameCheck(s: LivePlaySession) {
    if (frameTimer !== null) clock.clearInterval(frameTimer);
    const h = handle!;
    const startPos = h.getMediaElement().currentTime;
    let looks = 0;
    frameTimer = clock.setInterval(() => {
      const el = h.getMediaElement();
      const stop = () => {
        clock.clearInterval(frameTimer);
        frameTimer = null;
      };
      if (!isCurrent(s) || el.paused || radio) return stop();
      const total = decodedFrameCount(el);
      const dropped = droppedFrameCount(el);
      if (total == null) return stop();
      looks += 1;
      const allDropped = mostlyDropped(total, dropped ?? 0);
      if (total > 0 && !allDropped) {
        if (total < 50 && looks < T.frameLooks) return;
        return stop();
      }
      if (!el.videoWidth) return stop();
      if (el.currentTime - startPos < 2 && looks < T.frameLooks) return;
      stop();
      if (allDropped) log.warn('every decoded video frame is being dropped (GDR stream failed to latch) - recovering');
      else log.warn('video track decoded zero frames - treating as start failure');
      if (allDropped && usable(s) && !proxyTried.has(s.streamId)) {
        proxyTried.add(s.streamId);
        log.info('retrying through the ffmpeg remux proxy');
        showToast({ title: translate('stream.videoFix.remuxing'), duration: 4000 });
        return audioFix(s);
      }
      if (allDropped && !transcode) log.info('remux proxy step skipped - the transcode proxy is not available');
        h.pause();
      clearSentinel();
      showPanel(s, 'videoDecodeFailure');
    }, T.frameCheckMs);
  }

  function startSilentCheck(s: LivePlaySession) {
    if (silentTimer !== null) clock.clearInterval(silentTimer);
    if (s.audioProxied || radio) return;
    const h = handle!;
    let looks = 0;
    silentTimer = clock.setInterval(() => {
      const el = h.getMediaElement();
      const stop = () => {
        clock.clearInterval(silentTimer);
        silentTimer = null;
      };
      if (!isCurrent(s) || ++looks > T.silentLooks) return stop();
      if (el.paused || el.muted || el.volume <= 0) return;
      const codec = h.codecInfo().audioCodec;
      const bytes = decodedAudioBytes(el);
      const undecodable = audioVerdict(codec, el) === 'cannot-decode';
      const dead = bytes !== null ? bytes === 0 : undecodable;
      const frames = decodedFrameCount(el) ?? 0;
      log.info('dead-audio check', { bytes, codec, frames, width: el.videoWidth, seconds: el.currentTime });
      if (!dead || !frames || !el.videoWidth) return stop();
      if (el.currentTime < 3 && frames < 25) return;
      stop();
      log.warn('video decoding but no audio decoded - audio codec likely undecodable');
      const params = { codec: audioCodecName(codec) };
      if (usable(s) && getAudioTranscodeAuto()) {
        showToast({ title: translate('stream.audioFix.fixing'), duration: 4000 });
        audioFix(s);
      } else if (usable(s)) {
        showToast({
          title: translate(audioAdviceKey({ undecodable, fixable: true }), params),
          duration: 12000,
          action: { label: translate('stream.audioFix.action'), onClick: () => audioFix(s) },
        });
      } else {
        if (!transcode) log.info('audio fix step skipped - the transcode proxy is not available');
        showToast({ title: translate(audioAdviceKey({ undecodable, fixable: false }), params), duration: 7000 });
      }
    }, T.silentCheckMs);
  }

  function classify(s: LivePlaySession, decodeFailure: string | null = null) {
    const info = handle?.codecInfo() ?? { videoCodec: null, audioCodec: null, errorDetail: null };
    if (decodeFailure && !info.errorDetail) info.errorDetail = decodeFailure;
    const audioUndecodable = audioVerdict(info.audioCodec, handle?.getMediaElement()) === 'cannot-decode';
    return {
      info,
      failure: classifyStartFailure({ ...info, nameHint: hevcNameHint(s.name), deviceHevc: deviceSupportsHevc(), audioClockWedge: s.audioClockWedge, audioUndecodable }),
    };
  }

  function giveUp(s: LivePlaySession): void {
    if (!isCurrent(s)) return;
    tuning.hide();
    clearSentinel();
    stopChecks();
    // A given-up stream is not loaded again behind the verdict.
    if (errorRetry !== null) clock.clearTimeout(errorRetry);
    errorRetry = null;
    const { failure } = classify(s);
    log.warn('start-failure verdict', { kind: failure.kind, codec: failure.codec });
    stats.record('giveup', failure.kind);
    const action = giveUpAction({
      kind: failure.kind,
      isLive: s.isLive,
      liveContainer: opts.liveContainer ?? 'ts',
      url: s.src,
      inM3u8Fallback: inList(M3U8_FALLBACK, pl, s.streamId),
      proxyUsable: usable(s),
      audioProxied: s.audioProxied,
      proxyTried: proxyTried.has(s.streamId),
      started: s.started,
    });
    emit({ state: 'giveup', kind: failure.kind, action: action.action, detail: classify(s).info });
    if (failure.kind === 'audio' && !usable(s) && !transcode) log.info('audio fix step skipped - the transcode proxy is not available');
    switch (action.action) {
      case 'm3u8-container-retry':
        editList(M3U8_FALLBACK, pl, s.streamId, true);
        log.info('raw-TS stream failed with undecodable audio - retuning with the m3u8 container');
        if (channel) void tune(channel, 'auto:m3u8-container-fallback');
        return;
      case 'audio-fix':
        proxyTried.add(s.streamId);
        showToast({ title: translate('stream.audioFix.fixing'), duration: 4000 });
        return audioFix(s);
      case 'panel':
        if (action.proxyFailed) proxyFailed.add(s.streamId);
        showPanel(s);
        return autoDiagnostic(s);
      case 'toast': {
        if (action.proxyFailed) proxyFailed.add(s.streamId);
        const hevc = hevcNameHint(s.name) && !deviceSupportsHevc();
        emit({ state: 'failed-toast', kind: failure.kind });
        failureToast = { seq: s.seq, dismiss: errorToast({ id: s.streamId, name: s.name }, hevc ? externalHintKey('stream.error.hevcHint') : 'stream.error.checkConnection') };
        return autoDiagnostic(s);
      }
    }
  }

  // A stream the engine never read a codec of may not be reachable at all: the stream test says
  // why, in the panel's reason line or in a fresh error toast.
  function autoDiagnostic(s: LivePlaySession) {
    const info = handle?.codecInfo();
    if (info?.videoCodec || info?.audioCodec) return;
    const now = Date.now();
    const last = lastDiagnostic.get(s.streamId);
    if (last !== undefined && now - last < AUTO_DIAGNOSTIC_EVERY_MS) return;
    lastDiagnostic.set(s.streamId, now);
    log.info('auto-diagnostic starting for', s.streamId);
    const panelKind = panelSeq === s.seq ? panel?.dataset.kind ?? null : null;
    const panelCodec = panelSeq === s.seq ? panel?.dataset.codec ?? '' : '';
    void diagnose(s.src).then(
      (v) => {
        if (!isCurrent(s)) {
          log.info('auto-diagnostic dropped (stream changed)', s.streamId);
          return;
        }
        log.info('auto-diagnostic verdict', { verdict: v.verdict, reason: v.reason });
        // Only a finding explains a failure: "reachable" would contradict the failure shown.
        if (!v.reason || (v.verdict !== 'fail' && v.verdict !== 'warn')) return;
        const shown = panel && panelSeq === s.seq ? panel : null;
        if (shown) {
          const guess = panelKind === 'unknown' || (panelKind === 'hevc' && !panelCodec);
          if (!guess) return;
          const line = shown.querySelector<HTMLElement>('.xt-live-failure-reason');
          if (line) line.textContent = v.reason;
          shown.dataset.diagnostic = v.verdict;
          return;
        }
        if (failureToast?.seq === s.seq) failureToast.dismiss();
        failureToast = {
          seq: s.seq,
          dismiss: showToast({
            variant: 'error',
            title: translate('stream.error.cantPlay', { channel: s.name }),
            description: v.reason,
            duration: DIAGNOSTIC_TOAST_MS,
            action: { label: translate('stream.menu.test'), onClick: () => openTest(s) },
          }),
        };
      },
      (e) => log.warn('auto-diagnostic failed', e instanceof Error ? e.message : String(e)),
    );
  }

  function openTest(s: LivePlaySession) {
    void import('../player/stream-diagnostic-dialog').then(
      (m) => m.openStreamDiagnostic({ url: s.src, title: s.name || `#${s.streamId}` }),
      (e) => log.warn('stream test failed to open', e instanceof Error ? e.message : String(e)),
    );
  }

  function showPanel(s: LivePlaySession, decodeFailure: string | null = null) {
    if (panelSeq === s.seq) return;
    panelSeq = s.seq;
    tuning.hide();
    const { info, failure } = classify(s, decodeFailure);
    log.warn('playback failure panel shown', { kind: failure.kind });
    const reason = failureReason(failure, info.errorDetail);
    const fixOffered = failure.kind === 'audio' && usable(s);
    const externalOffered = !!external?.available();
    const el = document.createElement('div');
    el.className = 'xt-live-failure absolute inset-0 z-[1000] flex flex-col items-center justify-center gap-3 bg-black p-6 text-center text-white';
    el.dataset.kind = failure.kind;
    if (failure.codec) el.dataset.codec = failure.codec;
    el.setAttribute('role', 'alert');
    const icon = document.createElement('div');
    icon.textContent = '⚠';
    icon.setAttribute('aria-hidden', 'true');
    icon.className = 'text-3xl';
    const title = document.createElement('div');
    title.className = 'text-lg font-semibold';
    title.textContent = translate('stream.error.cantPlayTitle');
    const name = document.createElement('div');
    name.className = 'xt-live-failure-name opacity-80';
    name.textContent = s.name || `#${s.streamId}`;
    const line = document.createElement('p');
    line.className = 'xt-live-failure-reason max-w-md text-sm';
    line.textContent = translate(reason.key, reason.params);
    const row = document.createElement('div');
    row.className = 'flex gap-2';
    const buttons = panelButtons(failure.kind, { fixOffered, externalOffered });
    buttons.forEach((b, i) => {
      const btn = document.createElement('button');
      btn.type = 'button';
      btn.dataset.action = b;
      btn.className = i === 0 ? 'rounded bg-accent px-4 py-2 text-white' : 'rounded border border-white/40 px-4 py-2';
      if (b === 'fix') {
        btn.textContent = translate('stream.audioFix.action');
        btn.onclick = () => {
          removePanel();
          audioFix(s);
        };
      } else if (b === 'external') {
        panelButton = bindPanelExternal(btn, s);
      } else {
        btn.textContent = translate('common.retry');
        btn.onclick = () => {
          removePanel();
          if (s.replay && replayHooks?.continueReplay(s, false)) return;
          if (channel) void tune(channel, 'user');
        };
      }
      row.appendChild(btn);
    });
    el.append(icon, title, name, line, row);
    if (getComputedStyle(container).position === 'static') container.style.position = 'relative';
    container.appendChild(el);
    panel = el;
    stats.endSession('giveup');
    emit({ state: 'panel', kind: failure.kind, reason: line.textContent });
  }

  // The panel's "Open in…" button: hidden until it knows a player; a launch takes the stream
  // away from the built-in player, a failed one tunes the channel here again.
  function bindPanelExternal(btn: HTMLButtonElement, s: LivePlaySession) {
    const ch = channel;
    return bindExternal(btn, () => (ch ? { s, ch } : null));
  }
  function bindExternal(btn: HTMLElement, current: () => { s: LivePlaySession; ch: LiveChannelRef } | null) {
    return bindExternalPlayerButton(btn, {
      getSrc: () => {
        const c = current();
        const checked = c ? checkExternalPlayerUrl(c.s.streamUrl) : null;
        return checked?.ok ? checked.url : null;
      },
      getTitle: () => current()?.s.name ?? '',
      getHeaders: () => {
        const ch = current()?.ch;
        return { userAgent: ch?.userAgent || getUserAgent() || undefined, referer: ch?.referer || undefined };
      },
      beforeLaunch: () => handle?.pause(),
      releaseLocal: () => void stopLocal(),
      afterLaunch: (kind) => {
        externalKind = kind;
        const c = current();
        if (c) emitEvent(LIVE_STATE_EVENT, { state: 'external', player: kind, channelId: c.s.streamId }, container);
      },
      restoreLocal: () => {
        const ch = current()?.ch;
        if (ch) void tune(ch, 'user');
      },
    });
  }

  async function stopLocal(): Promise<boolean> {
    const active = !!session || !!externalKind;
    if (externalKind && external) {
      const stopped = await external.stop(externalKind).catch(() => false);
      if (!stopped) log.warn('external player kept the stream open - it may still hold the provider connection');
    }
    externalKind = null;
    detachChip?.();
    detachChip = null;
    if (session) stats.endSession('stopped');
    handle?.pause();
    handle?.reset();
    clearSessionTimers();
    removePanel();
    tuning.hide();
    session = null;
    return active;
  }

  // A player the user closed holds nothing any more: nothing to stop, no stream to leave alone.
  const offExited =
    external?.onExited?.((kind) => {
      if (externalKind === kind) externalKind = null;
    }) ?? null;

  // A proxy session that failed plays the channel directly from now on.
  const offProxyError =
    transcode?.onError?.((p) => {
      const s = session;
      if (!s || !s.audioProxied || p.sessionId !== s.audioProxySessionId || !channel) return;
      proxyFailed.add(s.streamId);
      if (!s.started) editList(AUDIO_TRANSCODE, pl, s.streamId, false);
      log.warn('audio transcode proxy failed mid-play, falling back to direct:', p.detail);
      showToast({ title: translate('stream.audioFix.fallback'), duration: 7000 });
      void tune(channel, 'auto:proxy-error-fallback');
    }) ?? null;
  // A new ffmpeg path may make the proxy usable or unusable.
  const offSettings = on(SETTINGS_EVENT, (d) => {
    if (d?.key === 'ffmpegPath') void transcode?.recheck?.();
  });

  const onPageHide = () => {
    unregisterTranscode();
    externalKind = null;
  };
  window.addEventListener('pagehide', onPageHide);

  return {
    tune,
    playReplay,
    setReplayHooks: (hooks) => {
      replayHooks = hooks;
    },
    showFailurePanel: (s) => {
      if (!isCurrent(s)) return;
      clearSentinel();
      stopChecks();
      parkedSeq = s.seq;
      handle?.pause();
      showPanel(s);
    },
    showTuning: (ch, kind) => tuning.show(ch, kind),
    hideTuning: () => tuning.hide(),
    externalActive: () => !!externalKind,
    stopLocal,
    giveUp,
    session: () => session,
    handle: () => handle,
    stats: () => stats,
    isRadio: () => radio,
    setAudioOnly(on: boolean) {
      const s = session;
      if (!s || !channel) return;
      editList(AUDIO_ONLY, pl, s.streamId, on);
      setRadio(on, { probeIcy: !!channel.isRadio });
      detachChip?.();
      detachChip = on ? null : attachQualityChip(container, handle);
    },
    isAudioOnly: (channelId) => inList(AUDIO_ONLY, pl, String(channelId)),
    bindExternalButton: (button) => bindExternal(button, () => (session && channel ? { s: session, ch: channel } : null)),
    dispose() {
      clock.clearInterval(heartbeat);
      clearSessionTimers();
      removePanel();
      tuning.dispose();
      window.removeEventListener('pagehide', onPageHide);
      offExited?.();
      offProxyError?.();
      offSettings();
      detachChip?.();
      detachChip = null;
      stats.endSession('closed');
      stats.teardown();
      unbind?.();
      void handle?.dispose();
      handle = null;
      session = null;
      tuneSeq += 1;
    },
  };
}
