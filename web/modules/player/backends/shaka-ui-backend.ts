// The Shaka Player UI back-end: Shaka plays DASH, HLS and files itself; MPEG-TS goes to the
// MPEG-TS engine with Shaka detached.

import { createLogger, redactSecrets } from '../../core/log';
import { createStatsCollector, type CurrentEngine } from '../engine-stats';
import { loadShakaUi } from '../engines/libs';
import { formatShakaError, shakaVariantDetail } from '../engines/shaka-engine';
import { accentColour, errorMessage, finiteOr0, replacementBlock, resolveKind, SourceState, type PlayerHandle, type SourceOptions } from '../source';
import { checkTsServesHls } from '../stream-kind';
import { bridgeOf } from '../tracks/audio-tracks';
import { elementRegistrar } from '../tracks/subtitle-manager';
import { createTrackKit } from '../tracks/track-kit';

const log = createLogger('player');

const HLS_MIME = 'application/x-mpegURL';
const DASH_MIME = 'application/dash+xml';

export interface ShakaUiOptions {
  autoplay?: boolean;
}

export async function mountShakaUi(videoEl: HTMLVideoElement, opts: ShakaUiOptions = {}): Promise<PlayerHandle> {
  const shaka = await loadShakaUi();
  shaka.polyfill.installAll();
  if (!shaka.Player.isBrowserSupported()) throw new Error('[xt:player] Shaka mount: browser unsupported (no MediaSource/EME)');
  const parent = videoEl.parentNode;
  if (!parent) throw new Error('[xt:player] Shaka mount: videoEl has no parent');

  const container = replacementBlock(videoEl);
  container.style.position = 'relative';
  const video = document.createElement('video');
  video.playsInline = true;
  video.autoplay = !!opts.autoplay;
  video.style.width = '100%';
  video.style.height = '100%';
  container.appendChild(video);
  parent.replaceChild(container, videoEl);

  let player: any = null;
  let overlay: any = null;
  try {
    player = new shaka.Player();
    await player.attach(video);
    overlay = new shaka.ui.Overlay(player, container, video);
    const accent = accentColour();
    overlay.configure({ seekBarColors: { played: accent }, volumeBarColors: { level: accent } });
  } catch (e) {
    try {
      overlay?.destroy();
    } catch {
      // half-built overlay
    }
    void player?.destroy().catch(() => {});
    container.replaceWith(videoEl);
    throw e;
  }

  const state = new SourceState();
  let shakaAttached = true;
  let playRequested = false;
  let loading: Promise<void> | null = null;
  const current = (): CurrentEngine => {
    const ts = state.mpegts.get()?.getPlayer();
    return ts ? { engine: 'mpegts.js', player: ts } : { engine: 'shaka', player };
  };
  const stats = createStatsCollector(current, () => video);
  // The Shaka UI has its own audio-language menu: a source handed in is only held.
  const tracks = createTrackKit({
    state,
    audio: bridgeOf(() => {}),
    registrar: elementRegistrar(() => video),
    getCurrentTime: () => finiteOr0(video.currentTime),
  });

  const controls = (tsPlaying: boolean, isLive: boolean) => {
    try {
      const c = overlay.getControls?.();
      const shakaControls = !tsPlaying || isLive;
      c?.setEnabledShakaControls?.(shakaControls);
      video.controls = tsPlaying && !isLive;
      const bar = container.querySelector('.shaka-seek-bar-container') as HTMLElement | null;
      if (bar) bar.style.display = tsPlaying ? 'none' : '';
    } catch {
      // controls not built yet
    }
  };

  const surface = (text: string) => {
    state.codec.errorDetail = text;
    stats.emit('engine-error', text);
    video.dispatchEvent(new Event('error'));
  };

  player.addEventListener('error', (ev: any) => {
    if (!state.url || !shakaAttached) return;
    const text = formatShakaError(ev?.detail ?? ev);
    log.warn('shaka/DASH error:', text);
    surface(text);
  });
  const variant = () => {
    if (state.url && shakaAttached) stats.emit('variant', shakaVariantDetail(player));
  };
  player.addEventListener('adaptation', variant);
  player.addEventListener('variantchanged', variant);

  const ensureAttached = async () => {
    if (shakaAttached) return;
    await player.attach(video);
    shakaAttached = true;
  };

  const shakaLoad = async (o: SourceOptions, mime: string | undefined, isCurrent: () => boolean) => {
    state.destroyStreams();
    await ensureAttached();
    if (!isCurrent()) return;
    controls(false, o.isLive ?? true);
    const run = (async () => {
      try {
        await player.load(o.src, null, mime);
      } catch (e) {
        if (!isCurrent()) return;
        const text = formatShakaError(e);
        log.warn('shaka/DASH error:', text);
        surface(text);
        return;
      }
      if (!isCurrent()) return;
      if (playRequested) void video.play()?.catch(() => {});
    })();
    loading = run;
    await run;
    if (loading === run) loading = null;
  };

  const detachShaka = async () => {
    try {
      await player.detach();
      shakaAttached = false;
    } catch (e) {
      log.warn('shaka detach failed:', errorMessage(e));
    }
  };

  const webmRoute = async (o: SourceOptions, isCurrent: () => boolean) => {
    state.destroyStreams();
    await detachShaka();
    if (!isCurrent()) return;
    const onFatal = (text: string) => {
      if (isCurrent()) surface(text);
    };
    const started = await state.startWebm(video, o.src, o, onFatal, isCurrent, stats);
    if (started === 'stale') return;
    if (started === 'failed') return onFatal('no media source for WebM');
    controls(true, false);
    if (playRequested) void video.play()?.catch(() => {});
  };

  const tsRoute = async (o: SourceOptions, isCurrent: () => boolean) => {
    state.destroyStreams();
    await detachShaka();
    if (!isCurrent()) return;
    const onFatal = async (text: string) => {
      if ((await checkTsServesHls(o.src, isCurrent)) === 'hls') {
        log.info('.ts source served an HLS playlist - switching to shaka:', redactSecrets(o.src));
        stats.emit('engine-switch', 'mpegts -> shaka');
        return shakaLoad(o, HLS_MIME, isCurrent);
      }
      if (isCurrent()) surface(text);
    };
    const started = await state.startMpegts(video, o.src, o, (t) => void onFatal(t), isCurrent, stats);
    if (started === 'stale') return;
    if (started === 'failed') return shakaLoad(o, HLS_MIME, isCurrent);
    controls(true, o.isLive ?? true);
  };

  const handle: PlayerHandle = {
    async src(o) {
      const isCurrent = state.begin(o);
      tracks.source(o);
      const kind = await resolveKind(o, isCurrent);
      if (!kind) return;
      if (kind === 'ts') return tsRoute(o, isCurrent);
      if (kind === 'webm-stream') return webmRoute(o, isCurrent);
      const mime = kind === 'dash' ? DASH_MIME : kind === 'hls' ? HLS_MIME : o.type || undefined;
      return shakaLoad(o, mime, isCurrent);
    },
    play: () => {
      playRequested = true;
      if (loading) return;
      return video.play();
    },
    pause: () => {
      playRequested = false;
      video.pause();
    },
    paused: () => video.paused,
    muted: (v?: boolean) => {
      if (v !== undefined) video.muted = v;
      return video.muted;
    },
    setAudioSource(source) {
      if (state.options) state.options.audio = source;
      tracks.setAudioSource(source);
    },
    reset() {
      tracks.reset();
      state.forget();
      state.destroyStreams();
      playRequested = false;
      void (shakaAttached ? player.unload() : Promise.resolve()).catch(() => {});
    },
    async dispose() {
      tracks.dispose();
      state.forget();
      state.destroyStreams();
      stats.dispose();
      try {
        await overlay.destroy();
      } catch {
        // overlay already gone; the player goes with it
      }
      container.replaceWith(videoEl);
    },
    duration: () => finiteOr0(video.duration),
    currentTime: (t?: number) => {
      if (t === undefined) return finiteOr0(video.currentTime);
      video.currentTime = t;
      return t;
    },
    on: (ev, fn) => video.addEventListener(ev, fn),
    off: (ev, fn) => video.removeEventListener(ev, fn),
    one: (ev, fn) => video.addEventListener(ev, fn, { once: true }),
    el: () => container,
    error: () => video.error ?? null,
    requestFullscreen: () => overlay.getControls?.()?.toggleFullScreen?.(),
    isFullscreen: () => !!document.fullscreenElement,
    exitFullscreen: () => {
      if (document.fullscreenElement) return overlay.getControls?.()?.toggleFullScreen?.() ?? document.exitFullscreen();
    },
    codecInfo: () => ({ ...state.codec }),
    getMediaElement: () => video,
    subtitleDelay: (delta) => tracks.subtitleDelay(delta),
    engineStats: () => stats.snapshot(),
    onEngineEvent: (fn) => stats.subscribe(fn),
  };
  return handle;
}
