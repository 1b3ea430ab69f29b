// What every back-end shares per source: the options, the staleness token, the engine holders
// and the decision which engine a source goes to.

import { emptyCodecInfo, type CodecInfo, type CurrentEngine, type StatsCollector } from './engine-stats';
import { destroyHeld, type EngineHolder } from './engines/hls-engine';
import { startMpegtsEngine, type MpegtsEngine } from './engines/mpegts-engine';
import { startWebmStreamEngine, type WebmStreamEngine } from './engines/webm-stream-engine';
import { classifyStream, isConfirmedHls, isDashSource, probeStreamKind, type DrmOptions, type StreamKind } from './stream-kind';

export interface SourceOptions {
  src: string;
  type?: string;
  drm?: DrmOptions | null;
  isLive?: boolean;
  durationSeconds?: number;
  timelineOffsetSeconds?: number;
  subtitles?: { sourceUrl?: string; mkvSession?: unknown } | null;
  /**
   * A stream without ranges or a length of its own (a remux session's output): a WebM one plays
   * through a media source whose timeline starts at `timelineOffsetSeconds`.
   */
  progressive?: boolean;
  audio?: unknown;
  preferNativeHls?: boolean;
}

export function holder<T = any>(onSet?: () => void): EngineHolder<T> {
  let v: T | null = null;
  return {
    get: () => v,
    set: (x) => {
      v = x;
      onSet?.();
    },
  };
}

/** A started engine is kept only while its source is still the current one. */
function settleStart<T extends { destroy(): void }>(
  engine: T | null,
  isCurrent: () => boolean,
  into: EngineHolder<T>,
): 'started' | 'failed' | 'stale' {
  if (!isCurrent()) {
    engine?.destroy();
    return 'stale';
  }
  if (!engine) return 'failed';
  into.set(engine);
  return 'started';
}

/** The per-handle state the back-ends share. */
export class SourceState {
  url: string | null = null;
  options: SourceOptions | null = null;
  codec: CodecInfo = emptyCodecInfo();
  /** Told whenever an engine starts or goes (the audio tracks follow the engine). */
  onEngineChange: (() => void) | null = null;
  private readonly changed = () => this.onEngineChange?.();
  readonly hls = holder(this.changed);
  readonly shaka = holder<{ destroy(): void; player: any }>(this.changed);
  readonly mpegts = holder<MpegtsEngine>(this.changed);
  pendingMpegts: Promise<MpegtsEngine | null> | null = null;
  readonly webm = holder<WebmStreamEngine>(this.changed);

  /** Records a new source as the current one; returns the function that tells if it still is. */
  begin(options: SourceOptions): () => boolean {
    const url = options.src;
    this.url = url;
    this.options = options;
    this.codec.videoCodec = null;
    this.codec.audioCodec = null;
    this.codec.errorDetail = null;
    return () => this.url === url;
  }

  forget(): void {
    this.url = null;
    this.options = null;
  }

  /**
   * Starts mpegts.js on `video` for the current source, noting its codecs; "failed" when it could
   * not start (the caller picks the next engine), "stale" when another source came meanwhile.
   */
  async startMpegts(
    video: HTMLVideoElement,
    url: string,
    o: SourceOptions,
    onFatal: (text: string) => void,
    isCurrent: () => boolean,
    stats: StatsCollector | null,
  ): Promise<'started' | 'failed' | 'stale'> {
    const pending = startMpegtsEngine(video, url, o.isLive ?? true, onFatal, (c) => {
      if (!isCurrent()) return;
      this.codec.videoCodec = c.videoCodec || null;
      this.codec.audioCodec = c.audioCodec || null;
    }, o.durationSeconds, o.timelineOffsetSeconds, isCurrent, stats);
    this.pendingMpegts = pending;
    const engine = await pending.catch(() => null);
    if (this.pendingMpegts === pending) this.pendingMpegts = null;
    return settleStart(engine, isCurrent, this.mpegts);
  }

  destroyMpegts(): void {
    destroyHeld(this.mpegts);
    const pending = this.pendingMpegts;
    this.pendingMpegts = null;
    void pending?.then((e) => e?.destroy(), () => {});
  }

  /** Starts the WebM stream engine on `video` for the current source; as `startMpegts`. */
  async startWebm(
    video: HTMLVideoElement,
    url: string,
    o: SourceOptions,
    onFatal: (text: string) => void,
    isCurrent: () => boolean,
    stats: StatsCollector | null,
  ): Promise<'started' | 'failed' | 'stale'> {
    const engine = await startWebmStreamEngine(video, url, o, onFatal, isCurrent, stats).catch(() => null);
    return settleStart(engine, isCurrent, this.webm);
  }

  /** The engines that feed the element themselves (mpegts.js, the WebM stream). */
  destroyStreams(): void {
    this.destroyMpegts();
    destroyHeld(this.webm);
  }

  destroyEngines(): void {
    destroyHeld(this.hls);
    destroyHeld(this.shaka);
    this.destroyStreams();
  }

  currentEngine(): CurrentEngine {
    const hls = this.hls.get();
    if (hls) return { engine: 'hls.js', hls };
    const shaka = this.shaka.get();
    if (shaka) return { engine: 'shaka', player: shaka.player };
    const ts = this.mpegts.get()?.getPlayer();
    if (ts) return { engine: 'mpegts.js', player: ts };
    if (this.webm.get()) return { engine: 'webm-stream' };
    return null;
  }
}

/** The engine route of a source: a stream kind, or a progressive WebM stream for the media-source engine. */
export type SourceKind = Exclude<StreamKind, 'unknown'> | 'webm-stream';

/** The engine route of a source; null when a newer source took over during the probe. */
export async function resolveKind(o: SourceOptions, isCurrent: () => boolean): Promise<SourceKind | null> {
  if (isDashSource(o.drm, o.src, o.type)) return 'dash';
  if (o.progressive && /^video\/webm\b/i.test(o.type ?? '')) return 'webm-stream';
  let kind: StreamKind = classifyStream(o.src, o.type);
  if (kind === 'unknown') {
    kind = await probeStreamKind(o.src);
    if (!isCurrent()) return null;
  }
  if (kind === 'ts' && isConfirmedHls(o.src)) return 'hls';
  return kind;
}

export function errorMessage(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

export interface PlayerHandle {
  src(options: SourceOptions): Promise<void>;
  play(): Promise<void> | void;
  pause(): void;
  paused(): boolean;
  muted(value?: boolean): boolean;
  setAudioSource?(source: unknown): void;
  reset(): void;
  dispose(): void | Promise<void>;
  duration(): number;
  currentTime(t?: number): number;
  on(event: string, fn: (...a: any[]) => void): void;
  off(event: string, fn: (...a: any[]) => void): void;
  one(event: string, fn: (...a: any[]) => void): void;
  el(): HTMLElement;
  error(): { code: number; message: string } | MediaError | null;
  requestFullscreen(): unknown;
  isFullscreen(): boolean;
  exitFullscreen(): unknown;
  userActive?(flag?: boolean): unknown;
  codecInfo(): CodecInfo;
  getMediaElement(): HTMLVideoElement;
  subtitleDelay(delta: number): number | null;
  engineStats(): import('./engine-stats').EngineStats;
  onEngineEvent(fn: (e: import('./engine-stats').EngineEvent) => void): () => void;
}

export const finiteOr0 = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

/** The page's accent colour for the players' bars. */
export function accentColour(): string {
  try {
    const v = getComputedStyle(document.documentElement).getPropertyValue('--color-accent').trim();
    if (v) return v;
  } catch {
    // no style information
  }
  return 'oklch(0.66 0.22 28)';
}

/**
 * A block element that takes the video element's place, keeping its id, class and attributes.
 * `hidden` is not copied: whether the player shows is the media element's, see `followMediaHidden`.
 */
export function replacementBlock(videoEl: HTMLElement): HTMLDivElement {
  const div = document.createElement('div');
  for (const a of Array.from(videoEl.attributes)) {
    if (a.name === 'src' || a.name === 'controls' || a.name === 'autoplay' || a.name === 'preload' || a.name === 'hidden') continue;
    div.setAttribute(a.name, a.value);
  }
  div.style.width = '100%';
  div.style.height = '100%';
  return div;
}

/**
 * A page hides and shows "the video" by the `hidden` attribute of the video element it finds; once
 * a back-end has put its own root in that element's place, the root has to go with it, or the
 * picture and the controls sit in a hidden box (or stand over the page's idle card). The root takes
 * the state the page's element had at mount, and from then on every change of `hidden` on the
 * media element inside it; a media element the back-end builds anew takes the current state.
 * Returns the function that stops following.
 */
export function followMediaHidden(root: HTMLElement, hiddenAtMount: boolean): () => void {
  let hidden = hiddenAtMount;
  // Only real changes are written: each write is itself observed.
  const apply = () => {
    const media = root.querySelector('video');
    if (media && media.hidden !== hidden) media.hidden = hidden;
    if (root.hidden !== hidden) root.hidden = hidden;
  };
  const observer = new MutationObserver((records) => {
    for (const r of records) {
      if (r.type === 'attributes' && r.target instanceof HTMLVideoElement && r.target !== root) hidden = r.target.hidden;
    }
    apply();
  });
  apply();
  observer.observe(root, { subtree: true, childList: true, attributes: true, attributeFilter: ['hidden'] });
  return () => observer.disconnect();
}
