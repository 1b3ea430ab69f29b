// "/favorites": every favourite channel, movie and series of every playlist.

import { translate } from '../../i18n/i18n';
import { ACTIVE_CHANGED_EVENT, CATALOG_WARMED_EVENT, ENTRIES_UPDATED_EVENT, FAVORITES_CHANGED_EVENT, FAVORITES_ORDER_CHANGED_EVENT } from '../core/events';
import { prefs } from '../stores/preferences';
import { favoriteRows } from './library-rows';
import { mountSavedListView } from './saved-list-view';

export function AllFavoritesView(root: HTMLElement): () => void {
  return mountSavedListView(root, {
    idPrefix: 'favorites',
    kinds: ['live', 'vod', 'series'],
    list: () => prefs.getAllGlobalFavorites(),
    rows: favoriteRows,
    meta: (pid, kind, id) => prefs.getFavoriteMeta(pid, kind, id),
    remember: (pid, kind, id, meta) => prefs.setFavoriteMeta(pid, kind, id, meta),
    emptyText: () => `${translate('favorites.empty')} ${translate('favorites.helperEmpty')}`,
    ariaKey: 'favorites.cardAriaLabel',
    logTag: 'xt:favorites',
    menu: true,
    reloadOn: [ACTIVE_CHANGED_EVENT, ENTRIES_UPDATED_EVENT, FAVORITES_CHANGED_EVENT, FAVORITES_ORDER_CHANGED_EVENT],
    reloadSoonOn: [CATALOG_WARMED_EVENT],
  });
}
