// The category picker of Live TV, the guide grid and the movie and series grids: a trigger naming
// the active category and a dialog listing the pseudo rows, the genres (movies and series) and the
// categories, where categories are hidden or picked, sorted and searched. The active choice
// persists per playlist under the page's key, a colon and the playlist id, and is announced under
// the page's event; the hidden and allowed choices live in the preferences store.

import { applyTranslations, translate, uiLocale } from '../../i18n/i18n';
import { genreOfCategory } from '../catalog/genre-index';
import {
  ACTIVE_CHANGED_EVENT,
  ALLOWED_CATEGORIES_CHANGED_EVENT,
  CAT_CHANGED_EVENT,
  CATEGORY_MODE_CHANGED_EVENT,
  CATEGORY_SORT_CHANGED_EVENT,
  emit,
  EPG_CAT_CHANGED_EVENT,
  EPG_SYNC_CHANGED_EVENT,
  GENRE_INDEX_CHANGED_EVENT,
  HIDDEN_CATEGORIES_CHANGED_EVENT,
  LOCALE_CHANGED_EVENT,
  MOVIE_CAT_CHANGED_EVENT,
  on,
  SERIES_CAT_CHANGED_EVENT,
} from '../core/events';
import { normalizeSearchText, scoreSearchMatch } from '../core/text';
import { prefs } from '../stores/preferences';
import { showToast } from '../ui/toast';
import { sortCategoryNames } from './channel-sort';
import { FAVORITES_CATEGORY, RECENTS_CATEGORY } from './livetv-filter';

export const ACTIVE_CAT_KEY = 'xt_active_cat';
export const VOD_ACTIVE_CAT_KEY = 'xt_vod_active_cat';
export const SERIES_ACTIVE_CAT_KEY = 'xt_series_active_cat';
export const EPG_ACTIVE_CAT_KEY = 'xt_epg_active_cat';
export const SEARCH_DELAY_MS = 120;
const HID_TOAST_MS = 4000;

export type CategoryChangedEvent =
  | typeof CAT_CHANGED_EVENT
  | typeof MOVIE_CAT_CHANGED_EVENT
  | typeof SERIES_CAT_CHANGED_EVENT
  | typeof EPG_CAT_CHANGED_EVENT;
export type PickerKind = 'live' | 'vod' | 'series' | 'epg';

/** The storage key, event and id prefix of each kind's page. */
export const PICKER_KEYS: Readonly<Record<PickerKind, { activeCatStorageKey: string; activeCatChangedEvent: CategoryChangedEvent }>> = Object.freeze({
  live: { activeCatStorageKey: ACTIVE_CAT_KEY, activeCatChangedEvent: CAT_CHANGED_EVENT },
  vod: { activeCatStorageKey: VOD_ACTIVE_CAT_KEY, activeCatChangedEvent: MOVIE_CAT_CHANGED_EVENT },
  series: { activeCatStorageKey: SERIES_ACTIVE_CAT_KEY, activeCatChangedEvent: SERIES_CAT_CHANGED_EVENT },
  epg: { activeCatStorageKey: EPG_ACTIVE_CAT_KEY, activeCatChangedEvent: EPG_CAT_CHANGED_EVENT },
});

/** What the picker reads of a page's items. */
export interface PickerItem {
  id?: unknown;
  category?: string;
  categories?: readonly string[];
}

/** The genre rows of movies and series. */
export interface PickerGenres {
  options: readonly { value: string; label: string; count: number }[];
  classified: number;
  total: number;
  /** Whether a metadata service fills genres in (then every genre is offered). */
  enriched: boolean;
}

export interface CategoryPickerConfig {
  kind: PickerKind;
  idPrefix: string;
  activeCatStorageKey: string;
  activeCatChangedEvent: CategoryChangedEvent;
  getActivePlaylistId: () => string;
  getItems: () => readonly PickerItem[];
  /** The kind whose favourites and recents the pseudo rows count: live for the guide. */
  pseudoRowKind?: string;
  onActiveCatChange?: (value: string) => void;
  onSyncToggle?: (on: boolean) => void;
  /** The Genres section, for movies and series. */
  getGenres?: () => PickerGenres | null;
  /** Where the page's elements are; the document unless told. */
  root?: ParentNode;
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

/** The kind whose category choices a picker reads and writes: the guide follows Live TV while it
 * is synced with it. */
export function resolveCategoryKind(kind: string, playlistId: string): string {
  return kind === 'epg' && (!playlistId || prefs.getSyncEpgWithLive(playlistId)) ? 'live' : kind;
}

/** Whether a category passes the playlist's choice: in select mode when nothing is allowed or it
 * is, in hide mode unless it is hidden. `kind` is the resolved kind. */
export function categoryFilter(playlistId: string, kind: string): (category: string) => boolean {
  if (!playlistId) return () => true;
  if (prefs.getCategoryMode(playlistId, kind) === 'select') {
    const allowed = prefs.getAllowedCategories(playlistId, kind);
    return allowed.size ? (c) => allowed.has(c) : () => true;
  }
  const hidden = prefs.getHiddenCategories(playlistId, kind);
  return hidden.size ? (c) => !hidden.has(c) : () => true;
}

/** The name the picker lists items without a category under, in the interface language. */
export const uncategorizedName = (): string => translate('list.uncategorized');

/** How many items each category holds, in first-seen order; an item in several categories counts
 * once in each, and one without a category counts under `uncategorized`. */
export function countCategories(items: Iterable<PickerItem>, uncategorized: string): { name: string; count: number }[] {
  const counts = new Map<string, number>();
  for (const item of items) {
    const names = item.categories?.length ? new Set(item.categories) : [(item.category ?? '').trim()];
    for (const raw of names) {
      const name = raw || uncategorized;
      counts.set(name, (counts.get(name) ?? 0) + 1);
    }
  }
  return [...counts].map(([name, count]) => ({ name, count }));
}

/** The translated label of a genre value ("__genre__:" and an id), else null. */
export function genreCategoryLabel(value: string): string | null {
  const g = genreOfCategory(value);
  return g ? translate(`genres.${g}`) : null;
}

export interface StatusInput {
  mode: 'hide' | 'select';
  total: number;
  hidden: number;
  picked: number;
  /** Regular rows left by the search or the selected-only view. */
  visible: number;
  searching: boolean;
  selectedOnly: boolean;
}

/** The dialog's status line. */
export function pickerStatusText(s: StatusInput, t: (key: string, params?: Record<string, unknown>) => string = translate): string {
  if (s.mode === 'select') {
    if (s.selectedOnly) return t('list.statusSelectFiltered', { visible: s.visible, picked: s.picked });
    if (!s.picked) return t('list.statusSelectPrompt', { total: s.total });
    return t(s.searching ? 'list.statusSelectCount' : 'list.statusSelectActive', { picked: s.picked, total: s.total });
  }
  if (s.searching) return t('list.statusHideFiltered', { visible: s.visible, total: s.total });
  return s.hidden ? t('list.statusHideWithHidden', { count: s.total, hidden: s.hidden }) : t('list.statusHide', { count: s.total });
}

interface Row {
  value: string;
  label: string;
  count: number;
  regular: boolean;
  el: HTMLElement;
  norm: string;
  order: number;
}

export function createCategoryPicker(c: CategoryPickerConfig) {
  const root = c.root ?? document;
  const byId = <T extends HTMLElement = HTMLElement>(suffix: string) => root.querySelector<T>(`#${c.idPrefix}-${suffix}`);
  const dialog = byId<HTMLDialogElement>('dialog')!;
  const trigger = byId('trigger')!;
  const label = byId('label')!;
  const closeBtn = byId('close');
  const listEl = byId('list')!;
  const statusEl = byId('list-status');
  const search = byId<HTMLInputElement>('search');
  const modeHide = byId('mode-hide');
  const modeSelect = byId('mode-select');
  const sortButtons = (['default', 'az', 'za'] as const).map((m) => [m, byId(`sort-${m}`)] as const);
  const selectActions = byId('select-actions');
  const showSelected = byId('show-selected');
  const selectAll = byId('select-all');
  const selectClear = byId('select-clear');
  const syncInput = c.kind === 'epg' ? byId<HTMLInputElement>('sync-input') : null;
  const pseudoKind = c.pseudoRowKind ?? (c.kind === 'epg' ? 'live' : c.kind);

  let activeFor = c.getActivePlaylistId();
  let active = readActiveCategory(activeFor, safeStorage(), c.activeCatStorageKey);
  let outdated = true;
  let revealHidden = false;
  let selectedOnly = false;
  let rows: Row[] = [];
  let searchTimer: ReturnType<typeof setTimeout> | null = null;

  const pid = () => c.getActivePlaylistId();
  const resolvedKind = () => resolveCategoryKind(c.kind, pid());
  const hiddenCategories = () => prefs.getHiddenCategories(pid(), resolvedKind());
  const allowedCategories = () => prefs.getAllowedCategories(pid(), resolvedKind());
  const categoryMode = () => (pid() ? prefs.getCategoryMode(pid(), resolvedKind()) : 'hide');
  const categoryPassesFilter = (category: string) => categoryFilter(pid(), resolvedKind())(category);

  /** The stored choice of the playlist shown now: another playlist keeps its own. */
  function getActiveCat(): string {
    const now = pid();
    if (now !== activeFor) {
      activeFor = now;
      active = readActiveCategory(now, safeStorage(), c.activeCatStorageKey);
      outdated = true;
    }
    return active;
  }

  const labelFor = (value: string) =>
    value === FAVORITES_CATEGORY
      ? translate('list.specialFavorites')
      : value === RECENTS_CATEGORY
        ? translate('list.specialRecents')
        : (genreCategoryLabel(value) ?? (value || translate('list.allCategories')));

  function paintLabel(): void {
    const value = getActiveCat();
    label.textContent = labelFor(value);
    trigger.dataset.category = value;
  }

  function setActiveCat(value: string, { silent = false }: { silent?: boolean } = {}): void {
    getActiveCat();
    active = value;
    writeActiveCategory(pid(), value, safeStorage(), c.activeCatStorageKey);
    paintLabel();
    for (const r of rows) r.el.querySelector('.category-picker__option')?.setAttribute('aria-pressed', String(r.value === value));
    if (!silent) emit(c.activeCatChangedEvent, { kind: c.kind, category: value });
    c.onActiveCatChange?.(value);
  }

  function choose(value: string): void {
    dialog.close();
    if (value !== getActiveCat()) setActiveCat(value);
  }

  // ---- rows -------------------------------------------------------------------------------------

  const text = (tag: string, cls: string, content: string) => {
    const e = document.createElement(tag);
    e.className = cls;
    e.textContent = content;
    return e;
  };

  function optionButton(value: string, shown: string, count: number | null): HTMLButtonElement {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'category-picker__option';
    b.dataset.value = value;
    b.setAttribute('aria-pressed', String(value === getActiveCat()));
    b.append(text('span', 'category-picker__name', shown));
    if (count !== null) b.append(text('span', 'category-picker__count', count.toLocaleString(uiLocale())));
    b.addEventListener('click', () => choose(value));
    return b;
  }

  function row(value: string, shown: string, count: number | null, regular: boolean, extra?: (r: HTMLElement) => void): Row {
    const el = document.createElement('div');
    el.className = 'category-picker__row';
    el.dataset.rowValue = value;
    const r = { value, label: shown, count: count ?? 0, regular, el, norm: normalizeSearchText(shown), order: rows.length };
    el.append(optionButton(value, shown, count));
    extra?.(el);
    rows.push(r);
    return r;
  }

  function paintCheck(box: HTMLInputElement, name: string, on: boolean): void {
    box.checked = on;
    box.title = translate(on ? 'list.showingCategoryTitle' : 'list.showCategoryTitle');
    box.setAttribute('aria-label', translate(on ? 'list.removeFromShownAria' : 'list.includeInShownAria', { label: name }));
  }

  function iconButton(cls: string, title: string, aria: string, glyph: string, act: () => void): HTMLButtonElement {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = `category-picker__act ${cls}`;
    b.title = title;
    b.setAttribute('aria-label', aria);
    b.textContent = glyph;
    b.addEventListener('click', (e) => {
      e.stopPropagation();
      act();
    });
    return b;
  }

  function hide(name: string): void {
    const id = pid();
    if (!id) return;
    prefs.setCategoryHidden(id, resolvedKind(), name, true);
    showToast({
      title: translate('list.toast.hidCategory', { label: name }),
      description: translate('list.toast.hidCategoryHelp'),
      duration: HID_TOAST_MS,
    });
    if (getActiveCat() === name) setActiveCat('');
  }

  let categoryNames: string[] = [];
  function build(): void {
    // A rebuild under the keyboard focus gives it back to the same control of the same row, else
    // to the row, else to the search field.
    const focused = document.activeElement instanceof HTMLElement && listEl.contains(document.activeElement) ? document.activeElement : null;
    const focusValue = focused?.closest<HTMLElement>('.category-picker__row')?.dataset.rowValue;
    const focusClass = focused?.classList[1] ?? focused?.classList[0];
    const focusToggle = !!focused && focused.id === `${c.idPrefix}-hidden-toggle`;
    outdated = false;
    rows = [];
    const id = pid();
    const kind = resolvedKind();
    const mode = categoryMode();
    const items = c.getItems();
    const counts = countCategories(items, uncategorizedName());
    const countOf = new Map(counts.map((x) => [x.name, x.count]));
    categoryNames = sortCategoryNames(
      counts.map((x) => x.name),
      id ? prefs.getCategorySort(id, kind) : 'default',
    );
    const hidden = hiddenCategories();
    const allowed = allowedCategories();
    const nodes: HTMLElement[] = [];

    // Pseudo rows count the page's items that are favourites or recents of their kind.
    const ids = new Set(items.map((i) => String(i.id)));
    const favs = id ? [...prefs.getFavorites(id, pseudoKind)].filter((x) => ids.has(String(x))).length : 0;
    const recents = id ? prefs.getRecents(id, pseudoKind).filter((r) => ids.has(String(r.id))).length : 0;
    if (favs) nodes.push(row(FAVORITES_CATEGORY, `★ ${translate('list.specialFavorites')}`, favs, false).el);
    if (recents) nodes.push(row(RECENTS_CATEGORY, `🕒 ${translate('list.specialRecents')}`, recents, false).el);
    nodes.push(row('', translate('list.allCategories'), null, false).el);

    const genres = c.getGenres?.();
    if (genres && genres.options.length) {
      const section = document.createElement('div');
      section.className = 'category-picker__section';
      section.append(text('h3', 'category-picker__heading', translate('genres.section')));
      for (const g of genres.options) section.append(row(g.value, g.label, g.count, false).el);
      section.append(text('p', 'category-picker__note', translate('genres.coverage', { classified: genres.classified.toLocaleString(uiLocale()), total: genres.total.toLocaleString(uiLocale()) })));
      if (!genres.enriched) section.append(text('p', 'category-picker__note', translate('genres.addTmdbKey')));
      nodes.push(section);
    }

    const cats = document.createElement('div');
    cats.className = 'category-picker__section';
    const hiddenRows: HTMLElement[] = [];
    for (const name of categoryNames) {
      const count = countOf.get(name) ?? 0;
      if (mode === 'select') {
        const r = row(name, name, count, true, (el) => {
          const box = document.createElement('input');
          box.type = 'checkbox';
          box.className = 'category-picker__check';
          paintCheck(box, name, allowed.has(name));
          box.addEventListener('change', () => {
            if (id) prefs.setCategoryAllowed(id, kind, name, box.checked);
          });
          el.prepend(box);
        });
        cats.append(r.el);
      } else if (!hidden.has(name)) {
        cats.append(row(name, name, count, true, (el) => el.append(iconButton('category-picker__hide', translate('list.hideCategory'), translate('list.hideCategoryAria', { label: name }), '✕', () => hide(name)))).el);
      } else {
        const r = row(name, name, count, true, (el) =>
          el.append(iconButton('category-picker__unhide', translate('list.unhideCategory'), translate('list.unhideCategoryAria', { label: name }), '↺', () => {
            if (id) prefs.setCategoryHidden(id, kind, name, false);
          })),
        );
        r.el.classList.add('category-picker__row--hidden');
        r.el.dataset.hiddenRow = '';
        hiddenRows.push(r.el);
      }
    }
    if (hiddenRows.length) {
      const toggle = document.createElement('button');
      toggle.type = 'button';
      toggle.id = `${c.idPrefix}-hidden-toggle`;
      toggle.className = 'category-picker__toggle';
      toggle.setAttribute('aria-expanded', String(revealHidden));
      toggle.textContent = translate(revealHidden ? 'list.hideHiddenCategories' : 'list.showHiddenCategories', { count: hiddenRows.length });
      toggle.addEventListener('click', () => {
        revealHidden = !revealHidden;
        build();
      });
      cats.append(toggle, ...hiddenRows);
    }
    nodes.push(cats);
    listEl.replaceChildren(...nodes);
    paintControls(mode);
    applySearch();
    if (focused) {
      const el = rows.find((r) => r.value === focusValue)?.el;
      const again = focusToggle ? byId('hidden-toggle') : el && !el.hidden ? (el.querySelector<HTMLElement>(`.${focusClass}`) ?? el.querySelector<HTMLElement>('.category-picker__option')) : null;
      (again ?? search)?.focus();
    }
  }

  function paintControls(mode: 'hide' | 'select'): void {
    const id = pid();
    modeHide?.setAttribute('aria-pressed', String(mode === 'hide'));
    modeSelect?.setAttribute('aria-pressed', String(mode === 'select'));
    const sort = id ? prefs.getCategorySort(id, resolvedKind()) : 'default';
    for (const [m, b] of sortButtons) b?.setAttribute('aria-pressed', String(m === sort));
    if (selectActions) selectActions.hidden = mode !== 'select';
    showSelected?.setAttribute('aria-pressed', String(selectedOnly));
    if (syncInput) syncInput.checked = !id || prefs.getSyncEpgWithLive(id);
  }

  /** Shows the rows the search and the selected-only view keep, puts the best matches first and
   * writes the status line. */
  function applySearch(): void {
    const q = normalizeSearchText(search?.value ?? '');
    const tokens = q ? q.split(' ') : [];
    const mode = categoryMode();
    const allowed = allowedCategories();
    const hidden = hiddenCategories();
    const onlySelected = mode === 'select' && selectedOnly;
    let visible = 0;
    const scored: [Row, number][] = [];
    for (const r of rows) {
      let keep = tokens.every((t) => r.norm.includes(t));
      if (keep && r.regular && onlySelected) keep = allowed.has(r.value);
      // Hidden rows show only while revealed, and never count as shown categories.
      const hiddenRow = r.regular && mode === 'hide' && hidden.has(r.value);
      r.el.hidden = !keep || (hiddenRow && !revealHidden);
      if (r.regular && keep && !hiddenRow) visible++;
      if (r.regular && !hiddenRow) scored.push([r, keep ? scoreSearchMatch(r.norm, tokens) : -1]);
    }
    if (tokens.length) {
      // Matches first, best first, the rest in their first order; hidden rows stay after the toggle.
      const parent = scored[0]?.[0].el.parentElement;
      const before = parent?.querySelector(`#${c.idPrefix}-hidden-toggle`) ?? null;
      scored.sort((a, b) => b[1] - a[1] || a[0].order - b[0].order);
      for (const [r] of scored) parent?.insertBefore(r.el, before);
    } else {
      const regular = rows.filter((r) => r.regular && !(mode === 'hide' && hidden.has(r.value)));
      const parent = regular[0]?.el.parentElement;
      const before = parent?.querySelector(`#${c.idPrefix}-hidden-toggle`) ?? null;
      for (const r of regular) parent?.insertBefore(r.el, before);
    }
    const listed = new Set(categoryNames);
    const status = pickerStatusText({
      mode,
      total: categoryNames.length,
      hidden: [...hidden].filter((n) => listed.has(n)).length,
      picked: [...allowed].filter((n) => listed.has(n)).length,
      visible,
      searching: tokens.length > 0,
      selectedOnly: onlySelected,
    });
    if (statusEl) statusEl.textContent = status;
  }

  function rerender(): void {
    paintLabel();
    if (dialog.open) build();
    else outdated = true;
  }

  // ---- opening and closing ----------------------------------------------------------------------

  function open(): void {
    getActiveCat();
    // The dialog's fixed texts may have been drawn before the language's pack was in.
    applyTranslations(dialog);
    if (outdated || !rows.length) build();
    else paintControls(categoryMode());
    dialog.showModal();
    if (search) {
      search.focus();
      search.select();
    } else listEl.querySelector<HTMLElement>('[aria-pressed="true"]')?.focus();
  }

  const disposers: (() => void)[] = [];
  const listen = <K extends keyof HTMLElementEventMap>(target: HTMLElement | null, type: K, fn: (e: HTMLElementEventMap[K]) => void) => {
    if (!target) return;
    target.addEventListener(type, fn as EventListener);
    disposers.push(() => target.removeEventListener(type, fn as EventListener));
  };

  listen(trigger, 'click', open);
  listen(closeBtn, 'click', () => dialog.close());
  listen(dialog, 'click', (e) => {
    if (e.target === dialog) dialog.close();
  });
  listen(dialog, 'close', () => {
    if (searchTimer) clearTimeout(searchTimer);
    searchTimer = null;
    if (search && search.value) {
      search.value = '';
      applySearch();
    }
    trigger.focus();
  });
  listen(search, 'input', () => {
    if (searchTimer) clearTimeout(searchTimer);
    searchTimer = setTimeout(() => {
      searchTimer = null;
      applySearch();
    }, SEARCH_DELAY_MS);
  });
  // Up and down walk the rows that are shown; down from the search field enters the list. Escape
  // closes from anywhere, the search field too (whose own Escape would only clear it).
  listen(dialog, 'keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      dialog.close();
      return;
    }
    if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
    const target = e.target as HTMLElement;
    if (target !== search && !listEl.contains(target)) return;
    const shown = [...listEl.querySelectorAll<HTMLElement>('.category-picker__option')].filter((b) => !b.closest<HTMLElement>('[hidden]'));
    if (!shown.length) return;
    e.preventDefault();
    const at = shown.indexOf(target.closest<HTMLElement>('.category-picker__row')?.querySelector<HTMLElement>('.category-picker__option') ?? target);
    const next = target === search ? 0 : Math.min(shown.length - 1, Math.max(0, at + (e.key === 'ArrowDown' ? 1 : -1)));
    shown[next].focus();
  });
  listen(modeHide, 'click', () => pid() && prefs.setCategoryMode(pid(), resolvedKind(), 'hide'));
  listen(modeSelect, 'click', () => pid() && prefs.setCategoryMode(pid(), resolvedKind(), 'select'));
  for (const [m, b] of sortButtons) listen(b, 'click', () => pid() && prefs.setCategorySort(pid(), resolvedKind(), m));
  listen(showSelected, 'click', () => {
    selectedOnly = !selectedOnly;
    showSelected?.setAttribute('aria-pressed', String(selectedOnly));
    applySearch();
  });
  listen(selectAll, 'click', () => {
    if (!pid()) return;
    const add = rows.filter((r) => r.regular && !r.el.hidden).map((r) => r.value);
    prefs.setAllowedCategories(pid(), resolvedKind(), [...new Set([...allowedCategories(), ...add])]);
  });
  listen(selectClear, 'click', () => pid() && prefs.setAllowedCategories(pid(), resolvedKind(), []));
  listen(syncInput, 'change', () => {
    if (!syncInput || !pid()) return;
    prefs.setSyncEpgWithLive(pid(), syncInput.checked);
    c.onSyncToggle?.(syncInput.checked);
  });

  // ---- events -----------------------------------------------------------------------------------

  const ours = (d: { playlistId?: unknown; kind?: unknown } | null | undefined) => !!d && d.playlistId === pid() && d.kind === resolvedKind();
  disposers.push(
    on(HIDDEN_CATEGORIES_CHANGED_EVENT, (d) => ours(d) && rerender()),
    on(CATEGORY_MODE_CHANGED_EVENT, (d) => ours(d) && rerender()),
    on(CATEGORY_SORT_CHANGED_EVENT, (d) => ours(d) && rerender()),
    on(ALLOWED_CATEGORIES_CHANGED_EVENT, (d) => {
      if (!ours(d)) return;
      // One category's tick changes only its box, unless the view shows only ticked rows.
      const box = d.categoryId !== undefined && !selectedOnly && dialog.open
        ? rows.find((r) => r.regular && r.value === d.categoryId)?.el.querySelector<HTMLInputElement>('.category-picker__check')
        : null;
      if (box) {
        paintCheck(box, d.categoryId!, !!d.allowed);
        applySearch();
      } else rerender();
    }),
    on(GENRE_INDEX_CHANGED_EVENT, (d) => {
      if (d?.playlistId === pid() && d.kind === c.kind) rerender();
    }),
    on(LOCALE_CHANGED_EVENT, rerender),
    // A choice announced by another picker of the same page kind is taken up.
    on(c.activeCatChangedEvent, (d) => {
      if (d?.kind !== c.kind || d.category === getActiveCat()) return;
      active = d.category;
      rerender();
    }),
  );
  if (c.kind === 'epg') {
    const paintSync = () => {
      if (syncInput) syncInput.checked = !pid() || prefs.getSyncEpgWithLive(pid());
      rerender();
    };
    disposers.push(
      on(EPG_SYNC_CHANGED_EVENT, (d) => d?.playlistId === pid() && paintSync()),
      on(ACTIVE_CHANGED_EVENT, paintSync),
    );
  }
  paintLabel();

  return {
    rerender,
    /** The favourites or recents changed: their rows count again. */
    refreshPseudoRows: rerender,
    setActiveCat,
    getActiveCat,
    resolvedKind,
    hiddenCategories,
    allowedCategories,
    categoryMode,
    categoryPassesFilter,
    destroy(): void {
      if (searchTimer) clearTimeout(searchTimer);
      for (const d of disposers.splice(0)) d();
    },
  };
}

export type CategoryPicker = ReturnType<typeof createCategoryPicker>;
