// The movies and series grid of the TV layout: a filter bar (category, sort, hide watched, search)
// over a virtualised grid of poster cards moved through with the remote's arrow and page keys.
// Only the rows near the focused card and the scrolled view exist.

import { navigate } from 'astro:transitions/client';
import { translate, uiLocale, getLocale } from '../../i18n/i18n';
import { ACTIVE_CHANGED_EVENT, CACHE_REVALIDATED_EVENT, CATALOG_WARMED_EVENT, LOCALE_CHANGED_EVENT, on, PROGRESS_CHANGED_EVENT } from '../core/events';
import { debounce } from '../core/debounce';
import { whenIdle } from '../core/idle';
import { playlistStore } from '../playlists/playlist-store';
import { prefs } from '../stores/preferences';
import { getContentLanguage } from '../stores/app-settings';
import { isLiteTier, richTvEffects, withViewTransition } from '../ui/motion';
import { createActionSheet } from '../ui/action-sheet';
import { createLongPress } from '../ui/long-press';
import { sn } from '../ui/spatial-navigation';
import type { TvView } from '../ui/tv-view';
import { catalogCache } from './catalog-cache';
import { ensureSeries, ensureVod } from './catalog';
import type { SeriesItem, VodItem } from './catalog-records';
import { getPreferredLanguageTags, splitLanguagePrefix } from './content-language';
import { filterIndexes, recordsAt } from './catalog-filter';
import { filterCatalog } from './catalog-filter-client';
import { genreOfCategory } from './genre-index';
import { createGridEnrichment } from './grid-enrichment';
import { attachCachedImage, releaseImages } from './img-cache';
import { groupCardFace, tvGroupingActive } from './language-cards';
import { buildLanguageIndex, buildLanguageIndexSliced, groupVisibleEntries, peekLanguageIndex, type VisibleGroup } from './language-groups';
import { asViewSort, nearestKeyIndex, ratingValue, seriesIsWatched, toggleGroupMark, yearOf, type GridKind } from './grid-view';

type Item = VodItem | SeriesItem;
type Cell = VisibleGroup<Item>;

const TEXTS = {
  vod: {
    title: 'nav.movies', of: 'movies.ofMovies', empty: 'movies.empty', none: 'movies.noResultsCategory',
    requires: 'movies.requiresXtream', fallback: 'list.movieFallback', search: 'list.searchMovies', detail: '/tv/movies/detail?id=',
  },
  series: {
    title: 'nav.series', of: 'series.ofSeries', empty: 'series.empty', none: 'series.noResultsCategory',
    requires: 'series.requiresXtream', fallback: 'list.seriesFallback', search: 'list.searchSeries', detail: '/tv/series/detail?id=',
  },
} as const;

const CARD_MIN_REM = 7.25;
const GAP_REM = 1;
const MIN_COLUMNS = 4;
const SKELETON_CARDS = 18;
const QUERY_DEBOUNCE_MS = 150;
const RESIZE_DEBOUNCE_MS = 120;
const PREPAINT_CARDS = 30;
const SWAP_NAMED_CARDS = 48;
const DETAIL_MORPH_MS = 1200;
const FOCUS_MEMORY_PREFIX = 'xt_tv_focus:';
// The genre index is built on an idle moment, so the first cards are drawn before it.
const GENRE_IDLE_TIMEOUT_MS = 3000;
const GENRE_IDLE_FALLBACK_MS = 600;

interface TvGridState {
  category: string | null;
  query: string;
  hideWatched: boolean;
  sort: string;
}

const stateKey = (pid: string, kind: GridKind) => `xt_tv_grid:${pid}:${kind}`;

function readState(pid: string, kind: GridKind): TvGridState {
  let s: Partial<TvGridState> = {};
  try {
    s = JSON.parse(sessionStorage.getItem(stateKey(pid, kind)) ?? '{}') ?? {};
  } catch {
    s = {};
  }
  return {
    category: typeof s.category === 'string' ? s.category : null,
    query: typeof s.query === 'string' ? s.query : '',
    hideWatched: typeof s.hideWatched === 'boolean' ? s.hideWatched : prefs.getHideWatched(pid, kind),
    sort: asViewSort(typeof s.sort === 'string' ? s.sort : prefs.getViewSort(pid, kind)),
  };
}

function writeState(pid: string, kind: GridKind, s: TvGridState): void {
  try {
    sessionStorage.setItem(stateKey(pid, kind), JSON.stringify(s));
  } catch {
    /* kept for this view only */
  }
}

export { tvGroupingActive };

const rem = () => parseFloat(getComputedStyle(document.documentElement).fontSize) || 16;

function el<K extends keyof HTMLElementTagNameMap>(tag: K, className: string, text?: string): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

/** The view's fixed parts: title, counter, filter bar, message line and the scrolled grid. */
function buildShell(kind: GridKind) {
  const t = TEXTS[kind];
  const section = el('section', 'tv-catalog');
  const title = el('h1', 'tv-catalog__title', translate(t.title));
  const counter = el('p', 'tv-catalog__counter');
  const bar = el('div', 'tv-catalog__bar');
  const catSel = el('select', 'tv-catalog__select');
  catSel.dataset.focusKey = 'tv-grid-category';
  const sortSel = el('select', 'tv-catalog__select');
  sortSel.dataset.focusKey = 'tv-grid-sort';
  for (const [v, k] of [['default', 'sort.default'], ['added', 'sort.recentlyAdded'], ['rating', 'sort.rating'], ['az', 'sort.az']]) {
    const o = document.createElement('option');
    o.value = v;
    o.textContent = translate(k);
    sortSel.append(o);
  }
  const hideBtn = el('button', 'btn tv-catalog__toggle', translate('list.hideWatched'));
  hideBtn.type = 'button';
  hideBtn.dataset.focusKey = 'tv-grid-hide';
  const query = el('input', 'tv-catalog__search');
  query.type = 'search';
  query.placeholder = translate(t.search);
  query.setAttribute('aria-label', translate(t.search));
  query.dataset.focusKey = 'tv-grid-search';
  bar.append(catSel, sortSel, hideBtn, query);
  const scroller = el('div', 'tv-catalog__scroller');
  const gridEl = el('div', 'tv-catalog__grid');
  gridEl.setAttribute('role', 'grid');
  const message = el('p', 'tv-catalog__message');
  message.hidden = true;
  scroller.append(gridEl);
  section.append(title, counter, bar, message, scroller);
  return { section, title, counter, catSel, sortSel, hideBtn, query, scroller, gridEl, message };
}
type Shell = ReturnType<typeof buildShell>;

const focusKeyOf = (g: Cell) => `tv-grid-${g.key}`;

/** One poster card of the grid. */
function buildCard(kind: GridKind, pid: string, g: Cell, i: number): HTMLElement {
  const t = TEXTS[kind];
  const e = g.displayEntry;
  const face = groupCardFace(g);
  const name = face.name || translate(t.fallback, { id: e.id });
  const a = el('a', 'tv-card tv-focus-card');
  a.href = `${t.detail}${encodeURIComponent(String(e.id))}`;
  a.dataset.index = String(i);
  a.dataset.entryId = String(e.id);
  a.dataset.focusKey = focusKeyOf(g);
  a.setAttribute('aria-label', translate('tv.aria.open', { name }));
  if (i === 0) a.autofocus = true;
  const poster = el('div', 'tv-card__poster');
  poster.dataset.posterWrap = '';
  if (e.logo) {
    // The artwork's own address: the image shows an object URL once it comes from the cache.
    a.dataset.prefetchUrl = e.logo;
    const img = el('img', 'tv-card__img');
    img.alt = '';
    img.loading = 'lazy';
    img.decoding = 'async';
    poster.append(img);
    attachCachedImage(img, e.logo, 'poster');
  }
  if (face.chip) poster.append(el('span', 'tv-card__chip', face.chip.text));
  if (kind === 'vod') {
    const f = prefs.getProgressFraction(pid, 'vod', e.id);
    if (f > 0 && f < 1) {
      const bar = el('span', 'tv-card__progress');
      bar.style.setProperty('--p', String(Math.min(1, Math.max(0, f))));
      poster.append(bar);
    }
  }
  const year = yearOf(e.year);
  const rating = ratingValue(e.rating) > 0 ? e.rating : '';
  a.append(poster, el('span', 'tv-card__name', name), el('span', 'tv-card__meta', [year ?? '', rating].filter(Boolean).join(' · ')));
  return a;
}

const single = (r: Item, tag: string | null | undefined): Cell => ({
  key: `e:${r.id}`,
  entries: [r],
  tags: tag ? [tag] : [],
  globalEntryIds: [r.id],
  displayEntry: r,
});

/** The cells of a filtered list: language groups re-sorted by the chosen sort, else one per record. */
export function cellsOf(shown: readonly Item[], grouping: boolean, list: readonly Item[], preferredTags: readonly string[], sort: string): Cell[] {
  if (!grouping) return shown.map((r) => single(r, null));
  const index = buildLanguageIndex(list);
  const groups = groupVisibleEntries(shown, index, preferredTags);
  const order = filterIndexes(
    groups.map((g) => g.displayEntry),
    { sort },
  );
  return Array.from(order, (i) => groups[i]);
}

function sessionItem(key: string): string | null {
  try {
    return sessionStorage.getItem(key);
  } catch {
    return null;
  }
}

export function createCatalogGridView(kind: GridKind): TvView & { prepaint(root: HTMLElement): boolean; releasePrepaint(): void } {
  const t = TEXTS[kind];
  // The playlist of the last mount and the quick grid drawn before the next one.
  let rememberedPid: string | null = null;
  let prepainted: { root: HTMLElement; shell: Shell } | null = null;

  function prepaint(root: HTMLElement): boolean {
    const pid = rememberedPid;
    if (!pid) return false;
    const list = catalogCache.getCached<Item[]>(pid, kind)?.data;
    if (!Array.isArray(list) || !list.length) return false;
    const shell = buildShell(kind);
    const index = tvGroupingActive(isLiteTier()) ? peekLanguageIndex(list) : null;
    const cells: Cell[] = [];
    if (index) {
      const firsts = groupVisibleEntries(list.slice(0, PREPAINT_CARDS * 4), index, getPreferredLanguageTags(getContentLanguage(), getLocale()));
      cells.push(...firsts.slice(0, PREPAINT_CARDS));
    } else for (const r of list.slice(0, PREPAINT_CARDS)) cells.push(single(r, null));
    const row = el('div', 'tv-catalog__row tv-catalog__row--prepaint');
    row.style.gridTemplateColumns = `repeat(auto-fill, minmax(${CARD_MIN_REM}rem, 1fr))`;
    cells.forEach((g, i) => row.append(buildCard(kind, pid, g, i)));
    shell.gridEl.append(row);
    root.replaceChildren(shell.section);
    prepainted = { root, shell };
    // The card left for a detail page gets the focus back at once.
    const key = sessionItem(FOCUS_MEMORY_PREFIX + location.pathname);
    const back = key ? row.querySelector<HTMLElement>(`[data-focus-key="${CSS.escape(key)}"]`) : null;
    back?.focus({ preventScroll: true });
    return true;
  }

  function releasePrepaint(): void {
    const p = prepainted;
    prepainted = null;
    if (!p) return;
    releaseImages(p.shell.section);
    p.shell.section.remove();
  }

  function mount(root: HTMLElement): () => void {
    const ac = new AbortController();
    const offs: (() => void)[] = [];
    const lite = isLiteTier();
    const keep = lite ? 0 : 2;

    // The quick grid drawn before mounting is taken over: its cards stay until the first pass.
    const adopted = prepainted && prepainted.root === root && root.contains(prepainted.shell.section) ? prepainted.shell : null;
    prepainted = null;
    const shell = adopted ?? buildShell(kind);
    const { section, title, counter, catSel, sortSel, hideBtn, query, scroller, gridEl, message } = shell;
    if (!adopted) root.replaceChildren(section);

    let pid = '';
    let records: Item[] = [];
    let groups: Cell[] = [];
    let total = 0;
    let state: TvGridState = { category: null, query: '', hideWatched: false, sort: 'default' };
    let columns = 6;
    let rowHeight = 16 * rem();
    let measured = false;
    let focusIndex = 0;
    let userMoved = false;
    let seq = 0;
    let passSeq = 0;
    // The list whose first pass ran on the page; later passes of it go to the filter worker.
    let filteredOnPage: readonly Item[] | null = null;
    const rows = new Map<number, HTMLElement>();
    const sheetId = `tv-grid-actions-${kind}`;
    const sheet = createActionSheet(sheetId);
    // The genres of the category chooser: a genre's members come from the page's genre index.
    const genres = createGridEnrichment({
      kind,
      playlistId: () => pid,
      entries: () => records,
      rerun: () => {
        paintCategories();
        if (genreOfCategory(state.category)) void filter();
      },
      personRow: null,
      personLabel: null,
      personClear: null,
    });

    const rowCount = () => Math.ceil(groups.length / columns);
    const visibleRows = () => Math.max(1, Math.ceil(scroller.clientHeight / rowHeight));
    const computeColumns = () => Math.max(MIN_COLUMNS, Math.floor(scroller.clientWidth / ((CARD_MIN_REM + GAP_REM) * rem())));

    function isWatched(id: number): boolean {
      if (kind === 'vod') return prefs.isCompleted(pid, 'vod', id);
      const p = prefs.getSeriesEpisodeProgress(pid, id);
      return seriesIsWatched({ override: prefs.hasSeriesWatchedOverride(pid, id), ...p }, p.completedIds.length ? p.completedIds : null);
    }

    function drawRow(r: number): void {
      if (rows.has(r)) return;
      const row = el('div', 'tv-catalog__row');
      row.style.top = `${r * rowHeight}px`;
      row.style.gridTemplateColumns = `repeat(${columns}, minmax(0, 1fr))`;
      for (let i = r * columns; i < Math.min(groups.length, (r + 1) * columns); i++) row.append(buildCard(kind, pid, groups[i], i));
      rows.set(r, row);
      gridEl.append(row);
      if (!measured) {
        const first = row.firstElementChild as HTMLElement | null;
        const h = first?.getBoundingClientRect().height ?? 0;
        if (h > 0) {
          measured = true;
          rowHeight = h + GAP_REM * rem();
          for (const [n, other] of rows) other.style.top = `${n * rowHeight}px`;
          gridEl.style.height = `${rowCount() * rowHeight}px`;
        }
      }
    }

    /** Keeps the rows around the focused card and the scrolled view; drops the others. */
    function render(): void {
      const vis = visibleRows();
      const fr = Math.floor(focusIndex / columns);
      const top = Math.floor(scroller.scrollTop / rowHeight);
      const from = Math.max(0, Math.min(fr - (vis - 1), top) - keep);
      const to = Math.min(rowCount() - 1, Math.max(fr, top + vis) + keep);
      const focusedRow = (document.activeElement as HTMLElement | null)?.closest?.('.tv-catalog__row');
      for (const [n, row] of rows) {
        if ((n < from || n > to) && row !== focusedRow) {
          releaseImages(row);
          row.remove();
          rows.delete(n);
        }
      }
      for (let r = from; r <= to; r++) drawRow(r);
      sn()?.makeFocusable();
    }

    function rebuild(): void {
      for (const row of rows.values()) releaseImages(row);
      rows.clear();
      releaseImages(gridEl);
      gridEl.replaceChildren();
      focusIndex = Math.min(focusIndex, Math.max(0, groups.length - 1));
      gridEl.style.height = `${rowCount() * rowHeight}px`;
      render();
    }

    function focusCard(i: number): void {
      focusIndex = i;
      const r = Math.floor(i / columns);
      drawRow(r);
      const target = gridEl.querySelector<HTMLElement>(`.tv-card[data-index="${i}"]`);
      target?.focus({ preventScroll: true });
      const y = r * rowHeight;
      if (y < scroller.scrollTop) scroller.scrollTop = y;
      else if (y + rowHeight > scroller.scrollTop + scroller.clientHeight) scroller.scrollTop = y + rowHeight - scroller.clientHeight;
      render();
    }

    gridEl.addEventListener('keydown', (e) => {
      if (e.ctrlKey || e.metaKey) return;
      const cur = (e.target as HTMLElement).closest<HTMLElement>('.tv-card');
      if (!cur) return;
      const i = Number(cur.dataset.index);
      const last = groups.length - 1;
      const page = visibleRows() * columns;
      const targets: Record<string, number> = {
        ArrowDown: Math.min(i + columns, last),
        ArrowUp: Math.max(i - columns, 0),
        PageDown: Math.min(i + page, last),
        PageUp: Math.max(i - page, 0),
        Home: 0,
        End: last,
      };
      if (!(e.key in targets)) return;
      userMoved = true;
      const to = targets[e.key];
      const sameRow = Math.floor(to / columns) === Math.floor(i / columns);
      // Page keys never scroll the grid by themselves; a target in the focused row is left to
      // spatial navigation (arrows) or is no move at all (Page Down on the last row).
      if (!e.key.startsWith('Arrow')) e.preventDefault();
      if (sameRow && e.key !== 'Home' && e.key !== 'End') return;
      e.preventDefault();
      e.stopPropagation();
      focusCard(to);
    }, { signal: ac.signal, capture: true });
    gridEl.addEventListener('focusin', (e) => {
      const c = (e.target as HTMLElement).closest<HTMLElement>('.tv-card');
      if (c && c.dataset.index !== undefined) focusIndex = Number(c.dataset.index);
    }, { signal: ac.signal });
    scroller.addEventListener('scroll', () => render(), { signal: ac.signal, passive: true });
    root.addEventListener('pointerdown', () => (userMoved = true), { signal: ac.signal });
    root.addEventListener('keydown', () => (userMoved = true), { signal: ac.signal });

    // A short press (Enter, click, tap) opens the title; a long one its actions.
    const cellOf = (card: Element): Cell | null => {
      const i = Number((card as HTMLElement).dataset.index);
      const g = groups[i];
      return g && focusKeyOf(g) === (card as HTMLElement).dataset.focusKey ? g : null;
    };
    const hrefOf = (g: Cell) => `${t.detail}${encodeURIComponent(String(g.displayEntry.id))}`;
    const press = createLongPress<Cell>({
      container: gridEl,
      targetSelector: '.tv-card',
      resolveTarget: cellOf,
      onActivate: (g) => openDetail(g),
      onLongPress: (g, at) => {
        // The key still held repeats: those repeats must not choose the sheet's first action.
        if (!at) holdUntilKeyUp();
        openActions(g);
      },
    });

    /** The detail hero grows out of the card's poster and title. */
    function openDetail(g: Cell): void {
      const card = gridEl.querySelector<HTMLElement>(`.tv-card[data-focus-key="${CSS.escape(focusKeyOf(g))}"]`);
      const parts: [HTMLElement | null | undefined, string][] = [
        [card?.querySelector<HTMLElement>('.tv-card__poster'), 'tv-active-poster'],
        [card?.querySelector<HTMLElement>('.tv-card__name'), 'tv-active-title'],
      ];
      for (const [part, n] of parts) if (part) part.style.viewTransitionName = n;
      setTimeout(() => {
        for (const [part] of parts) if (part) part.style.viewTransitionName = '';
      }, DETAIL_MORPH_MS);
      void navigate(hrefOf(g));
    }

    function holdUntilKeyUp(): void {
      const swallow = (e: KeyboardEvent) => {
        if (e.key !== 'Enter' || (e.type === 'keydown' && !e.repeat)) return;
        if (e.type === 'keyup') document.removeEventListener('keydown', swallow, true);
        if (e.type === 'keyup') document.removeEventListener('keyup', swallow, true);
        e.preventDefault();
        e.stopPropagation();
      };
      document.addEventListener('keydown', swallow, { capture: true, signal: ac.signal });
      document.addEventListener('keyup', swallow, { capture: true, signal: ac.signal });
    }

    function openActions(g: Cell): void {
      const e = g.displayEntry;
      const { tag, rest } = splitLanguagePrefix(e.name);
      const name = (g.tags.length >= 2 && tag ? rest : e.name) || translate(t.fallback, { id: e.id });
      const meta = (id: number) => {
        const r = g.entries.find((x) => x.id === id) ?? records.find((x) => x.id === id) ?? e;
        return { name: r.name, logo: r.logo };
      };
      const favs = { has: (id: number) => prefs.isFavorite(pid, kind, id), toggle: (id: number) => void prefs.toggleFavorite(pid, kind, id, meta(id)) };
      const later = { has: (id: number) => prefs.isOnWatchlist(pid, kind, id), toggle: (id: number) => void prefs.toggleWatchlist(pid, kind, id, meta(id)) };
      const ids = g.globalEntryIds;
      const key = focusKeyOf(g);
      const at = focusIndex;
      sheet.open(translate('list.menu.ariaFor', { name }), [
        { label: translate('list.menu.open'), onSelect: () => openDetail(g) },
        {
          label: translate(ids.some(favs.has) ? 'list.menu.favoriteRemove' : 'list.menu.favoriteAdd'),
          onSelect: () => toggleGroupMark(ids, favs),
        },
        {
          label: translate(ids.some(later.has) ? 'list.menu.watchlistRemove' : 'list.menu.watchlistAdd'),
          onSelect: () => toggleGroupMark(ids, later),
        },
      ]);
      // The card may have been drawn anew while the sheet was open (a list that arrived): the
      // focus goes back to the same entry then, not to the page.
      const dialog = document.getElementById(sheetId);
      dialog?.addEventListener('close', () => setTimeout(() => {
        if (ac.signal.aborted || section.contains(document.activeElement) || dialog.hasAttribute('open')) return;
        const back = nearestKeyIndex((i) => focusKeyOf(groups[i]), groups.length, key, at);
        if (back !== null) focusCard(back);
      }, 0), { once: true, signal: ac.signal });
    }

    const resize = debounce(() => {
      const c = computeColumns();
      if (c === columns) return render();
      const hadFocus = gridEl.contains(document.activeElement);
      columns = c;
      rebuild();
      if (hadFocus && groups.length) focusCard(focusIndex);
    }, RESIZE_DEBOUNCE_MS);
    const ro = typeof ResizeObserver === 'function' ? new ResizeObserver(() => resize()) : null;
    ro?.observe(scroller);

    function paintCounter(): void {
      counter.textContent = total > 0 ? translate(t.of, { shown: groups.length.toLocaleString(uiLocale()), total: total.toLocaleString(uiLocale()) }) : '';
    }

    function paintCategories(): void {
      const counts = new Map<string, number>();
      const unc = translate('list.uncategorized');
      for (const r of records) {
        const c = r.category.trim() || unc;
        counts.set(c, (counts.get(c) ?? 0) + 1);
      }
      const all = document.createElement('option');
      all.value = '';
      all.textContent = translate('list.allCategories');
      const opts = [...counts].sort((a, b) => a[0].localeCompare(b[0], 'en', { sensitivity: 'base' })).map(([name, n]) => {
        const o = document.createElement('option');
        o.value = name;
        o.textContent = `${name} (${n.toLocaleString(uiLocale())})`;
        return o;
      });
      const genreOpts = genres.genreOptions().map((g) => {
        const o = document.createElement('option');
        o.value = g.value;
        o.textContent = `${g.label} (${g.count.toLocaleString(uiLocale())})`;
        return o;
      });
      catSel.replaceChildren(all, ...genreOpts, ...opts);
      catSel.value = state.category ?? '';
    }

    /** Puts a new list of cells in place; the focused entry keeps the focus where it went. */
    function apply(next: Cell[]): void {
      // The focused card says which entry to keep (a prepainted one has no cell of this list).
      const focused = document.activeElement instanceof HTMLElement && gridEl.contains(document.activeElement) ? document.activeElement.closest<HTMLElement>('.tv-card') : null;
      const hadFocus = !!focused;
      const oldKey = focused?.dataset.focusKey ?? (groups[focusIndex] ? focusKeyOf(groups[focusIndex]) : null);
      const oldIndex = focused?.dataset.index !== undefined ? Number(focused.dataset.index) : focusIndex;
      groups = next;
      const found = oldKey ? nearestKeyIndex((i) => focusKeyOf(groups[i]), groups.length, oldKey, oldIndex) : null;
      focusIndex = found ?? Math.min(oldIndex, Math.max(0, groups.length - 1));
      paintCounter();
      message.hidden = groups.length > 0;
      message.textContent = groups.length ? '' : translate(records.length ? t.none : t.empty);
      hideBtn.setAttribute('aria-pressed', String(state.hideWatched));
      rebuild();
      if (!groups.length) return;
      // A prepainted card that held the focus is gone now (the focus fell to the page): its entry
      // takes it back. Focus the user put elsewhere, the rail say, stays there.
      const lost = !document.activeElement || document.activeElement === document.body;
      const prepaintFocus = !userMoved && lost;
      if (hadFocus || prepaintFocus) focusCard(focusIndex);
    }

    /** A new list moves the cards both lists show to their new places (rich effects only). */
    function show(next: Cell[]): void {
      const drawnCards = [...gridEl.querySelectorAll<HTMLElement>('.tv-card[data-focus-key]')];
      if (lite || !richTvEffects() || !drawnCards.length || !groups.length) return apply(next);
      const wanted = new Set(next.map(focusKeyOf));
      const names = new Map<string, string>();
      for (const c of drawnCards) {
        const key = c.dataset.focusKey!;
        if (names.size >= SWAP_NAMED_CARDS) break;
        if (wanted.has(key) && !names.has(key)) names.set(key, `tv-grid-card-${names.size}`);
      }
      const name = (cards: Iterable<HTMLElement>, on: boolean) => {
        for (const c of cards) {
          const n = names.get(c.dataset.focusKey ?? '');
          if (n) c.style.viewTransitionName = on ? n : '';
        }
      };
      name(drawnCards, true);
      document.documentElement.dataset.tvGridSwap = '1';
      void withViewTransition(() => {
        apply(next);
        name(gridEl.querySelectorAll<HTMLElement>('.tv-card[data-focus-key]'), true);
      }).finally(() => {
        delete document.documentElement.dataset.tvGridSwap;
        name(gridEl.querySelectorAll<HTMLElement>('.tv-card[data-focus-key]'), false);
      });
    }

    async function filter(): Promise<void> {
      const my = ++passSeq;
      const list = records;
      const grouping = tvGroupingActive(lite);
      const uncategorizedLabel = translate('list.uncategorized');
      const params = { category: state.category ?? '', query: state.query, hideWatched: state.hideWatched, sort: state.sort };
      const watchedIds = state.hideWatched ? list.filter((r) => isWatched(r.id)).map((r) => r.id) : [];
      const genreMatchIds = genres.genreIds(params.category);
      const category = { uncategorizedLabel, isGenreCategory: genreMatchIds !== null, genreMatchIds };
      let indexes: Uint32Array | null;
      if (filteredOnPage !== list) {
        filteredOnPage = list;
        indexes = filterIndexes(list, { ...params, ...category, watchedIds });
      } else {
        indexes = await filterCatalog(`${kind}:${pid}`, list, { state: params, category, watchedIds });
      }
      // A newer pass or list took over meanwhile.
      if (!indexes || my !== passSeq || list !== records) return;
      const shown = recordsAt(list, indexes);
      // A large catalogue's language index is built between frames, once per list.
      if (grouping && !peekLanguageIndex(list)) {
        const built = await buildLanguageIndexSliced(list, { cancelled: () => my !== passSeq || list !== records });
        if (!built || my !== passSeq || list !== records) return;
      }
      const preferred = getPreferredLanguageTags(getContentLanguage(), getLocale());
      const cells = cellsOf(shown, grouping, list, preferred, state.sort);
      total = grouping ? buildLanguageIndex(list).groupsByKey.size : list.length;
      show(cells);
    }

    function changed(): void {
      writeState(pid, kind, state);
      void filter();
    }

    function showSkeleton(): void {
      gridEl.replaceChildren();
      rows.clear();
      const row = el('div', 'tv-catalog__row tv-catalog__row--skeleton');
      row.style.gridTemplateColumns = `repeat(${columns}, minmax(0, 1fr))`;
      for (let i = 0; i < SKELETON_CARDS; i++) row.append(el('div', 'tv-card tv-card--skeleton'));
      gridEl.append(row);
    }

    function clearGrid(text: string): void {
      records = [];
      groups = [];
      total = 0;
      paintCounter();
      releaseImages(gridEl);
      gridEl.replaceChildren();
      rows.clear();
      message.hidden = !text;
      message.textContent = text;
    }

    // Once the list is cached (the index reads it from there) and the cards are drawn.
    function indexWhenIdle(my: number): void {
      whenIdle(() => my === seq && genres.loaded(), GENRE_IDLE_TIMEOUT_MS, GENRE_IDLE_FALLBACK_MS);
    }

    async function load(): Promise<void> {
      const my = ++seq;
      const entry = await playlistStore.getActiveEntry();
      if (my !== seq) return;
      if (!entry) return clearGrid('');
      const entryId = entry._id;
      pid = entryId;
      rememberedPid = entryId;
      const creds = playlistStore.entryToCreds(entry);
      await prefs.ensureLoaded();
      if (my !== seq) return;
      state = readState(pid, kind);
      query.value = state.query;
      sortSel.value = state.sort;
      await new Promise((r) => requestAnimationFrame(r));
      columns = computeColumns();
      await catalogCache.hydrate(entryId, kind);
      if (my !== seq) return;
      const cached = catalogCache.getCached<Item[]>(entryId, kind);
      if (!creds.user || !creds.pass) return clearGrid(translate(t.requires));
      if (cached && Array.isArray(cached.data) && cached.data.length) {
        records = cached.data;
        paintCategories();
        await filter();
        indexWhenIdle(my);
      } else showSkeleton();
      try {
        const list = await (kind === 'vod' ? ensureVod(creds, entryId) : ensureSeries(creds, entryId));
        if (my !== seq || pid !== entryId || list === records) return;
        records = list;
        paintCategories();
        await filter();
        indexWhenIdle(my);
      } catch {
        if (my !== seq || records.length) return;
        clearGrid(translate(t.empty));
      }
    }

    catSel.addEventListener('change', () => {
      state.category = catSel.value || null;
      if (state.category) genres.onCategory(state.category);
      changed();
    }, { signal: ac.signal });
    sortSel.addEventListener('change', () => {
      state.sort = asViewSort(sortSel.value);
      prefs.setViewSort(pid, kind, state.sort);
      changed();
    }, { signal: ac.signal });
    hideBtn.addEventListener('click', () => {
      state.hideWatched = !state.hideWatched;
      prefs.setHideWatched(pid, kind, state.hideWatched);
      changed();
    }, { signal: ac.signal });
    const typed = debounce(() => {
      state.query = query.value;
      changed();
    }, QUERY_DEBOUNCE_MS);
    query.addEventListener('input', typed, { signal: ac.signal });

    offs.push(
      on(CACHE_REVALIDATED_EVENT, (d) => {
        if (d?.entryId === pid && d.kind === kind) void load();
      }),
      on(CATALOG_WARMED_EVENT, (d) => {
        if (d?.playlistId === pid) void load();
      }),
      on(ACTIVE_CHANGED_EVENT, () => void load()),
      on(PROGRESS_CHANGED_EVENT, (d) => {
        if (d?.playlistId === pid && (kind === 'vod' ? d.kind === 'vod' : d.kind === 'episode')) void filter();
      }),
      on(LOCALE_CHANGED_EVENT, () => {
        title.textContent = translate(t.title);
        if (records.length) void filter();
      }),
    );
    void load();

    return () => {
      seq += 1;
      passSeq += 1;
      ac.abort();
      genres.destroy();
      press.destroy();
      sheet.destroy();
      for (const off of offs) off();
      ro?.disconnect();
      releaseImages(root);
      root.replaceChildren();
    };
  }

  return { mount, prepaint, releasePrepaint };
}
