// The series information of the provider ("get_series_info") as the grids need it: season counts
// and episode ids, from the cache when there, else asked for through the provider-information
// queue (three requests at a time, a failed pair not asked again until the playlist changes).

import { translate } from '../../i18n/i18n';
import { createInfoQueue, type Info } from './provider-info-queue';

export const SERIES_INFO_TTL_MS = 7 * 86_400_000;
export const seriesInfoKind = (seriesId: number | string) => `series_info_${seriesId}`;

const isRecord = (v: unknown): v is Info => !!v && typeof v === 'object' && !Array.isArray(v);

/** Seasons of an answer: season lists that hold episodes, else distinct seasons, else `seasons`. */
export function countSeasons(info: unknown): number {
  if (!isRecord(info)) return 0;
  const eps = info.episodes;
  if (isRecord(eps)) {
    const n = Object.values(eps).filter((v) => Array.isArray(v) && v.length > 0).length;
    if (n > 0) return n;
    const flat = Object.values(eps).flatMap((v) => (Array.isArray(v) ? v : []));
    if (flat.length) return new Set(flat.map((e) => String((isRecord(e) && e.season) ?? '1'))).size;
  } else if (Array.isArray(eps) && eps.length) {
    return new Set(eps.map((e) => String((isRecord(e) && e.season) ?? '1'))).size;
  }
  return Array.isArray(info.seasons) ? info.seasons.length : 0;
}

export function extractEpisodeIds(info: unknown): number[] {
  if (!isRecord(info)) return [];
  const eps = info.episodes;
  const all = isRecord(eps) ? Object.values(eps).flatMap((v) => (Array.isArray(v) ? v : [])) : Array.isArray(eps) ? eps : [];
  return all.map((e) => episodeIdOf(isRecord(e) ? e.id : null)).filter((n): n is number => n !== null);
}

/** A provider id given as a number or a numeric text; null, "" and booleans are none (Number(null) is 0). */
export function episodeIdOf(v: unknown): number | null {
  if (typeof v === 'number') return Number.isFinite(v) ? v : null;
  if (typeof v !== 'string' || !v.trim()) return null;
  const n = Number(v);
  return Number.isFinite(n) ? n : null;
}

/** Episodes listed under a season, or of a flat list whose season equals it. */
export function episodesInSeason(info: unknown, season: number): number | null {
  if (!isRecord(info)) return null;
  const eps = info.episodes;
  if (isRecord(eps) && Array.isArray(eps[String(season)])) return (eps[String(season)] as unknown[]).length;
  const flat = Array.isArray(eps) ? eps : isRecord(eps) ? Object.values(eps).flatMap((v) => (Array.isArray(v) ? v : [])) : [];
  const n = flat.filter((e) => isRecord(e) && Number(e.season) === season).length;
  return n || null;
}

export function seasonsLabel(count: number): string {
  return translate(count === 1 ? 'series.seasonsCountOne' : 'series.seasonsCount', { count });
}

const seriesInfo = createInfoQueue({
  action: 'get_series_info',
  params: (id) => ({ series_id: id, series: id }),
  kindOf: seriesInfoKind,
  ttlMs: SERIES_INFO_TTL_MS,
  logTag: '[xt:seasons]',
});
const cached = seriesInfo.cached;

export const requestSeriesInfo = (pid: string, sid: number | string): Promise<Info | null> => seriesInfo.request(pid, sid);

export async function requestSeasonCount(pid: string, sid: number | string): Promise<number | null> {
  const n = countSeasons(await requestSeriesInfo(pid, sid));
  return n || null;
}

export async function requestEpisodeIds(pid: string, sid: number | string): Promise<number[]> {
  return extractEpisodeIds(await requestSeriesInfo(pid, sid));
}

export function getCachedSeasonCount(pid: string, sid: number | string): number | null {
  const info = cached(pid, sid);
  return info ? countSeasons(info) || null : null;
}

export function getCachedEpisodeIds(pid: string, sid: number | string): number[] | null {
  const info = cached(pid, sid);
  return info ? extractEpisodeIds(info) : null;
}

export function getCachedSeriesInfo(pid: string, sid: number | string): Info | null {
  return cached(pid, sid);
}

let observer: IntersectionObserver | null = null;
const waiting = new WeakMap<Element, () => void>();

/** Calls back with the season count: at once when cached, else when the element nears the view. */
export function observeSeasonCount(el: Element, pid: string, sid: number, cb: (count: number | null) => void): void {
  const now = getCachedSeasonCount(pid, sid);
  if (now !== null) return cb(now);
  const ask = () => void requestSeasonCount(pid, sid).then(cb);
  if (typeof IntersectionObserver !== 'function') return ask();
  observer ??= new IntersectionObserver(
    (seen) => {
      for (const e of seen) {
        if (!e.isIntersecting) continue;
        observer!.unobserve(e.target);
        waiting.get(e.target)?.();
        waiting.delete(e.target);
      }
    },
    { rootMargin: '200px' },
  );
  waiting.set(el, ask);
  observer.observe(el);
}
