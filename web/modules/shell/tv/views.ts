// The view behind each TV route. Views of later features replace the empty one here.
import type { TvViewLoader } from '../../ui/tv-view';

export const tvRouteViews: Readonly<Record<string, string>> = {
  '/tv': 'home',
  '/tv/live': 'live',
  '/tv/movies': 'movies',
  '/tv/movies/detail': 'movies-detail',
  '/tv/series': 'series',
  '/tv/series/detail': 'series-detail',
  '/tv/search': 'search',
  '/tv/downloads': 'downloads',
  '/tv/plans': 'plans',
  '/tv/settings': 'settings',
  '/tv/login': 'login',
};

const empty: TvViewLoader = () => import('./empty-view');

const grid = (kind: 'vod' | 'series'): TvViewLoader => () =>
  import('../../catalog/catalog-grid').then((m) => ({ default: m.createCatalogGridView(kind) }));

const built: Readonly<Record<string, TvViewLoader>> = {
  login: () => import('../../playlists/tv-login-view'),
  live: () => import('../../livetv/tv-live-view'),
  home: () => import('../../browse/tv-home-view'),
  search: () => import('../../browse/tv-search-view'),
  downloads: () => import('../../downloads/tv-downloads-view'),
  movies: grid('vod'),
  series: grid('series'),
  'movies-detail': () => import('../../tv/tv-movie-detail-view'),
  'series-detail': () => import('../../tv/tv-series-detail-view'),
};

export const tvViewLoaders: Readonly<Record<string, TvViewLoader>> = Object.fromEntries(
  Object.values(tvRouteViews).map((name) => [name, built[name] ?? empty]),
);

/** "/tv/movies/" and "/tv/movies" are one route; "" is the TV home. */
export function tvRoutePath(path: string): string {
  return path.replace(/\/+$/, '') || '/tv';
}
