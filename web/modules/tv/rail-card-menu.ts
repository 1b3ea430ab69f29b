// The actions a long press on a TV card offers: open it, (un)mark it as a favourite and, where the
// caller asks for it, put it on or take it off the watch-later list. Channels have no watch-later.

import { translate } from '../../i18n/i18n';
import { prefs } from '../stores/preferences';
import type { Action } from '../ui/action-sheet';

export interface RailCardTarget {
  playlistId: string;
  /** The list the marks go to. */
  kind: 'live' | 'vod' | 'series';
  id: number;
  name: string;
  logo?: string | null;
  open: () => void;
}

export interface RailCardMenuOptions {
  includeWatchlist?: boolean;
}

/** The sheet's title for a card. */
export const railCardMenuTitle = (t: Pick<RailCardTarget, 'name'>): string => translate('list.menu.ariaFor', { name: t.name });

/** The actions for a card, labelled by its present marks. */
export function railCardActions(t: RailCardTarget, { includeWatchlist = false }: RailCardMenuOptions = {}): Action[] {
  const meta = { name: t.name, logo: t.logo ?? null };
  const fav = prefs.isFavorite(t.playlistId, t.kind, t.id);
  const actions: Action[] = [
    { label: translate('list.menu.open'), onSelect: t.open },
    {
      label: translate(fav ? 'list.menu.favoriteRemove' : 'list.menu.favoriteAdd'),
      onSelect: () => void prefs.toggleFavorite(t.playlistId, t.kind, t.id, meta),
    },
  ];
  if (includeWatchlist && t.kind !== 'live') {
    const later = prefs.isOnWatchlist(t.playlistId, t.kind, t.id);
    actions.push({
      label: translate(later ? 'list.menu.watchlistRemove' : 'list.menu.watchlistAdd'),
      onSelect: () => void prefs.toggleWatchlist(t.playlistId, t.kind, t.id, meta),
    });
  }
  return actions;
}

/** Opens `sheet` with the card's actions. */
export function openRailCardMenu(sheet: { open(title: string, actions: Action[]): void }, t: RailCardTarget, options?: RailCardMenuOptions): void {
  sheet.open(railCardMenuTitle(t), railCardActions(t, options));
}
