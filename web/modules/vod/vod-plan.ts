// How an on-demand file can be played at all, decided before anything is mounted: its container
// from the URL or the downloaded path, the plan (direct, remux, unsupported), the magic numbers of
// its first bytes, the ".mp4"/".mkv" siblings of an ".avi" and the hedged probe between them, and
// the resume and "ended" thresholds. Pure functions over injected fetch and timers so every rule is
// checked without a player.

import { httpUrlOf } from '../core/http-url';

export type Container = 'mkv' | 'avi';
export type SniffedContainer = 'mkv' | 'mp4' | 'avi' | 'ts';
export type ContainerPlan = { mode: 'direct' } | { mode: 'remux' } | { mode: 'unsupported'; container: Container };

export const SNIFF_TIMEOUT_MS = 8000;
export const SNIFF_MIN_BYTES = 12;
export const SNIFF_MAX_BYTES = 512;
export const HEDGE_DELAY_MS = 1800;
export const ALTERNATIVE_CACHE_LIMIT = 200;
export const RESUME_MIN_SECONDS = 30;
export const RESUME_MAX_FRACTION = 0.95;
export const ENDED_MIN_FRACTION = 0.97;

function pathOf(url: string): string | null {
  return httpUrlOf(url)?.pathname ?? null;
}

function containerOfPath(path: string): Container | null {
  const p = path.toLowerCase();
  if (p.endsWith('.mkv')) return 'mkv';
  if (p.endsWith('.avi')) return 'avi';
  return null;
}

/** The container an item announces: a provider URL only when http(s), by its path; a downloaded file by its path. */
export function itemContainer(input: { url?: string | null; localPath?: string | null }): Container | null {
  if (input.localPath) return containerOfPath(input.localPath);
  const path = input.url ? pathOf(input.url) : null;
  return path === null ? null : containerOfPath(path);
}

export interface PlanInputs {
  container: Container | null;
  desktop: boolean;
  remuxAvailable: boolean;
}

export function planContainer({ container, desktop, remuxAvailable }: PlanInputs): ContainerPlan {
  if (!desktop || !container) return { mode: 'direct' };
  if (container === 'avi') return { mode: 'unsupported', container: 'avi' };
  return remuxAvailable ? { mode: 'remux' } : { mode: 'unsupported', container: 'mkv' };
}

/** The path of an http(s) URL ends in ".mkv" or ".webm": such files go through the VOD proxy. */
export function wantsVodProxy(url: string): boolean {
  const path = pathOf(url)?.toLowerCase();
  return !!path && (path.endsWith('.mkv') || path.endsWith('.webm'));
}

/** The MIME type of a URL's extension (path only, query ignored). */
export function guessVodMime(url: string | null | undefined): string {
  let path = String(url ?? '');
  try {
    path = new URL(path).pathname;
  } catch {
    path = path.split(/[?#]/)[0] ?? '';
  }
  const p = path.toLowerCase();
  const table: [string, string][] = [
    ['.m3u8', 'application/x-mpegURL'],
    ['.mpd', 'application/dash+xml'],
    ['.webm', 'video/webm'],
    ['.mkv', 'video/x-matroska'],
    ['.ts', 'video/MP2T'],
    ['.avi', 'video/x-msvideo'],
  ];
  for (const [ext, mime] of table) if (p.endsWith(ext)) return mime;
  return 'video/mp4';
}

/** The container the first bytes name; fewer than 12 bytes tell nothing. */
export function sniffMagic(bytes: Uint8Array): SniffedContainer | null {
  if (bytes.length < SNIFF_MIN_BYTES) return null;
  const ascii = (from: number, to: number) => String.fromCharCode(...bytes.subarray(from, to));
  if (bytes[0] === 0x1a && bytes[1] === 0x45 && bytes[2] === 0xdf && bytes[3] === 0xa3) return 'mkv';
  if (ascii(4, 8) === 'ftyp') return 'mp4';
  if (ascii(0, 4) === 'RIFF' && ascii(8, 12) === 'AVI ') return 'avi';
  if (bytes[0] === 0x47) return 'ts';
  return null;
}

export interface SniffDeps {
  fetch: (url: string, init: { headers: Record<string, string>; signal: AbortSignal }) => Promise<Response>;
  log: { info(...a: unknown[]): void; warn(...a: unknown[]): void };
  redact: (url: string) => string;
}

type SniffRead = { kind: 'bytes'; bytes: Uint8Array } | { kind: 'not-ok' } | { kind: 'failed' } | { kind: 'empty' };

async function readHead(url: string, d: SniffDeps, failedLine: string): Promise<SniffRead> {
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(new DOMException('The operation timed out.', 'TimeoutError')), SNIFF_TIMEOUT_MS);
  try {
    const r = await d.fetch(url, { headers: { Range: 'bytes=0-127' }, signal: ctl.signal });
    if (!r.ok) {
      void r.body?.cancel().catch(() => {});
      d.log.info('[xt:vod-probe] non-ok response', { status: r.status, url: d.redact(url) });
      return { kind: 'not-ok' };
    }
    const out = new Uint8Array(SNIFF_MAX_BYTES);
    let n = 0;
    const reader = r.body?.getReader();
    if (reader) {
      while (n < SNIFF_MIN_BYTES) {
        const { done, value } = await reader.read();
        if (done || !value) break;
        const take = Math.min(value.length, SNIFF_MAX_BYTES - n);
        out.set(value.subarray(0, take), n);
        n += take;
      }
      void reader.cancel().catch(() => {});
    }
    if (n === 0) {
      d.log.info('[xt:vod-probe] empty body', { url: d.redact(url) });
      return { kind: 'empty' };
    }
    return { kind: 'bytes', bytes: out.slice(0, n) };
  } catch (e) {
    d.log.warn(failedLine, d.redact(url), e instanceof Error ? e.message : String(e));
    return { kind: 'failed' };
  } finally {
    clearTimeout(timer);
  }
}

/** The container of a URL by its first bytes, or null when the request or the magic tells nothing. */
export async function sniffContainer(url: string, d: SniffDeps): Promise<SniffedContainer | null> {
  const r = await readHead(url, d, '[xt:vod-probe] fetch failed');
  return r.kind === 'bytes' ? sniffMagic(r.bytes) : null;
}

export type SourceHealth = 'unreachable' | 'media' | 'not-media';

/** Whether a URL that failed to play serves anything at all, and whether that is media. */
export async function probeSourceHealth(url: string, d: SniffDeps): Promise<SourceHealth> {
  const r = await readHead(url, d, '[xt:vod-probe] source health fetch failed');
  if (r.kind === 'failed' || r.kind === 'not-ok') return 'unreachable';
  return r.kind === 'bytes' && sniffMagic(r.bytes) ? 'media' : 'not-media';
}

export interface Alternative {
  url: string;
  container: 'mkv' | 'mp4';
}

/** The ".mp4" and ".mkv" siblings of a URL's last path segment; path, query and fragment otherwise kept. */
export function alternativeCandidates(url: string): Alternative[] {
  const cut = url.search(/[?#]/);
  const path = cut < 0 ? url : url.slice(0, cut);
  const rest = cut < 0 ? '' : url.slice(cut);
  const slash = path.lastIndexOf('/');
  const segment = path.slice(slash + 1);
  const dot = segment.lastIndexOf('.');
  if (dot <= 0) return [];
  const stem = path.slice(0, slash + 1) + segment.slice(0, dot);
  return (['mp4', 'mkv'] as const).map((c) => ({ url: `${stem}.${c}${rest}`, container: c }));
}

/**
 * The first candidate whose sniff matches its expected container. The second probe starts when the
 * first answered without a match, or after `delayMs` when the first has not answered yet; then both
 * are awaited and candidate order decides.
 */
export async function hedgedAlternative(
  candidates: readonly Alternative[],
  sniff: (url: string) => Promise<SniffedContainer | null>,
  delayMs = HEDGE_DELAY_MS,
): Promise<Alternative | null> {
  const [first, second] = candidates;
  if (!first) return null;
  const matches = async (c: Alternative) => ((await sniff(c.url).catch(() => null)) === c.container ? c : null);
  const firstP = matches(first);
  if (!second) return firstP;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const hedge = new Promise<'hedge'>((resolve) => {
    timer = setTimeout(() => resolve('hedge'), delayMs);
  });
  const early = await Promise.race([firstP.then((r) => ({ r })), hedge]);
  clearTimeout(timer);
  if (early !== 'hedge') return early.r ?? (await matches(second));
  const [a, b] = await Promise.all([firstP, matches(second)]);
  return a ?? b;
}

/** Answers per item URL, oldest dropped first; a "none" answer is kept too. */
export class AlternativeCache {
  private readonly map = new Map<string, Alternative | null>();
  constructor(private readonly limit = ALTERNATIVE_CACHE_LIMIT) {}
  has(url: string): boolean {
    return this.map.has(url);
  }
  get(url: string): Alternative | null | undefined {
    return this.map.get(url);
  }
  set(url: string, answer: Alternative | null): void {
    this.map.delete(url);
    this.map.set(url, answer);
    while (this.map.size > this.limit) this.map.delete(this.map.keys().next().value as string);
  }
}

/** A playable container for an ".avi" URL: the URL itself when mislabelled, else a sibling, else null. */
export async function findAlternative(url: string, cache: AlternativeCache, d: SniffDeps, delayMs = HEDGE_DELAY_MS): Promise<Alternative | null> {
  if (cache.has(url)) return cache.get(url) ?? null;
  d.log.info('[xt:vod-probe] probing alternative container for', d.redact(url));
  const own = await sniffContainer(url, d);
  if (own === 'mkv' || own === 'mp4') {
    d.log.info('[xt:vod-probe] original URL is mislabeled, actual container:', own);
    const answer = { url, container: own };
    cache.set(url, answer);
    return answer;
  }
  const found = await hedgedAlternative(alternativeCandidates(url), (u) => sniffContainer(u, d), delayMs);
  if (found) d.log.info('[xt:vod-probe] found working alternative:', found.container, d.redact(found.url));
  else d.log.info('[xt:vod-probe] no working alternative found for', d.redact(url));
  cache.set(url, found);
  return found;
}

export interface StoredProgress {
  position: number;
  duration: number;
  completed?: boolean;
}

/** A stored position counts only above 30 s and when the movie was not finished. */
export function hasResumePoint(p: StoredProgress | null | undefined): p is StoredProgress {
  return !!p && !p.completed && Number.isFinite(p.position) && p.position > RESUME_MIN_SECONDS;
}

/** The position a play starts from: the stored one unless it is at 95 % or more of a known length. */
export function resumePosition(p: StoredProgress | null | undefined): number {
  if (!hasResumePoint(p)) return 0;
  const d = Number.isFinite(p.duration) ? p.duration : 0;
  return d <= 0 || p.position / d < RESUME_MAX_FRACTION ? p.position : 0;
}

/** At the first metadata: whether to seek to the resume position against the known length. */
export function seeksToResume(resume: number, duration: number): boolean {
  if (!(resume > 0)) return false;
  return !(duration > 0) || resume < RESUME_MAX_FRACTION * duration;
}

/** An "ended" short of 97 % of a known length is premature (a remux that died, not the end). */
export function endedAccepted(position: number, knownDuration: number): boolean {
  return !(knownDuration > 0) || position >= ENDED_MIN_FRACTION * knownDuration;
}
