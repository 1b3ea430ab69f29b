// The favourites and watch-later pages: every saved item of every playlist as poster cards,
// filtered by kind. The two differ only in their list, their texts and their events.

import { translate } from '../../i18n/i18n';
import { on, LOCALE_CHANGED_EVENT, type PageEventName } from '../core/events';
import { playlistStore } from '../playlists/playlist-store';
import { prefs } from '../stores/preferences';
import { countByKind, neededKinds, type LibraryKind, type LibraryRow, type RowContext, type RowInput } from './library-rows';
import { allInMemory, cachedLookup, createLibraryShell, createLoader, hydrateAll, kindTab, rowCard, TAB_ALL } from './library-view';

export interface SavedListConfig {
  idPrefix: string;
  kinds: readonly LibraryKind[];
  list: () => RowInput[];
  rows: (list: readonly RowInput[], ctx: RowContext) => LibraryRow[];
  meta: RowContext['meta'];
  remember: RowContext['remember'];
  emptyText: () => string;
  ariaKey: 'favorites.cardAriaLabel' | 'watchlist.cardAriaLabel';
  logTag: string;
  menu: boolean;
  reloadOn: readonly PageEventName[];
  /** Events that reload at most once a frame. */
  reloadSoonOn: readonly PageEventName[];
}

export function mountSavedListView(root: HTMLElement, c: SavedListConfig): () => void {
  const ac = new AbortController();
  let rows: LibraryRow[] = [];
  let loading = true;
  const shell = createLibraryShell(root, c.idPrefix, [TAB_ALL, ...c.kinds.map(kindTab)], () => draw());

  function draw(): void {
    shell.paintTabs(countByKind(rows));
    const tab = shell.tab();
    const shown = tab === 'all' ? rows : rows.filter((r) => r.kind === tab);
    shell.status.textContent =
      loading && rows.length === 0
        ? translate('common.loading')
        : rows.length === 0
          ? c.emptyText()
          : shown.length === 0
            ? translate('library.filterEmpty')
            : translate('strip.itemCount', { count: shown.length });
    shell.fill(shown.map((row, idx) => rowCard({ row, idx, ariaKey: c.ariaKey, logTag: c.logTag, menu: c.menu })));
  }

  const loader = createLoader(async (isCurrent) => {
    await prefs.ensureLoaded();
    const [playlists, active] = await Promise.all([playlistStore.getEntries(), playlistStore.getActiveEntry()]);
    if (!isCurrent()) return;
    const list = c.list();
    const needed = neededKinds(list);
    const build = () => {
      const ctx: RowContext = { playlists, activeId: active?._id ?? null, lookup: cachedLookup(), meta: c.meta, remember: c.remember };
      rows = c.rows(list, ctx);
    };
    if (allInMemory(needed)) {
      build();
      loading = false;
      draw();
    }
    await hydrateAll(needed);
    if (!isCurrent()) return;
    build();
    loading = false;
    draw();
  });

  draw();
  for (const name of c.reloadOn) on(name, () => loader.now(), { signal: ac.signal });
  for (const name of c.reloadSoonOn) on(name, () => loader.soon(), { signal: ac.signal });
  on(LOCALE_CHANGED_EVENT, () => loader.now(), { signal: ac.signal });
  loader.now();
  return () => ac.abort();
}
