// "/recently-added": the newest movies and series of the active playlist, two hundred cards at a
// time.

import { getLocale, translate } from '../../i18n/i18n';
import { ACTIVE_CHANGED_EVENT, CATALOG_WARMED_EVENT, LOCALE_CHANGED_EVENT, on } from '../core/events';
import { log } from '../core/log';
import { catalogCache } from '../catalog/catalog-cache';
import { buildEntryCard } from '../catalog/entry-card';
import type { GridRecord } from '../catalog/grid-view';
import { kindLabel } from '../catalog/kinds';
import { playlistStore } from '../playlists/playlist-store';
import { prefs } from '../stores/preferences';
import { addedAge, countByKind, libraryHref, RECENT_PAGE, recentRows, type RecentRow } from './library-rows';
import { createLibraryShell, createLoader, isCachedKind, kindTab, TAB_ALL } from './library-view';

type Item = GridRecord;

export interface RecentlyAddedDeps {
  now?: () => number;
  warmup?: (entryId: string) => Promise<unknown>;
}

const defaultWarmup = async (entryId: string) => (await import('../catalog/catalog')).warmupActive(entryId);

export function RecentlyAddedView(root: HTMLElement, deps: RecentlyAddedDeps = {}): () => void {
  const now = deps.now ?? (() => Date.now());
  const warmup = deps.warmup ?? defaultWarmup;
  const ac = new AbortController();
  let rows: RecentRow<Item>[] = [];
  let playlistId = '';
  let loading = true;
  let visible = RECENT_PAGE;
  const warmed = new Set<string>();
  const shell = createLibraryShell(root, 'recent', [TAB_ALL, kindTab('vod'), kindTab('series')], () => {
    visible = RECENT_PAGE;
    draw();
  });
  shell.more.addEventListener('click', () => {
    const from = visible;
    visible += RECENT_PAGE;
    draw(from);
  });

  const shownRows = () => (shell.tab() === 'all' ? rows : rows.filter((r) => r.kind === shell.tab()));

  function card(r: RecentRow<Item>, idx: number): HTMLElement {
    const name = r.item.name || kindLabel(r.kind);
    const pid = playlistId;
    const c = buildEntryCard<Item>({
      entry: r.item,
      idx,
      kind: r.kind,
      activePlaylistId: pid,
      detailHref: (e) => libraryHref(r.kind, e.id),
      fallbackTitle: () => kindLabel(r.kind),
      metaText: () => translate('library.added', { age: addedAge(r.ts, now(), getLocale()) }),
      decoratePoster: (wrap) => {
        const badge = document.createElement('span');
        badge.className = 'library-card__kind';
        badge.textContent = kindLabel(r.kind);
        wrap.append(badge);
      },
      starLabel: (_e, isFav) => translate(isFav ? 'livetv.favoriteRemove' : 'livetv.favoriteAdd', { name }),
      favoriteState: (e) => prefs.isFavorite(pid, r.kind, e.id),
      onToggleFavorite: (e) => prefs.toggleFavorite(pid, r.kind, e.id, { name: e.name, logo: e.logo }),
      watchlistState: (e) => prefs.isOnWatchlist(pid, r.kind, e.id),
    });
    c.classList.add('library-card');
    c.dataset.kind = r.kind;
    c.setAttribute('aria-label', translate('list.openAria', { name }));
    return c;
  }

  /** Draws the cards up to `visible`; from a Load more, only the new ones. */
  function draw(from = 0): void {
    const list = shownRows();
    shell.paintTabs(countByKind(rows));
    const upTo = Math.min(visible, list.length);
    shell.status.textContent =
      loading && rows.length === 0
        ? translate('common.loading')
        : list.length === 0
          ? translate('recentlyAdded.empty')
          : translate('recentlyAdded.showingOfTotal', { visible: upTo, total: list.length });
    shell.fill(list.slice(from, upTo).map((r, i) => card(r, from + i)), from > 0);
    shell.more.hidden = upTo >= list.length;
  }

  const loader = createLoader(async (isCurrent) => {
    const active = await playlistStore.getActiveEntry();
    if (!isCurrent()) return;
    playlistId = active?._id ?? '';
    if (!active) {
      rows = [];
      loading = false;
      draw();
      return;
    }
    const pid = active._id;
    const build = () => {
      rows = recentRows<Item>(
        (catalogCache.getCached<Item[]>(pid, 'vod')?.data as Item[] | undefined) ?? null,
        (catalogCache.getCached<Item[]>(pid, 'series')?.data as Item[] | undefined) ?? null,
      );
    };
    if (isCachedKind(pid, 'vod') && isCachedKind(pid, 'series')) {
      build();
      loading = false;
      draw();
    }
    await Promise.all([catalogCache.hydrate(pid, 'vod'), catalogCache.hydrate(pid, 'series')].map((p) => p.catch(() => undefined)));
    if (!isCurrent()) return;
    build();
    loading = false;
    visible = Math.max(visible, RECENT_PAGE);
    draw();
    // Once a playlist: an empty catalogue would otherwise warm again on every warmed event.
    if (rows.length === 0 && !warmed.has(pid)) {
      warmed.add(pid);
      void warmup(pid).catch((e) => log.warn('[xt:library] warm-up failed:', e instanceof Error ? e.message : String(e)));
    }
  });

  draw();
  on(ACTIVE_CHANGED_EVENT, () => {
    visible = RECENT_PAGE;
    loader.now();
  }, { signal: ac.signal });
  on(CATALOG_WARMED_EVENT, () => loader.soon(), { signal: ac.signal });
  on(LOCALE_CHANGED_EVENT, () => draw(), { signal: ac.signal });
  loader.now();
  return () => ac.abort();
}
