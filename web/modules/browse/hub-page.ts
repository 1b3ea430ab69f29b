// The home page: the first-run switch, the tiles and the greeting.

import { ACTIVE_CHANGED_EVENT, ENTRIES_UPDATED_EVENT, on } from '../core/events';
import { playlistStore } from '../playlists/playlist-store';
import { mountHubTiles } from './hub-tiles';

/** `data-first-run` follows whether any playlist exists; with none, the welcome card's link takes focus. */
export async function reconcileFirstRun(focusWelcome: boolean): Promise<void> {
  let empty: boolean;
  try {
    empty = (await playlistStore.getEntries()).length === 0;
  } catch {
    return;
  }
  const root = document.documentElement;
  if (!empty) return root.removeAttribute('data-first-run');
  root.setAttribute('data-first-run', 'true');
  if (focusWelcome) document.querySelector<HTMLElement>('.welcome-card .btn-primary')?.focus();
}

export function startHubPage(): void {
  void reconcileFirstRun(true);
  on(ENTRIES_UPDATED_EVENT, () => void reconcileFirstRun(false));
  on(ACTIVE_CHANGED_EVENT, () => void reconcileFirstRun(false));
  const byId = (id: string) => document.getElementById(id);
  mountHubTiles({
    movies: byId('movies-tile-art'),
    series: byId('series-tile-art'),
    live: byId('livetv-tile-art'),
    liveSub: byId('livetv-tile-sub'),
    greeting: byId('hero-eyebrow'),
  });
}
