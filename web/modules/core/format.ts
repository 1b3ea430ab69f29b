// Text formatting shared by the pages. Output forms are fixed: other code parses some of them.
import { translate } from '../../i18n/i18n';

export function escapeHtml(value: unknown): string {
  return String(value ?? '')
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

export function channelIdentityLabel(number: unknown, id: unknown): string {
  return typeof number === 'number' && Number.isFinite(number)
    ? translate('channel.identityNumbered', { number, id })
    : translate('channel.identityId', { id });
}

export function formatAgo(spanMs: number): string {
  if (!(spanMs >= 60000)) return 'just now';
  const minutes = Math.floor(spanMs / 60000);
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  return `${Math.floor(hours / 24)}d ago`;
}

export function formatAgoSince(ts: number | null | undefined): string | null {
  if (ts === null || ts === undefined) return null;
  return formatAgo(Date.now() - ts);
}

/** A span as "just now", "5m ago", "3h ago" or "2d ago", in the interface's language. */
export function formatCacheAge(spanMs: number, t: (key: string, params?: Record<string, unknown>) => string = translate): string {
  if (!(spanMs >= 60_000)) return t('livetv.age.justNow');
  const minutes = Math.floor(spanMs / 60_000);
  if (minutes < 60) return t('livetv.age.minutes', { n: minutes });
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return t('livetv.age.hours', { n: hours });
  return t('livetv.age.days', { n: Math.floor(hours / 24) });
}

export function formatBytes(n: unknown): string {
  const b = typeof n === 'number' ? n : Number(n);
  if (!Number.isFinite(b) || b <= 0) return '0 B';
  if (b < 1024) return `${b} B`;
  if (b < 1048576) return `${(b / 1024).toFixed(1)} KB`;
  if (b < 1073741824) return `${(b / 1048576).toFixed(1)} MB`;
  return `${(b / 1073741824).toFixed(2)} GB`;
}

export function splitDuration(seconds: number): { hours: number; minutes: number; seconds: number } {
  const s = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  return { hours: Math.floor(s / 3600), minutes: Math.floor((s % 3600) / 60), seconds: s % 60 };
}

const pad2 = (n: number) => String(n).padStart(2, '0');

function clock(seconds: number, padMinutes: boolean): string {
  const { hours, minutes, seconds: s } = splitDuration(seconds);
  if (hours > 0) return `${hours}:${pad2(minutes)}:${pad2(s)}`;
  return `${padMinutes ? pad2(minutes) : minutes}:${pad2(s)}`;
}

export const formatClockMs = (ms: number) => clock(Math.max(0, ms) / 1000, false);
export const formatClock = (seconds: number) => clock(seconds, true);
export const formatSpan = (startMs: number, endMs: number) => clock((endMs - startMs) / 1000, false);

export function parseClock(text: string): number {
  const t = String(text ?? '').trim();
  if (!t.includes(':')) return 0;
  const parts = t.split(':').map((p) => (p.trim() === '' ? NaN : Number(p)));
  if (parts.some((p) => !Number.isFinite(p))) return 0;
  if (parts.length === 3) return parts[0] * 3600 + parts[1] * 60 + parts[2];
  if (parts.length === 2) return parts[0] * 60 + parts[1];
  return 0;
}

function ratingNumber(v: unknown): number {
  if (v === null || v === undefined || v === '') return NaN;
  return typeof v === 'number' ? v : parseFloat(String(v));
}

export function formatRating(v: unknown): string {
  const n = ratingNumber(v);
  if (!Number.isFinite(n) || n <= 0) return '';
  return n > 10 ? '10.0' : n.toFixed(1);
}

export function parseRating(v: unknown): number {
  const n = ratingNumber(v);
  return Number.isFinite(n) && n > 0 ? n : 0;
}

const RESERVED = /^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])$/;

export function sanitizeFileName(name: unknown): string {
  let s = typeof name === 'string' && name !== '' ? name : 'download';
  // eslint-disable-next-line no-control-regex
  s = s.replace(/[\\/:*?"<>|\x00-\x1f]/g, '_');
  s = s.replace(/\s+/g, ' ').trim();
  s = s.replace(/[. ]+$/, '').replace(/^\.+/, '');
  s = Array.from(s).slice(0, 200).join('');
  s = s.replace(/[. ]+$/, '');
  if (!s) return 'download';
  if (RESERVED.test(s.split('.')[0].toUpperCase())) s = `_${s}`;
  return s;
}
