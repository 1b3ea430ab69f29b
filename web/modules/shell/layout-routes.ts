// Which route of one layout answers which route of the other. The head scripts carry these
// tables inline (they run before any module loads), so they are generated from here.

export const tvRouteTable: Readonly<Record<string, string>> = {
  '/': '/tv',
  '/livetv': '/tv/live',
  '/epg': '/tv/live',
  '/movies': '/tv/movies',
  '/movies/detail': '/tv/movies/detail',
  '/series': '/tv/series',
  '/series/detail': '/tv/series/detail',
  '/search': '/tv/search',
  '/downloads': '/tv/downloads',
  '/settings': '/tv/settings',
  '/login': '/tv/login',
  '/favorites': '/tv',
  '/watchlist': '/tv',
  '/recently-added': '/tv',
  '/playlist-editor': '/tv',
};

export const classicRouteTable: Readonly<Record<string, string>> = {
  '/tv': '/',
  '/tv/live': '/livetv',
  '/tv/movies': '/movies',
  '/tv/movies/detail': '/movies/detail',
  '/tv/series': '/series',
  '/tv/series/detail': '/series/detail',
  '/tv/search': '/search',
  '/tv/downloads': '/downloads',
  '/tv/settings': '/settings',
  '/tv/login': '/login',
};

/** Targets that carry the item or the query along; every other target drops the query string. */
export const QUERY_KEEPING_ROUTES: readonly string[] = [
  '/tv/movies/detail',
  '/tv/series/detail',
  '/tv/search',
  '/movies/detail',
  '/series/detail',
  '/search',
];

/** "/livetv/" and "/livetv" are the same route; "" is the home page. */
export function normalizeRoutePath(path: string): string {
  const p = path.replace(/\/+$/, '');
  return p === '' ? '/' : p;
}

function withQuery(target: string, search: string): string {
  if (!search || !QUERY_KEEPING_ROUTES.includes(target)) return target;
  return target + (search.startsWith('?') ? search : `?${search}`);
}

/** The TV route for a desktop path, or null when the page has no TV counterpart ("/docs"). */
export function tvRouteFor(path: string, search = ''): string | null {
  const target = tvRouteTable[normalizeRoutePath(path)];
  return target === undefined ? null : withQuery(target, search);
}

/** The desktop route for a TV path; TV pages without a desktop twin ("/tv/plans") go home. */
export function classicRouteFor(path: string, search = ''): string {
  const target = classicRouteTable[normalizeRoutePath(path)] ?? '/';
  return withQuery(target, search);
}
