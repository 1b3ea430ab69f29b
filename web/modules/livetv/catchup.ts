// Replays of past programmes: whether a channel keeps an archive, the Xtream timeshift URL, the
// M3U catch-up URL by mode and source template, the provider's clock offset, and how finely a
// replay can be positioned. Pure functions; only `serverTimeOffsetMs` reads the clock by default.

export interface CatchupChannel {
  url?: string | null;
  catchup?: string | null;
  catchupSource?: string | null;
  catchupDays?: number | string | null;
  catchupCorrection?: number | null;
  tvArchive?: number | string | null;
  tvArchiveDuration?: number | string | null;
}

export interface CatchupTimes {
  startUtcMs: number;
  stopUtcMs: number;
  nowUtcMs: number;
  catchupCorrectionHours?: number | null;
  catchupId?: string | null;
}

export interface TimeshiftRequest {
  baseUrl: string;
  username: string;
  password: string;
  streamId: string | number;
  startUtcMs: number;
  durationMinutes: number;
  serverOffsetMs: number;
  extension: string;
  form: string;
  catchupCorrectionMs?: number | null;
}

export interface CatchupSeekProfile {
  granularitySeconds: 1 | 60;
  terminates: boolean;
}

export interface XtreamLiveUrl {
  baseUrl: string;
  username: string;
  password: string;
  streamId: string;
  extension: string;
}

export interface ServerInfo {
  time_now?: unknown;
  timestamp_now?: unknown;
  timezone?: unknown;
  [k: string]: unknown;
}

export const XC_SEEK_PROFILE: CatchupSeekProfile = Object.freeze({ granularitySeconds: 60, terminates: true });

const DAY_MS = 86_400_000;
const QUARTER_HOUR_MS = 900_000;
const DEFAULT_ARCHIVE_DAYS = 7;

const nonEmpty = (v: unknown) => typeof v === 'string' && v !== '';
const positive = (v: unknown) => {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  return Number.isFinite(n) && n > 0 ? n : null;
};
const pad = (n: number, width = 2) => String(n).padStart(width, '0');

// ---- windows -----------------------------------------------------------------------------------

export function hasCatchup(ch: CatchupChannel): boolean {
  return Number(ch.tvArchive) === 1 || nonEmpty(ch.catchup) || nonEmpty(ch.catchupSource);
}

export function catchupArchiveDays(ch: CatchupChannel): number {
  return positive(ch.tvArchiveDuration) ?? positive(ch.catchupDays) ?? DEFAULT_ARCHIVE_DAYS;
}

export function isInCatchupWindow(ch: CatchupChannel, startMs: number, nowMs: number): boolean {
  return hasCatchup(ch) && startMs >= nowMs - catchupArchiveDays(ch) * DAY_MS && startMs < nowMs;
}

export function catchupDurationMinutes(startMs: number, stopMs: number, nowMs: number): number {
  return Math.max(1, Math.ceil((Math.min(stopMs, nowMs) - startMs) / 60_000));
}

// ---- provider clock ----------------------------------------------------------------------------

const SERVER_TIME = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2}):(\d{2})$/;

/** "2024-03-01 20:15:00" read as if it were UTC; null when it is not such a date and time. */
function wallClockAsUtc(text: string): number | null {
  const m = SERVER_TIME.exec(text.trim());
  if (!m) return null;
  const [y, mo, d, h, mi, s] = m.slice(1).map(Number);
  const t = Date.UTC(y, mo - 1, d, h, mi, s);
  const back = new Date(t);
  // Date.UTC rolls 2024-02-30 over into March; such a text is not a date.
  if (back.getUTCFullYear() !== y || back.getUTCMonth() !== mo - 1 || back.getUTCDate() !== d || h > 23 || mi > 59 || s > 59) return null;
  return t;
}

function zoneOffsetMs(zone: string, atMs: number): number {
  try {
    const parts = new Intl.DateTimeFormat('en-US', { timeZone: zone, timeZoneName: 'longOffset' }).formatToParts(atMs);
    const name = parts.find((p) => p.type === 'timeZoneName')?.value ?? '';
    const m = /GMT([+-])(\d{2}):(\d{2})/.exec(name);
    if (!m) return 0;
    return (m[1] === '-' ? -1 : 1) * (Number(m[2]) * 3_600_000 + Number(m[3]) * 60_000);
  } catch {
    return 0; // unknown zone
  }
}

export function serverTimeOffsetMs(info?: ServerInfo | null, nowMs: number = Date.now()): number {
  if (!info || typeof info !== 'object') return 0;
  const { time_now: timeNow, timestamp_now: stamp, timezone } = info;
  if (nonEmpty(timeNow) && stamp !== undefined && stamp !== null) {
    const wall = wallClockAsUtc(timeNow as string);
    const seconds = typeof stamp === 'number' ? stamp : typeof stamp === 'string' && stamp.trim() !== '' ? Number(stamp) : NaN;
    if (wall !== null && Number.isFinite(seconds)) {
      return Math.floor((wall - seconds * 1000) / QUARTER_HOUR_MS + 0.5) * QUARTER_HOUR_MS;
    }
  }
  if (nonEmpty(timezone)) return zoneOffsetMs(timezone as string, nowMs);
  return 0;
}

// ---- Xtream timeshift --------------------------------------------------------------------------

export function buildXtreamTimeshiftUrl(r: TimeshiftRequest): string {
  const base = String(r.baseUrl).replace(/\/+$/, '');
  const user = encodeURIComponent(r.username);
  const pass = encodeURIComponent(r.password);
  const id = encodeURIComponent(String(r.streamId));
  const ext = String(r.extension).replace(/^\.+/, '');
  const at = new Date(r.startUtcMs - (r.catchupCorrectionMs ?? 0) + r.serverOffsetMs);
  const start = `${pad(at.getUTCFullYear(), 4)}-${pad(at.getUTCMonth() + 1)}-${pad(at.getUTCDate())}:${pad(at.getUTCHours())}-${pad(at.getUTCMinutes())}`;
  if (r.form === 'rest') return `${base}/timeshift/${user}/${pass}/${r.durationMinutes}/${start}/${id}.${ext}`;
  return `${base}/streaming/timeshift.php?username=${user}&password=${pass}&stream=${id}&start=${encodeURIComponent(start)}&duration=${r.durationMinutes}`;
}

const XTREAM_LIVE = /^(https?:\/\/[^/]+)\/(?:live\/)?([^/]+)\/([^/]+)\/([^/.?]+)(?:\.(m3u8|ts))?(?:\?.*)?$/;

function decoded(segment: string): string {
  try {
    return decodeURIComponent(segment);
  } catch {
    return segment; // a stray "%" is part of the value
  }
}

/**
 * The parts of a live stream URL of an Xtream server. User name and password come back decoded:
 * the timeshift builder encodes them again, so a password given as "p%40ss" reaches the
 * provider as "p%40ss" and not as "p%2540ss".
 */
export function parseXtreamLiveUrl(url: string): XtreamLiveUrl | null {
  const m = XTREAM_LIVE.exec(String(url ?? '').trim());
  if (!m) return null;
  return { baseUrl: m[1], username: decoded(m[2]), password: decoded(m[3]), streamId: m[4], extension: m[5] ?? 'ts' };
}

// ---- template expansion ------------------------------------------------------------------------

const SEEK_PARAM = /(?:^|[?&])(?:playseek|tvdr)(?=[=&#]|$)/i;
const hasSeekParam = (template: string) => SEEK_PARAM.test(template);

interface LocalParts {
  Y: number;
  M: number;
  D: number;
  h: number;
  m: number;
  s: number;
}
function local(ms: number): LocalParts {
  const d = new Date(ms);
  return { Y: d.getFullYear(), M: d.getMonth() + 1, D: d.getDate(), h: d.getHours(), m: d.getMinutes(), s: d.getSeconds() };
}

// "${(b)yyyy-MM-dd HH:mm:ss}" style formats.
function formatLong(ms: number, format: string): string {
  const p = local(ms);
  const map: Record<string, string> = {
    yyyy: pad(p.Y, 4), yy: pad(p.Y % 100), MM: pad(p.M), dd: pad(p.D), HH: pad(p.h), mm: pad(p.m), ss: pad(p.s),
    M: String(p.M), d: String(p.D), H: String(p.h), m: String(p.m), s: String(p.s),
  };
  return format.replace(/yyyy|yy|MM|dd|HH|mm|ss|M|d|H|m|s/g, (t) => map[t]);
}

// "{utc:Y-m-d H:M:S}" style formats.
function formatShort(ms: number, format: string): string {
  const p = local(ms);
  const map: Record<string, string> = { Y: pad(p.Y, 4), m: pad(p.M), d: pad(p.D), H: pad(p.h), M: pad(p.m), S: pad(p.s) };
  return format.replace(/[YmdHMS]/g, (t) => map[t]);
}

const unix = (ms: number) => String(Math.floor(ms / 1000));

export function expandCatchupTemplate(template: string, t: CatchupTimes): string {
  const c = (t.catchupCorrectionHours ?? 0) * 3_600_000;
  const end = hasSeekParam(template) ? t.stopUtcMs : Math.min(t.stopUtcMs, t.nowUtcMs);
  const duration = Math.floor((end - t.startUtcMs) / 1000);
  const offset = Math.floor((t.nowUtcMs - (t.startUtcMs - c)) / 1000);
  const B = t.startUtcMs - c;
  const E = end - c;
  const N = t.nowUtcMs;
  const per = (total: number) => (whole: string, n: string) => (Number(n) > 0 ? String(Math.floor(total / Number(n))) : whole);
  // A format runs to its "}" and holds no "{": an unclosed one then costs a look up to the next
  // "{" instead of one to the end of the template for each of them.
  let s = template
    .replace(/\$\{\((b|e)\)([^{}]*)\}/g, (_w, which: string, f: string) => formatLong(which === 'b' ? B : E, f))
    .replace(/\{duration:(\d+)\}/g, per(duration))
    .replace(/\{offset:(\d+)\}/g, per(offset))
    .replace(/(?<!\$)\{utc:([^{}]*)\}|\$\{start:([^{}]*)\}/g, (_w, a?: string, b?: string) => formatShort(B, a ?? b ?? ''))
    .replace(/(?<!\$)\{utcend:([^{}]*)\}|\$\{end:([^{}]*)\}/g, (_w, a?: string, b?: string) => formatShort(E, a ?? b ?? ''))
    .replace(/(?<!\$)\{lutc:([^{}]*)\}|\$\{now:([^{}]*)\}|\$\{timestamp:([^{}]*)\}/g, (_w, a?: string, b?: string, d?: string) =>
      formatShort(N, a ?? b ?? d ?? ''),
    );
  const p = local(B);
  const plain: [string, string][] = [
    ['{utc}', unix(B)], ['${start}', unix(B)],
    ['{utcend}', unix(E)], ['${end}', unix(E)],
    ['{lutc}', unix(N)], ['${now}', unix(N)], ['${timestamp}', unix(N)],
    ['${duration}', String(duration)], ['{duration}', String(duration)],
    ['${offset}', String(offset)],
    ['{Y}', pad(p.Y, 4)], ['{m}', pad(p.M)], ['{d}', pad(p.D)], ['{H}', pad(p.h)], ['{M}', pad(p.m)], ['{S}', pad(p.s)],
  ];
  for (const [token, value] of plain) s = s.split(token).join(value);
  if (t.catchupId !== undefined && t.catchupId !== null && t.catchupId !== '') s = s.split('{catchup-id}').join(String(t.catchupId));
  return s;
}

// ---- M3U replay URL ----------------------------------------------------------------------------

const FLUSSONIC_MODES = ['flussonic', 'flussonic-hls', 'flussonic-ts', 'fs'];

function modeOf(ch: CatchupChannel): string {
  const m = String(ch.catchup ?? '').trim().toLowerCase();
  return m === 'timeshift' ? 'shift' : m;
}

function withUtcQuery(url: string, t: CatchupTimes): string {
  return `${url}${url.includes('?') ? '&' : '?'}${expandCatchupTemplate('utc={utc}&lutc={lutc}', t)}`;
}

const FLUSSONIC_STREAM = /^([a-z][a-z0-9+.-]*:\/\/[^/?#]+)\/([^?]+)\/([^/?]+)(\?.*)?$/i;

function flussonicUrl(url: string, mode: string, t: CatchupTimes): string | null {
  const c = (t.catchupCorrectionHours ?? 0) * 3_600_000;
  const begin = t.startUtcMs - c;
  const startSec = Math.floor(begin / 1000);
  const relSec = Math.max(0, Math.floor((t.nowUtcMs - begin) / 1000));
  const m = FLUSSONIC_STREAM.exec(url);
  if (!m) return null;
  const [, host, dir, last, query = ''] = m;
  const at = `${host}/${dir}/`;
  if (last.endsWith('mpegts')) return `${at}timeshift_abs-${startSec}.ts${query}`;
  if (last === 'index.m3u8') return `${at}timeshift_rel-${relSec}.m3u8${query}`;
  if (last.endsWith('.m3u8')) return `${at}${last.slice(0, -5)}-timeshift_rel-${relSec}.m3u8${query}`;
  if (mode === 'flussonic-ts' || mode === 'fs') return `${at}timeshift_abs-${startSec}.ts${query}`;
  return `${at}timeshift_rel-${relSec}.m3u8${query}`;
}

/** The replay URL of an M3U channel; null when the channel replays otherwise or not at all. */
export function buildM3uCatchupUrl(ch: CatchupChannel, t: CatchupTimes): string | null {
  const url = ch.url ?? '';
  if (!url) return null;
  const mode = modeOf(ch);
  const source = nonEmpty(ch.catchupSource) ? (ch.catchupSource as string) : null;
  if (FLUSSONIC_MODES.includes(mode)) return flussonicUrl(url, mode, t);
  switch (mode) {
    case '':
    case 'default':
      return source ? expandCatchupTemplate(source, t) : withUtcQuery(url, t);
    case 'append':
      return source ? url + expandCatchupTemplate(source, t) : withUtcQuery(url, t);
    case 'shift':
      return withUtcQuery(url, t);
    case 'xc':
      return null; // replays through the Xtream timeshift URL of parseXtreamLiveUrl(url)
    case 'vod':
      if (source) return expandCatchupTemplate(source, t);
      return t.catchupId ? expandCatchupTemplate('{catchup-id}', t) : null;
    default:
      return source ? expandCatchupTemplate(source, t) : null;
  }
}

// ---- seek profile ------------------------------------------------------------------------------

const END_TOKEN = /\{utcend\}|\{utcend:[^{}]*\}|\$\{end\}|\$\{end:[^{}]*\}|\{duration\}|\{duration:\d+\}|\$\{duration\}|\$\{\(e\)[^{}]*\}/;

export function catchupSeekProfile(ch: CatchupChannel): CatchupSeekProfile {
  const mode = modeOf(ch);
  if (mode === 'xc') return { ...XC_SEEK_PROFILE };
  if (FLUSSONIC_MODES.includes(mode)) return { granularitySeconds: 1, terminates: false };
  if (mode === 'vod') return { granularitySeconds: 1, terminates: true };
  if (mode === 'shift') return { granularitySeconds: 1, terminates: false };
  const source = nonEmpty(ch.catchupSource) ? (ch.catchupSource as string) : null;
  if (!source || hasSeekParam(source)) return { granularitySeconds: 1, terminates: false };
  return { granularitySeconds: 1, terminates: END_TOKEN.test(source) };
}
