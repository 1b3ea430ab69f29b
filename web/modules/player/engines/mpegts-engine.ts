// MPEG-TS through mpegts.js: our native-HTTP loader where the web view's fetch cannot reach
// (credentials, no CORS), on-demand duration and a timeline offset for remux and catch-up.

import { createLogger } from '../../core/log';
import { isNativeHost } from '../../native/native';
import { relayUrl } from '../../provider/provider-fetch';
import { extractUrlAuth } from '../../provider/url-auth';
import type { StatsCollector } from '../engine-stats';
import { loadMpegts } from './libs';
import { makeMpegtsHttpLoader } from './loaders';

const log = createLogger('player');

const DURATION_POLL_MS = 300;
const DURATION_ROUNDS = 20;
const OFFSET_POLL_MS = 25;
const OFFSET_ROUNDS = 200;

export interface MpegtsEngine {
  destroy(): void;
  getPlayer(): any;
}

export interface MediaInfoCodecs {
  videoCodec: string;
  audioCodec: string;
}

// The library keeps its MediaSource private; look for it a few levels down the player.
export function findMediaSource(root: unknown, depth = 4): MediaSource | null {
  const MS = (globalThis as any).MediaSource;
  if (typeof MS !== 'function') return null;
  const seen = new Set<unknown>();
  let level: unknown[] = [root];
  for (let d = 0; d <= depth && level.length; d++) {
    const next: unknown[] = [];
    for (const o of level) {
      if (!o || typeof o !== 'object' || seen.has(o)) continue;
      seen.add(o);
      if (o instanceof MS) return o as MediaSource;
      if (typeof Node !== 'undefined' && o instanceof Node) continue;
      for (const k of Object.keys(o)) {
        try {
          next.push((o as any)[k]);
        } catch {
          // getter that throws
        }
      }
    }
    level = next;
  }
  return null;
}

/** Every SourceBuffer the MediaSource makes sits `offset` seconds later on the element's timeline. */
export function wrapTimestampOffset(ms: MediaSource, offset: number): void {
  const shift = (sb: SourceBuffer) => {
    const desc = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(sb), 'timestampOffset') ??
      Object.getOwnPropertyDescriptor(SourceBuffer.prototype, 'timestampOffset');
    if (!desc?.get || !desc.set) return;
    const get = desc.get;
    const set = desc.set;
    Object.defineProperty(sb, 'timestampOffset', {
      configurable: true,
      get: () => get.call(sb) - offset,
      set: (v: number) => set.call(sb, v + offset),
    });
    set.call(sb, offset);
  };
  const original = ms.addSourceBuffer.bind(ms);
  ms.addSourceBuffer = (type: string) => {
    const sb = original(type);
    shift(sb);
    return sb;
  };
  // Buffers made before we got here (a fast loopback source) are shifted too.
  for (let i = 0; i < ms.sourceBuffers.length; i++) shift(ms.sourceBuffers[i]);
}

function poll(everyMs: number, rounds: number, step: () => boolean, onGiveUp: (attempts: number) => void): () => void {
  let n = 0;
  const t = setInterval(() => {
    n += 1;
    let done = false;
    try {
      done = step();
    } catch {
      done = false;
    }
    if (done) clearInterval(t);
    else if (n >= rounds) {
      clearInterval(t);
      onGiveUp(n);
    }
  }, everyMs);
  return () => clearInterval(t);
}

const STUCK_SEEK_MS = 1500;
const STUCK_SEEK_RETRIES = 3;

// The library seeks to the first buffered frame when start-up stalls; the web view's media
// pipeline can drop a seek made before its first frame is decoded and then never finishes it.
// A seek into buffered data that has not finished after a while is made again.
function watchStuckSeeks(el: HTMLMediaElement): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let retries = 0;
  const clear = () => {
    if (timer) clearTimeout(timer);
    timer = null;
  };
  const onSeeking = () => {
    clear();
    timer = setTimeout(() => {
      timer = null;
      if (!el.seeking || retries >= STUCK_SEEK_RETRIES) return;
      const pos = el.currentTime;
      const b = el.buffered;
      for (let i = 0; i < b.length; i++) {
        if (b.start(i) <= pos && pos < b.end(i)) {
          retries += 1;
          log.warn('seek stuck at', pos, '- seeking again');
          el.currentTime = pos;
          return;
        }
      }
    }, STUCK_SEEK_MS);
  };
  el.addEventListener('seeking', onSeeking);
  el.addEventListener('seeked', clear);
  return () => {
    clear();
    el.removeEventListener('seeking', onSeeking);
    el.removeEventListener('seeked', clear);
  };
}

const STARTUP_GAP_POLL_MS = 250;
const STARTUP_GAP_ROUNDS = 240;
const HAVE_CURRENT_DATA = 2;

/**
 * Where a live start that waits in front of its buffered media should jump: the element stays
 * at 0 with nothing to play when the first audio sample comes later than the first video frame
 * (a re-encoded audio track does). The library's own jumper listens for "progress" and
 * "stalled", which this web view does not fire for a media source. Null when nothing is to do.
 */
export function startupGapTarget(el: Pick<HTMLMediaElement, 'readyState' | 'seeking' | 'currentTime' | 'buffered'>): number | null {
  if (el.readyState >= HAVE_CURRENT_DATA || el.seeking) return null;
  const b = el.buffered;
  if (!b || b.length === 0) return null;
  const start = b.start(0);
  return el.currentTime < start ? start : null;
}

// Until the element has a frame to show, a start that waits in front of the buffer jumps to it.
function watchStartupGap(el: HTMLMediaElement): () => void {
  return poll(STARTUP_GAP_POLL_MS, STARTUP_GAP_ROUNDS, () => {
    if (el.readyState >= HAVE_CURRENT_DATA) return true;
    const target = startupGapTarget(el);
    if (target !== null) {
      log.info('live start waits before the buffered media; jumping to', target);
      el.currentTime = target;
    }
    return false;
  }, () => {});
}

const isLoopbackHost = (url: string) => {
  try {
    const h = new URL(url).hostname;
    return h === '127.0.0.1' || h === 'localhost';
  } catch {
    return false;
  }
};

export async function startMpegtsEngine(
  el: HTMLVideoElement,
  url: string,
  isLive: boolean,
  onFatal: (text: string) => void,
  onMediaInfo: ((codecs: MediaInfoCodecs) => void) | null,
  durationSeconds: number | undefined,
  timelineOffsetSeconds: number | undefined,
  isCurrent: () => boolean,
  stats: StatsCollector | null,
): Promise<MpegtsEngine | null> {
  const mpegts = await loadMpegts();
  if (!mpegts?.isSupported?.()) {
    log.warn('mpegts.js unsupported in this WebView');
    return null;
  }
  if (!isCurrent()) return null;

  const { url: clean, authorization } = extractUrlAuth(relayUrl(url));
  const native = isNativeHost();
  const onDemandLoopback = !isLive && isLoopbackHost(clean);
  const span = Number(durationSeconds);
  const offset = Number(timelineOffsetSeconds);
  const hasSpan = !isLive && Number.isFinite(span) && span > 0;
  const hasOffset = !isLive && Number.isFinite(offset) && offset > 0;

  let player: any = null;
  let stops: (() => void)[] = [];
  let switched = false;
  let ended = false;

  const teardown = () => {
    for (const s of stops) s();
    stops = [];
    const p = player;
    player = null;
    if (!p) return;
    for (const step of ['pause', 'unload', 'detachMediaElement', 'destroy']) {
      try {
        p[step]();
      } catch {
        // each step on its own; a half-built player still goes away
      }
    }
  };

  const durationOverride = () => {
    stops.push(
      poll(DURATION_POLL_MS, DURATION_ROUNDS, () => {
        const ms = findMediaSource(player);
        if (!ms) return false;
        if (Number.isFinite(ms.duration) && ms.duration >= span - 1) return true;
        if (ms.readyState !== 'open') return false;
        for (let i = 0; i < ms.sourceBuffers.length; i++) if (ms.sourceBuffers[i].updating) return false;
        ms.duration = span;
        return true;
      }, (attempts) => log.warn('duration override gave up: mpegts.js internals not found after retry budget', { attempts, spanSeconds: span })),
    );
  };

  const build = (withOurLoader: boolean) => {
    const config: Record<string, unknown> = {};
    if (withOurLoader) config.customLoader = makeMpegtsHttpLoader(mpegts);
    if (authorization) config.headers = { Authorization: authorization };
    if (onDemandLoopback) {
      Object.assign(config, {
        lazyLoad: false,
        autoCleanupSourceBuffer: true,
        autoCleanupMaxBackwardDuration: 90,
        autoCleanupMinBackwardDuration: 60,
      });
    }
    const source: Record<string, unknown> = { type: 'mpegts', isLive, url: clean };
    if (hasSpan) source.duration = Math.round(span * 1000);
    const p = mpegts.createPlayer(source, config);
    player = p;

    let sawMedia = false;
    // A body too short or too foreign for the demuxer (a playlist, an error page) ends the
    // load without any media and without an error from the library; it is a failure all the same.
    p.on(mpegts.Events.LOADING_COMPLETE, () => {
      if (player !== p || ended || sawMedia) return;
      const text = 'stream ended without media';
      log.error('mpegts fatal error:', 'LoadingComplete', text);
      stats?.emit('engine-error', text);
      ended = true;
      teardown();
      onFatal(text);
    });
    p.on(mpegts.Events.MEDIA_INFO, (info: any) => {
      sawMedia = true;
      if (player !== p || !isCurrent()) return;
      if (info?.videoCodec || info?.audioCodec) {
        onMediaInfo?.({ videoCodec: String(info.videoCodec ?? ''), audioCodec: String(info.audioCodec ?? '') });
      }
      if (hasSpan) durationOverride();
    });
    if (stats) {
      p.on(mpegts.Events.STATISTICS_INFO, (s: any) => {
        if (player === p) stats.noteMeasuredBitrate(Number(s?.speed) * 1024 * 8);
      });
    }
    p.on(mpegts.Events.ERROR, (type: string, detail: string, info: any) => {
      if (player !== p || ended) return;
      if (type === mpegts.ErrorTypes.NETWORK_ERROR && native && !switched) {
        switched = true;
        log.warn('mpegts.js network error; retrying through the native http loader');
        stats?.emit('engine-switch', 'mpegts default loader -> native-http loader');
        teardown();
        start(true);
        return;
      }
      const text = `${detail ?? ''}${info?.msg ? `: ${info.msg}` : ''}`;
      log.error('mpegts fatal error:', type, text);
      stats?.emit('engine-error', text);
      ended = true;
      // A codec the media source refuses fails inside the demuxer's init-segment dispatch; the
      // media information (which names that codec) follows in the same pass, so the player is
      // torn down only after it.
      queueMicrotask(() => {
        teardown();
        onFatal(text);
      });
    });
    return p;
  };

  // The known length as soon as the media source opens, before any buffer exists: later, a
  // source fed faster than it plays has a buffer updating at almost every moment, so the length
  // stays the buffered end for seconds, and a seek beyond it is clamped there (and ends playback).
  const durationAtOpen = (p: any) => {
    const ms = findMediaSource(p);
    if (!ms) return;
    const apply = () => {
      if (player !== p || ms.readyState !== 'open') return;
      for (let i = 0; i < ms.sourceBuffers.length; i++) if (ms.sourceBuffers[i].updating) return;
      try {
        if (!(Number.isFinite(ms.duration) && ms.duration >= span - 1)) ms.duration = span;
      } catch {
        // the media-info poll sets it later
      }
    };
    if (ms.readyState === 'open') apply();
    else {
      ms.addEventListener('sourceopen', apply, { once: true });
      stops.push(() => ms.removeEventListener('sourceopen', apply));
    }
  };

  const start = (withOurLoader: boolean) => {
    const p = build(withOurLoader);
    p.attachMediaElement(el);
    if (hasSpan) durationAtOpen(p);
    stops.push(watchStuckSeeks(el));
    if (isLive) stops.push(watchStartupGap(el));
    if (hasOffset) {
      const wrap = () => {
        const ms = findMediaSource(p);
        if (!ms) return false;
        wrapTimestampOffset(ms, offset);
        return true;
      };
      // The media source usually exists once the element is attached: wrap it before any
      // data can make a buffer, and keep looking for a while when it does not.
      if (!wrap()) {
        stops.push(poll(OFFSET_POLL_MS, OFFSET_ROUNDS, wrap, (attempts) =>
          log.warn('timeline offset wrap gave up: mpegts.js internals not found after retry budget', { attempts })));
      }
    }
    p.load();
    void Promise.resolve(p.play()).catch(() => {});
  };

  // Credentials ride on our loader from the start: the web view's fetch would need CORS.
  const ourLoaderFirst = native && !!authorization;
  switched = ourLoaderFirst;
  start(ourLoaderFirst);

  return {
    destroy() {
      ended = true;
      teardown();
    },
    getPlayer: () => player,
  };
}
