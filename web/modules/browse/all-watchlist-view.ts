// "/watchlist": every movie and series saved for later, of every playlist, newest first.

import { translate } from '../../i18n/i18n';
import { ACTIVE_CHANGED_EVENT, CATALOG_WARMED_EVENT, ENTRIES_UPDATED_EVENT, WATCHLIST_CHANGED_EVENT } from '../core/events';
import { prefs } from '../stores/preferences';
import { watchlistRows } from './library-rows';
import { mountSavedListView } from './saved-list-view';

export function AllWatchlistView(root: HTMLElement): () => void {
  return mountSavedListView(root, {
    idPrefix: 'watchlist',
    kinds: ['vod', 'series'],
    list: () => prefs.getAllGlobalWatchlist(),
    rows: watchlistRows,
    meta: (pid, kind, id) => prefs.getWatchlistMeta(pid, kind, id),
    remember: (pid, kind, id, meta) => prefs.setWatchlistMeta(pid, kind, id, meta),
    emptyText: () => translate('watchlist.empty'),
    ariaKey: 'watchlist.cardAriaLabel',
    logTag: 'xt:watchlist',
    menu: false,
    reloadOn: [ACTIVE_CHANGED_EVENT, ENTRIES_UPDATED_EVENT, WATCHLIST_CHANGED_EVENT, CATALOG_WARMED_EVENT],
    reloadSoonOn: [],
  });
}
