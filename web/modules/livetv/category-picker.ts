// The category picker of a channel list: a trigger naming the active category and a dialog
// listing all categories, the favourites and the recents. The choice persists per playlist, under
// `xt_active_cat`, a colon and the playlist id, and is announced on the event map.

import { translate, uiLocale } from '../../i18n/i18n';
import { CAT_CHANGED_EVENT, emit } from '../core/events';
import { FAVORITES_CATEGORY, RECENTS_CATEGORY } from './livetv-filter';
import { prefs } from '../stores/preferences';

export const ACTIVE_CAT_KEY = 'xt_active_cat';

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
}

const keyFor = (playlistId: string) => `${ACTIVE_CAT_KEY}:${playlistId}`;

/** The playlist's stored choice. The one choice kept for every playlist before is taken over by
 * the playlist that reads first without a choice of its own: the one active then. */
export function readActiveCategory(playlistId: string, storage: Storage | null = safeStorage()): string {
  if (!playlistId || !storage) return '';
  try {
    const own = storage.getItem(keyFor(playlistId));
    if (own !== null) return own;
    const old = storage.getItem(ACTIVE_CAT_KEY);
    if (old === null) return '';
    storage.removeItem(ACTIVE_CAT_KEY);
    if (old) storage.setItem(keyFor(playlistId), old);
    return old;
  } catch {
    return '';
  }
}

export function writeActiveCategory(playlistId: string, value: string, storage: Storage | null = safeStorage()): void {
  if (!playlistId || !storage) return;
  try {
    if (value) storage.setItem(keyFor(playlistId), value);
    else storage.removeItem(keyFor(playlistId));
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

export function createCategoryPicker(o: CategoryPickerOptions) {
  let active = readActiveCategory(o.playlistId());

  const labelFor = (value: string) =>
    value === FAVORITES_CATEGORY
      ? translate('list.specialFavorites')
      : value === RECENTS_CATEGORY
        ? translate('list.specialRecents')
        : value || translate('list.allCategories');

  function paintLabel(): void {
    o.label.textContent = labelFor(active);
    o.trigger.dataset.category = active;
  }

  function set(value: string, { silent = false }: { silent?: boolean } = {}): void {
    active = value;
    writeActiveCategory(o.playlistId(), value);
    paintLabel();
    if (!silent) emit(CAT_CHANGED_EVENT, { kind: o.kind, category: value });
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
    const passes = categoryFilter(o.playlistId(), o.kind);
    const cats = o.categories().filter((c) => passes(c.name));
    const pseudo = o.pseudoCounts();
    const total = cats.reduce((s, c) => s + c.count, 0);
    const list = o.dialog.querySelector<HTMLElement>('[data-category-options]') ?? o.dialog;
    list.replaceChildren(
      option('', translate('list.allCategories'), total),
      option(FAVORITES_CATEGORY, translate('list.specialFavorites'), pseudo.favorites),
      option(RECENTS_CATEGORY, translate('list.specialRecents'), pseudo.recents),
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

  return {
    get active() {
      return active;
    },
    set,
    /** Takes up the stored choice of the playlist now shown. */
    reload(): void {
      active = readActiveCategory(o.playlistId());
      paintLabel();
    },
    redraw: () => {
      paintLabel();
      if (o.dialog.open) redraw();
    },
  };
}

export type CategoryPicker = ReturnType<typeof createCategoryPicker>;
