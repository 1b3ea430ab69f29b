// Text tracks of remote MP4 files without downloading them: the first 64 KiB, the top-level box
// headers up to the movie header, the movie header itself (read by mp4box.js), and then only the
// text samples near the play position, in merged range requests.

import { log, redactSecrets } from '../../core/log';
import { isAbortError, providerFetch } from '../../provider/provider-fetch';
import { labelSubtitleTracks } from './track-labels';


export const FIRST_READ_BYTES = 65536;
export const HEADER_READ_BYTES = 16;
export const MAX_MOOV_BYTES = 67108864;
export const MAX_SAMPLE_BYTES = 524288;
export const MERGE_GAP_BYTES = 262144;
export const FETCHERS = 3;
export const EXTRACTION_BUDGET_BYTES = 8388608;
const SESSION_CACHE_SIZE = 4;

export interface Cue {
  start: number;
  end: number;
  text: string;
}

export interface Mp4TextTrack {
  trackId: number;
  language: string | null;
  sampleCount: number;
  label: string;
}

export interface ExtractOptions {
  startAtSeconds?: number;
  signal?: AbortSignal;
  onCues: (cues: Cue[]) => void;
}

export interface Mp4SubtitleSession {
  tracks: Mp4TextTrack[];
  extract(trackId: number, options: ExtractOptions): Promise<void>;
}

export interface SampleRef {
  offset: number;
  size: number;
  cts: number;
  duration: number;
  timescale: number;
}

class Stop extends Error {}

const abortError = () => new DOMException('The operation was aborted.', 'AbortError');

function throwIfAborted(signal?: AbortSignal): void {
  if (signal?.aborted) throw abortError();
}

/** One inclusive byte range; http(s) through the provider client, anything else through fetch. */
async function rangeGet(url: string, first: number, last: number, signal?: AbortSignal): Promise<{ status: number; bytes: Uint8Array; contentRange: string | null }> {
  const headers = { Range: `bytes=${first}-${last}` };
  const res = /^https?:/i.test(url)
    ? await providerFetch(url, { headers, signal, logKind: 'media' } as any)
    : await globalThis.fetch(url, { headers, signal });
  if (res.status !== 206) {
    try {
      void res.body?.cancel().catch(() => {});
    } catch {
      // no body
    }
    return { status: res.status, bytes: new Uint8Array(0), contentRange: null };
  }
  return { status: 206, bytes: new Uint8Array(await res.arrayBuffer()), contentRange: res.headers.get('content-range') };
}

/** The total after the last "/" of a Content-Range header; null when not a positive integer. */
export function sizeFromContentRange(header: string | null): number | null {
  const m = /\/(\d+)\s*$/.exec(header ?? '');
  const n = m ? Number(m[1]) : NaN;
  return Number.isSafeInteger(n) && n > 0 ? n : null;
}

export interface BoxHeader {
  size: number;
  type: string;
  headerSize: number;
}

/** A top-level box header; size 0 means "to the end of the file". Null when unreadable. */
export function parseBoxHeader(b: Uint8Array): BoxHeader | null {
  if (b.length < 8) return null;
  const v = new DataView(b.buffer, b.byteOffset, b.byteLength);
  let size = v.getUint32(0);
  const type = String.fromCharCode(b[4], b[5], b[6], b[7]);
  let headerSize = 8;
  if (size === 1) {
    if (b.length < 16) return null;
    size = v.getUint32(8) * 2 ** 32 + v.getUint32(12);
    headerSize = 16;
  }
  return { size, type, headerSize };
}

export const isMp4Url = (url: string): boolean => /\.(mp4|m4v|mov)$/i.test(url.split(/[?#]/)[0] ?? '');

export function isMp4Source(url: string, type?: string | null): boolean {
  const t = String(type ?? '').toLowerCase();
  return t === 'video/mp4' || t === 'video/quicktime' || isMp4Url(url);
}

/** Text of one tx3g sample: a 16-bit length, then UTF-8, or UTF-16 behind its byte-order mark. */
export function decodeTx3gSample(b: Uint8Array): string {
  if (b.length < 2) return '';
  const len = (b[0] << 8) | b[1];
  if (!len) return '';
  const body = b.subarray(2, 2 + len);
  let text: string;
  if (body[0] === 0xfe && body[1] === 0xff) text = new TextDecoder('utf-16be').decode(body.subarray(2));
  else if (body[0] === 0xff && body[1] === 0xfe) text = new TextDecoder('utf-16le').decode(body.subarray(2));
  else text = new TextDecoder('utf-8').decode(body);
  return text.replace(/\r\n?/g, '\n');
}

export interface ByteRange {
  start: number;
  end: number;
  samples: SampleRef[];
}

/** Samples by offset merged into ranges (end exclusive) where the gap is at most 256 KiB. */
export function mergeSampleRanges(samples: readonly SampleRef[]): ByteRange[] {
  const sorted = [...samples].sort((a, b) => a.offset - b.offset);
  const ranges: ByteRange[] = [];
  for (const s of sorted) {
    const last = ranges[ranges.length - 1];
    if (last && s.offset <= last.end + MERGE_GAP_BYTES) {
      last.end = Math.max(last.end, s.offset + s.size);
      last.samples.push(s);
    } else {
      ranges.push({ start: s.offset, end: s.offset + s.size, samples: [s] });
    }
  }
  return ranges;
}

/** The ranges rotated so the one holding the first sample ending at or after `at` comes first. */
export function rotateToPosition(ranges: ByteRange[], samples: readonly SampleRef[], at: number): ByteRange[] {
  const first = samples.find((s) => (s.cts + s.duration) / s.timescale >= at);
  if (!first) return ranges;
  const i = ranges.findIndex((r) => r.samples.includes(first));
  return i > 0 ? [...ranges.slice(i), ...ranges.slice(0, i)] : ranges;
}

let mp4boxModule: Promise<any> | null = null;
const loadMp4box = () => {
  mp4boxModule ??= import('mp4box').catch((e) => {
    mp4boxModule = null;
    throw e;
  });
  return mp4boxModule;
};

function toBuffer(bytes: Uint8Array, fileStart: number): ArrayBuffer & { fileStart: number } {
  const ab = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer & { fileStart: number };
  ab.fileStart = fileStart;
  return ab;
}

interface OpenedFile {
  file: any;
  info: any;
}

async function readMovie(url: string, signal?: AbortSignal): Promise<OpenedFile | null> {
  const first = await rangeGet(url, 0, FIRST_READ_BYTES - 1, signal);
  if (first.status !== 206) {
    log.warn('[xt:mp4-subtitles] server did not honor range request, skipping subtitle probe', redactSecrets(url));
    return null;
  }
  const head = first.bytes;
  const fileSize = sizeFromContentRange(first.contentRange);
  let ftyp: Uint8Array | null = null;
  let offset = 0;
  while (fileSize === null || offset < fileSize) {
    throwIfAborted(signal);
    let hb: Uint8Array;
    if (offset + HEADER_READ_BYTES <= head.length) hb = head.subarray(offset, offset + HEADER_READ_BYTES);
    else {
      const last = fileSize === null ? offset + HEADER_READ_BYTES - 1 : Math.min(offset + HEADER_READ_BYTES - 1, fileSize - 1);
      const r = await rangeGet(url, offset, last, signal).catch((e) => {
        if (isAbortError(e, signal)) throw abortError();
        throw e;
      });
      if (r.status === 416 || (r.status === 206 && r.bytes.length < 8)) {
        log.warn('[xt:mp4-subtitles] reached end of file while walking boxes');
        return null;
      }
      if (r.status !== 206) {
        log.warn('[xt:mp4-subtitles] server did not honor range request while walking boxes');
        return null;
      }
      hb = r.bytes;
    }
    const box = parseBoxHeader(hb);
    if (!box) {
      log.warn('[xt:mp4-subtitles] failed to parse a top-level box header');
      return null;
    }
    let size = box.size;
    if (size === 0) {
      if (fileSize !== null) size = fileSize - offset;
      else {
        log.warn(box.type === 'moov'
          ? '[xt:mp4-subtitles] moov box extends to EOF but the file size is unknown'
          : '[xt:mp4-subtitles] non-moov box extends to EOF with an unknown file size, no moov can follow');
        return null;
      }
    }
    if (!Number.isFinite(size) || size <= 0 || (size < box.headerSize && box.size !== 0) || (box.size >= 2 && box.size <= 7)) {
      log.warn('[xt:mp4-subtitles] encountered an invalid box size while walking');
      return null;
    }
    if (box.type === 'ftyp' && offset + size <= head.length) ftyp = head.slice(offset, offset + size);
    if (box.type === 'moov') {
      if (size > MAX_MOOV_BYTES) {
        log.warn('[xt:mp4-subtitles] moov box exceeds the size cap, skipping subtitle extraction');
        return null;
      }
      let moov: Uint8Array;
      if (offset + size <= head.length) moov = head.slice(offset, offset + size);
      else {
        const r = await rangeGet(url, offset, offset + size - 1, signal);
        if (r.status !== 206) {
          log.warn('[xt:mp4-subtitles] server did not honor range request while fetching moov');
          return null;
        }
        moov = r.bytes;
      }
      throwIfAborted(signal);
      const MP4Box = await loadMp4box();
      throwIfAborted(signal);
      const file = (MP4Box.createFile ?? MP4Box.default?.createFile)(false);
      let info: any = null;
      file.onReady = (i: any) => (info = i);
      file.onError = () => {};
      if (ftyp) {
        file.appendBuffer(toBuffer(ftyp, 0));
        file.appendBuffer(toBuffer(moov, ftyp.length));
      } else {
        file.appendBuffer(toBuffer(head, 0));
        if (offset >= head.length) file.appendBuffer(toBuffer(moov, offset));
      }
      file.flush();
      return info ? { file, info } : null;
    }
    offset += size;
  }
  log.warn('[xt:mp4-subtitles] no moov box found in file', redactSecrets(url));
  return null;
}

function samplesOf(file: any, trackId: number): SampleRef[] {
  const trak = file.getTrackById?.(trackId);
  const samples: any[] = trak?.samples ?? [];
  return samples.map((s) => ({ offset: s.offset, size: s.size, cts: s.cts, duration: s.duration, timescale: s.timescale }));
}

const isTextTrack = (t: any): boolean => t?.type === 'subtitles' || t?.type === 'text' || /^tx3g/i.test(String(t?.codec ?? ''));

async function extractFrom(url: string, file: any, trackId: number, o: ExtractOptions): Promise<void> {
  const all = samplesOf(file, trackId);
  const samples = all.filter((s) => s.size <= MAX_SAMPLE_BYTES);
  if (samples.length < all.length) log.warn('[xt:mp4-subtitles] skipping oversized subtitle samples', all.length - samples.length);
  if (!samples.length) return;
  const ranges = rotateToPosition(mergeSampleRanges(samples), samples, o.startAtSeconds ?? 0);
  let next = 0;
  let fetched = 0;
  let budgetLogged = false;
  const fetcher = async () => {
    for (;;) {
      if (o.signal?.aborted) return;
      if (fetched >= EXTRACTION_BUDGET_BYTES) {
        if (!budgetLogged) log.warn('[xt:mp4-subtitles] extraction byte budget exceeded, stopping early');
        budgetLogged = true;
        return;
      }
      const range = ranges[next++];
      if (!range) return;
      fetched += range.end - range.start;
      let r;
      try {
        r = await rangeGet(url, range.start, range.end - 1, o.signal);
      } catch (e) {
        if (o.signal?.aborted || isAbortError(e, o.signal)) return;
        log.warn('[xt:mp4-subtitles] range fetch failed during extraction:', e instanceof Error ? e.message : String(e));
        return;
      }
      if (r.status !== 206) {
        log.warn('[xt:mp4-subtitles] server did not honor range request during extraction, stopping');
        return;
      }
      if (o.signal?.aborted) return;
      const cues: Cue[] = [];
      for (const s of range.samples) {
        const at = s.offset - range.start;
        if (at < 0 || at + s.size > r.bytes.length) continue;
        const text = decodeTx3gSample(r.bytes.subarray(at, at + s.size));
        if (!text) continue;
        cues.push({ start: s.cts / s.timescale, end: (s.cts + s.duration) / s.timescale, text });
      }
      cues.sort((a, b) => a.start - b.start);
      if (cues.length) o.onCues(cues);
    }
  };
  await Promise.all(Array.from({ length: Math.min(FETCHERS, ranges.length) }, fetcher));
  throwIfAborted(o.signal);
}

// Opening a file's movie header is shared by the sources of one page (a few files).
const cache = new Map<string, Promise<OpenedFile | null>>();

function openCached(url: string, signal?: AbortSignal): Promise<OpenedFile | null> {
  let p = cache.get(url);
  if (!p) {
    // The shared opening is not tied to one caller's signal; each caller stops waiting on its own.
    p = readMovie(url);
    cache.set(url, p);
    while (cache.size > SESSION_CACHE_SIZE) cache.delete(cache.keys().next().value!);
    p.then((r) => {
      if (!r && cache.get(url) === p) cache.delete(url);
    }, () => {
      if (cache.get(url) === p) cache.delete(url);
    });
  }
  if (!signal) return p;
  return new Promise((resolve, reject) => {
    if (signal.aborted) return reject(abortError());
    const onAbort = () => reject(abortError());
    signal.addEventListener('abort', onAbort, { once: true });
    p!.then(resolve, reject).finally(() => signal.removeEventListener('abort', onAbort));
  });
}

export function clearMp4SessionCache(): void {
  cache.clear();
}

export async function openMp4SubtitleSession(url: string, { signal, locale = 'en' }: { signal?: AbortSignal; locale?: string } = {}): Promise<Mp4SubtitleSession | null> {
  try {
    const opened = await openCached(url, signal);
    if (!opened) return null;
    const raw = (opened.info.tracks ?? []).filter(isTextTrack).map((t: any) => ({
      trackId: Number(t.id),
      language: t.language ? String(t.language) : null,
      sampleCount: Number(t.nb_samples) || 0,
    }));
    if (!raw.length) {
      log.warn('[xt:mp4-subtitles] no tx3g text tracks found');
      return null;
    }
    const tracks = labelSubtitleTracks(raw.map((t: any) => ({ ...t, name: '' })), locale).map(({ name: _n, ...t }) => t as Mp4TextTrack);
    return {
      tracks,
      extract: (trackId, o) => extractFrom(url, opened.file, trackId, o),
    };
  } catch (e) {
    if (signal?.aborted || isAbortError(e, signal)) throw abortError();
    log.warn('[xt:mp4-subtitles] failed to open subtitle session:', e instanceof Error ? e.message : String(e));
    return null;
  }
}

/** The audio tracks of an MP4 file, for the audio switch; empty when not MP4 or on failure. */
export async function listMp4AudioTracks(url: string, { signal }: { signal?: AbortSignal } = {}): Promise<{ trackId: number; index: number; language: string | null; codec: string }[]> {
  if (!isMp4Url(url)) return [];
  try {
    const opened = await openCached(url, signal);
    if (!opened) return [];
    return (opened.info.tracks ?? [])
      .filter((t: any) => t?.type === 'audio' || t?.audio)
      .map((t: any, index: number) => ({ trackId: Number(t.id), index, language: t.language ? String(t.language) : null, codec: String(t.codec ?? '') }));
  } catch (e) {
    if (signal?.aborted || isAbortError(e, signal)) throw abortError();
    log.warn('[xt:mp4-subtitles] failed to list audio tracks:', e instanceof Error ? e.message : String(e));
    return [];
  }
}
