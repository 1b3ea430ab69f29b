// The Video.js back-end: the engines play on the tech's own media element.

import { createLogger, redactSecrets } from '../../core/log';
import { createStatsCollector } from '../engine-stats';
import { startHlsEngine } from '../engines/hls-engine';
import { loadHls, loadVideojs } from '../engines/libs';
import { startShakaEngine } from '../engines/shaka-engine';
import { errorMessage, finiteOr0, resolveKind, SourceState, type PlayerHandle, type SourceOptions } from '../source';
import { checkTsServesHls } from '../stream-kind';
import { warnIfCrossOriginWithGraph } from '../mono-downmix';
import { videojsAudioBridge } from '../tracks/audio-tracks';
import { videojsRegistrar } from '../tracks/subtitle-manager';
import { createTrackKit } from '../tracks/track-kit';

const log = createLogger('player');

export interface VideojsOptions {
  liveui?: boolean;
  fluid?: boolean;
  preload?: string;
  autoplay?: boolean;
  aspectRatio?: string;
  controlBar?: Record<string, unknown>;
  pictureInPictureToggle?: boolean;
  html5?: Record<string, unknown>;
}

export async function mountVideojs(videoEl: HTMLVideoElement, opts: VideojsOptions = {}): Promise<PlayerHandle> {
  const videojs = await loadVideojs();
  const controlBar = opts.controlBar ?? {
    volumePanel: { inline: false },
    pictureInPictureToggle: opts.pictureInPictureToggle ?? true,
    playbackRateMenuButton: true,
    subsCapsButton: true,
    audioTrackButton: true,
    fullscreenToggle: true,
  };
  videoEl.classList.add('video-js');
  const player = videojs(videoEl, {
    // Video.js takes its controls from the element's attribute, which the pages' elements do not
    // carry: without this the control bar is built but never shown.
    controls: true,
    liveui: opts.liveui ?? false,
    fluid: opts.fluid ?? true,
    preload: opts.preload ?? 'auto',
    autoplay: opts.autoplay ?? false,
    aspectRatio: opts.aspectRatio ?? '16:9',
    controlBar,
    playbackRates: (controlBar as any).playbackRateMenuButton === false ? undefined : [0.75, 1, 1.25, 1.5, 2],
    html5: opts.html5 ?? { vhs: { overrideNative: true, limitRenditionByPlayerDimensions: true, smoothQualityChange: true } },
  });

  const state = new SourceState();
  const techEl = (): HTMLVideoElement | null => {
    try {
      const el = player.tech?.(true)?.el?.();
      return el instanceof HTMLMediaElement ? (el as HTMLVideoElement) : null;
    } catch {
      return null;
    }
  };
  const mediaEl = () => techEl() ?? videoEl;
  const stats = createStatsCollector(() => state.currentEngine(), mediaEl);

  const tracks = createTrackKit({
    state,
    audio: videojsAudioBridge(player, videojs),
    registrar: videojsRegistrar(player),
    getCurrentTime: () => finiteOr0(player.currentTime()),
  });

  const fail = (code: number, message: string) => player.error({ code, message });

  const hlsRoute = async (o: SourceOptions, isCurrent: () => boolean) => {
    const el = techEl();
    try {
      if (!el) throw new Error('no media element');
      const Hls = await loadHls();
      if (!isCurrent()) return;
      startHlsEngine(Hls, el, o.src, state.codec, state.hls, () => {
        if (isCurrent()) fail(2, state.codec.errorDetail || 'HLS playback failed');
      }, stats, false, o.isLive ? 0 : (o.timelineOffsetSeconds ?? 0));
    } catch (e) {
      if (!isCurrent()) return;
      log.warn('hls.js attach failed, falling back to VHS:', errorMessage(e));
      player.src({ src: o.src, type: 'application/x-mpegURL' });
    }
  };

  const tsRoute = async (o: SourceOptions, isCurrent: () => boolean) => {
    const el = techEl();
    if (!el) return hlsRoute(o, isCurrent);
    const onFatal = async (text: string) => {
      if ((await checkTsServesHls(o.src, isCurrent)) === 'hls') {
        log.info('.ts source served an HLS playlist - falling back to hls.js:', redactSecrets(o.src));
        stats.emit('engine-switch', 'mpegts -> hls');
        return hlsRoute(o, isCurrent);
      }
      if (isCurrent()) fail(2, text);
    };
    const started = await state.startMpegts(el, o.src, o, (t) => void onFatal(t), isCurrent, stats);
    if (started === 'failed') {
      stats.emit('engine-switch', 'mpegts -> hls');
      return hlsRoute(o, isCurrent);
    }
  };

  const webmRoute = async (o: SourceOptions, isCurrent: () => boolean) => {
    const el = techEl();
    if (!el) return void fail(4, 'a WebM stream needs a media element');
    const onFatal = (text: string) => {
      if (isCurrent()) fail(2, text);
    };
    if ((await state.startWebm(el, o.src, o, onFatal, isCurrent, stats)) === 'failed') onFatal('no media source for WebM');
  };

  const handle: PlayerHandle = {
    async src(o) {
      const isCurrent = state.begin(o);
      state.destroyEngines();
      tracks.source(o);
      const kind = await resolveKind(o, isCurrent);
      if (!kind) return;
      if (kind === 'dash') {
        const el = techEl();
        if (!el) return void fail(4, 'DASH needs a media element');
        return startShakaEngine(el, o.src, o.drm, state.codec, state.shaka, (text) => {
          if (isCurrent()) fail(3, text);
        }, isCurrent, stats);
      }
      if (kind === 'hls') return hlsRoute(o, isCurrent);
      if (kind === 'ts') return tsRoute(o, isCurrent);
      if (kind === 'webm-stream') return webmRoute(o, isCurrent);
      const el = techEl();
      if (el) warnIfCrossOriginWithGraph(el, o.src);
      player.src({ src: o.src, type: o.type || 'video/mp4' });
    },
    // An engine feeding the tech's element directly is a source Video.js does not know of;
    // its play would wait for one (for ever after a reset).
    play: () => (state.currentEngine() && techEl() ? techEl()!.play() : player.play()),
    pause: () => player.pause(),
    paused: () => {
      const p = player.paused();
      return typeof p === 'boolean' ? p : true;
    },
    muted: (v?: boolean) => (v === undefined ? !!player.muted() : !!player.muted(v)),
    setAudioSource(source) {
      if (state.options) state.options.audio = source;
      tracks.setAudioSource(source);
    },
    reset() {
      tracks.reset();
      state.forget();
      state.destroyEngines();
      // Video.js rebuilds its tech on reset; the user's mute stays as it was.
      const muted = !!player.muted();
      player.reset();
      player.muted(muted);
    },
    dispose() {
      tracks.dispose();
      state.forget();
      state.destroyEngines();
      stats.dispose();
      player.dispose();
    },
    duration: () => finiteOr0(player.duration()),
    currentTime: (t?: number) => (t === undefined ? finiteOr0(player.currentTime()) : (player.currentTime(t), t)),
    on: (ev, fn) => player.on(ev, fn),
    off: (ev, fn) => player.off(ev, fn),
    one: (ev, fn) => player.one(ev, fn),
    el: () => player.el(),
    error: () => {
      const e = player.error();
      return e ? { code: e.code, message: e.message } : null;
    },
    requestFullscreen: () => player.requestFullscreen(),
    isFullscreen: () => !!player.isFullscreen(),
    exitFullscreen: () => player.exitFullscreen(),
    userActive: (flag?: boolean) => (flag === undefined ? player.userActive() : player.userActive(flag)),
    codecInfo: () => ({ ...state.codec }),
    getMediaElement: mediaEl,
    subtitleDelay: (delta) => tracks.subtitleDelay(delta),
    engineStats: () => stats.snapshot(),
    onEngineEvent: (fn) => stats.subscribe(fn),
  };
  return handle;
}
