// What the sidebar's playlist switcher shows: the trigger's badge and title, the row badges,
// and when a click goes to the settings page instead of opening the menu.

import type { PlaylistEntry } from './playlist-entry';

export function triggerBadge(entry: PlaylistEntry | null): string {
  if (!entry) return '-';
  if (entry.emoji) return entry.emoji;
  return entry.type === 'xtream' ? 'XT' : 'M3U';
}

/** The TV rail's mark: the emoji, else the title's first letter, else "?". */
export function playlistMark(entry: { title?: unknown; emoji?: unknown } | null): string {
  const emoji = typeof entry?.emoji === 'string' ? entry.emoji.trim() : '';
  if (emoji) return emoji;
  const title = typeof entry?.title === 'string' ? entry.title.trim() : '';
  return title ? Array.from(title)[0].toUpperCase() : '?';
}

export function rowBadge(entry: PlaylistEntry): string {
  switch (entry.type) {
    case 'xtream':
      return 'XT';
    case 'local-m3u':
      return 'FILE';
    case 'custom':
      return 'CUST';
    default:
      return 'M3U';
  }
}

/** A narrow window or a collapsed rail has no room for the menu: the settings page lists them. */
export function opensSettingsInstead(win: Pick<Window, 'matchMedia'>, root: Element): boolean {
  return root.hasAttribute('data-sidebar-collapsed') || !win.matchMedia('(min-width: 64rem)').matches;
}
