// What a source is: by its URL and MIME type, by a one-byte probe of the server, and whether a
// ".ts" URL really serves an HLS playlist (providers often hand out playlists under ".ts").

import { providerFetch, relayUrl } from '../provider/provider-fetch';

export type StreamKind = 'hls' | 'dash' | 'ts' | 'native' | 'unknown';

export interface DrmOptions {
  manifestType?: string;
  drmScheme?: string;
  licenseKey?: string;
}

const PROBE_TIMEOUT_MS = 4000;
const EXT_TAIL = '(?:\\?|$)';
const HLS_EXT = new RegExp(`\\.m3u8${EXT_TAIL}`, 'i');
const DASH_EXT = new RegExp(`\\.mpd${EXT_TAIL}`, 'i');
const TS_EXT = new RegExp(`\\.ts${EXT_TAIL}`, 'i');
const NATIVE_EXT = new RegExp(`\\.(?:mp4|m4v|mkv|webm|mov|avi|m4a|mp3|aac|flac|ogg)${EXT_TAIL}`, 'i');

// Page-wide: zapping between channels of one provider costs no repeated probes.
const kindByOrigin = new Map<string, StreamKind>();
const confirmedHls = new Set<string>();
const notHls = new Set<string>();

export function classifyStream(url: string, type?: string | null): StreamKind {
  const u = String(url ?? '');
  if (HLS_EXT.test(u)) return 'hls';
  if (DASH_EXT.test(u)) return 'dash';
  if (TS_EXT.test(u)) return 'ts';
  if (NATIVE_EXT.test(u)) return 'native';
  const t = String(type ?? '').toLowerCase();
  if (t.includes('dash+xml')) return 'dash';
  if (t === 'video/mp2t' || t === 'video/mpeg') return 'ts';
  if (t.startsWith('video/') || t.startsWith('audio/')) return 'native';
  return 'unknown';
}

export function isDashSource(drm: DrmOptions | null | undefined, url: string, type?: string | null): boolean {
  const m = String(drm?.manifestType ?? '').toLowerCase();
  return m === 'mpd' || m === 'dash' || classifyStream(url, type) === 'dash';
}

/** A ".ts" URL already seen serving an HLS playlist. */
export function isConfirmedHls(url: string): boolean {
  return confirmedHls.has(url);
}

function timeoutSignal(ms: number): { signal: AbortSignal; clear: () => void } {
  const ctl = new AbortController();
  const t = setTimeout(() => ctl.abort(new DOMException('The operation timed out.', 'TimeoutError')), ms);
  return { signal: ctl.signal, clear: () => clearTimeout(t) };
}

function cancelBody(res: Response): void {
  try {
    void res.body?.cancel().catch(() => {});
  } catch {
    // already consumed or locked
  }
}

export async function probeStreamKind(url: string): Promise<Exclude<StreamKind, 'unknown'>> {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return 'hls';
  }
  const path = parsed.pathname.toLowerCase();
  if (path.endsWith('.m3u') || path.endsWith('.m3u8')) return 'hls';
  if (path.endsWith('.mpd')) return 'dash';
  const cached = kindByOrigin.get(parsed.origin);
  if (cached) return cached as Exclude<StreamKind, 'unknown'>;

  const { signal, clear } = timeoutSignal(PROBE_TIMEOUT_MS);
  try {
    const res = await providerFetch(relayUrl(url), { headers: { Range: 'bytes=0-0' }, signal, logKind: 'media' });
    const ct = (res.headers.get('content-type') ?? '').toLowerCase();
    cancelBody(res);
    // An error page says nothing about the origin's streams: counts as a failed probe.
    if (!res.ok) return 'hls';
    let kind: Exclude<StreamKind, 'unknown'>;
    if (ct.includes('dash+xml') || DASH_EXT.test(res.url || '')) kind = 'dash';
    else if (ct.includes('mp2t') || ct.includes('mpeg-ts') || ct.includes('mpegts')) kind = 'ts';
    else if (ct.startsWith('video/') || ct.startsWith('audio/')) kind = 'native';
    else kind = 'hls';
    kindByOrigin.set(parsed.origin, kind);
    return kind;
  } catch {
    return 'hls';
  } finally {
    clear();
  }
}

const HLS_HEAD = /^\uFEFF?\s*#EXTM3U/;

async function readAtLeast(res: Response, n: number): Promise<Uint8Array> {
  const reader = res.body?.getReader();
  if (!reader) return new Uint8Array(await res.arrayBuffer());
  const parts: Uint8Array[] = [];
  let got = 0;
  try {
    while (got < n) {
      const { done, value } = await reader.read();
      if (done) break;
      if (value?.byteLength) {
        parts.push(value);
        got += value.byteLength;
      }
    }
  } finally {
    void reader.cancel().catch(() => {});
  }
  const out = new Uint8Array(got);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.byteLength;
  }
  return out;
}

type HlsCheck = 'hls' | 'not-hls' | 'inconclusive';

async function sniffHls(url: string): Promise<HlsCheck> {
  const { signal, clear } = timeoutSignal(PROBE_TIMEOUT_MS);
  try {
    const res = await providerFetch(relayUrl(url), { headers: { Range: 'bytes=0-511' }, signal, logKind: 'media' });
    if ((res.headers.get('content-type') ?? '').toLowerCase().includes('mpegurl')) {
      cancelBody(res);
      return 'hls';
    }
    // An error page is no answer about the stream; remembering it would stick for the page.
    if (!res.ok) {
      cancelBody(res);
      return 'inconclusive';
    }
    const head = (await readAtLeast(res, 64)).subarray(0, 64);
    if (head.byteLength === 0) return 'inconclusive';
    // A byte-order mark decodes to U+FEFF only when the decoder is told to keep it.
    const text = new TextDecoder('utf-8', { ignoreBOM: true }).decode(head);
    return HLS_HEAD.test(text) ? 'hls' : 'not-hls';
  } catch {
    return 'inconclusive';
  } finally {
    clear();
  }
}

export async function checkTsServesHls(url: string, isCurrent: () => boolean): Promise<'hls' | 'error'> {
  if (!isCurrent()) return 'error';
  if (confirmedHls.has(url)) return 'hls';
  if (notHls.has(url)) return 'error';
  const found = await sniffHls(url);
  if (!isCurrent()) return 'error';
  if (found === 'hls') {
    confirmedHls.add(url);
    return 'hls';
  }
  if (found === 'not-hls') notHls.add(url);
  return 'error';
}

/** Test seam: forget what the page learned about sources. */
export function resetStreamKindCaches(): void {
  kindByOrigin.clear();
  confirmedHls.clear();
  notHls.clear();
}
