// HLS through hls.js (its loader on the native HTTP module), with bounded recovery and a
// parse-error storm detector; the element's own HLS where hls.js cannot run.

import { createLogger } from '../../core/log';
import { relayUrl } from '../../provider/provider-fetch';
import { extractUrlAuth } from '../../provider/url-auth';
import type { CodecInfo, StatsCollector } from '../engine-stats';
import { makeHlsHttpLoader } from './loaders';
import { hasNativeHls, playNative } from './native-engine';

const log = createLogger('player');

export interface EngineHolder<T = any> {
  get(): T | null;
  set(v: T | null): void;
}

export const MAX_NETWORK_RECOVERIES = 2;
export const MAX_MEDIA_RECOVERIES = 2;
export const STORM_WINDOW_MS = 4000;
export const STORM_COUNT = 24;
const STORM_MOVED_SECONDS = 1.5;

export const PARSE_ERROR = /fragparsing|parsing.?error|demux/i;

export function destroyHeld(holder: EngineHolder): void {
  const inst = holder.get();
  holder.set(null);
  try {
    inst?.destroy?.();
  } catch {
    // already torn down
  }
}

function originOf(url: string): string | null {
  try {
    return new URL(url).origin;
  } catch {
    return null;
  }
}

/** One per hls.js instance: too many parse errors in a short window with the playhead stuck. */
export function createStormDetector(el: HTMLMediaElement, now: () => number = Date.now) {
  let win: { start: number; pos: number; count: number } | null = null;
  return (): boolean => {
    const t = now();
    if (!win || t - win.start > STORM_WINDOW_MS) {
      win = { start: t, pos: el.currentTime, count: 1 };
      return false;
    }
    win.count += 1;
    if (win.count < STORM_COUNT) return false;
    const moving = el.paused || el.currentTime - win.pos >= STORM_MOVED_SECONDS;
    win = { start: t, pos: el.currentTime, count: 0 };
    if (moving) return false;
    log.warn(`hls.js parse-error storm (${STORM_COUNT}+ in ${STORM_WINDOW_MS}ms, playhead stuck) - giving up on this demuxer`);
    return true;
  };
}

function firstCodec(mime: unknown): string | null {
  const m = /codecs="([^"]*)"/i.exec(String(mime ?? ''));
  const first = m?.[1].split(',')[0]?.trim();
  return first || null;
}

export function startHlsEngine(
  Hls: any,
  el: HTMLVideoElement,
  url: string,
  codec: CodecInfo,
  holder: EngineHolder,
  onFatal: () => void,
  stats: StatsCollector | null,
  preferNativeHls = false,
  timelineOffsetSeconds = 0,
): void {
  destroyHeld(holder);
  const { url: clean, authorization } = extractUrlAuth(relayUrl(url));
  const manifest = { authorization, origin: authorization ? originOf(clean) : null };
  const native = hasNativeHls(el);

  if (preferNativeHls && native) {
    log.info('hls transport=native (AC-3 audio fallback): MSE has no AC-3 decoder here');
    playNative(el, relayUrl(url));
    return;
  }
  if (!Hls?.isSupported?.()) {
    if (!native) log.warn('hls.js unsupported and no native HLS; fallback to <video src>');
    log.info('hls transport=native (hls.js unsupported)');
    playNative(el, relayUrl(url));
    return;
  }

  log.info('hls transport=hls.js loader=native-http');
  // An archive that begins later than its timeline (a replay resumed inside a programme) has
  // its fragments placed that far along, as mpegts.js has its buffers.
  const offset = Number.isFinite(timelineOffsetSeconds) && timelineOffsetSeconds > 0 ? timelineOffsetSeconds : 0;
  const hls = new Hls({
    enableWorker: true,
    renderTextTracksNatively: false,
    loader: makeHlsHttpLoader(manifest),
    ...(offset ? { timelineOffset: offset } : {}),
  });
  const current = () => holder.get() === hls;
  const storm = createStormDetector(el);
  let networkRecoveries = 0;
  let mediaRecoveries = 0;

  hls.on(Hls.Events.BUFFER_CODECS, (_e: unknown, data: any) => {
    if (!current()) return;
    const v = data?.video;
    const a = data?.audio ?? data?.audiovideo;
    if (v) codec.videoCodec = v.levelCodec || v.codec || codec.videoCodec;
    if (a) codec.audioCodec = a.levelCodec || a.codec || codec.audioCodec;
  });
  if (stats) {
    hls.on(Hls.Events.LEVEL_SWITCHED, (_e: unknown, data: any) => {
      if (!current()) return;
      const idx = data?.level;
      const level = typeof idx === 'number' ? hls.levels?.[idx] : null;
      let detail = `level ${typeof idx === 'number' ? idx : '?'}`;
      if (level?.height) detail += ` (${level.height}p)`;
      else if (level?.bitrate) detail += ` (${Math.round(level.bitrate / 1000)}kbps)`;
      stats.emit('variant', detail);
    });
    hls.on(Hls.Events.FRAG_LOADED, (_e: unknown, data: any) => {
      if (current()) stats.noteSegmentDuration(Number(data?.frag?.duration));
    });
  }

  const giveUp = (detail: string) => {
    destroyHeld(holder);
    stats?.emit('fatal', detail);
    onFatal();
  };

  hls.on(Hls.Events.ERROR, (_e: unknown, data: any) => {
    if (!current()) return;
    const details = String(data?.details ?? '');
    if (/codec/i.test(details)) {
      codec.errorDetail = details;
      if (!codec.videoCodec && data?.mimeType) codec.videoCodec = firstCodec(data.mimeType);
    }
    const parseError = PARSE_ERROR.test(details);
    if (parseError && !codec.errorDetail) codec.errorDetail = details;

    if (!data?.fatal) {
      stats?.emit('engine-error', details || 'hls non-fatal error');
      if (parseError && storm()) giveUp(details);
      return;
    }
    if (!codec.errorDetail) {
      const status = data?.response?.code;
      codec.errorDetail = details + (status ? ` (HTTP ${status})` : '');
    }
    if (data.type === Hls.ErrorTypes.NETWORK_ERROR && networkRecoveries < MAX_NETWORK_RECOVERIES) {
      networkRecoveries += 1;
      stats?.emit('recover', `network: ${details || 'error'}`);
      // Before the first playlist arrived there is nothing to resume: hls.js would wait
      // forever, so the source is loaded again.
      if (hls.levels?.length) hls.startLoad();
      else hls.loadSource(clean);
      return;
    }
    if (data.type === Hls.ErrorTypes.MEDIA_ERROR && mediaRecoveries < MAX_MEDIA_RECOVERIES) {
      mediaRecoveries += 1;
      stats?.emit('recover', `media: ${details || 'error'}`);
      hls.recoverMediaError();
      return;
    }
    giveUp(details || 'hls fatal error');
  });

  holder.set(hls);
  hls.loadSource(clean);
  hls.attachMedia(el);
}
