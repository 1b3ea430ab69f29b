// Finding the stream behind a web page: the native side opens the page in a hidden window and
// reports every HLS or DASH manifest the page requests; this module collects those reports into
// a ranked list, reads manifests into a summary, and saves a chosen stream as an M3U playlist.

import { createLogger } from '../core/log';
import { invoke, isNativeHost, listen, type Unlisten } from '../native/native';
import { safeHttpUrl } from './playlist-entry';
import type { PlaylistEntry } from './playlist-entry';
import { playlistStore } from './playlist-store';
import { httpUrlOf } from '../core/http-url';

const log = createLogger('sniffer');

export const SNIFF_TIMEOUT_MS = 25_000;
export const CANDIDATE_EVENT = 'xt:sniff-candidate';
export const DRM_EVENT = 'xt:sniff-drm';
export const DONE_EVENT = 'xt:sniff-done';

/** True inside the native program, which hosts the hidden sniffing window. */
export const SNIFFER_AVAILABLE: boolean = isNativeHost();

export type SniffKind = 'hls' | 'dash';

export interface SniffCandidate {
  url: string;
  kind: SniffKind;
  isMaster: boolean;
  userAgent: string | null;
  referer: string | null;
}

export interface SniffResult {
  candidates: SniffCandidate[];
  drmSeen: boolean;
  favicon: string | null;
}

export interface HlsVariant {
  width: number | null;
  height: number | null;
  bandwidth: number | null;
  uri: string | null;
}

export interface HlsMedia {
  type: string;
  uri: string | null;
  language: string | null;
  name: string | null;
}

export interface HlsManifestSummary {
  isMaster: boolean;
  variants: HlsVariant[];
  media: HlsMedia[];
}

export type SniffStage = 'loading' | 'waiting';

export interface SniffOptions {
  timeoutMs?: number;
  onProgress?: (p: { stage: SniffStage }) => void;
}

// ---------------------------------------------------------------------------------------------
// Classification and ranking

const HLS_TYPES = new Set(['application/x-mpegurl', 'application/vnd.apple.mpegurl', 'audio/mpegurl', 'audio/x-mpegurl']);
const DASH_TYPE = 'application/dash+xml';
const MASTER_SEGMENT = /(^|[_.-])master[_.-]/;

/** The media type of a Content-Type value: the part before ";", trimmed, lower case. */
export function mediaTypeOf(contentType: string | null | undefined): string {
  return typeof contentType === 'string' ? contentType.split(';')[0].trim().toLowerCase() : '';
}

/** What a manifest URL is, or null when it is neither HLS nor DASH (or not http/https). */
export function classifyCandidate(url: string, contentType?: string | null): { kind: SniffKind; isMaster: boolean } | null {
  // A relative URL is read against a placeholder, so that only its own path counts.
  const u = httpUrlOf(url, 'http://placeholder.invalid/');
  if (!u) return null;
  const path = u.pathname.toLowerCase();
  const type = mediaTypeOf(contentType);
  let kind: SniffKind | null = null;
  if (type && HLS_TYPES.has(type)) kind = 'hls';
  else if (type === DASH_TYPE) kind = 'dash';
  else if (path.endsWith('.m3u8')) kind = 'hls';
  else if (path.endsWith('.mpd')) kind = 'dash';
  if (!kind) return null;
  if (kind === 'dash') return { kind, isMaster: false };
  const last = path.slice(path.lastIndexOf('/') + 1);
  return { kind, isMaster: MASTER_SEGMENT.test(last) || path.includes('/master/') };
}

const rankOf = (c: SniffCandidate) => (c.kind === 'hls' ? (c.isMaster ? 0 : 1) : 2);

/** Duplicates (same URL) dropped, then HLS masters, other HLS, DASH; arrival order within each. */
export function rankCandidates(list: readonly SniffCandidate[]): SniffCandidate[] {
  const seen = new Set<string>();
  const unique = list.filter((c) => !seen.has(c.url) && (seen.add(c.url), true));
  return unique
    .map((c, i) => ({ c, i }))
    .sort((a, b) => rankOf(a.c) - rankOf(b.c) || a.i - b.i)
    .map((x) => x.c);
}

// ---------------------------------------------------------------------------------------------
// Manifest summary and label

const attr = (list: string, name: string): RegExpMatchArray | null =>
  list.match(new RegExp(`(?:^|,)\\s*${name}=("([^"]*)"|[^,]*)`, 'i'));

const quoted = (list: string, name: string): string | null => {
  const m = attr(list, name);
  return m && m[2] !== undefined ? m[2] : null;
};

/** The variants and renditions a master playlist lists. */
export function parseHlsManifest(text: unknown): HlsManifestSummary {
  const out: HlsManifestSummary = { isMaster: false, variants: [], media: [] };
  if (typeof text !== 'string') return out;
  const lines = text.split(/\r\n|\r|\n/).map((l) => l.trim());
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    const upper = line.slice(0, 19).toUpperCase();
    if (upper.startsWith('#EXT-X-STREAM-INF:')) {
      const list = line.slice('#EXT-X-STREAM-INF:'.length);
      const res = list.match(/(?:^|,)\s*RESOLUTION=(\d+)x(\d+)/i);
      const bw = list.match(/(?:^|,)\s*BANDWIDTH=(\d+)/i);
      let uri: string | null = null;
      for (let j = i + 1; j < lines.length; j++) {
        if (!lines[j]) continue;
        if (!lines[j].startsWith('#')) uri = lines[j];
        break;
      }
      out.variants.push({
        width: res ? Number(res[1]) : null,
        height: res ? Number(res[2]) : null,
        bandwidth: bw ? Number(bw[1]) : null,
        uri,
      });
    } else if (upper.startsWith('#EXT-X-MEDIA:')) {
      const list = line.slice('#EXT-X-MEDIA:'.length);
      const type = attr(list, 'TYPE');
      out.media.push({
        type: type ? (type[2] ?? type[1]).trim().toUpperCase() : '',
        uri: quoted(list, 'URI'),
        language: quoted(list, 'LANGUAGE'),
        name: quoted(list, 'NAME'),
      });
    }
  }
  out.isMaster = out.variants.length > 0;
  return out;
}

/** "1080p · 6.2 Mbps" for the tallest variant; `fallback` when no variant has a height. */
export function variantLabel(summary: HlsManifestSummary, fallback: string): string | null {
  if (!summary.variants.length) return null;
  let best: HlsVariant | null = null;
  for (const v of summary.variants) {
    if (v.height == null || !(v.height > 0)) continue;
    if (!best || v.height > (best.height as number)) best = v;
  }
  if (!best) return fallback;
  const rate = best.bandwidth != null && best.bandwidth > 0 ? ` · ${(best.bandwidth / 1e6).toFixed(1)} Mbps` : '';
  return `${best.height}p${rate}`;
}

// ---------------------------------------------------------------------------------------------
// Which hosts the manifest probe may be asked about

/** The refused IPv4 ranges, as [network, prefix length]; the same table the native probe uses. */
const REFUSED_V4: readonly [number, number][] = [
  [0x00000000, 8],
  [0x0a000000, 8],
  [0x64400000, 10],
  [0x7f000000, 8],
  [0xa9fe0000, 16],
  [0xac100000, 12],
  [0xc0a80000, 16],
  [0xc6120000, 15],
  [0xe0000000, 4],
  [0xf0000000, 4],
];

export function isRoutableV4(addr: number): boolean {
  for (const [net, bits] of REFUSED_V4) {
    const mask = bits === 0 ? 0 : (0xffffffff << (32 - bits)) >>> 0;
    if (((addr & mask) >>> 0) === net) return false;
  }
  return true;
}

function ipv4Part(part: string): number | null {
  if (/^0x/i.test(part)) {
    const hex = part.slice(2);
    if (!/^[0-9a-f]*$/i.test(hex)) return null;
    return hex ? parseInt(hex, 16) : 0;
  }
  if (part.length > 1 && part.startsWith('0')) return /^[0-7]+$/.test(part) ? parseInt(part, 8) : null;
  return /^\d+$/.test(part) ? parseInt(part, 10) : null;
}

/**
 * A host read as an IPv4 literal in the forms URL parsers accept (one to four parts, each
 * decimal, hex with "0x" or octal with a leading "0"): the address as an unsigned number, null
 * when the host has that shape but makes no valid address, undefined when it is a name.
 */
export function parseIpv4Host(host: string): number | null | undefined {
  const parts = host.split('.');
  if (parts.length > 1 && parts[parts.length - 1] === '') parts.pop();
  if (!/^(\d+|0x[0-9a-f]*)$/i.test(parts[parts.length - 1])) return undefined;
  if (parts.length > 4) return null;
  const nums: number[] = [];
  for (const p of parts) {
    const n = p === '' ? null : ipv4Part(p);
    if (n === null || !Number.isFinite(n)) return null;
    nums.push(n);
  }
  const last = nums.pop() as number;
  if (nums.some((n) => n > 255)) return null;
  const room = 2 ** (8 * (4 - nums.length));
  if (last >= room) return null;
  let addr = 0;
  for (const n of nums) addr = addr * 256 + n;
  return addr * room + last;
}

/** IPv6 in the usual notation ("::" and a dotted IPv4 tail included): 16 bytes, or null. */
export function parseIpv6(text: string): Uint8Array | null {
  const gap = text.indexOf('::');
  if (gap !== text.lastIndexOf('::')) return null;
  const groups = (s: string, dottedOk: boolean): number[] | null => {
    if (s === '') return [];
    const out: number[] = [];
    const pieces = s.split(':');
    for (let i = 0; i < pieces.length; i++) {
      const g = pieces[i];
      if (dottedOk && i === pieces.length - 1 && g.includes('.')) {
        const q = g.split('.');
        if (q.length !== 4 || q.some((d) => !/^(0|[1-9]\d{0,2})$/.test(d) || Number(d) > 255)) return null;
        const b = q.map(Number);
        out.push(b[0] * 256 + b[1], b[2] * 256 + b[3]);
      } else if (/^[0-9a-f]{1,4}$/i.test(g)) out.push(parseInt(g, 16));
      else return null;
    }
    return out;
  };
  let words: number[];
  if (gap < 0) {
    const all = groups(text, true);
    if (!all || all.length !== 8) return null;
    words = all;
  } else {
    const head = groups(text.slice(0, gap), false);
    const tail = groups(text.slice(gap + 2), true);
    if (!head || !tail || head.length + tail.length > 7) return null;
    words = [...head, ...new Array<number>(8 - head.length - tail.length).fill(0), ...tail];
  }
  const bytes = new Uint8Array(16);
  words.forEach((w, i) => {
    bytes[2 * i] = w >> 8;
    bytes[2 * i + 1] = w & 0xff;
  });
  return bytes;
}

const startsWith = (a: Uint8Array, prefix: readonly number[]) => prefix.every((b, i) => a[i] === b);

export function isRoutableV6(a: Uint8Array): boolean {
  const zero12 = a.subarray(0, 12).every((b) => b === 0);
  if (zero12 && a.subarray(12, 15).every((b) => b === 0) && a[15] <= 1) return false; // :: and ::1
  // An IPv4 address carried inside IPv6 is judged as the IPv4 address it is.
  if (zero12 || startsWith(a, [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff]) || startsWith(a, [0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0])) {
    return isRoutableV4(((a[12] << 24) | (a[13] << 16) | (a[14] << 8) | a[15]) >>> 0);
  }
  if ((a[0] & 0xfe) === 0xfc) return false; // fc00::/7
  if (a[0] === 0xfe && (a[1] & 0xc0) === 0x80) return false; // fe80::/10
  if (a[0] === 0xff) return false; // ff00::/8
  return true;
}

/** Whether a URL host may be probed: no local name, no literal address in a refused range.
 *  Names are not resolved here; the native probe vets what they resolve to. */
export function isPublicHost(hostText: string): boolean {
  const host = hostText.toLowerCase();
  if (!host) return false;
  if (host.startsWith('[')) {
    if (!host.endsWith(']')) return false;
    const v6 = parseIpv6(host.slice(1, -1));
    return v6 !== null && isRoutableV6(v6);
  }
  const name = host.endsWith('.') ? host.slice(0, -1) : host;
  if (name === 'localhost' || name.endsWith('.localhost') || name.endsWith('.local')) return false;
  const v4 = parseIpv4Host(host);
  if (v4 === undefined) return true;
  return v4 !== null && isRoutableV4(v4);
}

/** An http(s) URL whose host passes `isPublicHost`. */
export function isPublicProbeUrl(url: string): boolean {
  const u = httpUrlOf(url);
  return u !== null && isPublicHost(u.hostname);
}

// ---------------------------------------------------------------------------------------------
// Sniffing

const textOrNull = (v: unknown): string | null => (typeof v === 'string' ? v : null);
const errText = (e: unknown) => (e instanceof Error ? e.message : String(e));

let running: ((launchError?: unknown) => void) | null = null;

/** Opens `pageUrl` in the native hidden window and collects the manifests it requests, until
 *  the native side reports the end, `stopSniffing` runs or `timeoutMs` passes. Rejects only
 *  when the native side refused to open the page and nothing was collected: "no stream on that
 *  page" would be the wrong answer then. */
export async function sniffPage(pageUrl: string, options: SniffOptions = {}): Promise<SniffResult> {
  if (!isNativeHost()) return { candidates: [], drmSeen: false, favicon: null };
  const timeoutMs = options.timeoutMs ?? SNIFF_TIMEOUT_MS;
  const progress = (stage: SniffStage) => {
    try {
      options.onProgress?.({ stage });
    } catch (e) {
      log.warn('onProgress threw:', errText(e));
    }
  };
  const collected: SniffCandidate[] = [];
  let drmSeen = false;
  let favicon: string | null = null;
  let settled = false;
  // The end report of a session cancelled just before this one can still be on its way; only
  // one that comes after the native side took this page counts.
  let started = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const unlisteners: Unlisten[] = [];
  let resolve!: (r: SniffResult) => void;
  let reject!: (e: unknown) => void;
  const done = new Promise<SniffResult>((res, rej) => ((resolve = res), (reject = rej)));
  const settle = (launchError?: unknown) => {
    if (settled) return;
    settled = true;
    if (running === settle) running = null;
    clearTimeout(timer);
    for (const u of unlisteners.splice(0)) u();
    if (launchError !== undefined && !collected.length && !drmSeen) reject(launchError);
    else resolve({ candidates: rankCandidates(collected), drmSeen, favicon });
  };
  running = settle;

  const on = async (event: string, cb: (payload: unknown) => void) => {
    try {
      const u = await listen(event, (p) => {
        if (!settled) cb(p);
      });
      if (settled) u();
      else unlisteners.push(u);
    } catch (e) {
      log.warn('listen failed:', event, errText(e));
    }
  };
  await Promise.all([
    on(CANDIDATE_EVENT, (p) => {
      const o = (p ?? {}) as Record<string, unknown>;
      if (typeof o.url !== 'string') return;
      const kind = classifyCandidate(o.url);
      if (!kind) return;
      collected.push({ url: o.url, ...kind, userAgent: textOrNull(o.userAgent), referer: textOrNull(o.referer) });
      progress('waiting');
    }),
    on(DRM_EVENT, () => {
      drmSeen = true;
    }),
    on(DONE_EVENT, (p) => {
      if (!started) return;
      favicon = textOrNull((p as { favicon?: unknown } | null)?.favicon);
      settle();
    }),
  ]);
  if (settled) return done;

  timer = setTimeout(() => {
    log.warn('timed out sniffing', pageUrl);
    stopSniffing();
  }, timeoutMs);
  progress('loading');
  invoke('sniff_page', { url: pageUrl, timeoutMs }).then(
    () => {
      started = true;
    },
    (e) => {
      log.warn('sniff_page invoke threw:', errText(e));
      settle(e ?? 'sniff_page failed');
    },
  );
  return done;
}

/** Settles the running `sniffPage` with what it has and asks the native side to stop. */
export function stopSniffing(): void {
  running?.();
  if (!isNativeHost()) return;
  invoke('cancel_sniff').catch((e) => log.warn('cancel_sniff invoke threw:', errText(e)));
}

export interface SaveSniffedOptions {
  title: string;
  logo?: string | null;
  favicon?: string | null;
  sourcePageUrl?: string | null;
}

/** Adds the candidate as an M3U playlist (which becomes the active one). */
export async function saveSniffedStream(
  candidate: SniffCandidate,
  o: SaveSniffedOptions,
  addEntry: (p: Partial<PlaylistEntry>) => Promise<PlaylistEntry> = (p) => playlistStore.addEntry(p),
): Promise<PlaylistEntry> {
  const partial: Partial<PlaylistEntry> = {
    type: 'm3u',
    url: candidate.url,
    title: o.title,
    manifestType: candidate.kind === 'dash' ? 'mpd' : null,
  };
  const logo = safeHttpUrl(o.logo) || safeHttpUrl(o.favicon);
  if (logo) partial.logo = logo;
  const headers: { userAgent?: string; referer?: string } = {};
  if (candidate.userAgent) headers.userAgent = candidate.userAgent;
  if (candidate.referer) headers.referer = candidate.referer;
  if (headers.userAgent || headers.referer) partial.streamHeaders = headers;
  if (o.sourcePageUrl) partial.sourcePageUrl = o.sourcePageUrl;
  return addEntry(partial);
}
