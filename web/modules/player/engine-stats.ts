// Codec information, engine events and the statistics snapshot every back-end exposes, plus the
// media-element frame counters the quality chip reads.

export interface CodecInfo {
  videoCodec: string | null;
  audioCodec: string | null;
  errorDetail: string | null;
}

export const emptyCodecInfo = (): CodecInfo => ({ videoCodec: null, audioCodec: null, errorDetail: null });

export type EngineEventKind = 'variant' | 'engine-error' | 'recover' | 'fatal' | 'engine-switch';

export interface EngineEvent {
  kind: EngineEventKind;
  at: number;
  detail: string;
}

export interface EngineStats {
  engine: 'hls.js' | 'shaka' | 'mpegts.js' | 'webm-stream' | 'native';
  declaredBitrateBps: number | null;
  measuredBitrateBps: number | null;
  levelIndex: number | null;
  levelCount: number | null;
  autoLevel: boolean | null;
  segmentDurationSeconds: number | null;
  stalls: number | null;
  videoWidth: number | null;
  videoHeight: number | null;
  bufferedAheadSeconds: number | null;
  droppedFrames: number | null;
  totalFrames: number | null;
}

export interface MediaStats {
  videoWidth: number | null;
  videoHeight: number | null;
  bufferedAheadSeconds: number | null;
  droppedFrames: number | null;
  totalFrames: number | null;
}

/** The engine a handle currently plays through, as its back-end sees it. */
export type CurrentEngine =
  | { engine: 'hls.js'; hls: any }
  | { engine: 'shaka'; player: any }
  | { engine: 'mpegts.js'; player: any }
  | { engine: 'webm-stream' }
  | null;

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const positive = (v: unknown): number | null => {
  const n = num(v);
  return n != null && n > 0 ? n : null;
};

function read<T>(fn: () => T): T | null {
  try {
    return fn();
  } catch {
    return null;
  }
}

function quality(el: HTMLVideoElement): { total: number | null; dropped: number | null } | null {
  const q = read(() => (typeof el.getVideoPlaybackQuality === 'function' ? el.getVideoPlaybackQuality() : null));
  if (!q) return null;
  return { total: num(q.totalVideoFrames), dropped: num(q.droppedVideoFrames) };
}

export function decodedFrameCount(el: HTMLVideoElement | null | undefined): number | null {
  if (!el) return null;
  const q = quality(el);
  if (q && q.total != null) return q.total;
  return num(read(() => (el as any).webkitDecodedFrameCount));
}

export function droppedFrameCount(el: HTMLVideoElement | null | undefined): number | null {
  if (!el) return null;
  const q = quality(el);
  if (q && q.dropped != null) return q.dropped;
  return num(read(() => (el as any).webkitDroppedFrameCount));
}

export function bufferedAheadSeconds(el: HTMLMediaElement): number {
  const pos = el.currentTime;
  const ranges = el.buffered;
  for (let i = 0; i < ranges.length; i++) {
    const start = ranges.start(i);
    const end = ranges.end(i);
    if (!Number.isFinite(end)) continue;
    if (start - 1 <= pos && pos <= end + 1) return Math.max(0, end - pos);
  }
  return 0;
}

export function readMediaStats(el: HTMLVideoElement | null | undefined): MediaStats {
  if (!el) return { videoWidth: null, videoHeight: null, bufferedAheadSeconds: null, droppedFrames: null, totalFrames: null };
  return {
    videoWidth: positive(read(() => el.videoWidth)),
    videoHeight: positive(read(() => el.videoHeight)),
    bufferedAheadSeconds: num(read(() => bufferedAheadSeconds(el))),
    droppedFrames: droppedFrameCount(el),
    totalFrames: decodedFrameCount(el),
  };
}

export interface FrameSample {
  at: number;
  frames: number;
}

export function framesPerSecond(prev: FrameSample | null | undefined, cur: FrameSample): number | null {
  if (!prev) return null;
  const dt = cur.at - prev.at;
  const df = cur.frames - prev.frames;
  if (!(dt > 0) || df < 0) return null;
  return Math.round((df / dt) * 1000);
}

export interface StatsCollector {
  snapshot(): EngineStats;
  emit(kind: EngineEventKind, detail: string): void;
  subscribe(fn: (e: EngineEvent) => void): () => void;
  noteMeasuredBitrate(bps: number): void;
  noteSegmentDuration(seconds: number): void;
  dispose(): void;
}

interface EnginePart {
  declaredBitrateBps: number | null;
  measuredBitrateBps: number | null;
  levelIndex: number | null;
  levelCount: number | null;
  autoLevel: boolean | null;
  segmentDurationSeconds: number | null;
  stalls: number | null;
  width: number | null;
  height: number | null;
}

function hlsStats(hls: any, noted: number | null): EnginePart {
  const level = read(() => hls.levels?.[hls.currentLevel]);
  return {
    declaredBitrateBps: num(read(() => level?.bitrate)),
    measuredBitrateBps: num(read(() => hls.bandwidthEstimate)),
    levelIndex: read(() => (hls.currentLevel >= 0 ? num(hls.currentLevel) : null)),
    levelCount: num(read(() => hls.levels?.length)),
    autoLevel: read(() => (typeof hls.autoLevelEnabled === 'boolean' ? hls.autoLevelEnabled : null)),
    segmentDurationSeconds: num(read(() => level?.details?.targetduration)) ?? noted,
    stalls: null,
    width: positive(read(() => level?.width)),
    height: positive(read(() => level?.height)),
  };
}

function shakaStats(player: any, noted: number | null): EnginePart {
  const s = read(() => player.getStats()) ?? {};
  const tracks: any[] = read(() => player.getVariantTracks()) ?? [];
  const active = tracks.findIndex((t) => t?.active);
  return {
    declaredBitrateBps: num(s.streamBandwidth),
    measuredBitrateBps: num(s.estimatedBandwidth),
    levelIndex: active >= 0 ? active : null,
    levelCount: Array.isArray(tracks) && tracks.length ? tracks.length : null,
    autoLevel: read(() => {
      const on = player.getConfiguration()?.abr?.enabled;
      return typeof on === 'boolean' ? on : null;
    }),
    segmentDurationSeconds: positive(s.maxSegmentDuration) ?? noted,
    stalls: num(s.stallsDetected),
    width: positive(s.width),
    height: positive(s.height),
  };
}

export function createStatsCollector(
  currentEngine: () => CurrentEngine,
  mediaElement: () => HTMLVideoElement | null | undefined,
): StatsCollector {
  let subscribers: ((e: EngineEvent) => void)[] = [];
  let measured: number | null = null;
  let segment: number | null = null;

  return {
    snapshot() {
      const cur = read(currentEngine);
      const media = readMediaStats(read(mediaElement));
      let part: EnginePart | null = null;
      if (cur?.engine === 'hls.js') part = hlsStats(cur.hls, segment);
      else if (cur?.engine === 'shaka') part = shakaStats(cur.player, segment);
      return {
        engine: cur?.engine ?? 'native',
        declaredBitrateBps: part?.declaredBitrateBps ?? null,
        measuredBitrateBps: part ? part.measuredBitrateBps : measured,
        levelIndex: part?.levelIndex ?? null,
        levelCount: part?.levelCount ?? null,
        autoLevel: part?.autoLevel ?? null,
        segmentDurationSeconds: part ? part.segmentDurationSeconds : segment,
        stalls: part?.stalls ?? null,
        videoWidth: media.videoWidth ?? part?.width ?? null,
        videoHeight: media.videoHeight ?? part?.height ?? null,
        bufferedAheadSeconds: media.bufferedAheadSeconds ?? 0,
        droppedFrames: media.droppedFrames,
        totalFrames: media.totalFrames,
      };
    },
    emit(kind, detail) {
      const ev: EngineEvent = { kind, at: Date.now(), detail };
      for (const fn of subscribers.slice()) {
        try {
          fn(ev);
        } catch {
          // one listener never breaks the others
        }
      }
    },
    subscribe(fn) {
      subscribers.push(fn);
      return () => {
        subscribers = subscribers.filter((f) => f !== fn);
      };
    },
    noteMeasuredBitrate(bps) {
      if (Number.isFinite(bps)) measured = bps;
    },
    noteSegmentDuration(seconds) {
      if (Number.isFinite(seconds) && seconds > 0) segment = seconds;
    },
    dispose() {
      subscribers = [];
    },
  };
}
