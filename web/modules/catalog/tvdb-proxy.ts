// The TV metadata proxy client. Its base address is configuration; an empty one (or the setting
// off) switches it off, and every call then yields nothing at once.

import { log as pageLog } from '../core/log';
import { TVDB_PROXY_BASE } from '../core/services';
import { providerFetch } from '../provider/provider-fetch';
import { getTvdbEnabled } from '../stores/app-settings';
import type { EnrichmentRecord } from './tmdb-enrich';

export interface TvdbDeps {
  base?: string;
  enabled?: () => boolean;
  fetch?: typeof providerFetch;
  log?: { warn: (...a: unknown[]) => void };
}

export function createTvdbProxy(deps: TvdbDeps = {}) {
  const base = deps.base ?? TVDB_PROXY_BASE;
  const enabled = deps.enabled ?? getTvdbEnabled;
  const doFetch = deps.fetch ?? providerFetch;
  const log = deps.log ?? pageLog;
  const isOn = () => base !== '' && enabled();

  async function get<T>(path: string, query: Record<string, string | number | null | undefined>): Promise<T | null> {
    if (!isOn()) return null;
    const params = new URLSearchParams();
    for (const [k, v] of Object.entries(query)) if (v !== null && v !== undefined && v !== '') params.set(k, String(v));
    try {
      const res = await doFetch(`${base}${path}?${params}`, { logKind: 'api', headers: { accept: 'application/json' } });
      if (!res.ok) throw new Error(`TVDB proxy answered ${res.status}`);
      const body = (await res.json()) as { v?: unknown; data?: T };
      if (body?.v !== 1) throw new Error('TVDB proxy contract mismatch');
      return body.data ?? null;
    } catch (e) {
      log.warn('[xt:tvdb] proxy fetch failed:', e);
      return null;
    }
  }

  /** A season's episodes by {tvdbId} or {tmdbId}. */
  function fetchTvdbSeason(ids: { tvdbId?: number; tmdbId?: number }, season: number, order = 'official') {
    return get<unknown>('/v1/season', { tvdb: ids.tvdbId, tmdb: ids.tvdbId ? undefined : ids.tmdbId, season, order });
  }

  /** A title found by name, as an enrichment record; null when off or unknown. */
  function findTitle(_name: string, _kind: 'movie' | 'series', _year: number | null): Promise<(EnrichmentRecord & { tvdbId: number }) | null> {
    if (!isOn()) return Promise.resolve(null);
    return get<EnrichmentRecord & { tvdbId: number }>('/v1/find', { name: _name, kind: _kind, year: _year });
  }

  return { isOn, fetchTvdbSeason, findTitle };
}

export const tvdbProxy = createTvdbProxy();
export const { fetchTvdbSeason } = tvdbProxy;
