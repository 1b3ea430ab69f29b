// The category picker of a list: a trigger naming the active category and a dialog listing all
// categories, the favourites and the recents. The choice persists per playlist, under the page's
// key (`xt_active_cat` for live TV, `xt_vod_active_cat` and `xt_series_active_cat` for the grids),
// a colon and the playlist id, and is announced under the page's event name.

import { translate, uiLocale } from '../../i18n/i18n';
import { CAT_CHANGED_EVENT, emit, EPG_CAT_CHANGED_EVENT, MOVIE_CAT_CHANGED_EVENT, on, SERIES_CAT_CHANGED_EVENT } from '../core/events';
import { FAVORITES_CATEGORY, RECENTS_CATEGORY } from './livetv-filter';
import { prefs } from '../stores/preferences';

export const ACTIVE_CAT_KEY = 'xt_active_cat';
export const VOD_ACTIVE_CAT_KEY = 'xt_vod_active_cat';
export const SERIES_ACTIVE_CAT_KEY = 'xt_series_active_cat';
export const EPG_ACTIVE_CAT_KEY = 'xt_epg_active_cat';
export type CategoryChangedEvent =
  | typeof CAT_CHANGED_EVENT
  | typeof MOVIE_CAT_CHANGED_EVENT
  | typeof SERIES_CAT_CHANGED_EVENT
  | typeof EPG_CAT_CHANGED_EVENT;

/** The storage key and event of each kind's page. */
export const PICKER_KEYS: Readonly<Record<string, { storageKey: string; changedEvent: CategoryChangedEvent }>> = Object.freeze({
  live: { storageKey: ACTIVE_CAT_KEY, changedEvent: CAT_CHANGED_EVENT },
  vod: { storageKey: VOD_ACTIVE_CAT_KEY, changedEvent: MOVIE_CAT_CHANGED_EVENT },
  series: { storageKey: SERIES_ACTIVE_CAT_KEY, changedEvent: SERIES_CAT_CHANGED_EVENT },
  epg: { storageKey: EPG_ACTIVE_CAT_KEY, changedEvent: EPG_CAT_CHANGED_EVENT },
});

export interface PickerCategory {
  name: string;
  count: number;
}

export interface CategoryPickerOptions {
  trigger: HTMLElement;
  label: HTMLElement;
  dialog: HTMLDialogElement;
  kind: string;
  playlistId: () => string;
  categories: () => PickerCategory[];
  pseudoCounts: () => { favorites: number; recents: number };
  /** The page's storage key; live TV's unless told. */
  storageKey?: string;
  /** The page's change event; live TV's unless told. */
  changedEvent?: CategoryChangedEvent;
  /** The label of a value the picker does not know itself (a genre). */
  labelOf?: (value: string) => string | null;
  /** The kind whose hidden or allowed choice filters the list, when not the picker's own (the
   * guide can follow Live TV's). */
  filterKind?: () => string;
  /** Pseudo categories of the page's own (the genres), listed after the recents. */
  extras?: () => { value: string; label: string; count: number }[];
}

const keyFor = (playlistId: string, base = ACTIVE_CAT_KEY) => `${base}:${playlistId}`;

/** The playlist's stored choice. The one choice kept for every playlist before is taken over by
 * the playlist that reads first without a choice of its own: the one active then. */
export function readActiveCategory(playlistId: string, storage: Storage | null = safeStorage(), base = ACTIVE_CAT_KEY): string {
  if (!playlistId || !storage) return '';
  try {
    const own = storage.getItem(keyFor(playlistId, base));
    if (own !== null) return own;
    const old = storage.getItem(base);
    if (old === null) return '';
    storage.removeItem(base);
    if (old) storage.setItem(keyFor(playlistId, base), old);
    return old;
  } catch {
    return '';
  }
}

export function writeActiveCategory(playlistId: string, value: string, storage: Storage | null = safeStorage(), base = ACTIVE_CAT_KEY): void {
  if (!playlistId || !storage) return;
  try {
    if (value) storage.setItem(keyFor(playlistId, base), value);
    else storage.removeItem(keyFor(playlistId, base));
  } catch {
    /* the choice lasts for this page only */
  }
}

function safeStorage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/** Whether a category passes the playlist's hidden or allowed choice. */
export function categoryFilter(playlistId: string, kind: string): (category: string) => boolean {
  if (!playlistId) return () => true;
  if (prefs.getCategoryMode(playlistId, kind) === 'select') {
    const allowed = prefs.getAllowedCategories(playlistId, kind);
    if (allowed.size) return (c) => allowed.has(c);
  }
  const hidden = prefs.getHiddenCategories(playlistId, kind);
  return hidden.size ? (c) => !hidden.has(c) : () => true;
}

/** How many channels each category holds; a channel in several categories counts in each. */
export function channelCategoryCounts(channels: Iterable<{ category: string; categories?: readonly string[] }>): { name: string; count: number }[] {
  const counts = new Map<string, number>();
  for (const c of channels) for (const cat of c.categories?.length ? c.categories : [c.category]) counts.set(cat, (counts.get(cat) ?? 0) + 1);
  return [...counts].map(([name, count]) => ({ name, count }));
}

export function createCategoryPicker(o: CategoryPickerOptions) {
  const storageKey = o.storageKey ?? ACTIVE_CAT_KEY;
  const changedEvent = o.changedEvent ?? CAT_CHANGED_EVENT;
  let active = readActiveCategory(o.playlistId(), safeStorage(), storageKey);

  const labelFor = (value: string) =>
    o.labelOf?.(value) ??
    (value === FAVORITES_CATEGORY
      ? translate('list.specialFavorites')
      : value === RECENTS_CATEGORY
        ? translate('list.specialRecents')
        : value || translate('list.allCategories'));

  function paintLabel(): void {
    o.label.textContent = labelFor(active);
    o.trigger.dataset.category = active;
  }

  function set(value: string, { silent = false }: { silent?: boolean } = {}): void {
    active = value;
    writeActiveCategory(o.playlistId(), value, safeStorage(), storageKey);
    paintLabel();
    if (!silent) emit(changedEvent, { kind: o.kind, category: value });
  }

  function option(value: string, text: string, count: number): HTMLButtonElement {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'category-picker__option';
    b.dataset.value = value;
    b.setAttribute('aria-pressed', String(value === active));
    const name = document.createElement('span');
    name.textContent = text;
    const n = document.createElement('span');
    n.className = 'category-picker__count';
    n.textContent = count.toLocaleString(uiLocale());
    b.append(name, n);
    b.addEventListener('click', () => {
      o.dialog.close();
      if (value !== active) set(value);
    });
    return b;
  }

  function redraw(): void {
    const passes = categoryFilter(o.playlistId(), o.filterKind?.() ?? o.kind);
    const cats = o.categories().filter((c) => passes(c.name));
    const pseudo = o.pseudoCounts();
    const total = cats.reduce((s, c) => s + c.count, 0);
    const list = o.dialog.querySelector<HTMLElement>('[data-category-options]') ?? o.dialog;
    list.replaceChildren(
      option('', translate('list.allCategories'), total),
      option(FAVORITES_CATEGORY, translate('list.specialFavorites'), pseudo.favorites),
      option(RECENTS_CATEGORY, translate('list.specialRecents'), pseudo.recents),
      ...(o.extras?.() ?? []).map((x) => option(x.value, x.label, x.count)),
      ...cats.map((c) => option(c.name, c.name, c.count)),
    );
  }

  o.trigger.addEventListener('click', () => {
    redraw();
    o.dialog.showModal();
    o.dialog.querySelector<HTMLElement>('[aria-pressed="true"]')?.focus();
  });
  o.dialog.addEventListener('click', (e) => {
    if (e.target === o.dialog) o.dialog.close();
  });
  paintLabel();
  // A choice announced by another picker of the same page kind is taken up.
  const stopListening = on(changedEvent, (d) => {
    if (d?.kind !== o.kind || d.category === active) return;
    active = d.category;
    paintLabel();
  });

  return {
    get active() {
      return active;
    },
    set,
    /** Takes up the stored choice of the playlist now shown. */
    reload(): void {
      active = readActiveCategory(o.playlistId(), safeStorage(), storageKey);
      paintLabel();
    },
    redraw: () => {
      paintLabel();
      if (o.dialog.open) redraw();
    },
    destroy: stopListening,
  };
}

export type CategoryPicker = ReturnType<typeof createCategoryPicker>;
