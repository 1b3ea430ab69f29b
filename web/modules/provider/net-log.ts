// The page's request log: one record per provider request, kept in a bounded ring for the
// diagnostics export. Records are masked on the way in, like log lines: the URL forms that carry
// credentials and the known credential values of the stored playlists.

import { redactSecrets } from '../core/log';

export { setKnownSecrets } from '../core/log';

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
const records: NetRequestRecord[] = [];

/** A URL as the log keeps it: credentials masked, then cut to 200 characters. */
export function logUrl(url: string): string {
  return redactSecrets(url).slice(0, URL_MAX);
}

function errorText(e: unknown): string {
  if (e instanceof Error) return `${e.name}: ${e.message}`;
  return String(e);
}

export function recordNetRequest(r: Omit<NetRequestRecord, 'error'> & { error?: unknown }): void {
  const rec: NetRequestRecord = { ...r, url: logUrl(r.url), error: undefined };
  if (r.error !== undefined) rec.error = redactSecrets(errorText(r.error));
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
