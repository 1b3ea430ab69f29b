// The page scripts of "/movies" and "/series": one design, the kind's differences in a table. The
// catalogue comes from the cache or the provider through the catalogue's loaders, always for the
// entry taken when the load began; a filter pass turns it into poster cards drawn 200 at a time.

import { getLocale, translate, uiLocale } from '../../i18n/i18n';
import {
  ACTIVE_CHANGED_EVENT,
  ALLOWED_CATEGORIES_CHANGED_EVENT,
  CACHE_REVALIDATED_EVENT,
  CATEGORY_MODE_CHANGED_EVENT,
  FAVORITES_CHANGED_EVENT,
  HIDDEN_CATEGORIES_CHANGED_EVENT,
  LOCALE_CHANGED_EVENT,
  on,
  PROGRESS_CHANGED_EVENT,
  RECENTS_CHANGED_EVENT,
  WARMING_START_EVENT,
  WATCHLIST_CHANGED_EVENT,
  emit,
  SORT_MENU_REFRESH_EVENT,
} from '../core/events';
import { log } from '../core/log';
import { debounce } from '../core/debounce';
import { playlistStore } from '../playlists/playlist-store';
import type { Creds } from '../playlists/playlist-entry';
import { prefs } from '../stores/preferences';
import { getContentLanguage, getLanguageGroupingEnabled } from '../stores/app-settings';
import { getLanguageTagLabel, getPreferredLanguageTags, splitLanguagePrefix } from './content-language';
import { catalogCache } from './catalog-cache';
import { ensureSeries, ensureVod } from './catalog';
import type { SeriesItem, VodItem } from './catalog-records';
import { classifyError, renderProviderError } from '../provider/provider-error';
import { HttpStatusError } from '../core/retry';
import { buildMovieStreamUrl } from '../provider/stream-urls';
import { categoryFilter, createCategoryPicker, genreCategoryLabel, PICKER_KEYS } from '../livetv/category-picker';
import { createGridEnrichment } from './grid-enrichment';
import { genreOfCategory } from './genre-index';
import { filterCatalog, filterRunsInWorker } from './catalog-filter-client';
import { releaseImages } from './img-cache';
import { buildLanguageIndex, buildLanguageIndexSliced, peekLanguageIndex, type LanguageIndex } from './language-groups';
import {
  ageText,
  FAVORITES_CATEGORY,
  gridStateKey,
  languageChip,
  LOAD_MORE_FROM,
  PAGE_SIZE,
  matchesOf,
  pickSurprise,
  queryTokens,
  rememberPick,
  RECENTS_CATEGORY,
  runFilterPass,
  runFilterPassSliced,
  saveGridState,
  seriesIsWatched,
  screenfulCount,
  skeletonCount,
  takeGridState,
  toggleGroupMark,
  YEAR_BUCKETS,
  yearBucketOf,
  type GridGroup,
  type GridKind,
  type GridState,
  type PassInput,
  type PassResult,
  type SurpriseChoice,
} from './grid-view';
import {
  buildEntryCard,
  languageChipElement,
  liftLanguageChip,
  refreshCardState,
  watchedBadge,
} from './entry-card';
import { attachPosterContextMenu, openPosterMenu } from './poster-menu-facade';
import { bindSortMenus } from './sort-menu';
import {
  episodesInSeason,
  getCachedEpisodeIds,
  getCachedSeriesInfo,
  observeSeasonCount,
  requestEpisodeIds,
  seasonsLabel,
} from './series-seasons';
import { sn } from '../ui/spatial-navigation';
import { mark } from '../core/marks';

type Item = VodItem | SeriesItem;

interface KindTraits {
  kind: GridKind;
  route: 'movies' | 'series';
  prefix: 'movie' | 'series';
  tag: string;
  detail: string;
  load: (c: Creds, id: string) => Promise<Item[]>;
  t: { total: string; of: string; none: string; noneInCategory: string; requires: string; fallback: string; threw: string };
  noun: 'movie' | 'series';
}

const KINDS: Record<GridKind, KindTraits> = {
  vod: {
    kind: 'vod',
    route: 'movies',
    prefix: 'movie',
    tag: '[xt:movies]',
    detail: '/movies/detail',
    load: (c, id) => ensureVod(c, id),
    t: {
      total: 'movies.totalMovies',
      of: 'movies.ofMovies',
      none: 'movies.empty.simple',
      noneInCategory: 'movies.noResultsCategory',
      requires: 'movies.requiresXtream',
      fallback: 'list.movieFallback',
      threw: 'loadMovies threw:',
    },
    noun: 'movie',
  },
  series: {
    kind: 'series',
    route: 'series',
    prefix: 'series',
    tag: '[xt:series]',
    detail: '/series/detail',
    load: (c, id) => ensureSeries(c, id),
    t: {
      total: 'series.totalSeries',
      of: 'series.ofSeries',
      none: 'series.empty.simple',
      noneInCategory: 'series.noResultsCategory',
      requires: 'series.requiresXtream',
      fallback: 'list.seriesFallback',
      threw: 'loadSeries threw:',
    },
    noun: 'series',
  },
};

// Above this many records the language index and each filter pass run in slices, between frames.
const SLICED_FROM = 4000;
const SEARCH_DEBOUNCE_MS = 160;

const watchedCount = (n: number) => translate('series.watchedCount', { count: n });
const message = (e: unknown) => (e instanceof Error ? e.message : String(e));
const fmt = (n: number) => n.toLocaleString(uiLocale());

function sessionStore(): Storage | null {
  try {
    return globalThis.sessionStorage ?? null;
  } catch {
    return null;
  }
}
function localStore(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function navigationType(): string {
  const nav = performance.getEntriesByType?.('navigation')[0] as PerformanceNavigationTiming | undefined;
  return nav?.type ?? 'navigate';
}

function describe(e: unknown): string {
  const c = classifyError({ error: e, httpStatus: e instanceof HttpStatusError ? e.status : undefined });
  return translate(`providerError.classify.${c.kind}`, { status: c.httpStatus ?? '' });
}

/** The extension of a movie's file: the record's, else the cached details', else "mp4". */
export async function movieExtension(entryId: string, item: { id: number; container_extension?: string }): Promise<string> {
  if (item.container_extension) return item.container_extension;
  const kind = `vod_info_${item.id}`;
  try {
    await catalogCache.hydrate(entryId, kind);
    const data = catalogCache.getCached<Record<string, Record<string, unknown>>>(entryId, kind)?.data;
    const ext = data?.movie_data?.container_extension ?? data?.info?.container_extension;
    if (typeof ext === 'string' && ext.trim()) return ext.trim().replace(/^\.+/, '').toLowerCase();
  } catch {
    /* the default below */
  }
  return 'mp4';
}

export function createGridPage(kind: GridKind) {
  const k = KINDS[kind];
  const byId = <T extends HTMLElement = HTMLElement>(s: string) => document.getElementById(`${k.prefix}-${s}`) as T;
  const grid = byId('grid');
  const status = byId('list-status');
  const heroCount = byId('hero-count');
  const heroCat = byId('hero-cat');
  const search = byId<HTMLInputElement>('search');
  const sortSel = byId<HTMLSelectElement>('sort');
  const langSel = byId<HTMLSelectElement>('lang');
  const groupToggle = byId<HTMLInputElement>('group-langs');
  const groupRow = byId('group-langs-row');
  const hideToggle = byId<HTMLInputElement>('hide-watched');
  const surpriseBtn = byId<HTMLButtonElement>('surprise');

  let playlistId = '';
  let title = '';
  let creds: Creds | null = null;
  let records: Item[] = [];
  // The playlist whose list is in place. A pass before it (the language pack arriving while the
  // cache is read) would put "0 movies" and an empty grid over the loading state.
  let listed = '';
  let index: LanguageIndex | null = null;
  let groups: GridGroup<Item>[] = [];
  let drawn = 0;
  // The first page of a pass comes in over a few frames: one screenful of cards at once, the
  // next screenful each frame up to `fillTo`, then `filled` (the status) runs.
  let fillTo = 0;
  let fillFrame = 0;
  let filled: (() => void) | null = null;
  let loadSeq = 0;
  let pending: GridState | null = null;
  let failure: { error: unknown; at: Date } | null = null;
  let sentinelObserver: IntersectionObserver | null = null;
  // The series watched set of each playlist, and the run that computes it.
  const watchedSets = new Map<string, Set<number>>();
  let watchedRun = 0;

  const enrichment = createGridEnrichment({
    kind,
    playlistId: () => playlistId,
    entries: () => records,
    // The genre index arriving changes the pass only under a chosen genre; a person filter that
    // came or went changes it always. Otherwise the pass would only draw the same cards again.
    rerun: () => {
      if (genreOfCategory(picker.getActiveCat()) || enrichment.personIds() !== passPersons) runPass({ keepDrawn: true });
    },
    personRow: byId('person-filter-row'),
    personLabel: byId('person-filter-label'),
    personClear: byId('person-filter-clear'),
  });

  const picker = createCategoryPicker({
    kind,
    idPrefix: `${k.prefix}-category-picker`,
    ...PICKER_KEYS[kind],
    getActivePlaylistId: () => playlistId,
    getItems: () => records,
    getGenres: enrichment.genreRows,
  });

  // ---- watched ------------------------------------------------------------------------------

  function isWatched(id: number): boolean {
    if (kind === 'vod') return prefs.isCompleted(playlistId, 'vod', id);
    return watchedSets.get(playlistId)?.has(id) ?? false;
  }

  /** Checks the series one after another; a newer run or a playlist switch ends this one. */
  async function computeWatchedSet(): Promise<void> {
    if (kind !== 'series') return;
    const run = ++watchedRun;
    const pid = playlistId;
    const set = new Set<number>();
    for (const r of records) {
      if (run !== watchedRun || pid !== playlistId) return;
      const override = prefs.hasSeriesWatchedOverride(pid, r.id);
      const prog = prefs.getSeriesEpisodeProgress(pid, r.id);
      if (!override && (!prog.completedIds.length || prog.hasIncompleteEpisode)) continue;
      const eps = override ? [] : getCachedEpisodeIds(pid, r.id) ?? (await requestEpisodeIds(pid, r.id));
      if (seriesIsWatched({ override, ...prog }, eps)) set.add(r.id);
    }
    if (run !== watchedRun || pid !== playlistId) return;
    watchedSets.set(pid, set);
    if (hideToggle.checked) runPass();
    else refreshBadges();
  }

  // ---- status -------------------------------------------------------------------------------

  function clearError(): void {
    status.classList.remove('provider-error-host');
  }

  function showNoPlaylist(): void {
    clearError();
    records = [];
    clearGrid();
    const link = document.createElement('a');
    link.href = '/login';
    link.textContent = translate('list.addOne');
    status.replaceChildren(`${translate('list.noPlaylistSelected')} `, link, '.');
    heroCount.textContent = '';
  }

  // What the status says while no list is in place: painted again in a new language (the
  // language change puts the status element's own text back first).
  let waitingKey = 'common.loading';
  function showWaiting(key: string): void {
    clearError();
    waitingKey = key;
    status.textContent = translate(key);
  }
  const showLoading = () => showWaiting('common.loading');

  function paintFailure(): void {
    if (!failure) return;
    renderProviderError(status, {
      providerName: title,
      kind: k.route,
      detail: describe(failure.error),
      triedAt: failure.at,
      onRetry: () => void load(),
    });
  }

  function drawSkeleton(): void {
    if (grid.querySelector('.entry-card:not(.entry-card--skeleton)')) return;
    const { count, columns } = skeletonCount(window.innerWidth, window.innerHeight);
    const cards = Array.from({ length: count }, (_, i) => {
      const c = document.createElement('div');
      c.className = 'entry-card entry-card--skeleton';
      c.setAttribute('aria-hidden', 'true');
      const poster = document.createElement('div');
      poster.className = 'entry-card__poster';
      const col = i % columns;
      const row = Math.floor(i / columns);
      poster.style.animationDelay = `${(col * 90 + row * 140) % 1600}ms`;
      c.style.animationDelay = `${Math.min(i, 8) * 28}ms`;
      const body = document.createElement('div');
      body.className = 'entry-card__body';
      const n = document.createElement('span');
      n.className = 'entry-card__name';
      const m = document.createElement('span');
      m.className = 'entry-card__meta';
      body.append(n, m);
      c.append(poster, body);
      return c;
    });
    grid.replaceChildren(...cards);
  }

  // ---- loading ------------------------------------------------------------------------------

  function applyViewControls(): void {
    sortSel.value = prefs.getViewSort(playlistId, kind);
    hideToggle.checked = prefs.getHideWatched(playlistId, kind);
    groupToggle.checked = prefs.getGroupLanguages(playlistId, kind);
    groupRow.hidden = !getLanguageGroupingEnabled();
  }

  async function load(): Promise<void> {
    const seq = ++loadSeq;
    if (!records.length) drawSkeleton();
    if (status.textContent === translate('list.noPlaylistSelected')) showLoading();
    const entry = await playlistStore.getActiveEntry();
    if (seq !== loadSeq) return;
    if (!entry) {
      playlistId = title = '';
      creds = null;
      return showNoPlaylist();
    }
    // Every step below works for this entry, whatever becomes active meanwhile.
    const entryId = entry._id;
    if (playlistId !== entryId) {
      records = [];
      listed = '';
      index = null;
      playlistId = entryId;
      picker.rerender();
    }
    title = entry.title;
    failure = null;
    const person = null;
    const nav = navigationType();
    if (!pending && (nav === 'back_forward' || nav === 'reload')) {
      pending = takeGridState(sessionStore(), gridStateKey(k.route, entryId), person, Date.now());
      if (pending) search.value = pending.search;
    }
    mark('grid:load');
    await prefs.ensureLoaded();
    await catalogCache.hydrate(entryId, kind);
    mark('grid:hydrated');
    if (seq !== loadSeq) return;
    applyViewControls();
    const cached = catalogCache.getCached<Item[]>(entryId, kind);
    const fromCache = !!cached && Array.isArray(cached.data) && cached.data.length > 0;
    if (fromCache) setData(cached!.data, cached!.fetchedAt);
    else showLoading();
    const c = playlistStore.entryToCreds(entry);
    creds = c;
    if (!c.host) {
      if (!fromCache) showNoPlaylist();
      return;
    }
    if (!c.user || !c.pass) {
      if (!fromCache) {
        records = [];
        listed = '';
        clearGrid();
        showWaiting(k.t.requires);
      }
      return;
    }
    try {
      // Answers the cached list at once (and starts a back-fill of older rows); fetches otherwise.
      const list = await k.load(c, entryId);
      if (seq !== loadSeq || playlistId !== entryId) return;
      if (!fromCache || list !== cached!.data) setData(list, null);
    } catch (e) {
      if (seq !== loadSeq || playlistId !== entryId) return;
      log.warn(`${k.tag} ${k.t.threw}`, message(e));
      if (fromCache) return;
      records = [];
      listed = '';
      clearGrid();
      failure = { error: e, at: new Date() };
      paintFailure();
    }
  }

  let dataAge: number | null = null;
  function setData(list: Item[], fetchedAt: number | null): void {
    records = list;
    listed = playlistId;
    dataAge = fetchedAt;
    enrichment.loaded();
    enrichment.onCategory(picker.getActiveCat());
    index = peekLanguageIndex(list);
    if (!index) {
      if (list.length < SLICED_FROM) index = buildLanguageIndex(list);
      else {
        const pid = playlistId;
        void buildLanguageIndexSliced(list, { cancelled: () => records !== list || playlistId !== pid }).then((built) => {
          if (!built || records !== list) return;
          index = built;
          mark('grid:languages-indexed');
          rebuildLanguageOptions();
          runPass({ keepDrawn: true });
        });
      }
    }
    mark('grid:data');
    picker.rerender();
    mark('grid:picker');
    rebuildLanguageOptions();
    mark('grid:languages');
    if (kind === 'series') {
      if (fetchedAt === null) watchedSets.delete(playlistId);
      if (!watchedSets.has(playlistId)) {
        if (hideToggle.checked) void computeWatchedSet();
        else setTimeout(() => void computeWatchedSet(), 0);
      }
    }
    runPass();
    mark('grid:pass-begun');
  }

  function rebuildLanguageOptions(): void {
    const counts = new Map<string, number>();
    if (index) for (const tag of index.tagByEntryId.values()) if (tag) counts.set(tag, (counts.get(tag) ?? 0) + 1);
    const stored = prefs.getLanguageFilter(playlistId, kind);
    if (stored && !counts.has(stored)) counts.set(stored, 0);
    const locale = getLocale();
    const all = document.createElement('option');
    all.value = '';
    all.textContent = translate('list.langFilter.all');
    const opts = [...counts].sort((a, b) => b[1] - a[1]).map(([tag]) => {
      const o = document.createElement('option');
      o.value = tag;
      const label = getLanguageTagLabel(tag, locale);
      o.textContent = label === tag ? tag : `${label} (${tag})`;
      return o;
    });
    langSel.replaceChildren(all, ...opts);
    langSel.value = stored;
    emit(SORT_MENU_REFRESH_EVENT, undefined, langSel);
  }

  // ---- the filter pass ----------------------------------------------------------------------

  function preferredTags(): string[] {
    const out: string[] = [];
    const filter = prefs.getLanguageFilter(playlistId, kind);
    for (const t of [filter, ...getPreferredLanguageTags(getContentLanguage(), getLocale())]) if (t && !out.includes(t)) out.push(t);
    return out;
  }

  function heroCategoryLabel(cat: string): string {
    if (cat === FAVORITES_CATEGORY) return translate('list.specialFavorites');
    if (cat === RECENTS_CATEGORY) return translate('list.specialRecents');
    return genreCategoryLabel(cat) ?? (cat || translate('list.allCategories'));
  }

  let lastTotal = 0;
  let passSeq = 0;
  // The person filter the last pass applied.
  let passPersons: ReadonlySet<number> | null | undefined;
  /**
   * One filter pass. A search over a large catalogue is scored in the filter worker and the
   * pass finishes when its answer comes; a newer pass or list drops a late answer.
   */
  function runPass(opts: { keepDrawn?: boolean } = {}): void {
    if (!playlistId || listed !== playlistId) return;
    const seq = ++passSeq;
    const list = records;
    const query = search.value;
    if (!queryTokens(query).length || !filterRunsInWorker(list.length)) return finishPass(opts, null, seq);
    void filterCatalog(`grid:${kind}:${playlistId}`, list, { state: { query } }).then((ranked) => {
      if (!ranked || seq !== passSeq || list !== records || query !== search.value) return;
      finishPass(opts, matchesOf(list, ranked), seq);
    });
  }

  function finishPass(opts: { keepDrawn?: boolean }, matches: PassInput<Item>['matches'], seq: number): void {
    const category = picker.getActiveCat();
    const passes = categoryFilter(playlistId, kind);
    const input: PassInput<Item> = {
      records,
      matches,
      category,
      favorites: new Set([...prefs.getFavorites(playlistId, kind)].map(String)),
      recents: prefs.getRecents(playlistId, kind).map((r) => r.id),
      genreIds: enrichment.genreIds(category),
      personIds: (passPersons = enrichment.personIds()),
      categoryPasses: passes,
      query: search.value,
      languageSetting: getLanguageGroupingEnabled(),
      groupLanguages: groupToggle.checked,
      index,
      langFilter: prefs.getLanguageFilter(playlistId, kind),
      preferredTags: preferredTags(),
      hideWatched: hideToggle.checked,
      isWatched,
      sort: sortSel.value,
    };
    if (records.length < SLICED_FROM) return showPass(opts, runFilterPass(input));
    // A large catalogue's pass runs in slices; a newer pass or list drops it.
    const list = records;
    const stale = () => seq !== passSeq || list !== records;
    void runFilterPassSliced(input, { cancelled: stale }).then((result) => {
      if (result && !stale()) showPass(opts, result);
    });
  }

  function showPass({ keepDrawn = false }: { keepDrawn?: boolean }, result: PassResult<Item>): void {
    mark('grid:pass');
    const category = picker.getActiveCat();
    groups = result.groups;
    lastTotal = result.total;
    const keep = keepDrawn ? Math.max(drawn, PAGE_SIZE) : 0;
    // A pass over the same list (enrichment, a language, the watched marks) keeps the place the
    // user scrolled to; only a new choice starts from the top.
    const top = keepDrawn ? grid.scrollTop : 0;
    // The status and the count say what the grid shows once its first page is in.
    draw(() => {
      if (!failure) paintStatus();
      heroCount.textContent = fmt(groups.length);
      heroCat.textContent = heroCategoryLabel(category);
      mark('grid:filled');
    });
    // Cards below the first page, or a place to scroll back to, need every card at once.
    if (keep > PAGE_SIZE || top) appendUntil(keep);
    if (top) grid.scrollTop = top;
    if (pending) restorePending();
    mark('grid:drawn');
  }

  function paintStatus(): void {
    clearError();
    if (!records.length) {
      status.textContent = translate(k.t.total, { count: fmt(0) });
      return;
    }
    const filtered = search.value.trim() || picker.getActiveCat() || hideToggle.checked || groups.length !== lastTotal;
    let text = filtered
      ? translate(k.t.of, { shown: fmt(groups.length), total: fmt(lastTotal) })
      : translate(k.t.total, { count: fmt(lastTotal) });
    if (dataAge !== null) text += ` · ${ageText(dataAge, Date.now())}`;
    status.textContent = text;
  }

  // ---- drawing ------------------------------------------------------------------------------

  /** Empties the grid; a first page still coming in stops. */
  function clearGrid(...nodes: Node[]): void {
    cancelAnimationFrame(fillFrame);
    fillTo = 0;
    filled = null;
    sentinelObserver?.disconnect();
    releaseImages(grid);
    drawn = 0;
    grid.replaceChildren(...nodes);
  }

  /** Draws the first page from the top; `then` runs once all of it is in. */
  function draw(then: () => void): void {
    if (!groups.length) {
      const p = document.createElement('p');
      p.className = 'catalog-grid__empty';
      p.textContent = translate(picker.getActiveCat() ? k.t.noneInCategory : k.t.none);
      clearGrid(p);
      return then();
    }
    clearGrid();
    grid.scrollTop = 0;
    // A screenful in this frame, two more in each next one: a whole page in one frame (its
    // cards built, styled, laid out and painted) held the page for 110-240 ms while a large
    // catalogue loaded.
    const screenful = screenfulCount(window.innerWidth, window.innerHeight).count;
    fillTo = Math.min(groups.length, PAGE_SIZE);
    filled = then;
    const next = (count: number) => {
      appendCards(Math.min(fillTo, drawn + count));
      if (drawn < fillTo) fillFrame = requestAnimationFrame(() => next(2 * screenful));
      else finishFill();
    };
    next(screenful);
  }

  /** The rest of the first page at once (a restore or the next page cannot wait for it). */
  function finishFill(): void {
    if (!filled) return;
    cancelAnimationFrame(fillFrame);
    appendCards(fillTo);
    const then = filled;
    filled = null;
    fillTo = 0;
    paintSentinel();
    then();
  }

  function appendCards(end: number): void {
    if (end <= drawn) return;
    const frag = document.createDocumentFragment();
    for (let i = drawn; i < end; i++) frag.append(card(groups[i], i));
    grid.append(frag);
    drawn = end;
    sn()?.makeFocusable();
  }

  function append(): void {
    finishFill();
    grid.querySelector('.catalog-grid__more, .catalog-grid__more-button')?.remove();
    appendCards(Math.min(groups.length, drawn + PAGE_SIZE));
    paintSentinel();
  }

  function appendUntil(count: number): void {
    finishFill();
    while (drawn < Math.min(count, groups.length)) append();
  }

  function paintSentinel(): void {
    sentinelObserver?.disconnect();
    if (drawn >= groups.length) return;
    const remaining = groups.length - drawn;
    if (drawn >= LOAD_MORE_FROM || typeof IntersectionObserver !== 'function') {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'btn catalog-grid__more-button';
      b.textContent = translate('movies.loadMore', { remaining: fmt(remaining) });
      b.addEventListener('click', () => append());
      grid.append(b);
      return;
    }
    const s = document.createElement('div');
    s.className = 'catalog-grid__more';
    s.textContent = translate('movies.showingOf', { shown: fmt(drawn), total: fmt(groups.length) });
    grid.append(s);
    sentinelObserver = new IntersectionObserver(
      (seen) => {
        if (seen.some((e) => e.isIntersecting)) append();
      },
      { root: grid, rootMargin: '600px 0px 600px 0px' },
    );
    sentinelObserver.observe(s);
  }

  function groupFavorite(g: GridGroup<Item>): boolean {
    return g.globalEntryIds.some((id) => prefs.isFavorite(playlistId, kind, id));
  }
  function groupWatchlist(g: GridGroup<Item>): boolean {
    return g.globalEntryIds.some((id) => prefs.isOnWatchlist(playlistId, kind, id));
  }
  const recordOf = (id: number) => records.find((r) => r.id === id);

  function toggleGroup(g: GridGroup<Item>, which: 'favorite' | 'watchlist'): void {
    const metaOf = (id: number) => {
      const r = recordOf(id) ?? g.displayEntry;
      return { name: r.name, logo: r.logo };
    };
    toggleGroupMark(
      g.globalEntryIds,
      which === 'favorite'
        ? { has: (id) => prefs.isFavorite(playlistId, kind, id), toggle: (id) => prefs.toggleFavorite(playlistId, kind, id, metaOf(id)) }
        : { has: (id) => prefs.isOnWatchlist(playlistId, kind, id), toggle: (id) => prefs.toggleWatchlist(playlistId, kind, id, metaOf(id)) },
    );
  }

  function toggleWatched(g: GridGroup<Item>): void {
    const on = g.globalEntryIds.some(isWatched);
    for (const id of g.globalEntryIds) {
      const r = recordOf(id) ?? g.displayEntry;
      if (kind === 'vod') {
        if (on) prefs.clearProgress(playlistId, 'vod', id);
        else prefs.markCompleted(playlistId, 'vod', id, { name: r.name, logo: r.logo });
      } else prefs.setSeriesWatchedOverride(playlistId, id, !on);
    }
  }

  const starLabel = (name: string, isFav: boolean) =>
    translate(isFav ? 'livetv.favoriteRemove' : 'livetv.favoriteAdd', { name: name || k.noun });

  function shownName(g: GridGroup<Item>): string {
    const e = g.displayEntry;
    if (g.tags.length < 2) return e.name;
    const { tag, rest } = splitLanguagePrefix(e.name);
    return tag ? rest : e.name;
  }

  function metaText(e: Item): string {
    const parts = kind === 'vod' ? [e.year, e.duration, e.category] : [e.year, e.category];
    return parts.filter(Boolean).join(' • ');
  }

  function card(g: GridGroup<Item>, idx: number): HTMLElement {
    const name = shownName(g);
    const el = buildEntryCard<Item>({
      entry: g.displayEntry,
      idx,
      kind,
      activePlaylistId: playlistId,
      detailHref: (e) => `${k.detail}?id=${encodeURIComponent(String(e.id))}`,
      fallbackTitle: (e) => translate(k.t.fallback, { id: e.id }),
      displayName: () => name,
      metaText,
      decoratePoster: (wrap) => decorate(wrap, g),
      starLabel: (_e, isFav) => starLabel(name, isFav),
      favoriteState: () => groupFavorite(g),
      onToggleFavorite: () => toggleGroup(g, 'favorite'),
      watchlistState: () => groupWatchlist(g),
    });
    el.dataset.groupKey = g.key;
    if (kind === 'series') {
      const meta = el.querySelector<HTMLElement>('.entry-card__meta');
      const e = g.displayEntry;
      const pid = playlistId;
      if (meta) {
        observeSeasonCount(el, pid, e.id, (count) => {
          if (!count || pid !== playlistId) return;
          meta.textContent = [e.year, seasonsLabel(count), e.category].filter(Boolean).join(' • ');
          // The series information now cached also gives the progress badge its episode count.
          const wrap = el.querySelector<HTMLElement>('.entry-card__poster');
          if (wrap) decorate(wrap, g);
        });
      }
    }
    attachPosterContextMenu(el, (anchor, point) => void openMenu(g, anchor, point));
    return el;
  }

  function decorate(wrap: HTMLElement, g: GridGroup<Item>): void {
    wrap.querySelector('.entry-watched-badge, .entry-progress-badge')?.remove();
    wrap.querySelector('.entry-language-chips')?.remove();
    if (g.globalEntryIds.some(isWatched)) wrap.append(watchedBadge());
    else if (kind === 'series') {
      const badge = progressBadge(g);
      if (badge) wrap.append(badge);
    }
    const ownTag = index?.tagByEntryId.get(g.displayEntry.id) ?? null;
    const chip = languageChip(g.tags, ownTag, g.globalEntryIds.length, (t) => getLanguageTagLabel(t, getLocale()));
    if (chip) wrap.append(languageChipElement(chip.text, chip.title));
    liftLanguageChip(wrap);
  }

  function progressBadge(g: GridGroup<Item>): HTMLElement | null {
    for (const id of g.globalEntryIds) {
      const s = prefs.getSeriesProgressSummary(playlistId, id);
      if (!s) continue;
      const season = s.lastSeason !== null && s.lastSeason !== undefined ? Number(s.lastSeason) : null;
      const ep = s.lastEpisodeNum !== null && s.lastEpisodeNum !== undefined ? Number(s.lastEpisodeNum) : null;
      const count = season !== null ? episodesInSeason(getCachedSeriesInfo(playlistId, id), season) : null;
      const body =
        season !== null && ep !== null && count
          ? `S${season} ${ep}/${count}`
          : season !== null && ep !== null
            ? `S${season} E${ep}`
            : season !== null
              ? `S${season} · ${watchedCount(s.watchedCount)}`
              : watchedCount(s.watchedCount);
      const a = document.createElement('a');
      a.className = 'entry-progress-badge';
      a.textContent = body;
      a.href = `${k.detail}?id=${encodeURIComponent(String(id))}${s.lastEpisodeId ? `&autoplay=1&episode=${encodeURIComponent(String(s.lastEpisodeId))}` : ''}`;
      a.title = translate('series.resumeNextEpisode');
      a.setAttribute('aria-label', translate('series.resumeAria', { name: shownName(g), body }));
      a.addEventListener('click', (e) => e.stopPropagation());
      return a;
    }
    return null;
  }

  function cardsOf(id: number | null): { el: HTMLElement; g: GridGroup<Item> }[] {
    const out: { el: HTMLElement; g: GridGroup<Item> }[] = [];
    const cards = grid.querySelectorAll<HTMLElement>('.entry-card[data-group-key]');
    for (let i = 0; i < cards.length && i < drawn; i++) {
      const g = groups[i];
      if (g && (id === null || g.globalEntryIds.includes(id))) out.push({ el: cards[i], g });
    }
    return out;
  }

  function refreshCard(id: number | null): void {
    for (const { el, g } of cardsOf(id)) {
      const fav = groupFavorite(g);
      refreshCardState(el, fav, starLabel(shownName(g), fav), groupWatchlist(g));
      const wrap = el.querySelector<HTMLElement>('.entry-card__poster');
      if (wrap) decorate(wrap, g);
    }
  }
  const refreshBadges = () => refreshCard(null);

  async function openMenu(g: GridGroup<Item>, anchor: HTMLElement, point: { x: number; y: number } | null): Promise<void> {
    const e = g.displayEntry;
    const href = `${k.detail}?id=${encodeURIComponent(String(e.id))}`;
    const c = creds;
    const pid = playlistId;
    await openPosterMenu({
      kind,
      entry: { id: e.id, name: shownName(g) },
      activePlaylistId: pid,
      anchor,
      point,
      onOpen: () => location.assign(href),
      favoriteActive: groupFavorite(g),
      onToggleFavorite: () => toggleGroup(g, 'favorite'),
      watchlistActive: groupWatchlist(g),
      onToggleWatchlist: () => toggleGroup(g, 'watchlist'),
      watchedActive: g.globalEntryIds.some(isWatched),
      onToggleWatched: () => toggleWatched(g),
      onDownload: kind === 'vod' ? () => location.assign(`${href}&download=1`) : undefined,
      buildStreamUrl:
        kind === 'vod' && c?.host && c.user && c.pass ? async () => buildMovieStreamUrl(c, e.id, await movieExtension(pid, e)) : undefined,
    });
  }

  // ---- grid state ---------------------------------------------------------------------------

  function restorePending(): void {
    const s = pending;
    if (!s || !groups.length) return;
    pending = null;
    appendUntil(Math.min(s.renderedCount, groups.length));
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        grid.scrollTop = s.scrollY;
        window.scrollTo(0, s.scrollY);
      }),
    );
  }

  function saveState(): void {
    if (!playlistId) return;
    saveGridState(sessionStore(), gridStateKey(k.route, playlistId), {
      search: search.value,
      renderedCount: drawn,
      scrollY: Math.round(Math.max(window.scrollY, grid.scrollTop)),
      personSignature: null,
      savedAt: Date.now(),
    });
  }

  // ---- Surprise me --------------------------------------------------------------------------

  const surpriseKey = () => `xt_surprise:${kind}:${playlistId}`;
  function readChoice(): SurpriseChoice {
    try {
      const v = JSON.parse(localStore()?.getItem(surpriseKey()) ?? 'null');
      return { yearBucket: typeof v?.yearBucket === 'string' ? v.yearBucket : null, unwatchedOnly: v?.unwatchedOnly === true };
    } catch {
      return { yearBucket: null, unwatchedOnly: false };
    }
  }
  function writeChoice(c: SurpriseChoice): void {
    try {
      localStore()?.setItem(surpriseKey(), JSON.stringify(c));
    } catch {
      /* kept for this page only */
    }
  }
  let recentPicks: number[] = [];
  let picked: Item | null = null;
  const dialog = byId<HTMLDialogElement>('surprise-dialog');
  const yearSel = byId<HTMLSelectElement>('surprise-year');
  const unwatchedBox = byId<HTMLInputElement>('surprise-unwatched');
  const result = byId('surprise-result');

  const everWatched = (id: number) =>
    kind === 'vod'
      ? prefs.getProgress(playlistId, 'vod', id) !== null
      : prefs.getSeriesProgressSummary(playlistId, id) !== null || prefs.hasSeriesWatchedOverride(playlistId, id);

  function roll(): void {
    const pool = groups.map((g) => g.displayEntry);
    const choice = readChoice();
    picked = pickSurprise(pool, choice, everWatched, recentPicks);
    if (picked) recentPicks = rememberPick(recentPicks, picked.id);
    log.info('[xt:surprise] rolled', { kind, pool: pool.length, id: picked?.id ?? null, bucket: choice.yearBucket, unwatched: choice.unwatchedOnly });
    result.replaceChildren();
    if (!picked) {
      const p = document.createElement('p');
      p.className = 'surprise__empty';
      p.textContent = translate(pool.length ? 'surprise.empty' : 'surprise.emptyCatalog');
      result.append(p);
      return;
    }
    const img = document.createElement('img');
    img.className = 'surprise__poster';
    img.alt = '';
    if (picked.logo) img.src = picked.logo;
    const text = document.createElement('div');
    const n = document.createElement('p');
    n.className = 'surprise__name';
    n.textContent = picked.name;
    const m = document.createElement('p');
    m.className = 'surprise__meta';
    m.textContent = [picked.year, picked.rating, picked.category].filter(Boolean).join(' · ');
    text.append(n, m);
    result.append(img, text);
  }

  function openSurprise(): void {
    const pool = groups.map((g) => g.displayEntry);
    const present = new Set(pool.map((e) => yearBucketOf(e.year)));
    const any = document.createElement('option');
    any.value = '';
    any.textContent = translate('surprise.yearAny');
    yearSel.replaceChildren(
      any,
      ...YEAR_BUCKETS.filter((b) => present.has(b.id)).map((b) => {
        const o = document.createElement('option');
        o.value = b.id;
        o.textContent = b.id === 'older' ? translate('surprise.yearOlder') : b.id;
        return o;
      }),
    );
    const c = readChoice();
    yearSel.value = c.yearBucket ?? '';
    unwatchedBox.checked = c.unwatchedOnly;
    roll();
    try {
      dialog.showModal();
    } catch (e) {
      log.warn('[xt:surprise] showModal failed:', e);
    }
  }
  const hrefOf = (e: Item) => `${k.detail}?id=${encodeURIComponent(String(e.id))}`;
  surpriseBtn.addEventListener('click', openSurprise);
  byId('surprise-roll').addEventListener('click', roll);
  byId('surprise-open').addEventListener('click', () => picked && location.assign(hrefOf(picked)));
  document.getElementById(`${k.prefix}-surprise-play`)?.addEventListener('click', () => picked && location.assign(`${hrefOf(picked)}&autoplay=1`));
  byId('surprise-close').addEventListener('click', () => dialog.close());
  dialog.addEventListener('click', (e) => {
    if (e.target === dialog) dialog.close();
  });
  const choiceChanged = () => {
    writeChoice({ yearBucket: yearSel.value || null, unwatchedOnly: unwatchedBox.checked });
    roll();
  };
  yearSel.addEventListener('change', choiceChanged);
  unwatchedBox.addEventListener('change', choiceChanged);
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'r' && e.key !== 'R') return;
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    const t = e.target as HTMLElement | null;
    if (dialog.open) {
      if (t === yearSel || t === unwatchedBox) return;
      e.preventDefault();
      roll();
      return;
    }
    if (t && (t.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(t.tagName))) return;
    if (document.querySelector('dialog[open]')) return;
    e.preventDefault();
    openSurprise();
  });

  // ---- controls and events ------------------------------------------------------------------

  bindSortMenus(grid.parentElement ?? document);
  const rerun = () => runPass();
  search.addEventListener('input', debounce(rerun, SEARCH_DEBOUNCE_MS));
  sortSel.addEventListener('change', () => {
    prefs.setViewSort(playlistId, kind, sortSel.value);
    runPass();
  });
  langSel.addEventListener('change', () => {
    prefs.setLanguageFilter(playlistId, kind, langSel.value);
    runPass();
  });
  groupToggle.addEventListener('change', () => {
    prefs.setGroupLanguages(playlistId, kind, groupToggle.checked);
    runPass();
  });
  hideToggle.addEventListener('change', () => {
    prefs.setHideWatched(playlistId, kind, hideToggle.checked);
    if (hideToggle.checked && kind === 'series' && !watchedSets.has(playlistId)) void computeWatchedSet();
    runPass();
  });

  const ours = (d: { playlistId?: unknown; kind?: unknown } | null | undefined) => d?.playlistId === playlistId && d?.kind === kind;
  on(PICKER_KEYS[kind].activeCatChangedEvent, (d) => {
    if (d?.kind !== kind) return;
    enrichment.onCategory(d.category);
    runPass();
  });
  on(ACTIVE_CHANGED_EVENT, () => {
    pending = null;
    watchedRun += 1;
    void load();
  });
  on(CACHE_REVALIDATED_EVENT, (d) => {
    if (d?.entryId !== playlistId || d.kind !== kind) return;
    watchedSets.delete(playlistId);
    void load();
  });
  on(WARMING_START_EVENT, (d) => {
    if (d?.playlistId === playlistId) drawSkeleton();
  });
  on(FAVORITES_CHANGED_EVENT, (d) => {
    if (!ours(d)) return;
    if (picker.getActiveCat() === FAVORITES_CATEGORY) runPass({ keepDrawn: true });
    else refreshCard(Number(d.id));
    picker.rerender();
  });
  on(WATCHLIST_CHANGED_EVENT, (d) => {
    if (ours(d)) refreshCard(Number(d.id));
  });
  on(RECENTS_CHANGED_EVENT, (d) => {
    if (!ours(d)) return;
    if (picker.getActiveCat() === RECENTS_CATEGORY) runPass({ keepDrawn: true });
    picker.rerender();
  });
  on(PROGRESS_CHANGED_EVENT, (d) => {
    if (d?.playlistId !== playlistId) return;
    if (kind === 'vod' && d.kind === 'vod') {
      if (hideToggle.checked) runPass({ keepDrawn: true });
      else refreshCard('id' in d && d.id !== undefined ? Number(d.id) : null);
    }
    if (kind === 'series' && d.kind === 'episode') {
      watchedSets.delete(playlistId);
      void computeWatchedSet();
      refreshCard('seriesId' in d ? Number(d.seriesId) : null);
    }
  });
  for (const name of [HIDDEN_CATEGORIES_CHANGED_EVENT, ALLOWED_CATEGORIES_CHANGED_EVENT, CATEGORY_MODE_CHANGED_EVENT] as const) {
    on(name, (d) => {
      if (ours(d)) runPass();
    });
  }
  on(LOCALE_CHANGED_EVENT, () => {
    if (failure) paintFailure();
    else if (playlistId && listed === playlistId) runPass({ keepDrawn: true });
    else if (playlistId) showWaiting(waitingKey);
  });
  window.addEventListener('pagehide', saveState);
  if ('scrollRestoration' in history) history.scrollRestoration = 'manual';

  return {
    load,
    get groups() {
      return groups;
    },
    get drawn() {
      return drawn;
    },
    saveState,
  };
}

export type GridPage = ReturnType<typeof createGridPage>;

export function startGridPage(kind: GridKind): GridPage | null {
  if (!document.getElementById(`${KINDS[kind].prefix}-grid`)) return null;
  const page = createGridPage(kind);
  void page.load();
  (window as unknown as { __xtGrid?: GridPage }).__xtGrid = page;
  return page;
}
