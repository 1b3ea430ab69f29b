// The home page's strips: one section per active strip, in the stored order, each built from the
// preferences and the cached catalogue of the active playlist. A strip is rebuilt on its own
// events (restarts within a frame are coalesced, a run overtaken by a newer one is dropped) and
// shows cached rows first, then again once the stored rows were read.

import { initI18n, translate } from '../../i18n/i18n';
import {
  ACTIVE_CHANGED_EVENT,
  CATALOG_WARMED_EVENT,
  FAVORITES_CHANGED_EVENT,
  FAVORITES_ORDER_CHANGED_EVENT,
  HUB_STRIPS_EVENT,
  LOCALE_CHANGED_EVENT,
  on,
  PROGRESS_CHANGED_EVENT,
  RECENTS_CHANGED_EVENT,
  WATCHLIST_CHANGED_EVENT,
  type PageEventName,
} from '../core/events';
import { log } from '../core/log';
import { anchorKey, watchAnchors, type WatchAnchor, type WatchSignal } from '../catalog/because-watched';
import { catalogCache } from '../catalog/catalog-cache';
import type { LiveChannel, SeriesItem, VodItem } from '../catalog/catalog-records';
import { hasCachedLiveChannels, readCachedLiveChannels } from '../catalog/live-catalog';
import { getCachedEpisodeIds, requestEpisodeIds, seriesInfoKind } from '../catalog/series-seasons';
import { peopleFromInfo, similarTitles, titleGroupKey, type PeopleOf } from '../catalog/similar-local';
import { cleanTitle } from '../catalog/tmdb-match';
import { kindLabel } from '../catalog/kinds';
import { playlistStore } from '../playlists/playlist-store';
import type { Creds } from '../playlists/playlist-entry';
import { getHubStrips, type HubStrip } from '../stores/app-settings';
import { prefs } from '../stores/preferences';
import { el } from '../ui/dom';
import { enableDragScroll } from '../ui/drag-scroll';
import { vodInfoKind } from '../vod/vod-info';
import { buildHubCard, type CardContext, type HubCard } from './hub-cards';
import { anchorRotation, CONTINUE_MAX, episodeCode, HUB_CONTINUE, mergeContinueWatching, STRIP_MAX, type ContinueLimits, type ProgressItem } from './hub-model';
import {
  favoriteRows,
  libraryHref,
  recentRows,
  watchlistRows,
  type CatalogName,
  type LibraryKind,
  type LibraryRow,
  type RowContext,
} from './library-rows';

export const BECAUSE_SEED_KEY = 'xt_because_seed:';

type Item = VodItem | SeriesItem;

interface Built {
  heading: string;
  count?: string;
  viewAll?: string;
  cards: HubCard[];
}

interface Active {
  pid: string;
  creds: Creds | null;
}

const text = (v: unknown) => (typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v));

function list<T>(pid: string, kind: string): T[] | null {
  const d = catalogCache.getCached<T[]>(pid, kind)?.data;
  return Array.isArray(d) ? d : null;
}

const hydrateAll = (pid: string, kinds: readonly string[]) =>
  Promise.all(kinds.map((k) => catalogCache.hydrate(pid, k).catch(() => undefined)));

function byId<T extends { id: unknown }>(rows: readonly T[] | null): Map<string, T> {
  const m = new Map<string, T>();
  for (const r of rows ?? []) if (r && r.id !== undefined && r.id !== null) m.set(String(r.id), r);
  return m;
}

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

// ---- builders ---------------------------------------------------------------------------------

/** How many items a strip takes; the TV home shows longer rails than the desktop one. */
export interface StripLimits {
  items: number;
  continueWatching: ContinueLimits;
}
const HUB_LIMITS: StripLimits = { items: STRIP_MAX, continueWatching: HUB_CONTINUE };

function continueWatching(a: Active, now: number, limits: StripLimits): Built {
  const { pid } = a;
  const progress = prefs.getContinueWatching(pid, limits === HUB_LIMITS ? CONTINUE_MAX : limits.continueWatching.max) as ProgressItem[];
  const merged = mergeContinueWatching(progress, prefs.getRecents(pid, 'live'), now, limits.continueWatching);
  const vod = byId(list<VodItem>(pid, 'vod'));
  const series = byId(list<SeriesItem>(pid, 'series'));
  const liveCached = hasCachedLiveChannels(pid);
  const live = byId(liveCached ? readCachedLiveChannels(pid, { includeHidden: true }) : null);
  const removeLabel = (name: string) => translate('hub.strip.removeAria', { name });
  const cards: HubCard[] = merged.map((m): HubCard => {
    if (m.type === 'live') {
      const id = m.item.id as number;
      const ch = live.get(String(id));
      const name = ch?.name || text(m.item.name) || `${kindLabel('live')} ${id}`;
      return {
        kind: 'live',
        id,
        name,
        logo: ch?.logo || m.item.logo || null,
        subtitle: translate('kind.live.plural'),
        badge: 'live',
        href: libraryHref('live', id),
        unavailable: liveCached && !ch,
        streamUrl: ch?.url,
        remove: { label: removeLabel(name), run: () => prefs.clearRecent(pid, 'live', id) },
      };
    }
    const p = m.item;
    const fraction = Number(p.duration) > 0 ? Number(p.position) / Number(p.duration) : 0;
    const whole = (v: unknown) => (Number.isFinite(Number(v)) && v !== '' && v !== null && v !== undefined ? Number(v) : undefined);
    const resume = { seconds: Number(p.position) || 0, durationSeconds: Number(p.duration) || 0, season: whole(p.season), episodeNum: whole(p.episodeNum) };
    const remove = (name: string) => ({ label: removeLabel(name), run: () => prefs.clearProgress(pid, p.kind, p.id) });
    if (p.kind === 'vod') {
      const item = vod.get(p.id);
      const name = text(p.name) || item?.name || `${kindLabel('vod')} ${p.id}`;
      return {
        kind: 'vod',
        id: p.id,
        name,
        logo: text(p.logo) || item?.logo || null,
        subtitle: kindLabel('vod'),
        href: `${libraryHref('vod', p.id)}&autoplay=1`,
        percent: fraction,
        containerExtension: item?.container_extension,
        resume,
        remove: remove(name),
      };
    }
    const sid = p.seriesId as number | string | undefined;
    const show = sid !== undefined ? series.get(String(sid)) : undefined;
    const seriesName = text(p.seriesName) || show?.name || '';
    const name = text(p.episodeTitle) || seriesName || translate('series.episode.fallback', { n: p.id });
    const code = episodeCode(p.season, p.episodeNum) || translate('hub.card.episode');
    return {
      kind: 'episode',
      id: p.id,
      name,
      logo: text(p.seriesLogo) || show?.logo || null,
      subtitle: seriesName ? `${seriesName} · ${code}` : code,
      href: `${libraryHref('series', sid ?? '')}&autoplay=1&episode=${encodeURIComponent(p.id)}`,
      percent: fraction,
      seriesId: sid,
      seriesName,
      resume,
      remove: remove(name),
    };
  });
  return { heading: translate('hub.strip.continueWatching'), count: translate('strip.itemCount', { count: cards.length }), cards };
}

/** Catalogue names and logos of one kind of the active playlist, for the saved-list rows. */
function lookupFor(pid: string): RowContext['lookup'] {
  const memo = new Map<string, Map<number, CatalogName> | null>();
  return (playlistId, kind) => {
    if (playlistId !== pid) return null;
    if (!memo.has(kind)) {
      const rows: { id: unknown; name: string; logo: string | null }[] | null =
        kind === 'live' ? (hasCachedLiveChannels(pid) ? readCachedLiveChannels(pid, { includeHidden: true }) : null) : list<Item>(pid, kind);
      memo.set(kind, rows ? new Map(rows.map((r) => [Number(r.id), { name: text(r.name), logo: r.logo ?? null }])) : null);
    }
    return memo.get(kind) ?? null;
  };
}

/** The saved-list rows of the active playlist, with the stored names and their repair. */
const savedContext = (pid: string, meta: RowContext['meta'], remember: RowContext['remember']): RowContext => ({
  playlists: [{ _id: pid }],
  activeId: pid,
  lookup: lookupFor(pid),
  meta,
  remember,
});

function rowCards(rows: LibraryRow[], badge: HubCard['badge'], live: Map<string, LiveChannel>): HubCard[] {
  return rows.map((r) => ({
    kind: r.kind,
    id: r.id,
    name: r.name,
    logo: r.logo,
    href: r.href,
    badge,
    unavailable: r.unavailable,
    streamUrl: r.kind === 'live' ? live.get(String(r.id))?.url : undefined,
  }));
}

const viewAll = (path: string, kind: string) => (kind === 'all' ? path : `${path}?kind=${encodeURIComponent(kind)}`);

function favorites(a: Active, strip: HubStrip, limits: StripLimits): Built {
  const { pid } = a;
  const kinds = (strip.kind === 'all' ? ['live', 'vod', 'series'] : [strip.kind]) as LibraryKind[];
  const input = kinds.flatMap((kind) => prefs.getFavoritesOrdered(pid, kind).map((id) => ({ playlistId: pid, kind, id }))).slice(0, limits.items);
  const rows = favoriteRows(input, savedContext(pid, prefs.getFavoriteMeta, prefs.setFavoriteMeta));
  const live = byId(kinds.includes('live') ? readCachedLiveChannels(pid, { includeHidden: true }) : null);
  return { heading: translate(`hub.strip.favorites.${strip.kind}`), viewAll: viewAll('/favorites', strip.kind), cards: rowCards(rows, 'kind', live) };
}

function watchlist(a: Active, strip: HubStrip, limits: StripLimits): Built {
  const { pid } = a;
  const kinds = strip.kind === 'all' ? ['vod', 'series'] : [strip.kind];
  const input = kinds
    .flatMap((kind) => Object.entries(prefs.getWatchlist(pid, kind)).map(([id, e]) => ({ playlistId: pid, kind, id: Number(id), ts: Number(e?.ts) || 0 })))
    .sort((x, y) => y.ts - x.ts)
    .slice(0, limits.items);
  const rows = watchlistRows(input, savedContext(pid, prefs.getWatchlistMeta, prefs.setWatchlistMeta));
  return { heading: translate(`hub.strip.watchlist.${strip.kind}`), viewAll: viewAll('/watchlist', strip.kind), cards: rowCards(rows, 'bookmark', new Map()) };
}

function recentlyAdded(a: Active, strip: HubStrip, limits: StripLimits): Built {
  const { pid } = a;
  const rows = recentRows<Item>(strip.kind === 'series' ? null : list<Item>(pid, 'vod'), strip.kind === 'vod' ? null : list<Item>(pid, 'series'))
    .slice(0, limits.items);
  return {
    heading: translate(`hub.strip.recentlyAdded.${strip.kind}`),
    viewAll: viewAll('/recently-added', strip.kind),
    cards: rows.map((r) => ({
      kind: r.kind,
      id: r.item.id,
      name: r.item.name || `${kindLabel(r.kind)} ${r.item.id}`,
      logo: r.item.logo,
      subtitle: kindLabel(r.kind),
      rating: r.item.rating,
      href: libraryHref(r.kind, r.item.id),
      containerExtension: (r.item as VodItem).container_extension,
    })),
  };
}

function stripCardsOf(a: Active, strip: HubStrip, now: number, limits: StripLimits): Built | null {
  switch (strip.type) {
    case 'continue-watching':
      return continueWatching(a, now, limits);
    case 'favorites':
      return favorites(a, strip, limits);
    case 'watchlist':
      return watchlist(a, strip, limits);
    case 'recently-added':
      return recentlyAdded(a, strip, limits);
    default:
      return null;
  }
}

/** The cards of one strip of the active playlist from what is cached and stored now, as the
 * home page draws them; null for a strip that needs more than that (because you watched). */
export function stripCards(playlistId: string, strip: HubStrip, now: number, limits: StripLimits = HUB_LIMITS): HubCard[] | null {
  return stripCardsOf({ pid: playlistId, creds: null }, strip, now, limits)?.cards ?? null;
}

/** The catalogue kinds a strip reads. */
export const stripNeeds = (strip: Pick<HubStrip, 'type'>): readonly string[] => NEEDED[strip.type] ?? [];

// ---- because you watched ------------------------------------------------------------------------

function cachedPeople(pid: string, kind: 'vod' | 'series', id: string): PeopleOf | null {
  const row = catalogCache.getCached<{ info?: unknown }>(pid, kind === 'vod' ? vodInfoKind(id) : seriesInfoKind(id))?.data;
  return row && typeof row === 'object' ? peopleFromInfo(row.info) : null;
}

/**
 * Series the user has finished: marked watched, or every episode completed with none in progress.
 * Only series with episode progress can be finished that way, so only their episode lists are
 * looked up (cached details first, else through the shared three-at-a-time queue).
 */
async function finishedSeries(pid: string): Promise<Set<string>> {
  const out = new Set<string>();
  const withProgress = new Set<string>();
  for (const s of prefs.getWatchedSignals(pid, Number.MAX_SAFE_INTEGER)) {
    if (s.kind === 'episode' && s.seriesId !== undefined && s.seriesId !== null && s.seriesId !== '') withProgress.add(String(s.seriesId));
  }
  await Promise.all(
    [...withProgress].map(async (sid) => {
      const { completedIds, hasIncompleteEpisode } = prefs.getSeriesEpisodeProgress(pid, sid);
      if (hasIncompleteEpisode || completedIds.length === 0) return;
      const episodes = getCachedEpisodeIds(pid, sid) ?? (await requestEpisodeIds(pid, sid));
      const done = new Set(completedIds);
      if (episodes.length > 0 && episodes.every((e) => done.has(e))) out.add(sid);
    }),
  );
  return out;
}

interface BecauseState {
  pid: string;
  chosen: string | null;
}

async function becauseWatched(a: Active, state: BecauseState, isCurrent: () => boolean): Promise<Built | null> {
  const { pid } = a;
  if (state.pid !== pid) {
    state.pid = pid;
    state.chosen = null;
  }
  const anchors = watchAnchors(prefs.getWatchedSignals(pid, 20) as WatchSignal[]);
  if (anchors.length === 0) return null;
  await hydrateAll(pid, ['vod', 'series', ...anchors.map((x) => (x.kind === 'vod' ? vodInfoKind(x.id) : seriesInfoKind(x.id)))]);
  if (!isCurrent()) return null;
  const seedKey = BECAUSE_SEED_KEY + pid;
  // Within one page the anchor stays; a new visit starts after the stored one.
  const order = state.chosen ? anchorRotation(anchors, state.chosen, true) : anchorRotation(anchors, storage()?.getItem(seedKey));
  const needsSeries = order.some((x) => x.kind === 'series');
  const finished = needsSeries ? await finishedSeries(pid) : new Set<string>();
  if (!isCurrent()) return null;
  let winner: { anchor: WatchAnchor; picks: Item[] } | null = null;
  let last: WatchAnchor | null = null;
  for (const anchor of order) {
    last = anchor;
    const catalogue = list<Item>(pid, anchor.kind) ?? [];
    const seedItem = catalogue.find((e) => String(e.id) === anchor.id);
    const people = cachedPeople(pid, anchor.kind, anchor.id);
    const watched = (e: Item) =>
      anchor.kind === 'vod'
        ? prefs.isCompleted(pid, 'vod', e.id)
        : prefs.hasSeriesWatchedOverride(pid, e.id) || finished.has(String(e.id));
    const picks = similarTitles(
      { id: anchor.id, category: seedItem?.category, castNames: people?.castNames, directorName: people?.directorName },
      catalogue.filter((e) => !watched(e)).map((e) => ({ ...e, name: text(e.name) })),
      { limit: STRIP_MAX, groupKeyForEntry: titleGroupKey, infoLookup: (id) => cachedPeople(pid, anchor.kind, id) },
    );
    if (picks.length) {
      winner = { anchor, picks };
      break;
    }
  }
  const stored = winner?.anchor ?? last;
  if (stored) {
    state.chosen = anchorKey(stored);
    storage()?.setItem(seedKey, state.chosen);
  }
  if (!winner) return null;
  const { anchor, picks } = winner;
  const title = cleanTitle(anchor.name).variants[0] || anchor.name;
  return {
    heading: translate('hub.strip.becauseYouWatched', { title }),
    cards: picks.map((e) => ({
      kind: anchor.kind,
      id: e.id,
      name: e.name || `${kindLabel(anchor.kind)} ${e.id}`,
      logo: e.logo,
      rating: e.rating,
      href: libraryHref(anchor.kind, e.id),
      containerExtension: (e as VodItem).container_extension,
    })),
  };
}

// ---- the column -------------------------------------------------------------------------------

const EVENTS: Record<string, PageEventName[]> = {
  'continue-watching': [ACTIVE_CHANGED_EVENT, PROGRESS_CHANGED_EVENT, RECENTS_CHANGED_EVENT, CATALOG_WARMED_EVENT],
  'because-watched': [ACTIVE_CHANGED_EVENT, CATALOG_WARMED_EVENT, PROGRESS_CHANGED_EVENT],
  favorites: [ACTIVE_CHANGED_EVENT, CATALOG_WARMED_EVENT, FAVORITES_CHANGED_EVENT, FAVORITES_ORDER_CHANGED_EVENT],
  watchlist: [ACTIVE_CHANGED_EVENT, CATALOG_WARMED_EVENT, WATCHLIST_CHANGED_EVENT],
  'recently-added': [ACTIVE_CHANGED_EVENT, CATALOG_WARMED_EVENT],
};

const NEEDED: Record<string, string[]> = {
  'continue-watching': ['vod', 'series', 'live', 'm3u'],
  favorites: ['vod', 'series', 'live', 'm3u'],
  watchlist: ['vod', 'series'],
  'recently-added': ['vod', 'series'],
};

/** A frame, or a short timer where frames do not come (a hidden page). */
function soon(fn: () => void): void {
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    fn();
  };
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(once);
  setTimeout(once, 100);
}

export interface HubStripsDeps {
  now?: () => number;
}

export function mountHubStrips(root: HTMLElement, deps: HubStripsDeps = {}): () => void {
  const now = deps.now ?? (() => Date.now());
  const ac = new AbortController();
  const because: BecauseState = { pid: '', chosen: null };
  let stripAc = new AbortController();

  function section(strip: HubStrip, signal: AbortSignal): HTMLElement {
    const box = el('section', { className: 'hub-strip', data: { strip: strip.id }, hidden: true });
    let gen = 0;
    let queued = false;
    let dragger: { destroy(): void } | null = null;
    signal.addEventListener('abort', () => dragger?.destroy());

    const paint = (b: Built | null, ctx: CardContext) => {
      dragger?.destroy();
      dragger = null;
      if (!b || b.cards.length === 0) {
        box.hidden = true;
        box.replaceChildren();
        return;
      }
      const h = el('h2', { className: 'hub-strip__title', id: `hub-strip-${strip.id.replace(/[^a-z-]/g, '-')}`, text: b.heading });
      const head = el('header', { className: 'hub-strip__head' }, h);
      if (b.count) head.append(el('span', { className: 'hub-strip__count', text: b.count }));
      if (b.viewAll) head.append(el('a', { className: 'hub-strip__all', text: translate('strip.viewAll'), attrs: { href: b.viewAll } }));
      const row = el('div', { className: 'hub-strip__row', attrs: { role: 'list' } });
      for (const card of b.cards) {
        const c = buildHubCard(card, ctx);
        c.setAttribute('role', 'listitem');
        row.append(c);
      }
      box.setAttribute('aria-labelledby', h.id);
      box.replaceChildren(head, row);
      box.hidden = false;
      dragger = enableDragScroll(row);
    };

    async function build(): Promise<void> {
      const mine = ++gen;
      const isCurrent = () => mine === gen && !signal.aborted;
      try {
        // The headings are drawn in the page's language, so its table comes first.
        await Promise.all([prefs.ensureLoaded(), initI18n().catch(() => undefined)]);
        const entry = await playlistStore.getActiveEntry();
        if (!isCurrent()) return;
        if (!entry) return paint(null, { playlistId: '', creds: null });
        const a: Active = { pid: entry._id, creds: playlistStore.entryToCreds(entry) };
        const ctx: CardContext = { playlistId: a.pid, creds: a.creds };
        const make = () => stripCardsOf(a, strip, now(), HUB_LIMITS);
        if (strip.type === 'because-watched') {
          const b = await becauseWatched(a, because, isCurrent);
          if (isCurrent()) paint(b, ctx);
          return;
        }
        const kinds = NEEDED[strip.type] ?? [];
        const inMemory = kinds.every((k) => catalogCache.getCached(a.pid, k) !== null);
        // Recently added waits for its lists; the others show what they have at once.
        if (strip.type !== 'recently-added' || inMemory) paint(make(), ctx);
        if (inMemory) return;
        await hydrateAll(a.pid, kinds);
        if (isCurrent()) paint(make(), ctx);
      } catch (e) {
        log.warn(`[hub] strip ${strip.id} failed:`, e instanceof Error ? e.message : String(e));
      }
    }

    const restart = () => {
      if (queued) return;
      queued = true;
      soon(() => {
        queued = false;
        if (!signal.aborted) void build();
      });
    };
    for (const name of EVENTS[strip.type] ?? []) {
      on(name, () => {
        if (name === ACTIVE_CHANGED_EVENT && strip.type === 'because-watched') because.chosen = null;
        restart();
      }, { signal });
    }
    on(LOCALE_CHANGED_EVENT, restart, { signal });
    void build();
    return box;
  }

  function render(): void {
    stripAc.abort();
    stripAc = new AbortController();
    const signal = stripAc.signal;
    root.replaceChildren(...getHubStrips().map((s) => section(s, signal)));
    root.dataset.ready = 'true';
  }

  on(HUB_STRIPS_EVENT, render, { signal: ac.signal });
  render();
  return () => {
    stripAc.abort();
    ac.abort();
  };
}
