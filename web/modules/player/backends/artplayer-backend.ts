// The ArtPlayer back-end (the default): its three custom source types hand the stream to the
// engines on ArtPlayer's own video element.

import { createLogger, redactSecrets } from '../../core/log';
import { createStatsCollector } from '../engine-stats';
import { startHlsEngine } from '../engines/hls-engine';
import { loadArtplayer, loadHls } from '../engines/libs';
import { playNative } from '../engines/native-engine';
import { startShakaEngine } from '../engines/shaka-engine';
import { accentColour, finiteOr0, replacementBlock, resolveKind, SourceState, type PlayerHandle, type SourceOptions } from '../source';
import { checkTsServesHls } from '../stream-kind';
import { warnIfCrossOriginWithGraph } from '../mono-downmix';
import { artplayerAudioBridge, artplayerSubtitleControl } from '../tracks/artplayer-tracks';
import { elementRegistrar } from '../tracks/subtitle-manager';
import { createTrackKit, type TrackKit } from '../tracks/track-kit';
import { translate } from '../../../i18n/i18n';

const log = createLogger('player');

export interface ArtplayerOptions {
  liveui?: boolean;
  preload?: string;
}

const TYPE_OF_KIND = { hls: 'm3u8', dash: 'mpd', ts: 'ts', 'webm-stream': 'webmstream', native: '' } as const;

export async function mountArtplayer(videoEl: HTMLVideoElement, opts: ArtplayerOptions = {}): Promise<PlayerHandle> {
  const parent = videoEl.parentNode;
  if (!parent) throw new Error('[xt:player] ArtPlayer mount: videoEl has no parent');
  const Artplayer = await loadArtplayer();
  const container = replacementBlock(videoEl);
  parent.replaceChild(container, videoEl);

  const state = new SourceState();
  let art: any = null;
  const element = (): HTMLVideoElement => art?.video ?? videoEl;
  const stats = createStatsCollector(() => state.currentEngine(), element);

  // The ".ts" route may learn that the URL is really HLS; both routes end up here.
  const playHls = async (video: HTMLVideoElement, o: SourceOptions, isCurrent: () => boolean) => {
    const Hls = await loadHls();
    if (!isCurrent()) return;
    startHlsEngine(Hls, video, o.src, state.codec, state.hls, () => {
      if (isCurrent()) video.dispatchEvent(new Event('error'));
    }, stats, !!o.preferNativeHls, o.isLive ? 0 : (o.timelineOffsetSeconds ?? 0));
  };

  const current = (url: string) => {
    const o = state.options;
    return o && o.src === url ? { o, isCurrent: () => state.url === url } : null;
  };

  const customType = {
    m3u8: (video: HTMLVideoElement, url: string) => {
      const c = current(url);
      if (c) void playHls(video, c.o, c.isCurrent);
    },
    mpd: (video: HTMLVideoElement, url: string) => {
      const c = current(url);
      if (!c) return;
      void startShakaEngine(video, url, c.o.drm, state.codec, state.shaka, () => {
        if (c.isCurrent()) video.dispatchEvent(new Event('error'));
      }, c.isCurrent, stats);
    },
    ts: async (video: HTMLVideoElement, url: string) => {
      const c = current(url);
      if (!c) return;
      const { o, isCurrent } = c;
      state.destroyMpegts();
      const onFatal = async (text: string) => {
        log.error('mpegts fatal error (artplayer):', text);
        if ((await checkTsServesHls(o.src, isCurrent)) === 'hls') {
          log.info('.ts source served an HLS playlist - switching to hls.js:', redactSecrets(o.src));
          return playHls(video, o, isCurrent);
        }
        if (!isCurrent()) return;
        state.codec.errorDetail ??= text;
        video.dispatchEvent(new Event('error'));
      };
      const started = await state.startMpegts(video, url, o, (t) => void onFatal(t), isCurrent, stats);
      if (started === 'failed') return playNative(video, url);
    },
    webmstream: async (video: HTMLVideoElement, url: string) => {
      const c = current(url);
      if (!c) return;
      const { o, isCurrent } = c;
      const onFatal = (text: string) => {
        if (!isCurrent()) return;
        state.codec.errorDetail ??= text;
        video.dispatchEvent(new Event('error'));
      };
      // Played from `src` the stream would lose its place on the timeline: no fallback.
      if ((await state.startWebm(video, url, o, onFatal, isCurrent, stats)) === 'failed') onFatal('no media source for WebM');
    },
  };

  art = new Artplayer({
    container,
    url: '',
    isLive: !!opts.liveui,
    theme: accentColour(),
    volume: 1,
    autoplay: false,
    autoSize: false,
    autoMini: false,
    setting: false,
    flip: false,
    aspectRatio: false,
    miniProgressBar: false,
    backdrop: false,
    pip: true,
    playbackRate: true,
    fullscreen: true,
    fullscreenWeb: true,
    mutex: true,
    playsInline: true,
    customType,
  });
  art.on('ready', () => {
    try {
      art.video.preload = opts.preload ?? 'auto';
    } catch {
      // the element refuses the hint
    }
  });
  art.on('destroy', () => state.destroyEngines());

  const subtitleControl = artplayerSubtitleControl(art, {
    label: () => translate('player.subtitles'),
    off: () => translate('player.subtitles.off'),
  });
  const tracks: TrackKit = createTrackKit({
    state,
    audio: artplayerAudioBridge(art, () => translate('player.audio')),
    registrar: elementRegistrar(element),
    getCurrentTime: () => finiteOr0(element().currentTime),
    onTracksReady: (list, selected) => subtitleControl(list, selected, (index) => tracks.selectSubtitle(index)),
    hlsSubtitles: { registrar: elementRegistrar(element), fallback: () => translate('player.subtitles'), onList: subtitleControl },
  });

  const on = (ev: string, fn: (...a: any[]) => void) => element().addEventListener(ev, fn);
  const off = (ev: string, fn: (...a: any[]) => void) => element().removeEventListener(ev, fn);

  const handle: PlayerHandle = {
    async src(o) {
      const isCurrent = state.begin(o);
      state.destroyEngines();
      // The last source's subtitle list goes with it; the new one reports its own.
      subtitleControl([], -1, () => {});
      tracks.source(o);
      const kind = await resolveKind(o, isCurrent);
      if (!kind) return;
      if (kind === 'native') warnIfCrossOriginWithGraph(element(), o.src);
      art.type = TYPE_OF_KIND[kind];
      art.url = o.src;
    },
    play: () => art.play(),
    pause: () => art.pause(),
    paused: () => element().paused,
    muted: (v?: boolean) => {
      if (v !== undefined) element().muted = v;
      return element().muted;
    },
    setAudioSource(source) {
      if (state.options) state.options.audio = source;
      tracks.setAudioSource(source);
    },
    reset() {
      const engine = state.currentEngine();
      tracks.reset();
      state.forget();
      state.destroyEngines();
      // An engine empties the element when it goes; emptying it again at once races the
      // web view's media-source teardown.
      if (engine) return;
      try {
        element().removeAttribute('src');
        element().load();
      } catch {
        // element already gone
      }
    },
    dispose() {
      tracks.dispose();
      state.forget();
      state.destroyEngines();
      stats.dispose();
      art.destroy(false);
    },
    duration: () => finiteOr0(element().duration),
    currentTime: (t?: number) => {
      if (t === undefined) return finiteOr0(element().currentTime);
      element().currentTime = t;
      return t;
    },
    on,
    off,
    one: (ev, fn) => element().addEventListener(ev, fn, { once: true }),
    el: () => container,
    error: () => element().error ?? null,
    requestFullscreen: () => (art.fullscreen = true),
    isFullscreen: () => !!art.fullscreen,
    exitFullscreen: () => (art.fullscreen = false),
    codecInfo: () => ({ ...state.codec }),
    getMediaElement: element,
    subtitleDelay: (delta) => tracks.subtitleDelay(delta),
    engineStats: () => stats.snapshot(),
    onEngineEvent: (fn) => stats.subscribe(fn),
  };
  return handle;
}
