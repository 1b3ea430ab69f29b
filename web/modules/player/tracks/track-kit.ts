// What each back-end wires for tracks: the audio bridge fed by the source's own audio switch or
// by the engine playing it, and the subtitle manager fed by the source's subtitles.

import type { SourceOptions, SourceState } from '../source';
import { hlsAudioSource, isAudioTrackSource, shakaAudioSource, type AudioBridge, type AudioTrackSource } from './audio-tracks';
import { attachHlsSubtitles, type HlsSubtitleListener, type HlsSubtitles } from './hls-subtitles';
import type { MkvSubtitleSession } from './mkv-subtitle-session';
import { createSubtitleManager, type Registrar, type SubtitleManagerOptions } from './subtitle-manager';

export interface TrackKit {
  /** A new source: its subtitles are looked for, its audio comes from it or from its engine. */
  source(o: SourceOptions): void;
  setAudioSource(source: unknown): void;
  subtitleDelay(delta: number): number | null;
  selectSubtitle(index: number): void;
  reset(): void;
  dispose(): void;
}

export interface TrackKitOptions {
  state: SourceState;
  audio: AudioBridge;
  registrar: Registrar;
  getCurrentTime: () => number;
  onTracksReady?: SubtitleManagerOptions['onTracksReady'];
  /** The back-end's own engine outside the state's holders (the Shaka UI's player). */
  ownShaka?: () => any;
  /** Where hls.js's own subtitle renditions are drawn and listed (its text rendering is off). */
  hlsSubtitles?: { registrar: Registrar; fallback: () => string; onList: HlsSubtitleListener };
}

export function createTrackKit({ state, audio, registrar, getCurrentTime, onTracksReady, ownShaka, hlsSubtitles }: TrackKitOptions): TrackKit {
  const subtitles = createSubtitleManager({ registrar, getCurrentTime, onTracksReady });
  let explicit: AudioTrackSource | null = null;
  let engineInstance: unknown = null;
  let subtitleHls: unknown = null;
  let hlsLayer: HlsSubtitles | null = null;

  const followSubtitles = () => {
    if (!hlsSubtitles) return;
    const engine = state.currentEngine();
    const hls = engine?.engine === 'hls.js' ? engine.hls : null;
    if (hls === subtitleHls) return;
    subtitleHls = hls;
    hlsLayer?.detach();
    hlsLayer = hls ? attachHlsSubtitles(hls, (hls as any).constructor, hlsSubtitles.registrar, hlsSubtitles, hlsSubtitles.onList) : null;
  };
  const dropSubtitles = () => {
    hlsLayer?.detach();
    hlsLayer = null;
    subtitleHls = null;
  };

  const followAudio = () => {
    if (explicit) return;
    const engine = state.currentEngine();
    const instance = engine?.engine === 'hls.js' ? engine.hls : engine?.engine === 'shaka' ? engine.player : engine ? null : (ownShaka?.() ?? null);
    if (instance === engineInstance) return;
    engineInstance = instance;
    if (!instance) return audio.setSource(null);
    if (engine?.engine === 'hls.js') return audio.setSource(hlsAudioSource(instance, (instance as any).constructor));
    audio.setSource(shakaAudioSource(instance));
  };
  const follow = () => {
    followSubtitles();
    followAudio();
  };
  state.onEngineChange = follow;

  const useAudio = (source: unknown) => {
    explicit = isAudioTrackSource(source) ? source : null;
    engineInstance = null;
    if (explicit) audio.setSource(explicit);
    else followAudio();
  };

  return {
    source(o) {
      useAudio(o.audio);
      const sub = o.subtitles ?? null;
      void subtitles.setSource(sub?.sourceUrl ?? o.src, o.type ?? null, (sub?.mkvSession as MkvSubtitleSession | undefined) ?? null);
    },
    setAudioSource: useAudio,
    subtitleDelay: (delta) => subtitles.nudgeDelay(delta),
    selectSubtitle: (index) => subtitles.select(index),
    reset() {
      dropSubtitles();
      subtitles.detach();
      explicit = null;
      engineInstance = null;
      audio.setSource(null);
    },
    dispose() {
      state.onEngineChange = null;
      dropSubtitles();
      subtitles.detach();
      audio.dispose();
    },
  };
}
