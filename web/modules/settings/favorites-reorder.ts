// The favourites order card of the settings page: the active playlist's favourites per kind, in
// their order, moved by a button or dragged onto another row of the same kind.

import { translate } from '../../i18n/i18n';
import { ACTIVE_CHANGED_EVENT, CATALOG_WARMED_EVENT, FAVORITES_CHANGED_EVENT, FAVORITES_ORDER_CHANGED_EVENT, LOCALE_CHANGED_EVENT, on } from '../core/events';
import { attachCachedImage } from '../catalog/img-cache';
import { kindLabel, kindPluralLabel } from '../catalog/kinds';
import { playlistStore } from '../playlists/playlist-store';
import { prefs } from '../stores/preferences';
import { cachedLookup, hydrateAll } from '../browse/library-view';
import { isFallbackTitle } from '../catalog/kinds';
import type { LibraryKind, PlaylistLookup } from '../browse/library-rows';
import { sn } from '../ui/spatial-navigation';

const KINDS: readonly LibraryKind[] = ['live', 'vod', 'series'];
const HIGHLIGHT_MS = 320;

/** The order after dragging `from` onto the row at `to`. */
export function reorderedIds(ids: readonly unknown[], from: unknown, to: unknown): unknown[] {
  const i = ids.indexOf(from);
  const j = ids.indexOf(to);
  if (i < 0 || j < 0 || i === j) return [...ids];
  const out = ids.filter((_, k) => k !== i);
  out.splice(j, 0, from);
  return out;
}

function el<K extends keyof HTMLElementTagNameMap>(tag: K, className: string, text?: string): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

export function FavoritesReorder(root: HTMLElement): () => void {
  const ac = new AbortController();
  let playlistId = '';
  let lookup: PlaylistLookup = () => null;
  let dragged: { kind: LibraryKind; id: unknown } | null = null;
  let highlight: { kind: string; id: unknown } | null = null;
  root.classList.add('fav-reorder');
  const header = el('p', 'fav-reorder__count');
  header.id = 'fav-reorder-count';
  const body = el('div', 'fav-reorder__body');
  root.replaceChildren(header, body);

  function nameOf(kind: LibraryKind, id: number): { name: string; logo: string | null } {
    const meta = prefs.getFavoriteMeta(playlistId, kind, id);
    const rec = lookup(playlistId, kind)?.get(id);
    if (!meta && rec && (rec.name || rec.logo)) prefs.setFavoriteMeta(playlistId, kind, id, { name: rec.name, logo: rec.logo });
    const name = meta?.name && !isFallbackTitle(kind, id, meta.name) ? meta.name : rec?.name || meta?.name || `${kindLabel(kind)} ${id}`;
    return { name, logo: meta?.logo || rec?.logo || null };
  }

  function row(kind: LibraryKind, id: unknown, i: number, count: number): HTMLElement {
    const n = Number(id);
    const { name, logo } = nameOf(kind, n);
    const li = el('li', 'fav-reorder__row');
    li.draggable = true;
    li.dataset.kind = kind;
    li.dataset.id = String(id);
    if (highlight && highlight.kind === kind && highlight.id === id) li.classList.add('fav-reorder__row--moved');
    const handle = el('span', 'fav-reorder__handle', '⋮⋮');
    handle.title = translate('settings.favoritesReorder.dragToReorder');
    handle.setAttribute('aria-hidden', 'true');
    const pic = el('span', 'fav-reorder__logo');
    if (logo) {
      const img = el('img', 'fav-reorder__img');
      img.alt = '';
      img.referrerPolicy = 'no-referrer';
      img.addEventListener('error', () => img.remove(), { once: true });
      pic.append(img);
      attachCachedImage(img, logo, 'logo');
    }
    const label = el('span', 'fav-reorder__name', name);
    const up = el('button', 'fav-reorder__move', '↑');
    up.type = 'button';
    up.dataset.move = 'up';
    up.title = translate('settings.favoritesReorder.moveUp');
    up.setAttribute('aria-label', translate('settings.favoritesReorder.moveUpAria', { name }));
    up.disabled = i === 0;
    const down = el('button', 'fav-reorder__move', '↓');
    down.type = 'button';
    down.dataset.move = 'down';
    down.title = translate('settings.favoritesReorder.moveDown');
    down.setAttribute('aria-label', translate('settings.favoritesReorder.moveDownAria', { name }));
    down.disabled = i === count - 1;
    const move = (delta: -1 | 1) => {
      highlight = { kind, id };
      prefs.moveFavorite(playlistId, kind, n, delta);
    };
    up.addEventListener('click', () => move(-1));
    down.addEventListener('click', () => move(1));
    li.addEventListener('dragstart', (e) => {
      dragged = { kind, id };
      e.dataTransfer?.setData('text/plain', String(id));
      if (e.dataTransfer) e.dataTransfer.effectAllowed = 'move';
    });
    li.addEventListener('dragend', () => (dragged = null));
    li.addEventListener('dragover', (e) => {
      if (dragged && dragged.kind === kind) e.preventDefault();
    });
    li.addEventListener('drop', (e) => {
      const from = dragged;
      dragged = null;
      if (!from || from.kind !== kind) return;
      e.preventDefault();
      const ids = prefs.getFavoritesOrdered(playlistId, kind);
      const next = reorderedIds(ids, from.id, id);
      if (next.every((v, k) => v === ids[k])) return;
      highlight = { kind, id: from.id };
      prefs.setFavoritesOrder(playlistId, kind, next);
    });
    li.append(handle, pic, label, up, down);
    return li;
  }

  let highlightTimer: ReturnType<typeof setTimeout> | null = null;
  function draw(): void {
    const sections: HTMLElement[] = [];
    let total = 0;
    for (const kind of KINDS) {
      const ids = playlistId ? prefs.getFavoritesOrdered(playlistId, kind) : [];
      if (ids.length === 0) continue;
      total += ids.length;
      const sec = el('section', 'fav-reorder__kind');
      sec.dataset.kind = kind;
      const list = el('ol', 'fav-reorder__list');
      list.append(...ids.map((id, i) => row(kind, id, i, ids.length)));
      sec.append(el('h3', 'fav-reorder__kind-title', kindPluralLabel(kind)), list);
      sections.push(sec);
    }
    if (total === 0) {
      header.textContent = translate('settings.favoritesReorder.empty');
      body.replaceChildren(el('p', 'fav-reorder__hint', translate('settings.favoritesReorder.emptyState')));
    } else {
      header.textContent = translate('settings.favoritesReorder.count', { n: total });
      body.replaceChildren(...sections);
    }
    sn()?.makeFocusable();
    if (highlight) {
      // Focus stays on the button the user pressed, now in the redrawn row.
      const h = highlight;
      if (highlightTimer) clearTimeout(highlightTimer);
      highlightTimer = setTimeout(() => {
        highlight = null;
        root.querySelector('.fav-reorder__row--moved')?.classList.remove('fav-reorder__row--moved');
      }, HIGHLIGHT_MS);
      const focusWas = document.activeElement as HTMLElement | null;
      const dir = focusWas?.dataset?.move;
      if (dir) {
        const r = root.querySelector<HTMLElement>(`.fav-reorder__row[data-kind="${h.kind}"][data-id="${CSS.escape(String(h.id))}"]`);
        const b = r?.querySelector<HTMLButtonElement>(`[data-move="${dir}"]`);
        (b && !b.disabled ? b : r?.querySelector<HTMLButtonElement>('.fav-reorder__move:not(:disabled)'))?.focus();
      }
    }
  }

  async function reloadCatalog(): Promise<void> {
    await prefs.ensureLoaded();
    const active = await playlistStore.getActiveEntry();
    playlistId = active?._id ?? '';
    lookup = cachedLookup();
    draw();
    if (!playlistId) return;
    const kinds = new Set<string>();
    for (const k of KINDS) if (prefs.getFavoritesOrdered(playlistId, k).length) (k === 'live' ? ['live', 'm3u'] : [k]).forEach((x) => kinds.add(x));
    await hydrateAll(new Map([[playlistId, kinds]]));
    lookup = cachedLookup();
    draw();
  }

  on(ACTIVE_CHANGED_EVENT, () => void reloadCatalog(), { signal: ac.signal });
  on(CATALOG_WARMED_EVENT, () => void reloadCatalog(), { signal: ac.signal });
  on(FAVORITES_CHANGED_EVENT, () => draw(), { signal: ac.signal });
  on(FAVORITES_ORDER_CHANGED_EVENT, () => draw(), { signal: ac.signal });
  on(LOCALE_CHANGED_EVENT, () => draw(), { signal: ac.signal });
  void reloadCatalog();
  return () => ac.abort();
}
