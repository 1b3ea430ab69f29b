// Starts one on-demand item in a detail page's embedded player: decides how the file can play
// (directly, from the VOD proxy, through a remux session), finds a playable sibling of an ".avi",
// registers and ends the native sessions it needs, watches for stalls, saves progress, and when
// playback cannot start works out why and shows one toast. Collaborators that other parts of the
// program provide (remux client, subtitle session, quality chip, stream-health session) come in
// through narrow interfaces; a missing one is skipped with its reason logged once.

import type { PlayerHandle, SourceOptions } from '../player/source';
import { hevcNameHint, deviceSupportsHevc } from '../player/codec-hints';
import { playWithRetry } from '../player/player-runtime';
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

/** The remux client: until the remux proxy is part of the program it answers "unavailable". */
export interface VodRemuxClient {
  checkAvailable(): Promise<boolean>;
  register(req: {
    url: string;
    userAgent?: string | null;
    authorization?: string | null;
    audioStreamIndex: number;
    startSeconds: number;
    transcodeAudio: boolean;
  }): Promise<{ sessionId: string; playbackUrl: string } | null>;
  unregister(sessionId?: string): Promise<void>;
  onError(cb: (p: { sessionId: string; detail: string }) => void): () => void;
  audioNeedsTranscode(codec: string | null | undefined): boolean;
}

export const unavailableRemuxClient: VodRemuxClient = {
  checkAvailable: async () => false,
  register: async () => null,
  unregister: async () => {},
  onError: () => () => {},
  audioNeedsTranscode: (codec) => !/^(aac|mp4a|mp3)/i.test(String(codec ?? '').trim()),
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
  sniff: SniffDeps;
  alternatives: AlternativeCache;
  userAgent: () => string;
  downloadDir: () => string | null;
  log: { info(...a: unknown[]): void; warn(...a: unknown[]): void; error(...a: unknown[]): void };
  errorToast: (title: string) => void;
  t: (key: string) => string;
  /** The subtitle session of a proxy session (tracks and cues), when that part is present. */
  attachSubtitleSession?: (sessionId: string) => { stop(): void } | null;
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
  isAutomaticRetry?: boolean;
  ensureEmbeddedPlayer(): Promise<PlayerHandle | null>;
  setupPlayerUi?(handle: PlayerHandle): void;
  applyVideoScale?(handle: PlayerHandle): void;
  isStale(): boolean;
  toasts: PlaybackToasts;
  /** The page keeps the proxy session and stops it when it leaves the item. */
  setActiveSession(session: VodProxySession | null): void;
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

/** Registers a VOD proxy session for a remote URL; any failure gives none (the caller plays directly). */
export async function openVodProxySession(url: string, userAgent: string, d: Pick<VodMountDeps, 'invoke' | 'log'>): Promise<VodProxySession | null> {
  let sessionId: string | null = null;
  try {
    const r = await d.invoke<{ proxyUrl?: unknown; sessionId?: unknown }>('register_vod_proxy', { url, userAgent });
    if (typeof r?.sessionId === 'string' && r.sessionId) sessionId = r.sessionId;
    if (!sessionId || typeof r?.proxyUrl !== 'string' || !r.proxyUrl) throw new Error('vod proxy register command returned an unexpected shape');
    const id = sessionId;
    let stopped = false;
    return {
      playbackUrl: r.proxyUrl,
      sessionId: id,
      stop() {
        if (stopped) return;
        stopped = true;
        void d.invoke('unregister_vod_proxy', { sessionId: id }).catch((e) => d.log.warn('[xt:vod-proxy] unregister_vod_proxy failed:', e));
      },
    };
  } catch (e) {
    d.log.warn('[xt:vod-proxy] session registration failed:', e);
    if (sessionId) void d.invoke('unregister_vod_proxy', { sessionId }).catch((err) => d.log.warn('[xt:vod-proxy] unregister after failed prepare failed:', err));
    return null;
  }
}

// Progress listeners are bound once per element; they read the newest mount's context.
const progressContext = new WeakMap<HTMLMediaElement, VodMountContext>();

export async function mountVod(ctx: VodMountContext, d: VodMountDeps): Promise<void> {
  const started = Date.now();
  const remuxAvailable = d.desktop ? await d.remux.checkAvailable().catch(() => false) : false;
  if (!remuxAvailable) skipOnce(d.log, 'remux', 'the remux proxy is not available');
  const contentKey = `${ctx.remuxContentKind}:${ctx.contentId}`;
  const isDownload = !!ctx.localDownloadPath;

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
  d.log.info('[xt:vod-mount] plan decided', { mode: plan.mode, container, remuxAvailable, desktop: d.desktop, download: isDownload });

  const posterBack = () => {
    ctx.posterEl.hidden = false;
    ctx.playerWrap.hidden = true;
  };
  if (plan.mode === 'unsupported') {
    ctx.toasts.showContainerUnsupportedToast(plan.container);
    return;
  }
  if (plan.mode === 'remux') {
    // A remux plan needs the remux client; it exists only where the remux answered available.
    skipOnce(d.log, 'remux mount', 'no audio switcher in this build');
    ctx.toasts.showContainerUnsupportedToast('mkv');
    return;
  }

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
      const duration = h.duration() || Number(ctx.savedProgress?.duration) || 0;
      if (seeksToResume(ctx.resumePos, duration)) h.currentTime(ctx.resumePos);
    },
    { once: true },
  );

  let session: VodProxySession | null = null;
  if (d.desktop && wantsVodProxy(playUrl)) {
    session = await openVodProxySession(playUrl, d.userAgent(), d);
    if (!session) d.log.warn('[xt:vod-proxy] falling back to direct playback');
    if (session && ctx.isStale()) {
      session.stop();
      return;
    }
  }
  let subtitles: { stop(): void } | null = null;
  if (session?.sessionId) {
    if (d.attachSubtitleSession) subtitles = d.attachSubtitleSession(session.sessionId);
    else skipOnce(d.log, 'subtitle session', 'no subtitle manager in this build');
  }
  const playbackUrl = session?.playbackUrl ?? playUrl;
  const stopSession = () => {
    subtitles?.stop();
    session?.stop();
  };
  const owned: VodProxySession = { playbackUrl, sessionId: session?.sessionId ?? null, stop: stopSession };

  async function handleError(): Promise<void> {
    if (errorHandled || ctx.isStale()) return;
    errorHandled = true;
    const err = h.error();
    const code = err ? Number((err as { code?: number }).code) : 0;
    const message = err ? String((err as { message?: string }).message ?? '') : '';
    d.log.warn(`${ctx.logTag} player error`, { code, message });
    if (code === 4 && d.desktop) {
      const known = itemContainer({ localPath: ctx.localDownloadPath }) ?? (alternative?.container === 'mkv' ? 'mkv' : null) ?? itemContainer({ url: ctx.playSrc });
      stopAll();
      posterBack();
      if (known) return ctx.toasts.showContainerUnsupportedToast(known);
      const verdict = await probeSourceHealth(playUrl, d.sniff);
      d.log.info('[xt:vod-mount] source health probe verdict', { verdict, contentKey });
      if (ctx.isStale()) return;
      return verdict === 'media' ? ctx.toasts.showFormatUnsupportedToast() : ctx.toasts.showSourceUnavailableToast();
    }
    if (code === 3) return startFailure(message);
    errorHandled = false;
  }

  function startFailure(detail: string): void {
    stopAll();
    posterBack();
    const v = startFailureVerdict(detail, { ...h.codecInfo(), nameHint: hevcNameHint(ctx.nameHintSource), deviceHevc: deviceSupportsHevc() });
    d.log.info('[xt:vod-mount] start-failure verdict', { kind: v.kind, codec: v.codec, toastPath: v.toastPath, contentKey });
    d.health?.recordGiveUp(v.kind ?? v.toastPath);
    d.health?.end();
    showVerdictToast(v, ctx.toasts, alternative?.container ?? itemContainer({ url: ctx.playSrc }));
  }

  function stopAll(): void {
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

  mounted = true;
  if (pendingError || ctx.isStale()) {
    if (pendingError) await handleError();
    stopSession();
    return;
  }
  ctx.setActiveSession(owned);
  if (d.health) d.health.begin(!!ctx.isAutomaticRetry);
  else skipOnce(d.log, 'stream health', 'no stream-health session in this build');

  const source: SourceOptions = { src: playbackUrl, type: mime, isLive: false, subtitles: { sourceUrl: ctx.playSrc, mkvSession: null } };
  await h.src(source);
  if (ctx.isStale()) return;

  let watchdog: StallWatchdog | null = null;
  watchdog = startStallWatchdog(el, {
    log: d.log,
    onStall: (attempt) => {
      if (ctx.isStale()) return;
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
      c.writeProgress(pos, Number.isFinite(el.duration) ? el.duration : 0);
    });
    el.addEventListener('ended', () => {
      const c = current();
      if (c.isStale()) return;
      const known = c.getKnownDurationSeconds() || (Number.isFinite(el.duration) ? el.duration : 0);
      if (!endedAccepted(el.currentTime, known)) {
        d.log.info(`${c.prematureEndedLogTag} ignoring a premature ended event short of the known duration`);
        return;
      }
      if (c.hasActiveContent()) c.markContentCompleted(known);
    });
  }

  playWithRetry(h, {
    isStale: ctx.isStale,
    onReject: (e) => d.log.info(`${ctx.logTag} play() rejected - re-arming on canplay`, e instanceof Error ? `${e.name}: ${e.message}` : e),
    onRetryReject: (e) => d.log.warn(`${ctx.logTag} retry play() rejected:`, e instanceof Error ? `${e.name}: ${e.message}` : e),
  });
  ctx.onMounted?.();
}
