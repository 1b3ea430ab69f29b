// The stream test: can the stream be reached, what kind of manifest it is and whether it reads,
// whether its first segment answers, and whether the web view itself may load it (the embedded
// player fetches with the web view's own rules). Each step's failure is written into the report,
// never thrown; the verdict turns a report into one line for the user.

import { translate } from '../../i18n/i18n';
import { isNativeHost } from '../native/native';
import { isAbortError, providerFetch, type LogKind } from '../provider/provider-fetch';
import { deviceSupportsHevc, hevcCodec } from './codec-hints';
import { urlScheme } from './external-player-url';

export const STREAM_TEST_TIMEOUT_MS = 12000;

export type ProbeMethod = 'HEAD' | 'GET (range)' | 'HEAD+GET';

export interface ProbeResult {
  ok: boolean;
  status: number | null;
  statusText?: string;
  contentType?: string | null;
  contentLength?: number | null;
  acao?: string | null;
  finalUrl?: string | null;
  latencyMs?: number;
  method: ProbeMethod;
  fallback?: string;
  headStatus?: number;
  error?: string;
}

export interface DashReport {
  ok: boolean;
  status?: number;
  latencyMs?: number;
  bytes?: number;
  videoCodecs?: string[];
  hevc?: boolean;
  encrypted?: boolean;
  clearKey?: boolean;
  error?: string;
}

export interface VariantInfo {
  bandwidth: number | null;
  resolution: string | null;
  codecs: string | null;
}

export interface PlaylistReport {
  ok: boolean;
  status?: number;
  latencyMs?: number;
  bytes?: number;
  isMaster?: boolean;
  variantCount?: number;
  segmentCount?: number;
  targetDuration?: number | null;
  totalDuration?: number;
  topVariant?: VariantInfo | null;
  descendedVariant?: { url: string; segmentCount?: number; targetDuration?: number | null; error?: string };
  error?: string;
}

export type WebviewProbe =
  | { ok: boolean; status: number; acao: string | null; finalUrl: string | null; latencyMs: number; target: string; segmentOriginDiffers?: string }
  | { ok: false; blocked: true; latencyMs: number; error: string; target: string; segmentOriginDiffers?: string }
  | { skipped: true; target: string };

export interface StreamReport {
  url: string;
  startedAt: number;
  finishedAt: number | null;
  appOrigin: string;
  secureContext: boolean;
  mixedContent: boolean;
  nonHttp?: boolean;
  scheme?: string;
  head?: ProbeResult;
  dash?: DashReport;
  playlist?: PlaylistReport;
  firstSegment?: ProbeResult & { url: string; declaredDuration: number | null };
  webviewProbe?: WebviewProbe;
  error?: string;
}

export type Verdict = 'unknown' | 'info' | 'ok' | 'warn' | 'fail';

export interface VerdictResult {
  verdict: Verdict;
  reason: string;
  key: string | null;
  params?: Record<string, unknown>;
}

const message = (e: unknown): string => (e instanceof Error ? e.message : String(e));
const clock = (): number => (typeof performance !== 'undefined' ? performance.now() : Date.now());

/** Runs one request under the test's time-out; the time-out reads "<name> timed out after 12000ms". */
async function timed<T>(name: string, outer: AbortSignal | null, run: (signal: AbortSignal) => Promise<T>): Promise<T> {
  const ctl = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    ctl.abort(new DOMException('The operation timed out.', 'TimeoutError'));
  }, STREAM_TEST_TIMEOUT_MS);
  const relay = () => ctl.abort(outer?.reason);
  outer?.addEventListener('abort', relay, { once: true });
  try {
    return await run(ctl.signal);
  } catch (e) {
    if (timedOut) throw new Error(`${name} timed out after ${STREAM_TEST_TIMEOUT_MS}ms`);
    throw e;
  } finally {
    clearTimeout(timer);
    outer?.removeEventListener('abort', relay);
  }
}

function discardBody(r: Response): void {
  try {
    void r.body?.cancel().catch(() => {});
  } catch {
    // already read or locked: nothing to release
  }
}

const okStatus = (s: number) => (s >= 200 && s < 300) || s === 206;

function lengthOf(r: Response): number | null {
  const total = /\/(\d+)\s*$/.exec(r.headers.get('content-range') ?? '')?.[1];
  // A range answer's own length is the one byte asked for; the file's is in Content-Range.
  if (r.status === 206 && total) return Number(total);
  const len = r.headers.get('content-length');
  if (len !== null && /^\d+$/.test(len.trim())) return Number(len);
  return total ? Number(total) : null;
}

function probeOf(r: Response, method: ProbeMethod, started: number, url: string): ProbeResult {
  return {
    ok: okStatus(r.status),
    status: r.status,
    statusText: r.statusText,
    contentType: r.headers.get('content-type'),
    contentLength: lengthOf(r),
    acao: r.headers.get('access-control-allow-origin'),
    finalUrl: r.url || url,
    latencyMs: Math.round(clock() - started),
    method,
  };
}

/** HEAD, and a one-byte range GET when HEAD fails or is not answered with success. */
async function headProbe(url: string, signal: AbortSignal | null = null, logKind: LogKind = 'media'): Promise<ProbeResult> {
  const started = clock();
  let head: Response | null = null;
  let headError: string | null = null;
  try {
    head = await timed('HEAD', signal, (s) => providerFetch(url, { method: 'HEAD', signal: s, logKind }));
    discardBody(head);
    if (okStatus(head.status)) return probeOf(head, 'HEAD', started, url);
  } catch (e) {
    if (signal?.aborted) throw e;
    headError = message(e);
  }
  try {
    const r = await timed('GET', signal, (s) => providerFetch(url, { method: 'GET', headers: { Range: 'bytes=0-0' }, signal: s, logKind }));
    discardBody(r);
    const p = probeOf(r, 'GET (range)', started, url);
    if (headError !== null) p.fallback = headError;
    else if (head) p.headStatus = head.status;
    return p;
  } catch (e) {
    if (signal?.aborted) throw e;
    return {
      ok: false,
      status: head?.status ?? null,
      contentType: head?.headers.get('content-type') ?? null,
      method: head ? 'HEAD' : 'HEAD+GET',
      latencyMs: Math.round(clock() - started),
      error: message(e),
    };
  }
}

async function fetchText(name: string, url: string): Promise<{ r: Response; text: string; latencyMs: number }> {
  const started = clock();
  return timed(name, null, async (signal) => {
    const r = await providerFetch(url, { signal, logKind: 'media' });
    const text = await r.text();
    return { r, text, latencyMs: Math.round(clock() - started) };
  });
}

const pathOf = (url: string) => url.split(/[?#]/, 1)[0]!.toLowerCase();

export function isHlsTarget(url: string, contentType: string | null | undefined): boolean {
  return pathOf(url).endsWith('.m3u8') || /mpegurl/i.test(contentType ?? '');
}

export function isDashTarget(url: string, finalUrl: string | null | undefined, contentType: string | null | undefined): boolean {
  return pathOf(url).endsWith('.mpd') || (!!finalUrl && pathOf(finalUrl).endsWith('.mpd')) || /dash\+xml/i.test(contentType ?? '');
}

const CLEARKEY_ID = '1077efec-c0b2-4d02-ace3-3c1e52e2fb4b';

export function readDashManifest(text: string): Pick<DashReport, 'videoCodecs' | 'hevc' | 'encrypted' | 'clearKey'> {
  const videoCodecs = [...text.matchAll(/codecs\s*=\s*"([^"]*)"/gi)].map((m) => m[1]!);
  return {
    videoCodecs,
    hevc: videoCodecs.some((c) => hevcCodec(c) !== null),
    encrypted: /<\s*(?:[\w-]+:)?ContentProtection\b/i.test(text),
    clearKey: /clearkey/i.test(text) || text.toLowerCase().includes(CLEARKEY_ID),
  };
}

export interface ParsedPlaylist {
  isMaster: boolean;
  variants: (VariantInfo & { uri: string })[];
  segments: { duration: number | null; uri: string }[];
  targetDuration: number | null;
  totalDuration: number;
}

/** The attributes of an HLS tag line, quoted values unquoted ("CODECS" keeps its commas). */
export function hlsAttributes(text: string): Record<string, string> {
  const out: Record<string, string> = {};
  const re = /([A-Z0-9-]+)=("([^"]*)"|[^,]*)/g;
  for (let m = re.exec(text); m; m = re.exec(text)) out[m[1]!] = m[3] ?? m[2]!;
  return out;
}

export function parseHlsPlaylist(text: string): ParsedPlaylist {
  const lines = text.split(/\r?\n/).map((l) => l.trim());
  const isMaster = lines.some((l) => l.startsWith('#EXT-X-STREAM-INF'));
  const out: ParsedPlaylist = { isMaster, variants: [], segments: [], targetDuration: null, totalDuration: 0 };
  let pendingVariant: VariantInfo | null = null;
  let pendingDuration: number | null | undefined;
  for (const line of lines) {
    if (!line) continue;
    if (line.startsWith('#EXT-X-STREAM-INF')) {
      const a = hlsAttributes(line.slice(line.indexOf(':') + 1));
      const bw = Number(a.BANDWIDTH);
      pendingVariant = { bandwidth: Number.isFinite(bw) && a.BANDWIDTH ? bw : null, resolution: a.RESOLUTION || null, codecs: a.CODECS || null };
    } else if (line.startsWith('#EXT-X-TARGETDURATION')) {
      const n = Number(line.slice(line.indexOf(':') + 1));
      if (Number.isFinite(n)) out.targetDuration = n;
    } else if (line.startsWith('#EXTINF')) {
      const n = parseFloat(line.slice(line.indexOf(':') + 1));
      pendingDuration = Number.isFinite(n) ? n : null;
      if (Number.isFinite(n)) out.totalDuration += n;
    } else if (!line.startsWith('#')) {
      if (isMaster) {
        if (pendingVariant) out.variants.push({ ...pendingVariant, uri: line });
        pendingVariant = null;
      } else if (pendingDuration !== undefined) {
        out.segments.push({ duration: pendingDuration, uri: line });
        pendingDuration = undefined;
      }
    }
  }
  out.totalDuration = Math.round(out.totalDuration * 1000) / 1000;
  return out;
}

function resolveUrl(ref: string, base: string): string {
  try {
    return new URL(ref, base).href;
  } catch {
    return ref;
  }
}

function hasUserInfo(url: string): boolean {
  try {
    const u = new URL(url);
    return !!(u.username || u.password);
  } catch {
    return false;
  }
}

function originOf(url: string): string | null {
  try {
    return new URL(url).origin;
  } catch {
    return null;
  }
}

async function webviewProbe(target: string): Promise<WebviewProbe> {
  const started = clock();
  try {
    const r = await timed('WebView GET', null, (signal) => globalThis.fetch(target, { method: 'GET', mode: 'cors', credentials: 'omit', cache: 'no-store', signal }));
    discardBody(r);
    return {
      ok: okStatus(r.status),
      status: r.status,
      acao: r.headers.get('access-control-allow-origin'),
      finalUrl: r.url || target,
      latencyMs: Math.round(clock() - started),
      target,
    };
  } catch (e) {
    return { ok: false, blocked: true, latencyMs: Math.round(clock() - started), error: message(e), target };
  }
}

const snapshot = (r: StreamReport): StreamReport => JSON.parse(JSON.stringify(r)) as StreamReport;

export async function diagnoseStream(url: string, onProgress?: (report: StreamReport) => void): Promise<StreamReport> {
  const loc = typeof location !== 'undefined' ? location : null;
  const secure = typeof isSecureContext === 'boolean' ? isSecureContext : false;
  const report: StreamReport = {
    url,
    startedAt: Date.now(),
    finishedAt: null,
    appOrigin: loc?.origin ?? '',
    secureContext: secure,
    mixedContent: false,
  };
  const progress = () => {
    try {
      onProgress?.(snapshot(report));
    } catch {
      // a caller's redraw never breaks the test
    }
  };
  try {
    const scheme = urlScheme(url);
    if (scheme !== 'http' && scheme !== 'https') {
      report.nonHttp = true;
      report.scheme = scheme;
      return report;
    }
    report.mixedContent = !isNativeHost() && secure && loc?.protocol === 'https:' && scheme === 'http';
    report.head = await headProbe(url);
    progress();
    // An endpoint that does not answer with success has nothing further to read.
    if (!report.head.ok) return report;
    let segmentUrl: string | null = null;
    let segmentDuration: number | null = null;
    const type = report.head.contentType ?? null;
    if (isHlsTarget(url, type)) {
      try {
        const { r, text, latencyMs } = await fetchText('Playlist GET', url);
        const base = r.url || url;
        const p = parseHlsPlaylist(text);
        const top = p.variants.reduce<ParsedPlaylist['variants'][number] | null>((best, v) => (!best || (v.bandwidth ?? 0) > (best.bandwidth ?? 0) ? v : best), null);
        report.playlist = {
          ok: okStatus(r.status),
          status: r.status,
          latencyMs,
          bytes: new TextEncoder().encode(text).byteLength,
          isMaster: p.isMaster,
          variantCount: p.variants.length,
          segmentCount: p.segments.length,
          targetDuration: p.targetDuration,
          totalDuration: p.totalDuration,
          topVariant: top ? { bandwidth: top.bandwidth, resolution: top.resolution, codecs: top.codecs } : null,
        };
        if (report.playlist.ok) {
          if (p.isMaster && p.variants[0]) {
            const vUrl = resolveUrl(p.variants[0].uri, base);
            try {
              const v = await fetchText('Variant GET', vUrl);
              if (!okStatus(v.r.status)) throw new Error(`Variant GET responded ${v.r.status}`);
              const vp = parseHlsPlaylist(v.text);
              report.playlist.descendedVariant = { url: vUrl, segmentCount: vp.segments.length, targetDuration: vp.targetDuration };
              if (vp.segments[0]) {
                segmentUrl = resolveUrl(vp.segments[0].uri, v.r.url || vUrl);
                segmentDuration = vp.segments[0].duration;
              }
            } catch (e) {
              report.playlist.descendedVariant = { url: vUrl, error: message(e) };
            }
          } else if (p.segments[0]) {
            segmentUrl = resolveUrl(p.segments[0].uri, base);
            segmentDuration = p.segments[0].duration;
          }
        }
      } catch (e) {
        report.playlist = { ok: false, error: message(e) };
      }
      progress();
      if (segmentUrl) {
        report.firstSegment = { ...(await headProbe(segmentUrl)), url: segmentUrl, declaredDuration: segmentDuration };
        progress();
      }
    } else if (isDashTarget(url, report.head.finalUrl, type)) {
      try {
        const { r, text, latencyMs } = await fetchText('Manifest GET', url);
        report.dash = { ok: okStatus(r.status), status: r.status, latencyMs, bytes: new TextEncoder().encode(text).byteLength, ...readDashManifest(text) };
      } catch (e) {
        report.dash = { ok: false, error: message(e) };
      }
      progress();
    }
    if (hasUserInfo(url)) report.webviewProbe = { skipped: true, target: url };
    else {
      const probe = await webviewProbe(url);
      const seg = segmentUrl ? originOf(segmentUrl) : null;
      if (seg && seg !== originOf(url) && !('skipped' in probe)) probe.segmentOriginDiffers = seg;
      report.webviewProbe = probe;
    }
  } catch (e) {
    report.error = message(e);
  } finally {
    report.finishedAt = Date.now();
    progress();
  }
  return report;
}

function reason(verdict: Verdict, key: string, params?: Record<string, unknown>): VerdictResult {
  return { verdict, key, params, reason: translate(key, params) };
}

/** The verdict of a report: the first row of the table that matches. */
export function summarizeReport(report: StreamReport | null | undefined, deviceHevc: boolean = deviceSupportsHevc()): VerdictResult {
  if (!report) return { verdict: 'unknown', reason: '', key: null };
  if (report.nonHttp) return reason('info', 'streamTest.summary.nonHttp', { scheme: report.scheme ?? '' });
  const head = report.head;
  if (!head && report.error) return reason('fail', 'streamTest.summary.cantReach', { error: report.error });
  if (head && !head.ok) {
    return head.error
      ? reason('fail', 'streamTest.summary.cantReach', { error: head.error })
      : reason('fail', 'streamTest.summary.providerResponded', { status: head.status ?? '?' });
  }
  const fetched = (p: { ok: boolean; error?: string; status?: number }) =>
    p.error
      ? reason('fail', 'streamTest.summary.cantFetch', { error: p.error })
      : reason('fail', 'streamTest.summary.playlistResponded', { status: p.status ?? '?' });
  if (report.playlist && !report.playlist.ok) return fetched(report.playlist);
  const dash = report.dash;
  if (dash) {
    if (!dash.ok) return fetched(dash);
    if (dash.hevc && !deviceHevc) return reason('warn', 'streamTest.summary.dashHevc');
    if (dash.clearKey) return reason('info', 'streamTest.summary.dashClearKey');
    return reason('ok', 'streamTest.summary.dashOk');
  }
  if (hevcCodec(report.playlist?.topVariant?.codecs) && !deviceHevc) return reason('fail', 'streamTest.summary.hevcUnsupported');
  const seg = report.firstSegment;
  if (seg && !seg.ok) {
    return seg.error
      ? reason('warn', 'streamTest.summary.firstSegmentFailed', { error: seg.error })
      : reason('warn', 'streamTest.summary.firstSegmentResponded', { status: seg.status ?? '?' });
  }
  const wv = report.webviewProbe;
  if (wv && 'blocked' in wv && wv.blocked) return reason('warn', 'streamTest.summary.webviewBlocked');
  if (report.mixedContent) return reason('warn', 'streamTest.summary.mixedContent');
  if (report.playlist) return reason('ok', report.playlist.isMaster ? 'streamTest.summary.playlistOk.master' : 'streamTest.summary.playlistOk.media');
  return reason('ok', 'streamTest.summary.endpointReachable');
}

/** The head probe alone, for callers that check many links: {ok, status}, or aborted. */
export async function probeStreamHead(url: string, signal?: AbortSignal | null, logKind: LogKind = 'media'): Promise<{ ok: boolean; status: number | null; aborted?: boolean }> {
  if (signal?.aborted) return { ok: false, status: null, aborted: true };
  try {
    const p = await headProbe(url, signal ?? null, logKind);
    return { ok: p.ok, status: p.status };
  } catch (e) {
    return { ok: false, status: null, aborted: !!signal?.aborted || isAbortError(e, signal) };
  }
}
