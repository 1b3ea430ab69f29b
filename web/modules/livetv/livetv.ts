// The Live TV page: the active playlist's channel list (categories, favourites, search, number
// entry, keyboard, per-channel menu, deep links) beside the player column. The list comes from the
// catalogue, so the page and every other view number a playlist's channels the same way; a load
// failure shows the provider panel in the status line with a retry.

import { getLocale, translate, uiLocale } from '../../i18n/i18n';
import {
  ACTIVE_CHANGED_EVENT,
  ALLOWED_CATEGORIES_CHANGED_EVENT,
  CACHE_REVALIDATED_EVENT,
  CAT_CHANGED_EVENT,
  CATEGORY_MODE_CHANGED_EVENT,
  CHANNEL_EPG_CHANGED_EVENT,
  CHANNEL_OVERRIDES_CHANGED_EVENT,
  ENTRIES_UPDATED_EVENT,
  EPG_LOADED_EVENT,
  EPG_OFFSET_EVENT,
  FAVORITES_CHANGED_EVENT,
  HIDDEN_CATEGORIES_CHANGED_EVENT,
  LIVE_STATE_EVENT,
  LOCALE_CHANGED_EVENT,
  on,
  RECENTS_CHANGED_EVENT,
} from '../core/events';
import { catalogCache } from '../catalog/catalog-cache';
import { mark } from '../core/marks';
import { ensureLive, liveKindOf } from '../catalog/catalog';
import { getPlayerBackend } from '../stores/app-settings';
import { isInCatchupWindow } from './catchup';
import { deviceSupportsHevc, hevcNameHint } from '../player/codec-hints';
import { createExternalPlayerClient } from '../player/external-players';
import { createAudioTranscodeClient } from '../player/audio-proxy';
import { categoryFilter, createCategoryPicker, PICKER_KEYS, uncategorizedName, type CategoryPicker } from './category-picker';
import { playlistStore } from '../playlists/playlist-store';
import { isCustomHost, type Creds } from '../playlists/playlist-entry';
import { advanceNowNext, getNowNextForChannel, getProgrammesSync, loadProgrammes, nowNextChangesAt, type GuideRecord } from '../epg/epg-data';
import { createNowNextMemo } from '../epg/epg-programmes';
import { channelIdentityLabel } from '../core/format';
import { attachCachedImage } from '../catalog/img-cache';
import { applyLiveOverrides, ensureOverridesReady } from '../catalog/live-catalog';
import { bindGuideExpandToggle, createGuidePanel, guideProgrammeAt, matchable } from './livetv-guide';
import { openChannelMenu } from './livetv-menu';
import { createLongPress } from '../ui/long-press';
import { createLiveTimeshift, type GuideProgramme, type PlayCatchupOptions } from './live-timeshift';
import {
  appendDigit,
  availableCategory,
  decideDeepLink,
  DEEP_LINK_PARAMS,
  FAVORITES_CATEGORY,
  NUMBER_ENTRY_DELAY_MS,
  RECENTS_CATEGORY,
  liveFilterParams,
  listCategories,
  refilterChannels,
  cheapOnPage,
  rowForNumber,
  statusLineText,
  stepChannel,
} from './livetv-filter';
import { filterLive, filterRunsInWorker, preloadLive } from '../catalog/catalog-filter-client';
import { recordsAt } from '../catalog/catalog-filter';
import { whenIdle } from '../core/idle';
import { createVirtualList, type VirtualList } from './livetv-list';
import { log } from '../core/log';
import { channelLogoTile } from '../epg/epg-logo-tile';
import { prefs } from '../stores/preferences';
import { classifyError, renderProviderError } from '../provider/provider-error';
import { HttpStatusError } from '../core/retry';
import { createLivePlayback, type LivePlayback } from './live-playback';
import { createLiveChrome } from './live-chrome';
import { buildLiveStreamUrl } from '../provider/stream-urls';
import { resolveStreamCandidate } from '../provider/xtream-api';
import { showToast } from '../ui/toast';
import { motionEnabled } from '../ui/motion';

import type { LiveChannel } from '../catalog/catalog-records';

const KIND = 'live';
const SEARCH_DEBOUNCE_MS = 160;
const RESIZE_DEBOUNCE_MS = 120;
const LOGO_SETTLE_MS = 150;
// One formatter for every row: building one per call costs the scroll frames.
const timeOf = (ms: number) => new Date(ms).toLocaleTimeString(uiLocale(), { hour: '2-digit', minute: '2-digit' });
const EPG_VISIBLE_KEY = 'xt_epg_visible';
const EPG_OPEN_DEFAULT_KEY = 'xt_epg_open_default';

export interface StreamLookups {
  urls: Map<number, string>;
  headers: Map<number, { userAgent?: string; referer?: string }>;
  drm: Map<number, { manifestType: string | null; drmScheme: string | null; licenseKey: string | null }>;
}

/** The per-channel stream data of an M3U-style list, by channel id. */
export function buildLookups(list: readonly LiveChannel[]): StreamLookups {
  const out: StreamLookups = { urls: new Map(), headers: new Map(), drm: new Map() };
  for (const c of list) {
    if (c.url) out.urls.set(c.id, c.url);
    if (c.userAgent || c.referer) out.headers.set(c.id, { userAgent: c.userAgent ?? undefined, referer: c.referer ?? undefined });
    if (c.manifestType || c.licenseKey) {
      out.drm.set(c.id, { manifestType: c.manifestType ?? null, drmScheme: c.drmScheme ?? null, licenseKey: c.licenseKey ?? null });
    }
  }
  return out;
}

function describe(e: unknown): string {
  const c = classifyError({ error: e, httpStatus: e instanceof HttpStatusError ? e.status : undefined });
  return translate(`providerError.classify.${c.kind}`, { status: c.httpStatus ?? '' });
}

const el = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T | null;
const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

function readLocal(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}
function writeLocal(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    /* kept for this page only */
  }
}

const STAR_PULSE = 'livetv-row__star--pulse';

/** One pulse of a star just pressed. The class goes when its animation does: left on, the star
 * would pulse again each time its row is put back into the list. Without motion it is not set. */
function pulseStar(star: HTMLElement | null): void {
  if (!star || !motionEnabled()) return;
  const done = () => star.classList.remove(STAR_PULSE);
  star.addEventListener('animationend', done, { once: true });
  star.addEventListener('animationcancel', done, { once: true });
  star.classList.add(STAR_PULSE);
}

export function createLiveTvPage() {
  const status = el('list-status')!;
  const listEl = el('list')!;
  const search = el<HTMLInputElement>('search')!;
  const sortMenu = el<HTMLSelectElement>('channel-sort')!;
  const current = el('current');
  const overlay = el('livetv-number-entry');
  const playerWrap = el('player-wrap')!;
  const playerEmpty = el('player-empty');
  // The idle card stands exactly while no picture can show.
  on(
    LIVE_STATE_EVENT,
    ({ state }) => {
    const idle = state === 'giveup' || state === 'failed-toast' || state === 'external' || state === 'scheme-unsupported';
    if (playerEmpty) playerEmpty.hidden = !idle;
    // The page's video starts hidden; a player that takes its place keeps its id and attributes.
    const surface = el('player');
    if (surface) surface.hidden = idle;
    const video = playerWrap.querySelector('video');
    if (video) video.hidden = idle;
    },
    { target: playerWrap },
  );

  let playlistId = '';
  let title = '';
  let creds: Creds | null = null;
  let raw: LiveChannel[] = [];
  let visible: LiveChannel[] = [];
  let shown: LiveChannel[] = [];
  let isM3U = false;
  let cachedAt: number | null = null;
  let lookups: StreamLookups = buildLookups([]);
  let currentId: number | null = null;
  let previousId: number | null = null;
  const hevcUnsupported = !deviceSupportsHevc();
  let loadSeq = 0;
  let deepLinkDone = false;
  let refilterQueued = false;

  const channelById = (id: string) => visible.find((c) => String(c.id) === id) ?? null;
  const chrome = current
    ? createLiveChrome({
        playerWrap,
        current,
        idle: playerEmpty,
        radioDisplay: el('radio-display')!,
        playlistId: () => playlistId,
        playback: () => playback,
        channelOf: (id) => {
          const ch = channelById(id);
          return ch ? { ...ch, url: lookups.urls.get(ch.id) ?? ch.url ?? null, hevc: hevcUnsupported && hevcNameHint(ch.name) } : null;
        },
        nowPlaying: (id) => {
          const ch = channelById(id);
          const guide = getProgrammesSync(playlistId);
          return ch && guide ? (nowNext.get(ch, guide).current?.title ?? null) : null;
        },
        uncategorized: uncategorizedName,
      })
    : null;

  const list: VirtualList<LiveChannel> = createVirtualList({
    list: listEl,
    spacer: el('spacer')!,
    viewport: el('viewport')!,
    renderRow,
  });

  const picker: CategoryPicker = createCategoryPicker({
    kind: KIND,
    idPrefix: 'category-picker',
    ...PICKER_KEYS.live,
    getActivePlaylistId: () => playlistId,
    getItems: () => visible,
  });

  // The playlist whose guide was asked for, and how many of its loads are still running.
  let guideFor = '';
  let guideLoads = 0;
  function loadGuide(opts?: { force?: boolean }): void {
    const pid = playlistId;
    if (guideFor !== pid) {
      guideFor = pid;
      guideLoads = 0;
    }
    guideLoads += 1;
    // The rows need only now and next: the guide streams through the worker and the page keeps
    // two programmes a channel (and a channel's schedule is read when its panel asks).
    const shiftsHours = [...new Set(visible.map((c) => Number(c.tvgShift) || 0))];
    void loadProgrammes(pid, creds, { ...opts, epgMode: 'now-next', shiftsHours }).finally(() => {
      if (guideFor !== pid) return;
      guideLoads -= 1;
      // A load that settles without a guide sends no event: the panel learns it here.
      if (!guideLoads) guidePanel.refreshM3u();
    });
  }

  const guidePanel = createGuidePanel({
    list: el('epg-list')!,
    dayIndicator: el('epg-day-indicator'),
    playlistId: () => playlistId,
    isM3uChannel: (ch) => lookups.urls.has(ch.id),
    currentId: () => currentId,
    guideLoading: () => guideFor !== playlistId || guideLoads > 0,
    replayStart: () => timeshift.session()?.startUtcMs ?? null,
    onWatch: (ch) => tune(ch.id, ch.name, 'user'),
    // Watching the running programme from its start is a replay of that programme.
    onReplay: (ch, w) => void playCatchup(ch, { ...w, kind: 'programme' }),
  });

  // ---- rows ---------------------------------------------------------------------------------

  // Logos wait while the list scrolls: fetching and decoding them would cost the scroll frames.
  const pendingLogos = new Map<HTMLImageElement, string>();
  let scrolling: ReturnType<typeof setTimeout> | null = null;
  function loadLogo(img: HTMLImageElement, url: string): void {
    if (scrolling) pendingLogos.set(img, url);
    else attachCachedImage(img, url, 'logo');
  }
  listEl.addEventListener(
    'scroll',
    () => {
      if (scrolling) clearTimeout(scrolling);
      scrolling = setTimeout(() => {
        scrolling = null;
        for (const [img, url] of pendingLogos) if (img.isConnected) attachCachedImage(img, url, 'logo');
        pendingLogos.clear();
      }, LOGO_SETTLE_MS);
    },
    { passive: true },
  );

  // Rows are built as they scroll into view; a channel's now/next is looked up once while it holds.
  const nowNext = createNowNextMemo((ch: LiveChannel, guide: GuideRecord, nowMs: number) =>
    getNowNextForChannel(guide.programmes, matchable(ch), playlistId, nowMs),
  );

  function renderRow(ch: LiveChannel): HTMLElement {
    const row = document.createElement('div');
    row.className = 'livetv-row';
    row.tabIndex = -1;
    row.dataset.channelId = String(ch.id);
    row.setAttribute('role', 'option');
    if (ch.id === currentId) row.dataset.nowPlaying = 'true';
    if (ch.unresolved) {
      row.setAttribute('aria-disabled', 'true');
      row.title = `${ch.name} (${translate('editor.unresolvedBadge')})`;
    } else row.title = ch.name;

    const play = document.createElement('button');
    play.type = 'button';
    play.className = 'livetv-row__play';
    play.tabIndex = -1;
    play.setAttribute('aria-label', ch.name);
    // A missing or broken logo is looked up in the public logo list.
    const tile = channelLogoTile(ch, 'livetv-row__logo', loadLogo);
    play.append(tile);

    const text = document.createElement('span');
    text.className = 'livetv-row__text';
    const name = document.createElement('span');
    name.className = 'livetv-row__name';
    name.textContent = ch.name;
    if (hevcUnsupported && hevcNameHint(ch.name)) {
      const badge = document.createElement('span');
      badge.className = 'status-badge livetv-row__hevc';
      badge.textContent = 'HEVC';
      badge.title = translate('livetv.hevcBadge.tooltip');
      name.append(' ', badge);
    }
    const sub = document.createElement('span');
    sub.className = 'livetv-row__sub';
    sub.textContent = `${channelIdentityLabel(ch.chno, ch.id)} · ${ch.category}`;
    text.append(name, sub);
    const guide = getProgrammesSync(playlistId);
    if (guide) {
      const { current: now, next } = nowNext.get(ch, guide);
      if (now || next) {
        const line = document.createElement('span');
        line.className = 'livetv-row__now';
        if (now) {
          line.textContent = now.title;
          const bar = document.createElement('span');
          bar.className = 'livetv-row__progress';
          bar.style.setProperty('--p', String(Math.min(1, Math.max(0, (Date.now() - now.start) / (now.stop - now.start)))));
          line.append(bar);
        } else if (next) line.textContent = `${translate('livetv.next')}: ${next.title}`;
        text.append(line);
        const range = (p: { start: number; stop: number }) =>
          `${timeOf(p.start)}–${timeOf(p.stop)}`;
        const said = (key: string, p: { title: string; start: number; stop: number }) => `${translate(key)}: ${p.title} (${range(p)})`;
        row.title = [row.title, now ? said('livetv.now', now) : '', next ? said('livetv.next', next) : '']
          .filter(Boolean)
          .join('\n');
      }
    }

    const fav = prefs.isFavorite(playlistId, KIND, ch.id);
    const star = document.createElement('button');
    star.type = 'button';
    star.className = 'livetv-row__star';
    star.tabIndex = -1;
    star.textContent = fav ? '★' : '☆';
    star.setAttribute('aria-pressed', String(fav));
    star.setAttribute(
      'aria-label',
      ch.name
        ? translate(fav ? 'livetv.favoriteRemove' : 'livetv.favoriteAdd', { name: ch.name })
        : translate(fav ? 'list.menu.favoriteRemove' : 'list.menu.favoriteAdd'),
    );

    row.append(play, text, star);
    return row;
  }

  // Rows are rebuilt and refilled as the list scrolls and changes: their presses are handled here.
  const rowOf = (e: Event) => {
    const row = (e.target as HTMLElement).closest<HTMLElement>('.livetv-row');
    const ch = row && !row.classList.contains('livetv-row--skeleton') ? list.items[Number(row.dataset.index)] : undefined;
    return row && ch ? { row, ch } : null;
  };
  listEl.addEventListener('click', (e) => {
    const hit = rowOf(e);
    if (!hit) return;
    const star = (e.target as HTMLElement).closest<HTMLElement>('.livetv-row__star');
    if (star) {
      prefs.toggleFavorite(playlistId, KIND, hit.ch.id, { name: hit.ch.name, logo: hit.ch.logo });
      pulseStar(hit.row.querySelector<HTMLElement>('.livetv-row__star'));
      return;
    }
    tune(hit.ch.id, hit.ch.name, 'user');
  });
  // A touch or pen press held on a row opens its menu; its closing click does not also tune.
  createLongPress({
    container: listEl,
    targetSelector: '.livetv-row',
    resolveTarget: (el) => el as HTMLElement,
    onLongPress: (row, at) => {
      const ch = row.classList.contains('livetv-row--skeleton') ? undefined : list.items[Number(row.dataset.index)];
      if (ch && at) showMenu(ch, row, at.x, at.y);
    },
    holdMs: 500,
    keyboard: false,
    pointerTypes: ['touch', 'pen'],
  });
  listEl.addEventListener('contextmenu', (e) => {
    const hit = rowOf(e);
    if (!hit) return;
    e.preventDefault();
    showMenu(hit.ch, hit.row, e.clientX, e.clientY);
  });

  // ---- list state ---------------------------------------------------------------------------

  // What the status line says, so a language switch can say it again.
  let statusShows: 'static' | 'none' | 'loading' | 'counts' | 'error' = 'static';
  // The last load that failed, while its panel shows.
  let failure: { error: unknown; at: Date } | null = null;

  function updateStatus(): void {
    statusShows = 'counts';
    failure = null;
    status.classList.remove('provider-error-host');
    status.textContent = statusLineText({
      raw: raw.length,
      visible: visible.length,
      shown: shown.length,
      cachedAt,
      now: Date.now(),
      locale: getLocale(),
      t: translate,
    });
    status.dataset.channelCount = String(visible.length);
    status.dataset.shownCount = String(shown.length);
  }

  // The categories of `visible`, found again only when the list changes.
  let categoriesFor: LiveChannel[] | null = null;
  let categoriesOfList: string[] = [];
  let categoriesNamed = '';
  let refilterSeq = 0;

  function showFiltered(channels: LiveChannel[]): void {
    shown = channels;
    updateStatus();
    list.setItems(shown);
  }

  /** Filters the list again: small lists at once on the page, large ones in the filter worker,
   * whose answer to an older request than the newest is dropped. */
  function refilterNow(): Promise<void> {
    refilterQueued = false;
    const seq = ++refilterSeq;
    const categoryPasses = categoryFilter(playlistId, KIND);
    const uncategorized = uncategorizedName();
    // A choice this list does not have (another playlist's, a category gone or hidden) shows all.
    if (visible.length) {
      const category = availableCategory(picker.getActiveCat(), visible, categoryPasses, uncategorized);
      if (category !== picker.getActiveCat()) picker.setActiveCat(category, { silent: true });
    }
    const input = {
      visible,
      query: search.value,
      category: picker.getActiveCat(),
      favorites: prefs.getFavorites(playlistId, KIND),
      recents: prefs.getRecents(playlistId, KIND).map((r) => r.id),
      categoryPasses,
      sort: sortMenu.value || 'default',
      uncategorized,
    };
    if (categoriesFor !== visible || categoriesNamed !== uncategorized) {
      categoriesFor = visible;
      categoriesNamed = uncategorized;
      categoriesOfList = listCategories(visible, uncategorized);
    }
    const inWorker = filterRunsInWorker(visible.length);
    // A list without a search in list or number order is drawn at once; handing a large one to
    // the worker (packing a hundred thousand channels) waits for a quiet moment after that, ready
    // for the first search key.
    if (!inWorker || cheapOnPage(input.query, input.sort)) {
      showFiltered(refilterChannels(input, categoriesOfList));
      if (inWorker) handOverLater();
      return Promise.resolve();
    }
    const from = visible;
    return filterLive(`livetv:${playlistId}`, from, liveFilterParams(input, categoriesOfList)).then((indexes) => {
      if (seq !== refilterSeq) return;
      // A worker that failed answers nothing true (the page filters from now on), and one ended
      // while it worked answers nothing at all: both ask again.
      if (!indexes || !filterRunsInWorker(from.length)) return void refilterNow();
      showFiltered(recordsAt(from, indexes));
    });
  }

  let handOverFor: LiveChannel[] | null = null;
  function handOverLater(): void {
    if (handOverFor === visible) return;
    const list = (handOverFor = visible);
    const id = playlistId;
    whenIdle(() => {
      if (list === visible && id === playlistId) void preloadLive(`livetv:${id}`, list);
    }, 2000, 250);
  }

  function refilter(): void {
    if (refilterQueued) return;
    refilterQueued = true;
    queueMicrotask(refilterNow);
  }

  function applyOverrides(): void {
    visible = applyLiveOverrides(raw, playlistId, isM3U);
  }

  function paintChannels(list: LiveChannel[], m3u: boolean, storedAt: number | null): void {
    mark('livetv:paint');
    raw = list;
    isM3U = m3u;
    cachedAt = storedAt;
    lookups = m3u ? buildLookups(list) : buildLookups([]);
    applyOverrides();
    mark('livetv:overrides');
    picker.rerender();
    mark('livetv:picker');
    const filtered = refilterNow();
    mark('livetv:filtered');
    requestAnimationFrame(() => mark('livetv:frame'));
    setTimeout(() => mark('livetv:task'), 0);
    log.info('[xt:livetv] paintChannels done');
    loadGuide();
    // A deep link looks for its channel among the rows shown.
    void filtered.then(handleDeepLink);
  }

  function showNoPlaylist(): void {
    raw = visible = shown = [];
    list.setItems([]);
    paintNoPlaylist();
    delete status.dataset.channelCount;
  }
  function paintNoPlaylist(): void {
    statusShows = 'none';
    failure = null;
    const link = document.createElement('a');
    link.href = '/login';
    link.textContent = translate('list.addOne');
    status.replaceChildren(`${translate('list.noPlaylistSelected')} `, link, '.');
  }
  function paintLoading(): void {
    statusShows = 'loading';
    failure = null;
    status.textContent = translate('epg.loadingChannels');
  }

  async function loadChannels(): Promise<void> {
    log.info('[xt:livetv] loadChannels enter');
    mark('livetv:load');
    const seq = ++loadSeq;
    const entry = await playlistStore.getActiveEntry();
    if (seq !== loadSeq) return;
    if (!entry) {
      playlistId = title = '';
      creds = null;
      return showNoPlaylist();
    }
    if (playlistId !== entry._id) {
      playlistId = entry._id;
      picker.rerender();
    }
    title = entry.title;
    creds = playlistStore.entryToCreds(entry);
    if (!creds.host) return showNoPlaylist();
    const kind = liveKindOf(creds);
    const m3u = kind === 'm3u';
    await Promise.all([ensureOverridesReady(), catalogCache.hydrate(playlistId, kind)]);
    mark('livetv:hydrated');
    if (seq !== loadSeq) return;
    sortMenu.value = prefs.getViewSort(playlistId, KIND);
    const cached = catalogCache.getCached<LiveChannel[]>(playlistId, kind);
    let painted = false;
    // An empty cached list is not worth a paint: the load below may still find channels.
    if (cached && Array.isArray(cached.data) && cached.data.length) {
      paintChannels(cached.data, m3u, cached.fetchedAt);
      painted = true;
    } else {
      paintLoading();
      list.skeleton();
    }
    try {
      // One loader for every view: a custom playlist, an M3U text and an Xtream answer are all
      // built by the catalogue, so ids stay the same after a cache refresh.
      const loaded = await ensureLive(creds, playlistId, { includeHidden: true });
      mark('livetv:ensured');
      if (seq !== loadSeq || painted) return;
      // The cached row is the list as built; overrides are applied again on every paint.
      const fresh = catalogCache.getCached<LiveChannel[]>(playlistId, kind);
      paintChannels(Array.isArray(fresh?.data) ? fresh.data : loaded, m3u || isCustomHost(creds.host), null);
    } catch (e) {
      if (seq !== loadSeq) return;
      log.warn('[xt:livetv] loadChannels threw:', message(e));
      if (painted) return;
      raw = visible = shown = [];
      list.setItems([]);
      delete status.dataset.channelCount;
      failure = { error: e, at: new Date() };
      paintFailure();
    }
  }
  // The panel's texts, the classified detail included, are built in the language of the moment.
  function paintFailure(): void {
    if (!failure) return;
    statusShows = 'error';
    renderProviderError(status, {
      providerName: title,
      kind: 'channels',
      detail: describe(failure.error),
      triedAt: failure.at,
      onRetry: () => void loadChannels(),
    });
  }

  // ---- tuning -------------------------------------------------------------------------------

  function markNowPlaying(id: number): void {
    if (currentId !== null && currentId !== id) previousId = currentId;
    currentId = id;
    for (const row of listEl.querySelectorAll<HTMLElement>('[data-now-playing]')) delete row.dataset.nowPlaying;
    listEl.querySelector<HTMLElement>(`[data-channel-id="${id}"]`)?.setAttribute('data-now-playing', 'true');
  }

  /** An Xtream channel's stream URL on the first of the playlist's servers that answers: the
   * pinned one (where the catalogue last loaded from), else its backup domains in turn. */
  function xtreamStreamUrl(id: number, container: string): Promise<string> {
    return resolveStreamCandidate((c) => (c.host ? buildLiveStreamUrl(c, id, container) : ''));
  }

  async function streamUrlOf(ch: LiveChannel): Promise<string | null> {
    if (lookups.urls.has(ch.id)) return lookups.urls.get(ch.id)!;
    return creds && !isM3U ? (await xtreamStreamUrl(ch.id, creds.liveContainer)) || null : null;
  }

  function tune(id: number, name: string, reason: 'user' | 'channel-key'): void {
    const ch = visible.find((c) => c.id === id);
    if (!ch) return;
    const playback = playbackFor(playlistId);
    const target = {
      id: ch.id,
      name,
      url: lookups.urls.get(ch.id) ?? ch.url ?? null,
      logo: ch.logo,
      isRadio: ch.isRadio,
      unresolved: ch.unresolved,
      userAgent: ch.userAgent,
      referer: ch.referer,
    };
    // Playback refuses a channel its source dropped, with its toast: what plays goes on, and the
    // row is neither marked as playing nor remembered among the recent channels.
    if (ch.unresolved) {
      void playback.tune(target, reason);
      return;
    }
    markNowPlaying(id);
    prefs.pushRecent(playlistId, KIND, id, name, ch.logo);
    if (current) {
      delete current.dataset.replay;
      current.dataset.channelId = String(id);
      current.dataset.reason = reason;
      chrome?.paintCurrent({ ...ch, name, url: target.url, hevc: hevcUnsupported && hevcNameHint(name) });
    }
    document.documentElement.dataset.tunedChannel = String(id);
    void playback.tune(target, reason);
    void guidePanel.show(ch);
  }

  // The guide's programme of a channel at an absolute time: the loaded guide first (its times
  // are displayed ones for M3U channels), else the full guide the panel read.
  function programmeAt(ch: LiveChannel, t: number): GuideProgramme | null {
    return guideProgrammeAt(playlistId, ch, t, lookups.urls.has(ch.id));
  }

  const timeshift = createLiveTimeshift({
    container: playerWrap,
    strip: current,
    playback: () => (playlistId ? playbackFor(playlistId) : null),
    playlistId: () => playlistId,
    // The archive is asked on the server that answers now, as live streams are.
    creds: async (ch) => {
      if (lookups.urls.has(Number(ch.id))) return creds;
      const active = await playlistStore.getActiveEntry();
      return active && active._id === playlistId ? playlistStore.entryToCreds(active) : creds;
    },
    currentChannel: () => (currentId === null ? null : liveRef(visible.find((c) => c.id === currentId) ?? null)),
    channelById: (id) => liveRef(channelById(id)),
    programmeAt: (ch, t) => {
      const c = visible.find((x) => String(x.id) === String(ch.id));
      return c ? programmeAt(c, t) : null;
    },
    tuneLive: (ch) => tune(Number(ch.id), ch.name, 'user'),
    replayStarted: (ch) => {
      const c = visible.find((x) => String(x.id) === String(ch.id));
      if (!c) return;
      markNowPlaying(c.id);
      prefs.pushRecent(playlistId, KIND, c.id, c.name, c.logo);
      chrome?.clearCurrent();
      document.documentElement.dataset.tunedChannel = String(c.id);
      void guidePanel.show(c);
    },
  });

  /** A channel as the replay sees it: its own URL when the list gives one. */
  function liveRef(ch: LiveChannel | null) {
    return ch ? { ...ch, url: lookups.urls.get(ch.id) ?? ch.url ?? null } : null;
  }

  /** Plays a past programme, or any moment of the archive, from the provider. */
  function playCatchup(ch: LiveChannel, w: PlayCatchupOptions): Promise<boolean> {
    const ref = liveRef(ch);
    return ref ? timeshift.playCatchup(ref, w) : Promise.resolve(false);
  }

  // One supervisor per playlist: its retry bounds and container memory belong to that provider.
  let playback: LivePlayback | null = null;
  let playbackPlaylist = '';
  function playbackFor(id: string): LivePlayback {
    if (playback && playbackPlaylist === id) return playback;
    playback?.dispose();
    playbackPlaylist = id;
    playback = createLivePlayback(playerWrap, {
      playlistId: id,
      liveContainer: creds?.liveContainer,
      buildUrl: (c, container) => (creds ? xtreamStreamUrl(Number(c.id), container) : ''),
      external: createExternalPlayerClient(),
      transcode: createAudioTranscodeClient(),
      radio: chrome?.radioHooks,
    });
    playback.setReplayHooks(timeshift.hooks);
    return playback;
  }

  function tuneRow(ch: LiveChannel | null, reason: 'user' | 'channel-key' = 'user'): void {
    if (!ch) return;
    const i = shown.indexOf(ch);
    if (i >= 0) list.reveal(i);
    tune(ch.id, ch.name, reason);
  }

  // ---- per-channel menu ---------------------------------------------------------------------

  function showMenu(ch: LiveChannel, row: HTMLElement, x?: number, y?: number): void {
    openChannelMenu({
      channel: ch,
      providerChannel: raw.find((c) => c.id === ch.id),
      row,
      x,
      y,
      playlistId,
      isM3U,
      isCustom: !!creds && isCustomHost(creds.host),
      streamUrl: () => streamUrlOf(ch),
      onPlay: () => tune(ch.id, ch.name, 'user'),
      closeOn: listEl,
    });
  }

  // ---- deep link ----------------------------------------------------------------------------

  async function handleDeepLink(): Promise<void> {
    if (deepLinkDone) return;
    deepLinkDone = true;
    const params = new URLSearchParams(location.search);
    const d = decideDeepLink(params, visible, shown, (ch, start) => isInCatchupWindow(ch, start, Date.now()));
    if (d.action === 'none') return;
    if (d.action === 'unavailable') {
      showToast({ title: translate('stream.toast.channelUnavailable'), variant: 'warn' });
      return;
    }
    const url = new URL(location.href);
    for (const k of DEEP_LINK_PARAMS) url.searchParams.delete(k);
    history.replaceState(history.state, '', url.pathname + url.search + url.hash);
    if (d.resetFilters) {
      picker.setActiveCat('', { silent: true });
      search.value = '';
      await refilterNow();
    }
    if (d.replay) {
      const r = d.replay;
      void playCatchup(d.channel, { startUtcMs: r.start, stopUtcMs: r.stop, title: r.title ?? '', catchupId: r.catchupId, kind: 'programme' });
    }
    else tune(d.channel.id, d.channel.name, 'user');
    const i = shown.findIndex((c) => c.id === d.channel.id);
    if (i >= 0) list.reveal(i);
  }

  // ---- keyboard -----------------------------------------------------------------------------

  let typed = '';
  let typedTimer: ReturnType<typeof setTimeout> | null = null;

  function showTyped(): void {
    if (!overlay) return;
    overlay.textContent = typed;
    overlay.hidden = !typed;
  }
  function takeNumber(): void {
    if (typedTimer) clearTimeout(typedTimer);
    typedTimer = null;
    const n = typed;
    typed = '';
    showTyped();
    tuneRow(rowForNumber(n, shown));
  }
  function cancelNumber(): boolean {
    if (!typed) return false;
    if (typedTimer) clearTimeout(typedTimer);
    typedTimer = null;
    typed = '';
    showTyped();
    return true;
  }

  function focusRow(index: number): void {
    const i = Math.max(0, Math.min(shown.length - 1, index));
    list.reveal(i, 2)?.focus();
  }

  listEl.addEventListener('keydown', (e) => {
    const row = (e.target as HTMLElement).closest<HTMLElement>('.livetv-row');
    if (!row) return;
    const at = Number(row.dataset.index);
    const moves: Record<string, number> = {
      ArrowDown: at + 1,
      ArrowUp: at - 1,
      PageDown: at + list.pageRows(),
      PageUp: at - list.pageRows(),
      Home: 0,
      End: shown.length - 1,
    };
    if (e.key in moves) {
      e.preventDefault();
      e.stopPropagation();
      focusRow(moves[e.key]);
    } else if (e.key === 'Enter' && !typed) {
      e.preventDefault();
      const ch = shown[at];
      if (ch) tune(ch.id, ch.name, 'user');
    } else if (e.key === 'ContextMenu') {
      e.preventDefault();
      const ch = shown[at];
      if (ch) showMenu(ch, row);
    }
  });

  function ignoreKeys(e: KeyboardEvent): boolean {
    if ((e.ctrlKey || e.altKey || e.metaKey) && !(e.ctrlKey && e.altKey && e.key === '\\')) return true;
    const t = e.target as HTMLElement | null;
    if (t && (t.closest('input, textarea, select, [contenteditable=""], [contenteditable="true"]') || t.closest('dialog[open]'))) return true;
    return !!document.querySelector('dialog[open]');
  }

  document.addEventListener('keydown', (e) => {
    if (e.defaultPrevented || ignoreKeys(e)) return;
    if (/^\d$/.test(e.key)) {
      e.preventDefault();
      typed = appendDigit(typed, e.key);
      showTyped();
      if (typedTimer) clearTimeout(typedTimer);
      typedTimer = setTimeout(takeNumber, NUMBER_ENTRY_DELAY_MS);
      return;
    }
    if (e.key === 'Enter' && typed) {
      e.preventDefault();
      return takeNumber();
    }
    if ((e.key === 'Escape' || e.key === 'GoBack' || e.key === 'BrowserBack') && cancelNumber()) {
      e.preventDefault();
      return;
    }
    const up = e.key === 'ChannelUp' || (e.key === 'Unidentified' && e.keyCode === 166);
    const down = e.key === 'ChannelDown' || (e.key === 'Unidentified' && e.keyCode === 167);
    if (e.key === ']' || e.key === '[' || up || down) {
      e.preventDefault();
      tuneRow(stepChannel(shown, currentId, e.key === ']' || up ? 1 : -1), up || down ? 'channel-key' : 'user');
    } else if (e.key === '\\') {
      const prev = shown.find((c) => c.id === previousId);
      if (prev) {
        e.preventDefault();
        tuneRow(prev);
      }
    }
    else if (timeshift.handleKey(e)) return;
    // Space, "m" and "f" reach the player once the player runtime is in.
  });

  // ---- controls and events ------------------------------------------------------------------

  let searchTimer: ReturnType<typeof setTimeout> | null = null;
  search.addEventListener('input', () => {
    if (searchTimer) clearTimeout(searchTimer);
    // The worker takes each key at once (the page stays free, a later key's answer wins); on the
    // page the search waits for a pause in typing.
    if (filterRunsInWorker(visible.length)) refilter();
    else searchTimer = setTimeout(refilter, SEARCH_DEBOUNCE_MS);
  });
  el('clear-search')?.addEventListener('click', () => {
    search.value = '';
    refilter();
    search.focus();
  });
  sortMenu.addEventListener('change', () => {
    if (playlistId) prefs.setViewSort(playlistId, KIND, sortMenu.value);
    refilter();
  });

  const epg = el('epg');
  const epgToggle = el('epg-toggle');
  const stored = readLocal(EPG_VISIBLE_KEY);
  const defaultOpen = readLocal(EPG_OPEN_DEFAULT_KEY);
  let epgVisible = stored !== null ? stored === 'true' : defaultOpen === null || defaultOpen === 'true';
  const paintEpgToggle = () => {
    if (epg) epg.hidden = !epgVisible;
    epgToggle?.setAttribute('aria-pressed', String(epgVisible));
  };
  paintEpgToggle();
  const expandToggle = el('epg-expand-toggle');
  if (epg && expandToggle) bindGuideExpandToggle(epg, expandToggle);
  epgToggle?.addEventListener('click', () => {
    epgVisible = !epgVisible;
    writeLocal(EPG_VISIBLE_KEY, String(epgVisible));
    paintEpgToggle();
  });

  const samePlaylist = (d: { playlistId?: unknown } | null | undefined) => d?.playlistId === playlistId;
  const ourList = (d: { playlistId?: unknown; kind?: unknown } | null | undefined) => samePlaylist(d) && d?.kind === KIND;
  on(ACTIVE_CHANGED_EVENT, () => {
    deepLinkDone = true;
    void loadChannels();
  });
  on(CACHE_REVALIDATED_EVENT, (d) => {
    if (d?.entryId === playlistId && (d.kind === 'live' || d.kind === 'm3u')) void loadChannels();
  });
  on(FAVORITES_CHANGED_EVENT, (d) => {
    if (!ourList(d)) return;
    if (picker.getActiveCat() === FAVORITES_CATEGORY) refilter();
    else list.redraw();
    picker.rerender();
  });
  on(RECENTS_CHANGED_EVENT, (d) => {
    if (!ourList(d)) return;
    if (picker.getActiveCat() === RECENTS_CATEGORY) refilter();
    picker.rerender();
  });
  const refilterOurs = (d: { playlistId?: unknown; kind?: unknown } | null | undefined) => {
    if (ourList(d)) refilter();
  };
  on(HIDDEN_CATEGORIES_CHANGED_EVENT, refilterOurs);
  on(ALLOWED_CATEGORIES_CHANGED_EVENT, refilterOurs);
  on(CATEGORY_MODE_CHANGED_EVENT, refilterOurs);
  on(CHANNEL_OVERRIDES_CHANGED_EVENT, () => {
    nowNext.clear();
    applyOverrides();
    picker.rerender();
    refilter();
  });
  on(CAT_CHANGED_EVENT, refilter);
  // Texts the page writes itself are written again in the new language.
  on(LOCALE_CHANGED_EVENT, () => {
    if (statusShows === 'counts') updateStatus();
    else if (statusShows === 'loading') paintLoading();
    else if (statusShows === 'none') paintNoPlaylist();
    else if (statusShows === 'error') paintFailure();
    else if (statusShows === 'static') status.textContent = translate('list.noPlaylistSelected');
    picker.rerender();
    list.redraw();
    guidePanel.relabel();
    timeshift.relabel();
  });
  // The panel reads a schedule again only for another load, not when now/next merely moved on.
  let panelLoad = -1;
  on(EPG_LOADED_EVENT, (d) => {
    if (!samePlaylist(d)) return;
    list.redraw();
    const loadId = getProgrammesSync(playlistId)?.loadId ?? -1;
    if (loadId !== panelLoad) {
      panelLoad = loadId;
      guidePanel.refreshM3u();
    }
    nowNextOnTime();
    chrome?.refreshNowPlaying();
  });
  on(EPG_OFFSET_EVENT, (d) => {
    if (samePlaylist(d)) loadGuide({ force: true });
  });
  on(CHANNEL_EPG_CHANGED_EVENT, (d) => {
    if (!samePlaylist(d)) return;
    nowNext.clear();
    loadGuide();
    list.redraw();
    guidePanel.refreshM3u();
  });
  // Now/next lines move on with the clock while a guide is loaded: the progress every minute, the
  // programmes when one ends or begins (the worker is asked for the new now/next then).
  setInterval(() => {
    if (getProgrammesSync(playlistId)) list.redraw();
  }, 60_000);
  let boundary: ReturnType<typeof setTimeout> | null = null;
  function nowNextOnTime(): void {
    if (boundary) clearTimeout(boundary);
    boundary = null;
    const guide = getProgrammesSync(playlistId);
    if (guide?.epgMode !== 'now-next') return;
    const at = nowNextChangesAt(guide);
    if (!Number.isFinite(at)) return;
    const pid = playlistId;
    // Timers wait at most about 24 days; a far boundary is looked at again before that.
    boundary = setTimeout(() => {
      boundary = null;
      if (pid !== playlistId) return;
      if (Date.now() < at) return nowNextOnTime();
      void advanceNowNext(pid, creds);
    }, Math.min(Math.max(1_000, at - Date.now() + 250), 3_600_000));
  }
  let resizeTimer: ReturnType<typeof setTimeout> | null = null;
  window.addEventListener('resize', () => {
    if (resizeTimer) clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => list.remeasure(), RESIZE_DEBOUNCE_MS);
  });

  return {
    loadChannels,
    tune,
    markNowPlaying,
    getShown: () => shown,
    getVisible: () => visible,
    getLookups: () => lookups,
    showChannelGuide: (ch: LiveChannel) => guidePanel.show(ch),
    playCatchup,
  };
}

export type LiveTvPage = ReturnType<typeof createLiveTvPage>;

function reconcileFirstRun(): void {
  void playlistStore.getEntries().then(
    (entries) => {
      if (entries.length) document.documentElement.removeAttribute('data-first-run');
      else document.documentElement.setAttribute('data-first-run', 'true');
    },
    () => {},
  );
}

export function startLiveTvPage(): LiveTvPage | null {
  if (!document.getElementById('list-status')) return null;
  const page = createLiveTvPage();
  reconcileFirstRun();
  on(ENTRIES_UPDATED_EVENT, reconcileFirstRun);
  on(ACTIVE_CHANGED_EVENT, reconcileFirstRun);
  void page.loadChannels();
  (window as unknown as { __xtLiveTv?: LiveTvPage }).__xtLiveTv = page;
  return page;
}
