// Xtream player-API calls with fail-over across a playlist's own server and its backup
// domains: the candidate that last worked is pinned for the page, a walk that found nothing
// sets a 15 s cool-down (one request to the pinned server), and a rejected login ends the
// search instead of trying every mirror.

import { accountAnswerToKeep, USER_INFO_KIND, USER_INFO_TTL_MS } from './account-info';
import { emit, ENTRIES_UPDATED_EVENT, on, USER_INFO_LOADED_EVENT } from '../core/events';
import { getNetworkTimeoutSeconds } from '../stores/app-settings';
import { catalogCache } from '../catalog/catalog-cache';
import { playlistStore } from '../playlists/playlist-store';
import { buildApiUrl, xtreamCandidatesFor } from '../playlists/playlist-entry';
import type { Creds, PlaylistEntry } from '../playlists/playlist-entry';
import { translate } from '../../i18n/i18n';
import { log as pageLog, type Logger } from '../core/log';
import { providerFetch, type ProviderFetchInit } from './provider-fetch';
import { HttpStatusError, withRetry } from '../core/retry';
import { showToast, type ToastOptions } from '../ui/toast';

export const COOL_DOWN_MS = 15_000;
export const PROBE_MEMO_MS = 60_000;
export const PROBE_TIMEOUT_MS = 5_000;
export const REJECTION_MAX_BYTES = 1_048_576;
const MIN_ATTEMPT_MS = 8_000;

export interface XtreamApiDeps {
  getEntries: () => Promise<PlaylistEntry[]>;
  getActiveEntry: () => Promise<PlaylistEntry | null>;
  xtreamCandidatesFor: (e: PlaylistEntry) => Creds[];
  getMirrorPin: (id: string) => number;
  setMirrorPin: (id: string, i: number) => void;
  buildApiUrl: (c: Creds, action?: string, params?: Record<string, string | number>) => string;
  fetch: (url: string, init?: ProviderFetchInit) => Promise<Response>;
  toast: (o: ToastOptions) => unknown;
  t: (key: string) => string;
  now: () => number;
  timeoutSeconds: () => number;
  events: () => EventTarget | null;
  log: Pick<Logger, 'warn'>;
}

const JSON_TYPE = /(^|[^\w.+-])application\/([\w.-]+\+)?json(?![\w.+-])/i;

/** A 200 JSON answer of the player API whose `user_info.auth` is 0: the login was refused. The
 * body is read from a copy, at most 1 MiB of it; the response keeps its own body unread. */
export async function isLoginRejection(response: Response, url: string): Promise<boolean> {
  try {
    if (response.status !== 200) return false;
    if (!new URL(response.url || url).pathname.endsWith('/player_api.php')) return false;
    if (!JSON_TYPE.test(response.headers.get('content-type') ?? '')) return false;
    const length = response.headers.get('content-length');
    if (length !== null && Number(length) > REJECTION_MAX_BYTES) return false;
    const reader = response.clone().body?.getReader();
    if (!reader) return false;
    const chunks: Uint8Array[] = [];
    let size = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      size += value.byteLength;
      if (size > REJECTION_MAX_BYTES) {
        void reader.cancel().catch(() => {});
        return false;
      }
      chunks.push(value);
    }
    const bytes = new Uint8Array(size);
    let at = 0;
    for (const c of chunks) {
      bytes.set(c, at);
      at += c.byteLength;
    }
    const body = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(bytes));
    const auth = body?.user_info?.auth;
    return auth === 0 || auth === '0';
  } catch {
    return false;
  }
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function createXtreamApi(d: XtreamApiDeps) {
  const coolDown = new Map<string, number>();
  const noticed = new Set<string>();
  const probeMemo = new Map<string, { index: number; at: number }>();

  on(
    ENTRIES_UPDATED_EVENT,
    () => {
      coolDown.clear();
      noticed.clear();
      probeMemo.clear();
    },
    { target: d.events() },
  );

  function failoverNotice(id: string): void {
    if (noticed.has(id)) return;
    noticed.add(id);
    d.toast({
      title: d.t('backup.failoverNoticeTitle'),
      description: d.t('backup.failoverNoticeBody'),
      variant: 'default',
    });
  }

  // An attempt's own deadline, cut short by the caller's abort.
  function attemptSignal(caller: AbortSignal | null | undefined, ms: number): AbortSignal {
    const ctl = new AbortController();
    setTimeout(() => ctl.abort(new DOMException('The operation timed out.', 'TimeoutError')), ms);
    if (caller) {
      if (caller.aborted) ctl.abort(caller.reason);
      else caller.addEventListener('abort', () => ctl.abort(caller.reason), { once: true });
    }
    return ctl.signal;
  }

  async function xtreamApiFetch(
    action: string,
    params: Record<string, string | number> = {},
    options: ProviderFetchInit & { entryId?: string } = {},
  ): Promise<Response> {
    const { entryId, signal: callerSignal, ...rest } = options;
    const entry =
      entryId !== undefined ? (await d.getEntries()).find((e) => e._id === entryId) ?? null : await d.getActiveEntry();
    const candidates = entry && entry.type === 'xtream' ? d.xtreamCandidatesFor(entry) : [];
    if (!entry || candidates.length === 0) throw new Error('xtreamApiFetch: no active Xtream playlist');
    const id = entry._id;
    const n = candidates.length;
    const p = Math.min(d.getMirrorPin(id), n - 1);
    const attemptMs = Math.max(MIN_ATTEMPT_MS, d.timeoutSeconds() * 1000);

    const attempt = async (i: number) => {
      const url = d.buildApiUrl(candidates[i], action || undefined, params);
      const response = await d.fetch(url, { ...rest, logKind: 'api', signal: attemptSignal(callerSignal, attemptMs) });
      return { response, rejected: await isLoginRejection(response, url) };
    };

    let lastResponse: Response | null = null;
    let lastRejection: Response | null = null;
    let lastError: unknown = null;

    const mark = coolDown.get(id);
    if (mark !== undefined && d.now() - mark < COOL_DOWN_MS) {
      const { response, rejected } = await attempt(p); // a throw rejects; the mark stays
      if (!rejected) {
        if (response.ok) coolDown.delete(id);
        return response;
      }
      coolDown.delete(id);
      lastRejection = lastResponse = response;
    }

    for (let k = 0; k < n; k++) {
      const i = (p + k) % n;
      try {
        const { response, rejected } = await attempt(i);
        if (response.ok && !rejected) {
          if (i !== p) {
            d.log.warn(`[xt:api] ${action}: pinned candidate ${p} failed, switching to ${i}`);
            failoverNotice(id);
          }
          d.setMirrorPin(id, i);
          coolDown.delete(id);
          return response;
        }
        lastResponse = response;
        if (rejected) lastRejection = response;
        d.log.warn(`[xt:api] ${action}: candidate ${i} returned HTTP ${response.status}`);
      } catch (e) {
        lastError = e;
        d.log.warn(`[xt:api] ${action}: candidate ${i} threw ${message(e)}`);
      }
    }
    if (lastRejection) return lastRejection;
    if (lastResponse) {
      coolDown.set(id, d.now());
      return lastResponse;
    }
    throw lastError ?? new Error(`xtreamApiFetch: ${action} - all candidates failed`);
  }

  async function probe(url: string): Promise<boolean> {
    try {
      const r = await d.fetch(url, {
        headers: { Range: 'bytes=0-0' },
        logKind: 'api',
        signal: attemptSignal(null, PROBE_TIMEOUT_MS),
      });
      void r.body?.cancel().catch(() => {});
      return r.status >= 200 && r.status < 300;
    } catch {
      return false;
    }
  }

  async function resolveStreamCandidate(build: (c: Creds) => string): Promise<string> {
    const entry = await d.getActiveEntry();
    const candidates = entry ? d.xtreamCandidatesFor(entry) : [];
    if (!entry || candidates.length < 2) {
      return build(candidates[0] ?? { host: '', port: '', user: '', pass: '', liveContainer: 'm3u8' });
    }
    const id = entry._id;
    const n = candidates.length;
    const p = Math.min(d.getMirrorPin(id), n - 1);
    const memo = probeMemo.get(id);
    if (memo && memo.index === p && d.now() - memo.at < PROBE_MEMO_MS) return build(candidates[p]);
    for (let k = 0; k < n; k++) {
      const i = (p + k) % n;
      const url = build(candidates[i]);
      if (!url || !(await probe(url))) continue;
      if (i !== p) {
        d.log.warn(`[xt:api] stream probe: candidate ${p} dead, switching to ${i}`);
        failoverNotice(id);
      }
      d.setMirrorPin(id, i);
      probeMemo.set(id, { index: i, at: d.now() });
      return url;
    }
    return build(candidates[p]);
  }

  return { xtreamApiFetch, resolveStreamCandidate };
}

export type XtreamApi = ReturnType<typeof createXtreamApi>;

// The page's client.
const api: XtreamApi = createXtreamApi({
  getEntries: playlistStore.getEntries,
  getActiveEntry: playlistStore.getActiveEntry,
  xtreamCandidatesFor,
  getMirrorPin: playlistStore.getMirrorPin,
  setMirrorPin: playlistStore.setMirrorPin,
  buildApiUrl,
  fetch: providerFetch,
  toast: showToast,
  t: (key) => translate(key),
  now: () => Date.now(),
  timeoutSeconds: getNetworkTimeoutSeconds,
  events: () => (typeof document === 'undefined' ? null : document),
  log: pageLog,
});

export const { xtreamApiFetch, resolveStreamCandidate } = api;

// ---- account information -------------------------------------------------------------------

/** The provider's account answer {user_info, server_info} of the active entry, from the cache
 * (one hour) or the provider; null when the entry has no login or the request fails. */
export async function ensureUserInfo(
  creds: Creds,
  playlistId: string,
  options: { force?: boolean } = {},
): Promise<unknown> {
  if (!creds?.host || !creds.user || !creds.pass || !playlistId) return null;
  try {
    const { data: cached } = await catalogCache.cachedFetch(
      playlistId,
      USER_INFO_KIND,
      USER_INFO_TTL_MS,
      () =>
        withRetry(async () => {
          const r = await xtreamApiFetch('');
          if (r.status < 200 || r.status > 299) throw new HttpStatusError(r.status, `HTTP ${r.status} ${r.statusText}`);
          return accountAnswerToKeep(await r.json());
        }),
      options,
    );
    const data = accountAnswerToKeep(cached);
    // A copy written before the password was left out is written again without it.
    if (data !== cached) await catalogCache.setCached(playlistId, USER_INFO_KIND, data, USER_INFO_TTL_MS);
    emit(USER_INFO_LOADED_EVENT, { playlistId });
    return data ?? null;
  } catch (e) {
    pageLog.warn('[xt:account-info] fetch failed:', message(e));
    return null;
  }
}
