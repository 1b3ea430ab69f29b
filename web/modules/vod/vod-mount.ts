// Starts one on-demand item in a detail page's embedded player: decides how the file can play
// (directly, from the VOD proxy, through a remux session), finds a playable sibling of an ".avi",
// registers and ends the native sessions it needs, watches for stalls, saves progress, and when
// playback cannot start works out why and shows one toast. Collaborators that other parts of the
// program provide (remux client, subtitle session, quality chip, stream-health session) come in
// through narrow interfaces; a missing one is skipped with its reason logged once.

import type { PlayerHandle, SourceOptions } from '../player/source';
import { hevcNameHint, deviceSupportsHevc } from '../player/codec-hints';
import { playWithRetry } from '../player/player-runtime';
import { openMkvSubtitleSession, type MkvSubtitleSession } from '../player/tracks/mkv-subtitle-session';
import { audioNeedsTranscode, remuxContainerFor, type VodRemuxClient } from '../player/vod-audio-proxy';
import { extractUrlAuth } from '../provider/url-auth';
import { createAudioSwitcher, type AudioSwitcher, type AudioTrack } from './vod-audio-switcher';
import type { RemuxPinStore } from './vod-remux-pins';
import { startFailureVerdict, showVerdictToast, type PlaybackToasts } from './vod-failure';
import {
  AlternativeCache,
  findAlternative,
  guessVodMime,
  itemContainer,
  planContainer,
  probeSourceHealth,
  seeksToResume,
  endedAccepted,
  wantsVodProxy,
  type Alternative,
  type ContainerPlan,
  type SniffDeps,
} from './vod-plan';
import { startStallWatchdog, type StallWatchdog } from './vod-stall';

export const PROGRESS_EVERY_MS = 5000;

// The playback extras of the detail pages live beside the mount.
export { createPageTrailer, createTrailerPlayer, type TrailerPlayer } from './vod-trailer';
export { createSubtitleDelayControl, type SubtitleDelayControl } from './vod-subtitle-delay';
export { bindPlayOnTvButton } from './vod-play-on-tv';

export type { VodRemuxClient };

/** Where the remux proxy is not part of the program (a plain browser): every call answers "unavailable". */
export const unavailableRemuxClient: VodRemuxClient = {
  checkAvailable: async () => false,
  register: async () => null,
  unregister: async () => {},
  onError: () => () => {},
  audioNeedsTranscode,
};

/** A registered VOD proxy session, or the item's own URL without one. */
export interface VodProxySession {
  playbackUrl: string;
  sessionId: string | null;
  stop(): void;
}

export interface VodMountDeps {
  desktop: boolean;
  remux: VodRemuxClient;
  invoke: <T>(cmd: string, args: object) => Promise<T>;
  /** Native events (the VOD proxy's tracks and cues); without it no subtitle session is kept. */
  listen?: (event: string, cb: (payload: any) => void) => Promise<() => void>;
  sniff: SniffDeps;
  alternatives: AlternativeCache;
  pins?: RemuxPinStore;
  userAgent: () => string;
  downloadDir: () => string | null;
  log: { info(...a: unknown[]): void; warn(...a: unknown[]): void; error(...a: unknown[]): void };
  errorToast: (title: string) => void;
  t: (key: string) => string;
  /** The audio tracks of an MP4 file (for the switch between them), when that part is present. */
  listMp4AudioTracks?: (url: string, o: { signal: AbortSignal }) => Promise<{ trackId: number; index: number; language: string | null; codec: string }[]>;
  /** The quality chip of the player area, when that part is present; answers its detach. */
  attachQualityChip?: (wrap: HTMLElement, handle: PlayerHandle) => () => void;
  /** The stream-health session, when that part is present. */
  health?: { begin(automaticRetry: boolean): void; recordGiveUp(kind: string): void; end(): void };
}

export interface VodMountContext {
  playSrc: string;
  mimeFallbackSrc: string;
  localDownloadPath?: string | null;
  remuxContentKind: 'movie' | 'episode';
  contentId: string | number;
  playlistId: string;
  resumePos: number;
  savedProgress: { duration?: number } | null;
  nameHintSource: string;
  logTag: string;
  prematureEndedLogTag: string;
  posterEl: HTMLElement;
  playerWrap: HTMLElement;
  videoEl: HTMLVideoElement;
  userAgent?: string | null;
  isAutomaticRetry?: boolean;
  ensureEmbeddedPlayer(): Promise<PlayerHandle | null>;
  setupPlayerUi?(handle: PlayerHandle): void;
  applyVideoScale?(handle: PlayerHandle): void;
  isStale(): boolean;
  toasts: PlaybackToasts;
  /** The page keeps the proxy session and stops it when it leaves the item. */
  setActiveSession(session: VodProxySession | null): void;
  /** The page's current audio switcher; the page disposes it when it leaves the item. */
  setAudioSwitcher?(switcher: AudioSwitcher | null): void;
  getAudioSwitcher?(): AudioSwitcher | null;
  /** The abort controller of the audio-track discovery; the page aborts it when it leaves. */
  setAudioDiscoveryController?(c: AbortController | null): void;
  /** The page pins the item to the remux and starts the mount again. */
  retirePreviousPlaybackAndRetryRemux?(): void;
  replaceStallWatchdog(stop: (() => void) | null): void;
  setQualityChipDetach?(detach: (() => void) | null): void;
  getKnownDurationSeconds(): number;
  hasActiveContent(): boolean;
  writeProgress(position: number, duration: number): void;
  markContentCompleted(duration: number): void;
  onMounted?(): void;
}

const skipped = new Set<string>();
function skipOnce(log: VodMountDeps['log'], what: string, why: string): void {
  if (skipped.has(what)) return;
  skipped.add(what);
  log.info(`[xt:vod-mount] ${what} skipped:`, why);
}

/**
 * Registers a VOD proxy session for a remote URL, with its track list and subtitle cues when the
 * native events are at hand; any failure gives none (the caller plays directly).
 */
export async function openVodProxySession(
  url: string,
  userAgent: string,
  d: Pick<VodMountDeps, 'invoke' | 'log' | 'listen'>,
): Promise<{ session: VodProxySession; mkv: MkvSubtitleSession | null } | null> {
  const register = () => d.invoke<unknown>('register_vod_proxy', { url, userAgent });
  if (d.listen) {
    const opened = await openMkvSubtitleSession(register, { listen: d.listen, invoke: (cmd, args) => d.invoke(cmd, args) });
    if (!opened) return null;
    const mkv = opened.session;
    return { session: { playbackUrl: opened.proxyUrl, sessionId: mkv.sessionId, stop: () => mkv.stop() }, mkv };
  }
  let sessionId: string | null = null;
  try {
    const r = (await register()) as { proxyUrl?: unknown; sessionId?: unknown } | null;
    if (typeof r?.sessionId === 'string' && r.sessionId) sessionId = r.sessionId;
    if (!sessionId || typeof r?.proxyUrl !== 'string' || !r.proxyUrl) throw new Error('vod proxy register command returned an unexpected shape');
    const id = sessionId;
    let stopped = false;
    return {
      session: {
        playbackUrl: r.proxyUrl,
        sessionId: id,
        stop() {
          if (stopped) return;
          stopped = true;
          void d.invoke('unregister_vod_proxy', { sessionId: id }).catch((e) => d.log.warn('[xt:vod-proxy] unregister_vod_proxy failed:', e));
        },
      },
      mkv: null,
    };
  } catch (e) {
    d.log.warn('[xt:vod-proxy] session registration failed:', e);
    if (sessionId) void d.invoke('unregister_vod_proxy', { sessionId }).catch((err) => d.log.warn('[xt:vod-proxy] unregister after failed prepare failed:', err));
    return null;
  }
}

/** The file's audio tracks as the switcher knows them: Matroska numbers from the proxy, else MP4 ids. */
export async function discoverAudioTracks(
  mkv: MkvSubtitleSession | null,
  mp4Url: string,
  signal: AbortSignal,
  d: Pick<VodMountDeps, 'listMp4AudioTracks' | 'log'>,
): Promise<AudioTrack[]> {
  try {
    const fromMkv = mkv ? await mkv.audioTracks() : [];
    if (signal.aborted) return [];
    if (fromMkv.length) {
      const anyDefault = fromMkv.some((t) => t.default === true || t.isDefault === true);
      return fromMkv.map((t, i) => ({
        id: `mkv:${t.number}`,
        audioStreamIndex: i,
        codec: String(t.codec ?? ''),
        language: t.language ?? null,
        name: t.name ?? null,
        isDefault: anyDefault ? t.default === true || t.isDefault === true : i === 0,
      }));
    }
    if (!d.listMp4AudioTracks) return [];
    const fromMp4 = await d.listMp4AudioTracks(mp4Url, { signal });
    return fromMp4.map((t) => ({ id: `mp4:${t.trackId}`, audioStreamIndex: t.index, codec: t.codec, language: t.language, name: null, isDefault: t.index === 0 }));
  } catch (e) {
    if (!signal.aborted && !(e instanceof DOMException && e.name === 'AbortError')) d.log.warn('[xt:vod-audio-switch] audio track discovery failed:', e instanceof Error ? e.message : String(e));
    return [];
  }
}

// Progress and "ended" listeners are bound once per element; they read the newest mount's context.
const progressContext = new WeakMap<HTMLMediaElement, VodMountContext>();

export async function mountVod(ctx: VodMountContext, d: VodMountDeps): Promise<void> {
  const started = Date.now();
  const remuxAvailable = d.desktop ? await d.remux.checkAvailable().catch(() => false) : false;
  if (!remuxAvailable) skipOnce(d.log, 'remux', 'the remux proxy is not available');
  const contentKey = `${ctx.remuxContentKind}:${ctx.contentId}`;
  const pinned = !!d.pins?.isPinned(ctx.playlistId, contentKey);
  const isDownload = !!ctx.localDownloadPath;
  if (ctx.isStale()) return;

  let playUrl = ctx.playSrc;
  let mimeSrc = ctx.mimeFallbackSrc;
  let alternative: Alternative | null = null;
  let container = itemContainer({ url: playUrl, localPath: ctx.localDownloadPath });
  let plan: ContainerPlan = planContainer({ container, desktop: d.desktop, remuxAvailable });
  if (plan.mode === 'unsupported' && plan.container === 'avi' && !isDownload && /^https?:/i.test(playUrl)) {
    alternative = await findAlternative(playUrl, d.alternatives, d.sniff);
    if (ctx.isStale()) return;
    if (alternative) {
      d.log.info(`${ctx.logTag} avi source has a playable alternative container`, { container: alternative.container });
      playUrl = alternative.url;
      mimeSrc = alternative.url;
      container = alternative.container === 'mkv' ? 'mkv' : null;
      plan = planContainer({ container, desktop: d.desktop, remuxAvailable });
    }
  }
  d.log.info('[xt:vod-mount] plan decided', { mode: plan.mode, container, remuxAvailable, pinned, desktop: d.desktop, download: isDownload });

  const posterBack = () => {
    ctx.posterEl.hidden = false;
    ctx.playerWrap.hidden = true;
  };
  if (plan.mode === 'unsupported') {
    ctx.toasts.showContainerUnsupportedToast(plan.container);
    return;
  }
  const remux = plan.mode === 'remux';

  ctx.posterEl.hidden = true;
  ctx.playerWrap.hidden = false;
  ctx.videoEl.hidden = false;
  let handle: PlayerHandle | null;
  try {
    handle = await ctx.ensureEmbeddedPlayer();
  } catch (e) {
    d.log.error(`${ctx.logTag} failed to mount player:`, e);
    d.errorToast(d.t('player.error.startFailed'));
    posterBack();
    return;
  }
  if (!handle || ctx.isStale()) return;
  const h = handle;
  ctx.setupPlayerUi?.(h);
  const mime = alternative ? (alternative.container === 'mkv' ? 'video/x-matroska' : 'video/mp4') : guessVodMime(mimeSrc);
  const el = h.getMediaElement();

  // Errors before the mount finished wait for it.
  let mounted = false;
  let pendingError = false;
  let errorHandled = false;
  const onError = () => {
    if (!mounted) {
      pendingError = true;
      return;
    }
    void handleError();
  };
  el.addEventListener('error', onError);

  el.addEventListener(
    'loadedmetadata',
    () => {
      d.log.info('[xt:vod-mount] first loadedmetadata', { ms: Date.now() - started });
      if (remux) return;
      const duration = h.duration() || Number(ctx.savedProgress?.duration) || 0;
      if (seeksToResume(ctx.resumePos, duration)) h.currentTime(ctx.resumePos);
    },
    { once: true },
  );

  let session: VodProxySession | null = null;
  let mkv: MkvSubtitleSession | null = null;
  // A file on disk reaches the player only over loopback: the media stack reads no local scheme.
  if (isDownload) {
    try {
      const r = await d.invoke<{ proxyUrl?: unknown; sessionId?: unknown }>('register_vod_proxy_file', { path: ctx.localDownloadPath, extraAllowedRoot: d.downloadDir() });
      if (typeof r?.proxyUrl !== 'string' || !r.proxyUrl || typeof r.sessionId !== 'string' || !r.sessionId) throw new Error('vod proxy register command returned an unexpected shape');
      const id = r.sessionId;
      session = { playbackUrl: r.proxyUrl, sessionId: id, stop: () => void d.invoke('unregister_vod_proxy', { sessionId: id }).catch(() => {}) };
    } catch (e) {
      d.log.warn(`${ctx.logTag} local vod proxy failed to register, cannot remux this download`, e);
      posterBack();
      ctx.toasts.showContainerUnsupportedToast('mkv');
      return;
    }
  } else if (d.desktop && wantsVodProxy(playUrl)) {
    const opened = await openVodProxySession(playUrl, d.userAgent(), d);
    if (!opened) d.log.warn('[xt:vod-proxy] falling back to direct playback');
    session = opened?.session ?? null;
    mkv = opened?.mkv ?? null;
  }
  if (session && ctx.isStale()) {
    session.stop();
    return;
  }
  const playbackUrl = session?.playbackUrl ?? playUrl;
  const stopSession = () => session?.stop();
  const owned: VodProxySession = { playbackUrl, sessionId: session?.sessionId ?? null, stop: stopSession };
  const source: SourceOptions = { src: playbackUrl, type: mime, isLive: false, subtitles: { sourceUrl: ctx.playSrc, mkvSession: mkv } };

  const discovery = new AbortController();
  ctx.setAudioDiscoveryController?.(discovery);
  let switcher: AudioSwitcher | null = null;
  const makeSwitcher = (tracks: AudioTrack[], mandatory: boolean) =>
    createAudioSwitcher({
      handle: h,
      remux: d.remux,
      container: remuxContainerFor({ mime }),
      direct: source,
      providerUrl: playUrl,
      remuxInputUrl: session ? playbackUrl : null,
      userAgent: ctx.userAgent ?? d.userAgent(),
      splitAuth: (url) => extractUrlAuth(url),
      knownDuration: () => ctx.getKnownDurationSeconds(),
      tracks,
      mandatory,
      startPosition: ctx.resumePos,
      onUnrecoverable: (detail) => {
        if (ctx.isStale()) return;
        d.log.warn(`${ctx.logTag} remux playback unavailable for this source:`, detail);
        startFailure(detail);
      },
      onSwitchFailed: () => d.errorToast(d.t('player.audio.switchFailed')),
      log: d.log,
    });
  const disposeOwnSwitcher = () => {
    if (!switcher) return;
    switcher.dispose();
    if (ctx.getAudioSwitcher?.() === switcher) ctx.setAudioSwitcher?.(null);
    switcher = null;
  };

  async function handleError(): Promise<void> {
    if (errorHandled || ctx.isStale()) return;
    errorHandled = true;
    const err = h.error();
    const code = err ? Number((err as { code?: number }).code) : 0;
    const message = err ? String((err as { message?: string }).message ?? '') : '';
    d.log.warn(`${ctx.logTag} player error`, { code, message });
    if (remux) {
      // The remux stream broke under the player: a restart of the session, within its budget.
      errorHandled = false;
      if (switcher && !failed) return switcher.recoverRemuxStall(message || `player error ${code}`);
      return startFailure(message);
    }
    if (code === 4 && d.desktop) {
      const known = itemContainer({ localPath: ctx.localDownloadPath }) ?? (alternative?.container === 'mkv' ? 'mkv' : null) ?? itemContainer({ url: ctx.playSrc });
      if (known === 'mkv' && remuxAvailable && ctx.playlistId && d.pins && ctx.retirePreviousPlaybackAndRetryRemux) {
        if (!d.pins.pin(ctx.playlistId, contentKey)) d.log.warn('[xt:vod-remux-memory] failed to persist remux pin, this item will retry direct playback next time:', contentKey);
        d.log.warn(`${ctx.logTag} WebView could not demux this MKV directly - remuxing with ffmpeg instead`);
        return ctx.retirePreviousPlaybackAndRetryRemux();
      }
      stopAll();
      posterBack();
      // This play ends here too: the health log says why, as it does for a start failure.
      const giveUp = (kind: string) => {
        d.health?.recordGiveUp(kind);
        d.health?.end();
      };
      if (known) {
        giveUp(`container:${known}`);
        return ctx.toasts.showContainerUnsupportedToast(known);
      }
      const verdict = await probeSourceHealth(playUrl, d.sniff);
      d.log.info('[xt:vod-mount] source health probe verdict', { verdict, contentKey });
      if (ctx.isStale()) return;
      giveUp(verdict === 'media' ? 'format-unsupported' : 'source-unavailable');
      return verdict === 'media' ? ctx.toasts.showFormatUnsupportedToast() : ctx.toasts.showSourceUnavailableToast();
    }
    if (code === 3) return startFailure(message);
    errorHandled = false;
  }

  let failed = false;
  function startFailure(detail: string): void {
    if (failed) return;
    failed = true;
    stopAll();
    posterBack();
    const v = startFailureVerdict(detail, { ...h.codecInfo(), nameHint: hevcNameHint(ctx.nameHintSource), deviceHevc: deviceSupportsHevc() });
    d.log.info('[xt:vod-mount] start-failure verdict', { kind: v.kind, codec: v.codec, toastPath: v.toastPath, contentKey });
    d.health?.recordGiveUp(v.kind ?? v.toastPath);
    d.health?.end();
    showVerdictToast(v, ctx.toasts, alternative?.container ?? itemContainer({ url: ctx.playSrc }));
  }

  function stopAll(): void {
    disposeOwnSwitcher();
    ctx.replaceStallWatchdog(null);
    ctx.setActiveSession(null);
    stopSession();
    try {
      h.pause();
      h.reset();
    } catch {
      /* the player is already gone */
    }
  }

  if (remux) {
    switcher = makeSwitcher([], true);
    ctx.setAudioSwitcher?.(switcher);
  }

  mounted = true;
  if (pendingError || ctx.isStale()) {
    if (pendingError) await handleError();
    disposeOwnSwitcher();
    stopSession();
    return;
  }
  ctx.setActiveSession(owned);
  if (d.health) d.health.begin(!!ctx.isAutomaticRetry);
  else skipOnce(d.log, 'stream health', 'no stream-health session in this build');

  if (!remux) {
    await h.src(source);
    if (ctx.isStale()) return;
  }

  let watchdog: StallWatchdog | null = null;
  watchdog = startStallWatchdog(el, {
    log: d.log,
    isSuspended: () => !!switcher?.isRecovering(),
    onStall: (attempt) => {
      if (ctx.isStale()) return;
      if (switcher && remux) {
        d.log.warn(`${ctx.logTag} remux mount stalled - restarting the remux session to recover`, { attempt });
        switcher.recoverRemuxStall();
        watchdog?.resetStallClock();
        return;
      }
      d.log.warn(`${ctx.logTag} embedded player stalled - re-attaching src to recover`, { attempt });
      const at = h.currentTime();
      el.addEventListener(
        'loadedmetadata',
        () => {
          if (ctx.isStale()) return;
          h.currentTime(at);
          void Promise.resolve(h.play()).catch(() => {});
        },
        { once: true },
      );
      void h.src(source);
      watchdog?.resetStallClock();
    },
  });
  ctx.replaceStallWatchdog(watchdog);
  if (d.attachQualityChip) ctx.setQualityChipDetach?.(d.attachQualityChip(ctx.playerWrap, h));
  else skipOnce(d.log, 'quality chip', 'no quality chip in this build');
  ctx.applyVideoScale?.(h);

  const bound = progressContext.has(el);
  progressContext.set(el, ctx);
  if (!bound) {
    let lastWrite = 0;
    const current = () => progressContext.get(el)!;
    el.addEventListener('timeupdate', () => {
      const c = current();
      if (c.isStale() || !c.hasActiveContent()) return;
      const now = Date.now();
      const pos = el.currentTime;
      if (pos < 1 || now - lastWrite < PROGRESS_EVERY_MS) return;
      lastWrite = now;
      // A remux stream's own length grows while it loads: the known length is the truth.
      c.writeProgress(pos, c.getKnownDurationSeconds() || (Number.isFinite(el.duration) ? el.duration : 0));
    });
    el.addEventListener('ended', () => {
      const c = current();
      if (c.isStale()) return;
      const sw = c.getAudioSwitcher?.() ?? null;
      const known = c.getKnownDurationSeconds() || (Number.isFinite(el.duration) ? el.duration : 0);
      if (sw?.isRecovering() || !endedAccepted(el.currentTime, known)) {
        d.log.info(`${c.prematureEndedLogTag} ignoring a premature ended event short of the known duration`);
        sw?.recoverRemuxStall();
        return;
      }
      if (c.hasActiveContent()) c.markContentCompleted(known);
    });
  }

  if (!remux) {
    playWithRetry(h, {
      isStale: ctx.isStale,
      onReject: (e) => d.log.info(`${ctx.logTag} play() rejected - re-arming on canplay`, e instanceof Error ? `${e.name}: ${e.message}` : e),
      onRetryReject: (e) => d.log.warn(`${ctx.logTag} retry play() rejected:`, e instanceof Error ? `${e.name}: ${e.message}` : e),
    });
  }

  if (remuxAvailable) {
    void discoverAudioTracks(mkv, playUrl, discovery.signal, d).then((tracks) => {
      if (ctx.isStale() || discovery.signal.aborted || failed) return;
      if (remux) {
        if (tracks.length) switcher?.setTracks(tracks);
        return;
      }
      if (tracks.length < 2) return;
      switcher = makeSwitcher(tracks, false);
      ctx.setAudioSwitcher?.(switcher);
      h.setAudioSource?.(switcher.source);
    });
  }
  ctx.onMounted?.();
}
