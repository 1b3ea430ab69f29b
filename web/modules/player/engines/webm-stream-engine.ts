// A WebM stream without ranges or a length of its own (a remux session's output, VP8/VP9/AV1
// video that MPEG-TS cannot carry here) fed to the web view's own WebM demuxer through a media
// source. Played from the element's `src` instead, the stream's clock would start at 0 and have
// no length; through the media source its timeline starts at the session's position and spans
// the item's known length, as the MPEG-TS route's does. Data well behind the playhead is let go,
// and reading waits while plenty lies ahead, so a long item holds a bounded buffer.

import { createLogger } from '../../core/log';
import type { StatsCollector } from '../engine-stats';

const log = createLogger('player');

/** Seconds kept behind the playhead; older data is removed. */
export const KEEP_BEHIND_S = 60;
/** Seconds buffered ahead of the playhead before reading waits. */
export const MAX_AHEAD_S = 120;
const WAIT_STEP_MS = 500;

export interface WebmStreamEngine {
  destroy(): void;
}

export interface WebmStreamOptions {
  durationSeconds?: number;
  timelineOffsetSeconds?: number;
}

/** The media-source type for the stream: plain WebM when the web view takes it, else with codecs named. */
export function webmSourceType(isTypeSupported: (t: string) => boolean): string | null {
  for (const t of ['video/webm', 'video/webm; codecs="vp9, opus"', 'video/webm; codecs="vp8, vorbis"']) if (isTypeSupported(t)) return t;
  return null;
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

function waitUpdate(sb: SourceBuffer): Promise<void> {
  return new Promise((resolve, reject) => {
    const done = () => {
      sb.removeEventListener('updateend', done);
      sb.removeEventListener('error', failed);
      resolve();
    };
    const failed = () => {
      sb.removeEventListener('updateend', done);
      sb.removeEventListener('error', failed);
      reject(new Error('the media source refused the stream data'));
    };
    sb.addEventListener('updateend', done);
    sb.addEventListener('error', failed);
  });
}

/** The end of the buffered range holding `t`, or `t` when none does. */
function bufferedEnd(b: TimeRanges, t: number): number {
  for (let i = 0; i < b.length; i++) if (t >= b.start(i) - 0.5 && t <= b.end(i)) return b.end(i);
  return t;
}

/**
 * Starts the stream on `el`; null when the web view has no media source for WebM (the caller
 * reports the failure). `onFatal` is told once when the stream cannot go on.
 */
export async function startWebmStreamEngine(
  el: HTMLVideoElement,
  url: string,
  o: WebmStreamOptions,
  onFatal: (text: string) => void,
  isCurrent: () => boolean,
  stats: StatsCollector | null,
): Promise<WebmStreamEngine | null> {
  const MS = (globalThis as { MediaSource?: typeof MediaSource }).MediaSource;
  const type = MS ? webmSourceType((t) => MS.isTypeSupported(t)) : null;
  if (!MS || !type) {
    log.warn('no media source for WebM in this web view');
    return null;
  }
  if (!isCurrent()) return null;
  const span = Number(o.durationSeconds);
  const offset = Number(o.timelineOffsetSeconds);
  const ms = new MS();
  const objectUrl = URL.createObjectURL(ms);
  const abort = new AbortController();
  let stopped = false;

  const fail = (text: string) => {
    if (stopped) return;
    stopped = true;
    abort.abort();
    log.error('webm stream fatal error:', text);
    stats?.emit('engine-error', text);
    onFatal(text);
  };

  async function append(sb: SourceBuffer, chunk: Uint8Array): Promise<void> {
    for (;;) {
      if (stopped) return;
      try {
        sb.appendBuffer(chunk as BufferSource);
        await waitUpdate(sb);
        return;
      } catch (e) {
        if (!(e instanceof DOMException && e.name === 'QuotaExceededError')) throw e;
        // Full: let go of what lies behind the playhead, or wait for the playhead to move on.
        const behind = el.currentTime - KEEP_BEHIND_S / 4;
        if (sb.buffered.length && behind > sb.buffered.start(0) + 1) {
          sb.remove(0, behind);
          await waitUpdate(sb);
        } else {
          await sleep(WAIT_STEP_MS);
        }
      }
    }
  }

  async function pump(sb: SourceBuffer): Promise<void> {
    const res = await fetch(url, { signal: abort.signal });
    if (!res.ok || !res.body) throw new Error(`the stream answered ${res.status}`);
    const reader = res.body.getReader();
    let received = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (stopped) return void reader.cancel().catch(() => {});
      if (done) break;
      if (!value?.byteLength) continue;
      received += value.byteLength;
      await append(sb, value);
      // Plenty ahead: wait, which in turn holds the remux back.
      while (!stopped && bufferedEnd(sb.buffered, el.currentTime) - el.currentTime > MAX_AHEAD_S) await sleep(WAIT_STEP_MS);
      const behind = el.currentTime - KEEP_BEHIND_S;
      if (!stopped && sb.buffered.length && behind > sb.buffered.start(0) + 5 && !sb.updating) {
        sb.remove(0, behind);
        await waitUpdate(sb);
      }
    }
    if (stopped) return;
    if (!received) throw new Error('stream ended without media');
    if (ms.readyState === 'open' && !sb.updating) ms.endOfStream();
  }

  ms.addEventListener(
    'sourceopen',
    () => {
      if (stopped) return;
      let sb: SourceBuffer;
      try {
        sb = ms.addSourceBuffer(type);
        sb.mode = 'segments';
        if (Number.isFinite(offset) && offset > 0) sb.timestampOffset = offset;
        if (Number.isFinite(span) && span > 0) ms.duration = span;
      } catch (e) {
        return fail(e instanceof Error ? e.message : String(e));
      }
      pump(sb).catch((e) => {
        if (!stopped && !abort.signal.aborted) fail(e instanceof Error ? e.message : String(e));
      });
    },
    { once: true },
  );
  el.src = objectUrl;
  // A play asked for before the media source took the element was for the old source.
  void Promise.resolve(el.play()).catch(() => {});

  return {
    destroy() {
      stopped = true;
      abort.abort();
      // Another source may own the element by now.
      if (el.getAttribute('src') === objectUrl) {
        el.removeAttribute('src');
        el.load();
      }
      URL.revokeObjectURL(objectUrl);
    },
  };
}
