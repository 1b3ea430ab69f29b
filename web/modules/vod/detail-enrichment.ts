// The metadata service's part of a detail page: the overview where the provider has none, the
// backdrop, logo, cast with pictures, director, the similar rail from the catalogue, and the
// service's episode names where the provider's say nothing. Every outside text goes in as text;
// image addresses come only from the enrichment records (built from the configured image origin).

import { translate } from '../../i18n/i18n';
import { log } from '../core/log';
import { catalogCache } from '../catalog/catalog-cache';
import { getEnrichmentWithIds } from '../catalog/enrichment';
import { noteDetailGenres } from '../catalog/genre-index';
import { similarTitles, titleGroupKey } from '../catalog/similar-local';
import { seriesInfoKind } from '../catalog/series-seasons';
import { fetchSeasonEnrichment, validTmdbId, type EnrichmentRecord, type SeasonEpisode } from '../catalog/tmdb-enrich';
import { sameTitle } from '../catalog/tmdb-match';
import { providerSeasonsFromEpisodeMap } from '../catalog/tmdb-season-map';
import { isTmdbActive } from '../stores/app-settings';
import { drawDirector, personFilterHref } from './detail-chrome';
import { renderDetailHero, setAmbientBackdrop } from './morph-detail';
import { isGenericEpisodeTitle } from './episode-title';
import { vodInfoKind } from './vod-info';

const SIMILAR_LIMIT = 12;

interface CatalogEntry {
  id: unknown;
  name: string;
  year?: unknown;
  category?: string | null;
  category_id?: unknown;
  rating?: unknown;
  logo?: string | null;
}

export interface DetailEnrichmentInput {
  playlistId: string;
  itemId: number;
  name: string;
  year?: unknown;
  providerTmdbId?: unknown;
  genreText?: string;
  category?: string | null;
  providerPlot: string;
  providerDirector: string;
  poster: string | null;
  /** The provider's series details, for the season map. */
  seriesAnswer?: unknown;
}

/** What both detail pages hand over: the provider's facts of the item and its catalogue record. */
export function enrichmentInput(
  at: { playlistId: string; itemId: number; name: string },
  facts: { year?: string; genre?: string; plot?: string; director?: string; poster?: string } | null,
  item: { year?: string | null; tmdb?: unknown; category?: string | null; logo?: string | null },
): DetailEnrichmentInput {
  return {
    ...at,
    year: facts?.year || item.year,
    providerTmdbId: item.tmdb,
    genreText: facts?.genre,
    category: item.category,
    providerPlot: facts?.plot ?? '',
    providerDirector: facts?.director ?? '',
    poster: facts?.poster || item.logo || null,
  };
}

type Obj = Record<string, unknown>;
const obj = (v: unknown): Obj | null => (v && typeof v === 'object' ? (v as Obj) : null);

/** The provider's id of the title at the metadata service: the catalogue record's, else `tmdb` or
 * `tmdb_id` of its details (the page has them cached by now), so a title opened before its list
 * arrived is not looked up by name. */
export function providerTmdbIdOf(recordId: unknown, details: unknown): number | null {
  const own = validTmdbId(recordId);
  if (own) return own;
  const d = obj(details);
  for (const part of [obj(d?.info), obj(d?.movie_data), d]) {
    const id = validTmdbId(part?.tmdb) ?? validTmdbId(part?.tmdb_id);
    if (id) return id;
  }
  return null;
}

export interface DetailEnrichmentElements {
  plot: HTMLElement;
  director: HTMLElement;
  poster: HTMLElement;
  ambient: HTMLElement;
}

export function createDetailEnrichment(opts: { prefix: 'movie' | 'series'; listPath: string; el: DetailEnrichmentElements }) {
  const kind = opts.prefix === 'movie' ? 'vod' : 'series';
  const section = document.getElementById(`${opts.prefix}-detail-enrichment`);
  const logo = document.getElementById(`${opts.prefix}-detail-logo`) as HTMLImageElement | null;
  const castRow = document.getElementById(`${opts.prefix}-detail-cast`);
  const castList = document.getElementById(`${opts.prefix}-detail-cast-list`);
  const similarRow = document.getElementById(`${opts.prefix}-detail-similar`);
  const similarList = document.getElementById(`${opts.prefix}-detail-similar-list`);
  let gen = 0;
  let record: EnrichmentRecord | null = null;
  let tmdbId: number | null = null;
  let providerSeasons: ReturnType<typeof providerSeasonsFromEpisodeMap> = [];

  function reset(): void {
    gen++;
    record = null;
    tmdbId = null;
    if (section) section.hidden = true;
    if (logo) logo.hidden = true;
    castList?.replaceChildren();
    similarList?.replaceChildren();
  }

  function drawCast(rec: EnrichmentRecord): void {
    if (!castRow || !castList) return;
    castList.replaceChildren(
      ...rec.cast.map((c) => {
        const a = document.createElement('a');
        a.className = 'detail-cast__person';
        a.href = personFilterHref(opts.listPath, c.name, c.tmdbPersonId);
        if (c.profilePath) {
          const img = document.createElement('img');
          img.className = 'detail-cast__photo';
          img.src = c.profilePath;
          img.alt = '';
          img.loading = 'lazy';
          a.append(img);
        }
        const name = document.createElement('span');
        name.className = 'detail-cast__name';
        name.textContent = c.name;
        const role = document.createElement('span');
        role.className = 'detail-cast__role';
        role.textContent = c.character;
        a.append(name, role);
        return a;
      }),
    );
    castRow.hidden = rec.cast.length === 0;
  }

  async function drawSimilar(input: DetailEnrichmentInput, rec: EnrichmentRecord, stale: () => boolean): Promise<void> {
    if (!similarRow || !similarList) return;
    await catalogCache.hydrate(input.playlistId, kind).catch(() => {});
    if (stale()) return;
    const list = catalogCache.getCached<CatalogEntry[]>(input.playlistId, kind)?.data;
    const entries = Array.isArray(list) ? list.filter((e) => Number(e.id) !== input.itemId) : [];
    const picked: CatalogEntry[] = [];
    const seen = new Set<string>();
    const take = (e: CatalogEntry) => {
      const k = String(e.id);
      if (seen.has(k) || picked.length >= SIMILAR_LIMIT) return;
      seen.add(k);
      picked.push(e);
    };
    for (const r of rec.recommendations) {
      const hit = entries.find((e) => sameTitle({ name: e.name, year: e.year as number }, r));
      if (hit) take(hit);
    }
    const castNames = rec.cast.map((c) => c.name);
    for (const e of similarTitles(
      { id: input.itemId, category: input.category, castNames, directorName: rec.director ?? input.providerDirector },
      entries.map((e) => ({ ...e, name: String(e.name ?? '') })),
      { groupKeyForEntry: titleGroupKey, limit: SIMILAR_LIMIT },
    ))
      take(e);
    similarList.replaceChildren(
      ...picked.map((e) => {
        const a = document.createElement('a');
        a.className = 'detail-similar__item';
        a.href = `${opts.listPath}/detail?id=${encodeURIComponent(String(e.id))}`;
        a.textContent = String(e.name ?? '');
        return a;
      }),
    );
    similarRow.hidden = picked.length === 0;
  }

  /** Notes the provider's genres and, with the service on, draws what it adds. */
  async function apply(input: DetailEnrichmentInput): Promise<void> {
    const mine = ++gen;
    const stale = () => mine !== gen;
    providerSeasons = providerSeasonsFromEpisodeMap((input.seriesAnswer as { episodes?: unknown } | null)?.episodes);
    if (input.genreText) void noteDetailGenres(input.playlistId, kind, input.itemId, input.genreText);
    if (!isTmdbActive()) return;
    try {
      const details =
        input.seriesAnswer ?? catalogCache.getCached(input.playlistId, kind === 'vod' ? vodInfoKind(input.itemId) : seriesInfoKind(input.itemId))?.data;
      const r = await getEnrichmentWithIds({
        kind: opts.prefix === 'movie' ? 'movie' : 'series',
        playlistId: input.playlistId,
        itemId: input.itemId,
        name: input.name,
        year: input.year,
        providerTmdbId: providerTmdbIdOf(input.providerTmdbId, details),
      });
      if (stale() || !r.enrichment) return;
      record = r.enrichment;
      tmdbId = r.tmdbId;
      const rec = record;
      if (!input.providerPlot && rec.overview) opts.el.plot.textContent = rec.overview;
      if (!input.providerDirector && rec.director) drawDirector(opts.el.director, rec.director);
      if (rec.backdropUrl) {
        renderDetailHero(opts.el.poster, { name: input.name, posterUrl: input.poster ?? rec.posterUrl, backdropUrls: [rec.backdropUrl] });
        setAmbientBackdrop(opts.el.ambient, rec.backdropUrl);
        opts.el.poster.dataset.enriched = 'true';
      }
      if (logo && rec.logoUrl) {
        logo.src = rec.logoUrl;
        logo.alt = input.name;
        logo.hidden = false;
      }
      drawCast(rec);
      if (section) section.hidden = false;
      await drawSimilar(input, rec, stale);
    } catch (e) {
      log.warn('[xt:detail-enrichment] apply failed:', e);
    }
  }

  /** The service's names and overviews of one provider season's episodes, by episode number. */
  async function seasonEpisodes(season: number): Promise<Map<number, SeasonEpisode>> {
    const at = gen;
    if (!isTmdbActive() || !tmdbId || !Number.isInteger(season)) return new Map();
    const rec = await fetchSeasonEnrichment(tmdbId, season, { providerSeasons });
    if (at !== gen || !rec) return new Map();
    return new Map(rec.episodes.map((e) => [e.episodeNumber, e]));
  }

  /** Gives the drawn episode rows whose titles say nothing the service's names and overviews. */
  async function decorateEpisodes(listEl: HTMLElement, season: number, seriesName: string): Promise<void> {
    const byNum = await seasonEpisodes(season);
    if (!byNum.size) return;
    for (const row of listEl.querySelectorAll<HTMLElement>('.series-episode')) {
      const e = byNum.get(Number(row.dataset.episodeNum));
      const title = row.querySelector<HTMLElement>('.series-episode__title');
      if (!e || !title) continue;
      if (e.name && isGenericEpisodeTitle(title.textContent, { seriesName, fallbackTitle: translate('series.episode.fallback', { n: row.dataset.episodeNum ?? '?' }) })) {
        title.textContent = e.name;
        title.dataset.enriched = 'true';
      }
      const overview = row.querySelector<HTMLElement>('.series-episode__overview');
      if (overview && e.overview && !overview.textContent) {
        overview.textContent = e.overview;
        overview.hidden = false;
      }
    }
  }

  return { reset, apply, decorateEpisodes, state: () => ({ record, tmdbId }) };
}
