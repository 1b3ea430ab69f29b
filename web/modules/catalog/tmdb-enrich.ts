// Details, season records and filmographies from the metadata service, with the match of a
// catalogue item, all cached for 30 days per language under the pseudo entry "tmdb".

import { getLocale } from '../../i18n/i18n';
import { log as pageLog } from '../core/log';
import { isTmdbActive } from '../stores/app-settings';
import { catalogCache } from './catalog-cache';
import { includeImageLanguage, tmdb, tmdbImageUrl, tmdbLanguage, TmdbHttpError, type TmdbClient } from './tmdb';
import { cleanTitle, matchSearchResults, yearOf, type MatchKind, type SearchResult } from './tmdb-match';
import { mapOntoGroup, shapeFingerprint, type GroupPart, type ProviderSeason, type SeasonMap } from './tmdb-season-map';

export const TMDB_ENTRY = 'tmdb';
export const TMDB_TTL_MS = 2_592_000_000;

export interface CastMember {
  name: string;
  character: string;
  profilePath: string | null;
  tmdbPersonId: number;
}
export interface Recommendation {
  tmdbId: number;
  title: string;
  year: number | null;
}
export interface EnrichmentRecord {
  tmdbId: number | null;
  title: string;
  overview: string;
  overviewIsFallback: boolean;
  posterUrl: string | null;
  backdropUrl: string | null;
  logoUrl: string | null;
  bannerUrl: string | null;
  director: string | null;
  directorPersonId: number | null;
  cast: CastMember[];
  trailerYoutubeKey: string | null;
  recommendations: Recommendation[];
  voteAverage: number;
  genres: string[];
  tagline: string;
  year: number | null;
}
export interface SeasonEpisode {
  episodeNumber: number;
  name: string;
  overview: string;
  stillUrl: string | null;
}
export interface SeasonRecord {
  episodes: SeasonEpisode[];
}
export interface PersonTitle {
  tmdbId: number;
  title: string;
  year: number | null;
}
export type CatalogKind = 'vod' | 'series';
export interface MatchItem {
  id: string | number;
  name: string;
  year?: unknown;
  providerTmdbId?: unknown;
}

type Json = Record<string, unknown>;
const arr = (v: unknown): Json[] => (Array.isArray(v) ? (v.filter((x) => x && typeof x === 'object') as Json[]) : []);
const str = (v: unknown): string => (typeof v === 'string' ? v : '');
const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

/** A positive integer id, or null. */
export function validTmdbId(v: unknown): number | null {
  const n = typeof v === 'string' && /^\d+$/.test(v.trim()) ? Number(v) : v;
  return typeof n === 'number' && Number.isInteger(n) && n > 0 ? n : null;
}

function pickLogo(logos: Json[], language: string): string | null {
  const lang = language.split('-')[0].toLowerCase();
  const rank = (l: Json) => (l.iso_639_1 === lang ? 0 : l.iso_639_1 === 'en' ? 1 : l.iso_639_1 == null ? 2 : 3);
  const usable = logos.filter((l) => typeof l.file_path === 'string' && !str(l.file_path).toLowerCase().endsWith('.svg'));
  usable.sort((a, b) => rank(a) - rank(b) || num(b.vote_average) - num(a.vote_average) || num(b.vote_count) - num(a.vote_count));
  return usable.length ? tmdbImageUrl(usable[0].file_path, 'w500') : null;
}

function pickTrailer(videos: Json[]): string | null {
  const yt = videos.filter((v) => v.site === 'YouTube' && typeof v.key === 'string' && /^[A-Za-z0-9_-]{1,32}$/.test(str(v.key)));
  const found =
    yt.find((v) => v.type === 'Trailer' && v.official === true) ?? yt.find((v) => v.type === 'Trailer') ?? yt.find((v) => v.type === 'Teaser');
  return found ? str(found.key) : null;
}

function titleOf(d: Json): string {
  return str(d.title) || str(d.name) || str(d.original_title) || str(d.original_name);
}

/** The enrichment record of a details answer (with credits, videos, recommendations and images). */
export function detailsToRecord(d: Json, language: string): EnrichmentRecord {
  const credits = (d.credits ?? {}) as Json;
  const director = arr(credits.crew).find((c) => c.job === 'Director') ?? null;
  const y = yearOf(str(d.release_date) || str(d.first_air_date));
  return {
    tmdbId: validTmdbId(d.id),
    title: titleOf(d),
    overview: str(d.overview),
    overviewIsFallback: false,
    posterUrl: tmdbImageUrl(d.poster_path, 'w500'),
    backdropUrl: tmdbImageUrl(d.backdrop_path, 'w1280'),
    logoUrl: pickLogo(arr(((d.images ?? {}) as Json).logos), language),
    bannerUrl: null,
    director: director ? str(director.name) || null : null,
    directorPersonId: director ? validTmdbId(director.id) : null,
    cast: arr(credits.cast)
      .slice(0, 12)
      .map((c) => ({ name: str(c.name), character: str(c.character), profilePath: tmdbImageUrl(c.profile_path, 'w185'), tmdbPersonId: num(c.id) })),
    trailerYoutubeKey: pickTrailer(arr(((d.videos ?? {}) as Json).results)),
    recommendations: arr(((d.recommendations ?? {}) as Json).results)
      .slice(0, 12)
      .map((r) => ({ tmdbId: num(r.id), title: titleOf(r), year: yearOf(str(r.release_date) || str(r.first_air_date)) })),
    voteAverage: num(d.vote_average),
    genres: arr(d.genres).map((g) => str(g.name)).filter(Boolean),
    tagline: str(d.tagline),
    year: y,
  };
}

/** How long a page waits for a cached season record before it draws without it. */
export const SEASON_PEEK_MS = 150;

export type EnrichCache = Pick<typeof catalogCache, 'cachedFetch' | 'hydrate' | 'getCached'>;

/** A row of the catalogue cache, loaded into memory first; null when missing or stale. */
export async function readFreshRow<T>(cache: Pick<EnrichCache, 'hydrate' | 'getCached'>, entryId: string, kind: string): Promise<T | null> {
  await cache.hydrate(entryId, kind);
  const v = cache.getCached<T>(entryId, kind);
  return v && !v.stale ? (v.data ?? null) : null;
}

export interface EnrichDeps {
  client?: TmdbClient;
  cache?: EnrichCache;
  active?: () => boolean;
  language?: () => string;
  log?: { warn: (...a: unknown[]) => void; info: (...a: unknown[]) => void };
}

export function createTmdbEnrich(deps: EnrichDeps = {}) {
  const client = deps.client ?? tmdb;
  const cache = deps.cache ?? catalogCache;
  const active = deps.active ?? isTmdbActive;
  const language = deps.language ?? (() => tmdbLanguage(getLocale()));
  const log = deps.log ?? pageLog;

  const cached = async <T>(kind: string, fetcher: () => Promise<T>): Promise<T> =>
    (await cache.cachedFetch<T>(TMDB_ENTRY, kind, TMDB_TTL_MS, fetcher)).data;

  const is404 = (e: unknown) => e instanceof TmdbHttpError && e.status === 404;

  async function searchOnce(kind: MatchKind, variant: string, year: number | null, lang: string): Promise<number | null> {
    const path = kind === 'movie' ? '/search/movie' : '/search/tv';
    const yearKey = kind === 'movie' ? 'year' : 'first_air_date_year';
    const answer = await client.get<{ results?: SearchResult[] }>(path, { query: variant, language: lang, [yearKey]: year });
    const hit = matchSearchResults(arr(answer?.results) as unknown as SearchResult[], [variant], year, kind);
    return hit ? validTmdbId(hit.id) : null;
  }

  async function resolveTmdbId(playlistId: string, kind: CatalogKind, item: MatchItem): Promise<number | null> {
    if (!active()) return null;
    const lang = language();
    const mk: MatchKind = kind === 'vod' ? 'movie' : 'series';
    try {
      const row = await cached<{ tmdbId: number | null }>(`tmdb_match_${kind}_${playlistId}_${item.id}:${lang}`, async () => {
        const given = validTmdbId(item.providerTmdbId);
        if (given) {
          try {
            await client.get(`${mk === 'movie' ? '/movie/' : '/tv/'}${given}`, { language: lang });
            return { tmdbId: given };
          } catch (e) {
            if (!is404(e)) throw e;
          }
        }
        const cleaned = cleanTitle(item.name);
        const year = cleaned.year ?? yearOf(item.year);
        for (const variant of cleaned.variants.slice(0, 3)) {
          const id = await searchOnce(mk, variant, year, lang);
          if (id) return { tmdbId: id };
        }
        return { tmdbId: null };
      });
      return row?.tmdbId ?? null;
    } catch (e) {
      log.warn('[xt:tmdb] resolveTmdbId failed:', e);
      return null;
    }
  }

  async function fetchEnrichment(mk: MatchKind, id: number): Promise<EnrichmentRecord | null> {
    const lang = language();
    const path = `${mk === 'movie' ? '/movie/' : '/tv/'}${id}`;
    const record = await cached<EnrichmentRecord>(`tmdb_${mk}_${id}:${lang}:v4`, async () => {
      const d = await client.get<Json>(path, {
        append_to_response: 'credits,videos,recommendations,images',
        include_image_language: includeImageLanguage(lang),
        language: lang,
      });
      const rec = detailsToRecord(d, lang);
      if (lang !== 'en-US' && !rec.overview) {
        try {
          const en = await client.get<Json>(path, { language: 'en-US' });
          if (str(en.overview)) rec.overview = str(en.overview);
          rec.overviewIsFallback = !!rec.overview;
          if (!rec.tagline) rec.tagline = str(en.tagline);
        } catch (e) {
          log.warn('[xt:tmdb] en-US text fallback failed:', e);
        }
      }
      return rec;
    });
    return record ?? null;
  }

  const enrichmentOf = (mk: MatchKind, label: string) => async (tmdbId: unknown) => {
    const id = validTmdbId(tmdbId);
    if (!active() || !id) return null;
    try {
      return await fetchEnrichment(mk, id);
    } catch (e) {
      log.warn(`[xt:tmdb] ${label} failed:`, e);
      return null;
    }
  };

  const episodesOf = (season: Json): SeasonEpisode[] =>
    arr(season.episodes).map((e) => ({
      episodeNumber: num(e.episode_number),
      name: str(e.name),
      overview: str(e.overview),
      stillUrl: tmdbImageUrl(e.still_path, 'w300'),
    }));

  /** A season in the service's numbering, with English texts filling the gaps of another language. */
  async function tmdbSeason(id: number, season: number, lang: string): Promise<SeasonEpisode[]> {
    const episodes = episodesOf(await client.get<Json>(`/tv/${id}/season/${season}`, { language: lang }));
    if (lang !== 'en-US' && episodes.some((e) => !e.name || !e.overview)) {
      try {
        const en = new Map(episodesOf(await client.get<Json>(`/tv/${id}/season/${season}`, { language: 'en-US' })).map((e) => [e.episodeNumber, e]));
        for (const e of episodes) {
          const other = en.get(e.episodeNumber);
          if (!other) continue;
          if (!e.name) e.name = other.name;
          if (!e.overview) e.overview = other.overview;
        }
      } catch (err) {
        log.warn('[xt:tmdb] en-US season fallback failed:', err);
      }
    }
    return episodes;
  }

  async function seasonMap(id: number, seasons: ProviderSeason[]): Promise<SeasonMap | null> {
    const row = await cached<{ mapped: SeasonMap | null }>(`tmdb_seasonmap_${id}_${shapeFingerprint(seasons)}`, async () => {
      const wanted = seasons.filter((s) => s.season > 0 && s.episodeNumbers.length > 0).length;
      const groups = arr((await client.get<Json>(`/tv/${id}/episode_groups`))?.results);
      for (const g of groups) {
        if (num(g.group_count) < wanted || typeof g.id !== 'string' || !/^[A-Za-z0-9]+$/.test(g.id)) continue;
        const group = await client.get<Json>(`/tv/episode_group/${g.id}`);
        const mapped = mapOntoGroup(seasons, arr(group?.groups) as GroupPart[]);
        if (mapped) {
          log.info('[xt:tmdb] season map resolved', { tmdbId: id, group: g.id });
          return { mapped };
        }
      }
      log.info('[xt:tmdb] no episode group matches the provider season shape', { tmdbId: id });
      return { mapped: null };
    });
    return row?.mapped ?? null;
  }

  async function fetchSeasonEnrichment(
    tmdbId: unknown,
    season: number,
    options: { providerSeasons?: ProviderSeason[] } = {},
  ): Promise<SeasonRecord | null> {
    const id = validTmdbId(tmdbId);
    if (!active() || !id || !Number.isInteger(season)) return null;
    const lang = language();
    const provider = options.providerSeasons ?? [];
    try {
      return await cached<SeasonRecord>(`tmdb_season_${id}_${season}:${lang}:v2`, async () => {
        try {
          return { episodes: await tmdbSeason(id, season, lang) };
        } catch (e) {
          if (!is404(e)) throw e;
          if (!provider.length) return { episodes: [] };
        }
        const map = await seasonMap(id, provider);
        const refs = map?.[season];
        if (!refs) return { episodes: [] };
        const byTmdbSeason = new Map<number, Map<number, SeasonEpisode>>();
        for (const ref of Object.values(refs)) {
          if (byTmdbSeason.has(ref.season)) continue;
          const list = await cached<SeasonEpisode[]>(`tmdb_tvseason_${id}_${ref.season}:${lang}`, () => tmdbSeason(id, ref.season, lang));
          byTmdbSeason.set(ref.season, new Map((list ?? []).map((e) => [e.episodeNumber, e])));
        }
        const episodes: SeasonEpisode[] = [];
        for (const [providerEp, ref] of Object.entries(refs)) {
          const e = byTmdbSeason.get(ref.season)?.get(ref.episode);
          if (e) episodes.push({ ...e, episodeNumber: Number(providerEp) });
        }
        return { episodes: episodes.sort((a, b) => a.episodeNumber - b.episodeNumber) };
      });
    } catch (e) {
      log.warn('[xt:tmdb] fetchSeasonEnrichment failed:', e);
      return null;
    }
  }

  async function fetchPersonTitles(kind: CatalogKind, personId: unknown): Promise<PersonTitle[]> {
    const id = validTmdbId(personId);
    if (!active() || !id) return [];
    const lang = language();
    const media = kind === 'vod' ? 'movie' : 'tv';
    try {
      return await cached<PersonTitle[]>(`tmdb_person_${id}_${kind}:${lang}`, async () => {
        const d = await client.get<Json>(`/person/${id}/combined_credits`, { language: lang });
        const seen = new Set<number>();
        const out: PersonTitle[] = [];
        for (const c of [...arr(d?.cast), ...arr(d?.crew)]) {
          const tid = validTmdbId(c.id);
          if (c.media_type !== media || !tid || seen.has(tid)) continue;
          seen.add(tid);
          out.push({ tmdbId: tid, title: titleOf(c), year: yearOf(str(c.release_date) || str(c.first_air_date)) });
        }
        return out;
      });
    } catch (e) {
      log.warn('[xt:tmdb] fetchPersonTitles failed:', e);
      return [];
    }
  }

  /** An item's match and record from the cache alone, without a request; null when not both fresh. */
  async function cachedItemEnrichment(kind: CatalogKind, playlistId: string, itemId: string | number): Promise<{ tmdbId: number; enrichment: EnrichmentRecord } | null> {
    if (!active()) return null;
    const lang = language();
    try {
      const match = await readFreshRow<{ tmdbId: unknown }>(cache, TMDB_ENTRY, `tmdb_match_${kind}_${playlistId}_${itemId}:${lang}`);
      const id = validTmdbId(match?.tmdbId);
      if (!id) return null;
      const enrichment = await readFreshRow<EnrichmentRecord>(cache, TMDB_ENTRY, `tmdb_${kind === 'vod' ? 'movie' : 'series'}_${id}:${lang}:v4`);
      return enrichment ? { tmdbId: id, enrichment } : null;
    } catch {
      return null;
    }
  }

  /** A season record already cached, when it is read within `timeoutMs`; else null. */
  function peekSeasonEnrichment(tmdbId: unknown, season: number, timeoutMs = SEASON_PEEK_MS): Promise<SeasonRecord | null> {
    const id = validTmdbId(tmdbId);
    if (!active() || !id || !Number.isInteger(season)) return Promise.resolve(null);
    const read = readFreshRow<SeasonRecord>(cache, TMDB_ENTRY, `tmdb_season_${id}_${season}:${language()}:v2`).catch(() => null);
    let timer: ReturnType<typeof setTimeout> | undefined;
    const late = new Promise<null>((r) => (timer = setTimeout(() => r(null), timeoutMs)));
    return Promise.race([read, late]).finally(() => clearTimeout(timer));
  }

  return {
    resolveTmdbId,
    cachedItemEnrichment,
    peekSeasonEnrichment,
    fetchMovieEnrichment: enrichmentOf('movie', 'fetchMovieEnrichment'),
    fetchSeriesEnrichment: enrichmentOf('series', 'fetchSeriesEnrichment'),
    fetchSeasonEnrichment,
    fetchPersonTitles,
    language,
  };
}

export type TmdbEnrich = ReturnType<typeof createTmdbEnrich>;

export const tmdbEnrich: TmdbEnrich = createTmdbEnrich();
const shared = tmdbEnrich;
export const { resolveTmdbId, fetchMovieEnrichment, fetchSeriesEnrichment, fetchSeasonEnrichment, fetchPersonTitles, peekSeasonEnrichment } = shared;
