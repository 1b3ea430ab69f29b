// The picture the TV home's hero shows for a movie or series: the metadata service's banner
// (looked up once per title and remembered), else the provider's backdrop from its stored
// information, else the poster while that information is asked for (movies through the
// get_vod_info queue, series through the series-information queue). Whoever shows the hero is
// told when a better picture arrives.

import { catalogCache } from '../catalog/catalog-cache';
import { getEnrichment } from '../catalog/enrichment';
import { requestSeriesInfo, seriesInfoKind } from '../catalog/series-seasons';
import { isEnrichmentActive } from '../stores/app-settings';
import { requestVodInfo, vodInfoKind } from '../vod/vod-info';

export interface HeroArtItem {
  kind: 'vod' | 'series';
  id: number | string;
  name: string;
  year?: unknown;
  tmdb?: unknown;
  poster: string | null;
}

export interface HeroArt {
  url: string | null;
  kind: 'banner' | 'backdrop' | 'poster';
}

export interface HeroArtDeps {
  playlistId: () => string;
  /** Whether the playlist answers provider-information requests (an Xtream login). */
  canAsk: () => boolean;
  /** A better picture for this title (its `artKey`) came in. */
  arrived: (key: string) => void;
  lookupBanner?: (item: HeroArtItem, playlistId: string) => Promise<string | null>;
}

export const artKey = (item: Pick<HeroArtItem, 'kind' | 'id'>) => `${item.kind}:${item.id}`;

const http = (v: unknown): string | null => (typeof v === 'string' && /^https?:\/\//i.test(v.trim()) ? v.trim() : null);

/** The service's banner, else its wide backdrop: the movie database has no banners, and a
 * backdrop is the picture a banner stands for. */
async function enrichmentBanner(item: HeroArtItem, playlistId: string): Promise<string | null> {
  if (!isEnrichmentActive()) return null;
  const rec = await getEnrichment({
    kind: item.kind === 'vod' ? 'movie' : 'series', playlistId, itemId: item.id, name: item.name, year: item.year, providerTmdbId: item.tmdb,
  });
  return http(rec?.bannerUrl) ?? http(rec?.backdropUrl);
}

/** The backdrop of a stored "get_vod_info" or "get_series_info" answer. */
export function providerBackdrop(info: unknown): string | null {
  const inner = info && typeof info === 'object' ? (info as { info?: unknown }).info : null;
  const b = inner && typeof inner === 'object' ? (inner as { backdrop_path?: unknown }).backdrop_path : null;
  return http(Array.isArray(b) ? b[0] : b);
}

export function createHeroArt(deps: HeroArtDeps) {
  const lookupBanner = deps.lookupBanner ?? enrichmentBanner;
  // Per playlist and title: the banner once known (null: none), or the lookup under way.
  const banners = new Map<string, string | null | Promise<void>>();
  const asked = new Set<string>();

  const infoKind = (item: HeroArtItem) => (item.kind === 'vod' ? vodInfoKind(item.id) : seriesInfoKind(item.id));

  function lookUp(item: HeroArtItem): void {
    const pid = deps.playlistId();
    const key = `${pid}|${artKey(item)}`;
    if (!banners.has(key)) {
      banners.set(key, lookupBanner(item, pid).catch(() => null).then((url) => {
        banners.set(key, url);
        if (url && deps.playlistId() === pid) deps.arrived(artKey(item));
      }));
    }
    if (!deps.canAsk() || asked.has(key) || catalogCache.getCached(pid, infoKind(item))) return;
    asked.add(key);
    const request = item.kind === 'vod' ? requestVodInfo : requestSeriesInfo;
    void request(pid, item.id).then((info) => {
      if (providerBackdrop(info) && deps.playlistId() === pid) deps.arrived(artKey(item));
    });
  }

  /** The best picture known now; lookups for a better one start (each once per title). */
  function artOf(item: HeroArtItem): HeroArt {
    const pid = deps.playlistId();
    lookUp(item);
    const banner = banners.get(`${pid}|${artKey(item)}`);
    if (typeof banner === 'string') return { url: banner, kind: 'banner' };
    const backdrop = providerBackdrop(catalogCache.getCached(pid, infoKind(item))?.data);
    if (backdrop) return { url: backdrop, kind: 'backdrop' };
    return { url: item.poster, kind: 'poster' };
  }

  /** Starts the lookups of a title the hero may show next; returns the picture known now. */
  const prefetch = (item: HeroArtItem): string | null => artOf(item).url;

  /** A new playlist: banners and requests are looked up afresh. */
  function reset(): void {
    banners.clear();
    asked.clear();
  }

  return { artOf, prefetch, reset };
}
