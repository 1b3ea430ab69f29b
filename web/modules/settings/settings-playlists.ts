// The settings page's playlists section: one full row per playlist, and "Refresh playlist" for
// the active one.

import { refreshActiveWithToast } from '../catalog/catalog-refresh';
import { ACTIVE_CHANGED_EVENT, CATALOG_WARMED_EVENT, ENTRIES_UPDATED_EVENT, LOCALE_CHANGED_EVENT, USER_INFO_LOADED_EVENT, on } from '../core/events';
import { createLogger } from '../core/log';
import { createPlaylistRow, emptyText, hydrateRowCaches, replaceRows } from '../playlists/playlist-rows';
import type { PlaylistEntry } from '../playlists/playlist-entry';
import { playlistStore } from '../playlists/playlist-store';
import { el } from '../ui/dom';

const log = createLogger('settings:playlists');

export function mountSettingsPlaylists(list: HTMLElement, refreshButton: HTMLButtonElement | null): () => void {
  // A drawing that started later wins over one still waiting for the caches.
  let generation = 0;

  async function draw(): Promise<void> {
    const mine = ++generation;
    let entries: PlaylistEntry[];
    let activeId: string | undefined;
    try {
      [entries, activeId] = await Promise.all([playlistStore.getEntries(), playlistStore.getActiveEntry().then((e) => e?._id)]);
    } catch (e) {
      log.warn('playlists unreadable:', e);
      entries = [];
    }
    if (mine !== generation) return;
    if (refreshButton) refreshButton.hidden = !activeId;
    if (entries.length === 0) {
      list.replaceChildren(el('li', { className: 'text-sm text-fg-3 py-2', text: emptyText(), data: { playlistsEmpty: '' } }));
      return;
    }
    const build = () =>
      replaceRows(list, (openIds) =>
        entries.map((entry) =>
          createPlaylistRow({
            entry,
            isActive: entry._id === activeId,
            density: 'full',
            healthOpen: openIds.has(entry._id),
            onAfterRemove: () => draw(),
          }),
        ),
      );
    build();
    await hydrateRowCaches(entries);
    if (mine === generation) build();
  }

  async function refresh(button: HTMLButtonElement): Promise<void> {
    if (button.getAttribute('aria-busy') === 'true') return;
    button.setAttribute('aria-busy', 'true');
    button.disabled = true;
    try {
      await refreshActiveWithToast();
    } finally {
      button.removeAttribute('aria-busy');
      button.disabled = false;
    }
  }

  const listening = new AbortController();
  const { signal } = listening;
  const redraw = () => void draw();
  for (const name of [ACTIVE_CHANGED_EVENT, ENTRIES_UPDATED_EVENT, CATALOG_WARMED_EVENT, USER_INFO_LOADED_EVENT, LOCALE_CHANGED_EVENT] as const) {
    on(name, redraw, { signal });
  }
  refreshButton?.addEventListener('click', () => void refresh(refreshButton), { signal });
  redraw();
  return () => listening.abort();
}
