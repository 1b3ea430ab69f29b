// The page's request log: one record per provider request, kept in a bounded ring for the
// diagnostics export. Records are masked on the way in: the known credential values of the
// stored playlists as well as the URL forms that carry credentials.

import { redactSecrets } from './log';

export interface NetRequestRecord {
  method: string;
  url: string;
  kind: string;
  startedAt: number;
  endedAt: number;
  transport: string;
  status?: number;
  error?: string;
  outcome?: 'aborted';
}

export const NET_LOG_LIMIT = 500;
const URL_MAX = 200;
const MASK = '***';

const records: NetRequestRecord[] = [];
let secrets: string[] = [];

/** The credential values of every stored entry; each is masked wherever it appears. */
export function setKnownSecrets(values: Iterable<unknown>): void {
  const set = new Set<string>();
  for (const v of values) if (typeof v === 'string' && v.length >= 3) set.add(v);
  // Longest first, so a value that contains another is masked whole.
  secrets = [...set].sort((a, b) => b.length - a.length);
}

export function maskKnownSecrets(text: string): string {
  let out = text;
  for (const s of secrets) {
    if (!out.includes(s)) {
      const enc = encodeURIComponent(s);
      if (enc === s || !out.includes(enc)) continue;
      out = out.split(enc).join(MASK);
      continue;
    }
    out = out.split(s).join(MASK);
    const enc = encodeURIComponent(s);
    if (enc !== s) out = out.split(enc).join(MASK);
  }
  return out;
}

/** A URL as the log keeps it: credentials masked, then cut to 200 characters. */
export function logUrl(url: string): string {
  return maskKnownSecrets(redactSecrets(url)).slice(0, URL_MAX);
}

function errorText(e: unknown): string {
  if (e instanceof Error) return `${e.name}: ${e.message}`;
  return String(e);
}

export function recordNetRequest(r: Omit<NetRequestRecord, 'error'> & { error?: unknown }): void {
  const rec: NetRequestRecord = { ...r, url: logUrl(r.url), error: undefined };
  if (r.error !== undefined) rec.error = maskKnownSecrets(redactSecrets(errorText(r.error)));
  else delete rec.error;
  records.push(rec);
  if (records.length > NET_LOG_LIMIT) records.splice(0, records.length - NET_LOG_LIMIT);
}

/** A copy of the records, oldest first. */
export function getNetRequests(): NetRequestRecord[] {
  return records.map((r) => ({ ...r }));
}

export function clearNetRequests(): void {
  records.length = 0;
}
