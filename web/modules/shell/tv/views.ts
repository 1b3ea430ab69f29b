// The view behind each TV route. Views of later features replace the empty one here.
export interface TvViewContext {
  view: string;
  url: URL;
}

/** The default export of a TV view module. */
export interface TvView {
  mount(root: HTMLElement, ctx: TvViewContext): (() => void) | void;
  prepaint?(root: HTMLElement, url: URL): boolean;
  releasePrepaint?(): void;
}

export type TvViewLoader = () => Promise<{ default: TvView }>;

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

const built: Readonly<Record<string, TvViewLoader>> = {
  login: () => import('../../playlists/tv-login-view'),
};

export const tvViewLoaders: Readonly<Record<string, TvViewLoader>> = Object.fromEntries(
  Object.values(tvRouteViews).map((name) => [name, built[name] ?? empty]),
);

/** "/tv/movies/" and "/tv/movies" are one route; "" is the TV home. */
export function tvRoutePath(path: string): string {
  return path.replace(/\/+$/, '') || '/tv';
}
