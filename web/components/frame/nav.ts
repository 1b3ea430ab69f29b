import type { IconName } from '../../modules/ui/icons';

export interface NavEntry {
  route: string;
  key: string;
  label: string;
  icon: IconName;
}

export const MAIN_NAV: readonly NavEntry[] = [
  { route: '/', key: 'nav.home', label: 'Home', icon: 'home' },
  { route: '/livetv', key: 'nav.livetv', label: 'Live TV', icon: 'device-tv' },
  { route: '/movies', key: 'nav.movies', label: 'Movies', icon: 'movie' },
  { route: '/series', key: 'nav.series', label: 'Series', icon: 'stack-2' },
  { route: '/favorites', key: 'nav.favorites', label: 'Favorites', icon: 'star' },
  { route: '/watchlist', key: 'nav.watchlist', label: 'Watch later', icon: 'bookmark' },
  { route: '/recently-added', key: 'nav.recentlyAdded', label: 'Recently added', icon: 'sparkles' },
  { route: '/epg', key: 'nav.epg', label: 'EPG', icon: 'calendar-time' },
  { route: '/downloads', key: 'nav.downloads', label: 'Downloads', icon: 'download' },
];

/** The navigation entry a page marks as current. */
export function currentNavRoute(route: string): string | null {
  if (route === '/movies/detail') return '/movies';
  if (route === '/series/detail') return '/series';
  if (['/playlist-editor', '/login', '/docs'].includes(route)) return null;
  return route;
}
