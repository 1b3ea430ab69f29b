// What the three library pages share: the tab bar with counts, the status line, the card grid
// (the catalogue's poster card), opening a row of another playlist, and loads where a newer one
// supersedes an older one.

import { translate } from '../../i18n/i18n';
import { log } from '../core/log';
import { buildEntryCard } from '../catalog/entry-card';
import { attachCachedImage } from '../catalog/img-cache';
import { KIND_ICONS, kindLabel, kindPluralLabel } from '../catalog/kinds';
import { attachPosterContextMenu, openPosterMenu } from '../catalog/poster-menu-facade';
import { catalogCache } from '../catalog/catalog-cache';
import { hasCachedLiveChannels, readCachedLiveChannels } from '../catalog/live-catalog';
import type { GridRecord } from '../catalog/grid-view';
import { playlistStore } from '../playlists/playlist-store';
import { prefs } from '../stores/preferences';
import { sn } from '../ui/spatial-navigation';
import type { CatalogName, KindLookup, LibraryKind, LibraryRow, PlaylistLookup } from './library-rows';

export interface Tab {
  key: string;
  label: () => string;
}

export const TAB_ALL: Tab = { key: 'all', label: () => translate('common.all') };
export const kindTab = (kind: LibraryKind): Tab => ({ key: kind, label: () => kindPluralLabel(kind) });

function el<K extends keyof HTMLElementTagNameMap>(tag: K, className: string, text?: string): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

export interface LibraryShell {
  grid: HTMLElement;
  status: HTMLElement;
  more: HTMLButtonElement;
  tab: () => string;
  /** Redraws the tab labels with their counts. */
  paintTabs: (counts: Record<string, number>) => void;
  /** Puts new cards in the grid and lets the arrow keys reach them. */
  fill: (cards: HTMLElement[], append?: boolean) => void;
}

export function createLibraryShell(root: HTMLElement, idPrefix: string, tabs: readonly Tab[], onTab: () => void): LibraryShell {
  root.replaceChildren();
  root.classList.add('library-view');
  const bar = el('div', 'library-view__tabs');
  bar.setAttribute('role', 'tablist');
  let current = tabs[0]!.key;
  let counts: Record<string, number> = {};
  const buttons = tabs.map((t) => {
    const b = el('button', 'library-view__tab');
    b.type = 'button';
    b.setAttribute('role', 'tab');
    b.dataset.tab = t.key;
    b.addEventListener('click', () => {
      if (current === t.key) return;
      current = t.key;
      paintTabs(counts);
      onTab();
    });
    return b;
  });
  bar.append(...buttons);
  const status = el('p', 'library-view__status');
  status.id = `${idPrefix}-status`;
  status.setAttribute('aria-live', 'polite');
  const grid = el('div', 'library-view__grid');
  grid.id = `${idPrefix}-grid`;
  const more = el('button', 'library-view__more', translate('recentlyAdded.loadMore'));
  more.type = 'button';
  more.id = `${idPrefix}-more`;
  more.hidden = true;
  root.append(bar, status, grid, more);

  function paintTabs(c: Record<string, number>): void {
    counts = c;
    tabs.forEach((t, i) => {
      const b = buttons[i]!;
      b.textContent = `${t.label()} (${c[t.key] ?? 0})`;
      const on = t.key === current;
      b.setAttribute('aria-selected', String(on));
      b.classList.toggle('library-view__tab--on', on);
    });
  }

  return {
    grid,
    status,
    more,
    tab: () => current,
    paintTabs,
    fill(cards, append = false) {
      if (append) grid.append(...cards);
      else grid.replaceChildren(...cards);
      sn()?.makeFocusable();
    },
  };
}

// ---- catalogue lookups ----

function mapOf(list: unknown): Map<number, CatalogName> | null {
  if (!Array.isArray(list)) return null;
  const m = new Map<number, CatalogName>();
  for (const r of list as { id?: unknown; name?: unknown; logo?: unknown }[]) {
    const id = Number(r?.id);
    if (Number.isFinite(id)) m.set(id, { name: typeof r.name === 'string' ? r.name : '', logo: typeof r.logo === 'string' && r.logo ? r.logo : null });
  }
  return m;
}

/** Lookups over the cached catalogues, each kind's map built once per load. */
export function cachedLookup(): PlaylistLookup {
  const maps = new Map<string, KindLookup>();
  return (playlistId, kind) => {
    const key = `${playlistId}\u0000${kind}`;
    if (!maps.has(key)) {
      const list =
        kind === 'live'
          ? hasCachedLiveChannels(playlistId) ? readCachedLiveChannels(playlistId) : null
          : (catalogCache.getCached(playlistId, kind)?.data ?? null);
      maps.set(key, mapOf(list));
    }
    return maps.get(key) ?? null;
  };
}

export const isCachedKind = (playlistId: string, kind: string) => catalogCache.getCached(playlistId, kind) !== null;

/** Whether every kind the rows need is in memory (a live list counts when either form is). */
export function allInMemory(needed: Map<string, Set<string>>): boolean {
  for (const [pid, kinds] of needed) {
    for (const k of kinds) {
      if (k === 'm3u') continue;
      if (k === 'live' ? !hasCachedLiveChannels(pid) : !isCachedKind(pid, k)) return false;
    }
  }
  return true;
}

export async function hydrateAll(needed: Map<string, Set<string>>): Promise<void> {
  const jobs: Promise<void>[] = [];
  for (const [pid, kinds] of needed) for (const k of kinds) jobs.push(catalogCache.hydrate(pid, k).catch(() => undefined));
  await Promise.all(jobs);
}

// ---- loads ----

/** Runs loads so that only the newest one draws; `soon` coalesces bursts into one per frame. */
export function createLoader(load: (isCurrent: () => boolean) => Promise<void>): { now: () => void; soon: () => void } {
  let epoch = 0;
  let framed = false;
  const now = () => {
    const mine = ++epoch;
    void load(() => mine === epoch).catch((e) => log.warn('[xt:library] load failed:', e instanceof Error ? e.message : String(e)));
  };
  const soon = () => {
    if (framed) return;
    framed = true;
    requestAnimationFrame(() => {
      framed = false;
      now();
    });
  };
  return { now, soon };
}

// ---- opening ----

/** Follows a row's link; a row of another playlist selects that playlist first. */
export async function openRow(row: LibraryRow, logTag: string): Promise<void> {
  if (row.unavailable) return;
  if (row.isCrossPlaylist) {
    try {
      await playlistStore.selectEntry(row.playlistId);
    } catch (e) {
      log.warn(`[${logTag}] selectEntry failed:`, e instanceof Error ? e.message : String(e));
    }
  }
  location.assign(row.href);
}

// ---- cards ----

const LINK_ICON =
  '<svg viewBox="0 0 24 24" width="1em" height="1em" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1"/><path d="M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1"/></svg>';

const asRecord = (id: number, name: string, logo: string | null, extra: Partial<GridRecord> = {}): GridRecord => ({
  id, name, logo, year: '', rating: '', category: '', norm: '', added: 0, tmdb: null, ...extra,
});

/** The kind badge, and for a channel its logo contained over a blurred copy of itself. */
function decorate(wrap: HTMLElement, kind: LibraryKind, logo: string | null): void {
  if (kind === 'live' && logo) {
    const back = el('img', 'library-card__logo-back');
    const front = el('img', 'library-card__logo');
    for (const img of [back, front]) {
      img.alt = '';
      img.decoding = 'async';
      img.referrerPolicy = 'no-referrer';
    }
    front.addEventListener('error', () => { back.remove(); front.remove(); }, { once: true });
    wrap.prepend(back, front);
    attachCachedImage(back, logo, 'logo');
    attachCachedImage(front, logo, 'logo');
    wrap.querySelector('.entry-card__noposter')?.classList.add('library-card__under-logo');
  }
  if (kind === 'live' && !logo) {
    const icon = el('span', 'library-card__kind-icon');
    icon.innerHTML = KIND_ICONS.live!;
    wrap.querySelector('.entry-card__noposter')?.prepend(icon);
  }
  wrap.append(el('span', 'library-card__kind', kindLabel(kind)));
}

export interface RowCardOptions {
  row: LibraryRow;
  idx: number;
  ariaKey: 'favorites.cardAriaLabel' | 'watchlist.cardAriaLabel';
  logTag: string;
  menu: boolean;
}

/** A favourite's or saved item's card: the catalogue's poster card with the playlist it comes from. */
export function rowCard(o: RowCardOptions): HTMLAnchorElement {
  const { row } = o;
  const card = buildEntryCard<GridRecord>({
    entry: asRecord(row.id, row.name, row.kind === 'live' ? null : row.logo),
    idx: o.idx,
    kind: row.kind,
    activePlaylistId: row.playlistId,
    detailHref: () => row.href,
    fallbackTitle: () => `${kindLabel(row.kind)} ${row.id}`,
    metaText: () => (row.isCrossPlaylist ? row.playlistTitle : ''),
    decoratePoster: (wrap) => decorate(wrap, row.kind, row.logo),
    starLabel: (_e, isFav) => translate(isFav ? 'livetv.favoriteRemove' : 'livetv.favoriteAdd', { name: row.name }),
    favoriteState: () => prefs.isFavorite(row.playlistId, row.kind, row.id),
    onToggleFavorite: () => prefs.toggleFavorite(row.playlistId, row.kind, row.id, { name: row.name, logo: row.logo }),
    watchlistState: () => row.kind !== 'live' && prefs.isOnWatchlist(row.playlistId, row.kind, row.id),
  });
  card.classList.add('library-card');
  card.dataset.kind = row.kind;
  card.dataset.playlistId = row.playlistId;
  card.setAttribute('aria-label', translate(o.ariaKey, { name: row.name, playlist: row.playlistTitle }));
  const meta = card.querySelector<HTMLElement>('.entry-card__meta');
  if (meta && row.isCrossPlaylist) {
    meta.classList.add('library-card__playlist');
    const icon = el('span', 'library-card__link-icon');
    icon.innerHTML = LINK_ICON;
    meta.prepend(icon);
  }
  if (row.unavailable) {
    // Nothing to open: the link goes, the card stays readable and says why.
    card.removeAttribute('href');
    card.classList.add('library-card--unavailable');
    card.setAttribute('aria-disabled', 'true');
    card.tabIndex = 0;
    card.addEventListener('click', (e) => e.preventDefault());
    return card;
  }
  card.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.ctrlKey || e.shiftKey) return;
    e.preventDefault();
    void openRow(row, o.logTag);
  });
  if (o.menu) {
    attachPosterContextMenu(card, (anchor, point) =>
      void openPosterMenu({
        kind: row.kind,
        entry: { id: row.id, name: row.name },
        activePlaylistId: row.playlistId,
        anchor,
        point,
        onOpen: () => void openRow(row, o.logTag),
        favoriteActive: prefs.isFavorite(row.playlistId, row.kind, row.id),
        onToggleFavorite: () => prefs.toggleFavorite(row.playlistId, row.kind, row.id, { name: row.name, logo: row.logo }),
        ...(row.kind === 'live'
          ? {}
          : {
              watchlistActive: prefs.isOnWatchlist(row.playlistId, row.kind, row.id),
              onToggleWatchlist: () => prefs.toggleWatchlist(row.playlistId, row.kind, row.id, { name: row.name, logo: row.logo }),
            }),
      }),
    );
  }
  return card;
}

export { asRecord };
