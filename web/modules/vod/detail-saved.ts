// The favourite and Watch later buttons of a detail page: their pressed state from the
// preferences, the toggles, and a redraw when another part of the program changes either.

import { translate } from '../../i18n/i18n';
import { FAVORITES_CHANGED_EVENT, on, WATCHLIST_CHANGED_EVENT } from '../core/events';
import { prefs } from '../stores/preferences';

export interface DetailSavedOptions {
  fav: HTMLButtonElement;
  watch: HTMLButtonElement;
  watchLabel: HTMLElement;
  /** The kind the preferences keep the item under: "vod" or "series". */
  kind: string;
  id: number;
  validId: boolean;
  /** The active playlist, "" while there is none. */
  playlistId: () => string;
  /** What the lists show for the item. */
  meta: () => { name: string; logo: string | null };
}

export function bindDetailSaved({ fav, watch, watchLabel, kind, id, validId, playlistId, meta }: DetailSavedOptions) {
  function drawFav(): void {
    const pid = playlistId();
    const on = validId && !!pid && prefs.isFavorite(pid, kind, id);
    fav.textContent = translate(on ? 'detail.action.removeFavorite' : 'detail.action.addFavorite');
    fav.setAttribute('aria-pressed', String(on));
  }

  function drawWatch(): void {
    const pid = playlistId();
    const on = validId && !!pid && prefs.isOnWatchlist(pid, kind, id);
    watchLabel.textContent = translate(on ? 'list.onWatchlist' : 'detail.action.watchLater');
    watch.setAttribute('aria-pressed', String(on));
  }

  fav.addEventListener('click', () => {
    const pid = playlistId();
    if (!pid || !validId) return;
    prefs.toggleFavorite(pid, kind, id, meta());
    drawFav();
  });
  watch.addEventListener('click', () => {
    const pid = playlistId();
    if (!pid || !validId) return;
    prefs.toggleWatchlist(pid, kind, id, meta());
    drawWatch();
  });
  const mine = (d: { playlistId?: string; kind?: string; id?: unknown }) => d.playlistId === playlistId() && d.kind === kind && Number(d.id) === id;
  on(FAVORITES_CHANGED_EVENT, (d) => mine(d) && drawFav());
  on(WATCHLIST_CHANGED_EVENT, (d) => mine(d) && drawWatch());

  return {
    /** Both buttons as the preferences have them now. */
    draw(): void {
      drawFav();
      drawWatch();
    },
  };
}
