// Single byte ranges on the page side, the same rule the loopback proxies apply: where a Range
// request starts, and whether a 206 answer really starts there.

const DIGITS = /^\+?(\d+)$/;

function parseOffset(s: string): number | null {
  const m = DIGITS.exec(s.trim());
  if (!m) return null;
  const n = Number(m[1]);
  return Number.isSafeInteger(n) ? n : null;
}

/** The start of "bytes=<start>-…"; null for several ranges, a suffix range or anything else. */
export function rangeRequestStart(value: string | null | undefined): number | null {
  const v = (value ?? '').trim();
  if (!v.startsWith('bytes=')) return null;
  const spec = v.slice('bytes='.length);
  if (spec.includes(',')) return null;
  const dash = spec.indexOf('-');
  if (dash <= 0) return null;
  return parseOffset(spec.slice(0, dash));
}

/** True when a 206 answer's Content-Range is missing, unreadable or starts elsewhere than
 * `requestedStart`; any other status is never corrupted. */
export function rangedResponseIsCorrupted(status: number, contentRange: string | null, requestedStart: number): boolean {
  if (status !== 206) return false;
  if (contentRange === null) return true;
  if (/[^\t\x20-\x7e]/.test(contentRange)) return true;
  const v = contentRange.trim();
  if (!v.startsWith('bytes ')) return true;
  const rest = v.slice('bytes '.length);
  const slash = rest.indexOf('/');
  if (slash < 0) return true;
  const dash = rest.slice(0, slash).indexOf('-');
  if (dash < 0) return true;
  const start = parseOffset(rest.slice(0, dash));
  return start === null || start !== requestedStart;
}

// The complete length after the last "/" of a Content-Range; null when unknown ("*") or unreadable.
export function contentRangeTotal(contentRange: string | null): number | null {
  const m = /\/\s*(\d+)\s*$/.exec(contentRange ?? '');
  if (!m) return null;
  const n = Number(m[1]);
  return Number.isSafeInteger(n) ? n : null;
}
