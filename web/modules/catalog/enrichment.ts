// The merged enrichment of a catalogue item: the TV metadata proxy first (when on), the movie
// database completing it, stored under "tmdb" for 30 days.

import { log as pageLog } from '../core/log';
import { catalogCache } from './catalog-cache';
import { readFreshRow, tmdbEnrich, TMDB_ENTRY, TMDB_TTL_MS, validTmdbId, type EnrichmentRecord, type TmdbEnrich } from './tmdb-enrich';
import { tvdbProxy } from './tvdb-proxy';

const hasPersonIds = (r: EnrichmentRecord) => r.cast.some((c) => c.tmdbPersonId > 0);

/** A first record completed by a second; a missing one yields the other. */
export function mergeEnrichment(a: EnrichmentRecord | null, b: EnrichmentRecord | null): EnrichmentRecord | null {
  if (!a) return b ? { ...b } : null;
  if (!b) return { ...a };
  const out: EnrichmentRecord = { ...a };
  for (const f of ['posterUrl', 'backdropUrl', 'logoUrl', 'bannerUrl', 'tagline', 'year', 'trailerYoutubeKey'] as const) {
    if (!out[f] && b[f]) (out as unknown as Record<string, unknown>)[f] = b[f];
  }
  if (!a.director && b.director) {
    out.director = b.director;
    out.directorPersonId = b.directorPersonId;
  }
  if ((!a.overview || a.overviewIsFallback) && b.overview) {
    out.overview = b.overview;
    out.overviewIsFallback = b.overviewIsFallback;
  }
  out.cast = hasPersonIds(a) ? a.cast : hasPersonIds(b) ? b.cast : a.cast.length ? a.cast : b.cast;
  out.genres = hasPersonIds(b) && b.genres.length ? b.genres : a.genres.length ? a.genres : b.genres;
  out.recommendations = a.recommendations.length ? a.recommendations : b.recommendations;
  out.voteAverage = a.voteAverage > 0 ? a.voteAverage : b.voteAverage;
  return out;
}

export interface EnrichmentQuery {
  kind: 'movie' | 'series';
  playlistId: string;
  itemId: string | number;
  name: string;
  year?: unknown;
  providerTmdbId?: unknown;
}
export interface EnrichmentResult {
  enrichment: EnrichmentRecord | null;
  tmdbId: number | null;
  tvdbId: number | null;
}
export type EnrichmentKey = Pick<EnrichmentQuery, 'kind' | 'playlistId' | 'itemId'>;
export interface EnrichmentPeek extends EnrichmentResult {
  /** The provider's cached details of the item, stale or not. */
  providerInfo: { data: unknown; stale: boolean } | null;
}

/** How long a peek waits for the cache before it answers with what is ready. */
export const PEEK_MS = 150;

const catalogKind = (kind: EnrichmentQuery['kind']) => (kind === 'movie' ? 'vod' : 'series');

export function createEnrichment(deps: { enrich?: TmdbEnrich; tvdb?: typeof tvdbProxy; cache?: typeof catalogCache; log?: typeof pageLog } = {}) {
  const enrich = deps.enrich ?? tmdbEnrich;
  const tvdb = deps.tvdb ?? tvdbProxy;
  const cache = deps.cache ?? catalogCache;
  const log = deps.log ?? pageLog;

  async function getEnrichmentWithIds(q: EnrichmentQuery): Promise<EnrichmentResult> {
    const lang = enrich.language();
    try {
      const tv = tvdb.isOn() ? await tvdb.findTitle(q.name, q.kind, null) : null;
      const tmdbId = validTmdbId(q.providerTmdbId) ?? (await enrich.resolveTmdbId(q.playlistId, q.kind === 'movie' ? 'vod' : 'series', {
        id: q.itemId,
        name: q.name,
        year: q.year,
        providerTmdbId: q.providerTmdbId,
      }));
      const rec = tmdbId ? await (q.kind === 'movie' ? enrich.fetchMovieEnrichment(tmdbId) : enrich.fetchSeriesEnrichment(tmdbId)) : null;
      const merged = mergeEnrichment(tv, rec);
      if (merged && rec?.genres.length) merged.genres = rec.genres;
      const tvdbId = tv?.tvdbId ?? null;
      // The match rows too (a provider id is not stored by the resolution), so a cache-only read
      // finds the record without a request.
      if (merged && tmdbId) {
        void cache.setCached(TMDB_ENTRY, `enriched_${q.kind}_${tmdbId}:${lang}:v1`, merged, TMDB_TTL_MS);
        void cache.setCached(TMDB_ENTRY, `tmdb_match_${catalogKind(q.kind)}_${q.playlistId}_${q.itemId}:${lang}`, { tmdbId }, TMDB_TTL_MS);
      } else if (merged && tvdbId) {
        void cache.setCached(TMDB_ENTRY, `tvdb_${q.kind}_${tvdbId}:${lang}:v1`, merged, TMDB_TTL_MS);
        void cache.setCached(TMDB_ENTRY, `tvdb_match_${q.kind}_${q.playlistId}_${q.itemId}:${lang}`, { tvdbId }, TMDB_TTL_MS);
      }
      return { enrichment: merged, tmdbId: tmdbId ?? null, tvdbId };
    } catch (e) {
      log.warn('[xt:tmdb] getEnrichment failed:', e);
      return { enrichment: null, tmdbId: null, tvdbId: null };
    }
  }

  const getEnrichment = async (q: EnrichmentQuery) => (await getEnrichmentWithIds(q)).enrichment;

  /** The merged record from the cache alone (fresh rows only): the movie database's match and
   * record, else the TV proxy's; null when neither is there. */
  async function getCachedEnrichment(q: EnrichmentKey): Promise<EnrichmentResult | null> {
    const lang = enrich.language();
    try {
      const match = await readFreshRow<{ tmdbId?: unknown }>(cache, TMDB_ENTRY, `tmdb_match_${catalogKind(q.kind)}_${q.playlistId}_${q.itemId}:${lang}`);
      const tmdbId = validTmdbId(match?.tmdbId);
      const merged = tmdbId ? await readFreshRow<EnrichmentRecord>(cache, TMDB_ENTRY, `enriched_${q.kind}_${tmdbId}:${lang}:v1`) : null;
      if (merged) return { enrichment: merged, tmdbId, tvdbId: null };
      const tv = await readFreshRow<{ tvdbId?: unknown }>(cache, TMDB_ENTRY, `tvdb_match_${q.kind}_${q.playlistId}_${q.itemId}:${lang}`);
      const tvdbId = validTmdbId(tv?.tvdbId);
      const found = tvdbId ? await readFreshRow<EnrichmentRecord>(cache, TMDB_ENTRY, `tvdb_${q.kind}_${tvdbId}:${lang}:v1`) : null;
      return found ? { enrichment: found, tmdbId: null, tvdbId } : null;
    } catch (e) {
      log.warn('[xt:tmdb] cached enrichment read failed:', e);
      return null;
    }
  }

  /** What the cache holds for an item, answered within `timeoutMs`: the merged record and the
   * provider's cached details (`provider`: its cache entry and kind), null for what was not ready. */
  async function peekEnrichment(q: EnrichmentKey, provider?: { entryId: string; kind: string } | null, timeoutMs = PEEK_MS): Promise<EnrichmentPeek> {
    const out: EnrichmentPeek = { enrichment: null, tmdbId: null, tvdbId: null, providerInfo: null };
    const record = getCachedEnrichment(q).then((r) => {
      if (r) Object.assign(out, r);
    });
    const info = provider
      ? cache.hydrate(provider.entryId, provider.kind).then(() => {
          const v = cache.getCached(provider.entryId, provider.kind);
          if (v) out.providerInfo = { data: v.data, stale: v.stale };
        })
      : Promise.resolve();
    let timer: ReturnType<typeof setTimeout> | undefined;
    const late = new Promise<void>((r) => (timer = setTimeout(r, timeoutMs)));
    await Promise.race([Promise.allSettled([record, info]), late]).finally(() => clearTimeout(timer));
    // A snapshot: what arrives later does not change the answer given.
    return { ...out };
  }

  return { getEnrichment, getEnrichmentWithIds, getCachedEnrichment, peekEnrichment };
}

export const enrichment = createEnrichment();
export const { getEnrichment, getEnrichmentWithIds, getCachedEnrichment, peekEnrichment } = enrichment;
