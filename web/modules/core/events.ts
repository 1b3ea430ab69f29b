// The page's own events: every "xt:" name one module tells the others on the document (or on the
// element it concerns), with the detail it carries. The names live here, not in their owners, so
// a module that only listens never loads the module that speaks. The texts are fixed: native
// code and the tests send and wait for them by name.
//
// Only erased imports here: this module sits under every feature.

import type { PlaylistEntry } from '../playlists/playlist-entry';
import type { VideoScaleMode } from '../player/video-scale';

// ---- device-wide settings ----
export const SETTINGS_EVENT = 'xt:settings-changed';
export const PERF_MODE_EVENT = 'xt:perf-mode-changed';
export const ACCENT_EVENT = 'xt:accent-changed';
export const DENSITY_EVENT = 'xt:density-changed';
export const PROGRESS_RETENTION_EVENT = 'xt:progress-retention-changed';
export const NETWORK_TIMEOUT_EVENT = 'xt:network-timeout-changed';
export const PLAYER_BACKEND_EVENT = 'xt:player-backend-changed';
export const AUDIO_TRANSCODE_AUTO_EVENT = 'xt:audio-transcode-auto-changed';
export const VIDEO_SCALE_EVENT = 'xt:video-scale-changed';
export const MONO_AUDIO_EVENT = 'xt:mono-audio-changed';
export const CAPTIONS_AUTO_EVENT = 'xt:captions-auto-changed';
export const CLOSE_TO_TRAY_EVENT = 'xt:close-to-tray-changed';
export const HUB_STRIPS_EVENT = 'xt:hub-strips-changed';
export const TV_OVERSCAN_EVENT = 'xt:tv-overscan-changed';
export const CONTENT_LANGUAGE_EVENT = 'xt:content-language-changed';
export const LANGUAGE_GROUPING_EVENT = 'xt:language-grouping-changed';
export const TMDB_SETTINGS_EVENT = 'xt:tmdb-settings-changed';
export const UPDATE_CHANNEL_EVENT = 'xt:update-channel-changed';
export const AUTO_UPDATE_EVENT = 'xt:auto-update-changed';
export const UI_SOUNDS_EVENT = 'xt:ui-sounds-changed';
export const HAPTICS_EVENT = 'xt:haptics-changed';
export const DEV_MODE_EVENT = 'xt:dev-mode-changed';
export const RECEIVER_MODE_EVENT = 'xt:receiver-mode-changed';
export const RECEIVER_BOOT_EVENT = 'xt:receiver-boot-changed';
export const DISCORD_RPC_EVENT = 'xt:discord-rpc-changed';
export const ANDROID_NATIVE_PLAYER_EVENT = 'xt:android-native-player-changed';
export const ANDROID_REMEMBERED_PLAYER_EVENT = 'xt:android-remembered-player-changed';

// ---- language of the pages ----
export const LOCALE_CHANGED_EVENT = 'xt:locale-changed';

// ---- playlists ----
export const ENTRIES_UPDATED_EVENT = 'xt:entries-updated';
export const ACTIVE_CHANGED_EVENT = 'xt:active-changed';
export const USER_INFO_LOADED_EVENT = 'xt:user-info-loaded';

// ---- library choices per playlist ----
export const FAVORITES_CHANGED_EVENT = 'xt:favorites-changed';
export const FAVORITES_ORDER_CHANGED_EVENT = 'xt:favorites-order-changed';
export const WATCHLIST_CHANGED_EVENT = 'xt:watchlist-changed';
export const RECENTS_CHANGED_EVENT = 'xt:recents-changed';
export const SEARCH_RECENT_CHANGED_EVENT = 'xt:search-recent-changed';
export const PROGRESS_CHANGED_EVENT = 'xt:progress-changed';
export const HIDDEN_CATEGORIES_CHANGED_EVENT = 'xt:hidden-categories-changed';
export const ALLOWED_CATEGORIES_CHANGED_EVENT = 'xt:allowed-categories-changed';
export const CATEGORY_MODE_CHANGED_EVENT = 'xt:category-mode-changed';
export const CATEGORY_SORT_CHANGED_EVENT = 'xt:category-sort-changed';
export const EPG_SYNC_CHANGED_EVENT = 'xt:epg-sync-changed';
export const VIEW_PREFS_CHANGED_EVENT = 'xt:view-prefs-changed';
export const HIDE_WATCHED_CHANGED_EVENT = 'xt:hide-watched-changed';
export const LANG_FILTER_CHANGED_EVENT = 'xt:lang-filter-changed';
export const GROUP_LANGS_CHANGED_EVENT = 'xt:group-langs-changed';
export const CHANNEL_OVERRIDES_CHANGED_EVENT = 'xt:channel-overrides-changed';
export const CHANNEL_EPG_CHANGED_EVENT = 'xt:channel-epg-changed';
export const CHANNEL_VIDEO_SCALE_CHANGED_EVENT = 'xt:channel-video-scale-changed';

// ---- catalogue ----
export const WARMING_START_EVENT = 'xt:catalog-warming-start';
export const WARMING_PROGRESS_EVENT = 'xt:catalog-warming-progress';
export const WARMING_BYTES_EVENT = 'xt:catalog-warming-bytes';
export const CATALOG_WARMED_EVENT = 'xt:catalog-warmed';
export const CACHE_REVALIDATED_EVENT = 'xt:cache-revalidated';
export const GENRE_INDEX_CHANGED_EVENT = 'xt:genre-index-changed';

// ---- guide ----
export const EPG_LOADED_EVENT = 'xt:epg-loaded';
export const EPG_OFFSET_EVENT = 'xt:epg-offset-changed';
export const EPG_SOURCE_STATUS_EVENT = 'xt:epg-source-status';
/** A TV view's guide source changed for a playlist (its short guide was found empty). */
export const TV_EPG_SOURCE_CHANGED_EVENT = 'xt:tv-epg-source-changed';

// ---- live TV and players ----
export const CAT_CHANGED_EVENT = 'xt:cat-changed';
export const MOVIE_CAT_CHANGED_EVENT = 'xt:movie-cat-changed';
export const SERIES_CAT_CHANGED_EVENT = 'xt:series-cat-changed';
export const EPG_CAT_CHANGED_EVENT = 'xt:epg-cat-changed';
/** Sent on the player's container, not the document. */
export const LIVE_STATE_EVENT = 'xt:livetv-state';
export const PLAYER_FALLBACK_EVENT = 'xt:player-fallback';

// ---- grids ----
/** Sent on a View-menu select whose options the page changed. */
export const SORT_MENU_REFRESH_EVENT = 'xt:sort-menu-refresh';

// ---- shell ----
export const RECONNECTED_EVENT = 'xt:reconnected';
export const TV_VIEW_MOUNTED_EVENT = 'xt:tv-view-mounted';
export const DOWNLOADS_CHANGED_EVENT = 'xt:downloads-changed';
export const DOWNLOAD_PROGRESS_EVENT = 'xt:download-progress';
export const THROUGHPUT_TICK_EVENT = 'xt:throughput-tick';

// ---- details ----

/** A switch of the device-wide settings. */
export interface Switched {
  value: boolean;
}

export type ItemId = number | string;

/** One guide source's result of the last real load. */
export interface GuideSourceStatus {
  url: string;
  kind: 'primary' | 'additional';
  status: 'ok' | 'error';
  count?: number;
  cached?: boolean;
  error?: string;
}

/** What made the live supervisor load a stream again. */
export type RetuneTrigger = 'stall-sentinel' | 'progress-watch' | 'ended' | 'no-start' | 'error';

/** What the live player is doing, on its container; `channelId` is the stream of the session. */
export type LiveState = { channelId: string | null } & (
  | { state: 'tuning'; reason: string }
  | { state: 'playing' | 'buffering' | 'radio' }
  | { state: 'retune'; trigger: RetuneTrigger; count: number }
  | { state: 'external'; player: string }
  | { state: 'scheme-unsupported'; scheme: string }
  | { state: 'giveup'; kind: string; action: string; detail: unknown }
  | { state: 'failed-toast'; kind: string }
  | { state: 'panel'; kind: string; reason: string | null }
);

interface OfPlaylist {
  playlistId: string;
}
interface OfKind extends OfPlaylist {
  kind: string;
}

export interface PageEvents {
  [SETTINGS_EVENT]: { key: string; value?: string | number | boolean };
  [PERF_MODE_EVENT]: Switched;
  [ACCENT_EVENT]: { value: string };
  [DENSITY_EVENT]: { value: string };
  [PROGRESS_RETENTION_EVENT]: { value: number };
  [NETWORK_TIMEOUT_EVENT]: { value: number };
  [PLAYER_BACKEND_EVENT]: { value: string };
  [AUDIO_TRANSCODE_AUTO_EVENT]: Switched;
  [VIDEO_SCALE_EVENT]: { value: VideoScaleMode };
  [MONO_AUDIO_EVENT]: Switched;
  [CAPTIONS_AUTO_EVENT]: Switched;
  [CLOSE_TO_TRAY_EVENT]: Switched;
  [HUB_STRIPS_EVENT]: { ids: string[] };
  [TV_OVERSCAN_EVENT]: { value: number };
  [CONTENT_LANGUAGE_EVENT]: { value: string };
  [LANGUAGE_GROUPING_EVENT]: Switched;
  [TMDB_SETTINGS_EVENT]: { key: 'apiKey' } | { key: 'enabled' | 'tvdbEnabled'; value: boolean };
  [UPDATE_CHANNEL_EVENT]: { value: string };
  [AUTO_UPDATE_EVENT]: Switched;
  [UI_SOUNDS_EVENT]: Switched;
  [HAPTICS_EVENT]: Switched;
  [DEV_MODE_EVENT]: Switched;
  [RECEIVER_MODE_EVENT]: Switched;
  [RECEIVER_BOOT_EVENT]: Switched;
  [DISCORD_RPC_EVENT]: { key: 'clientId'; value: string } | { key: 'playlist'; playlistId: string; value: boolean };
  [ANDROID_NATIVE_PLAYER_EVENT]: Switched;
  /** The setter's argument as given, or null. */
  [ANDROID_REMEMBERED_PLAYER_EVENT]: { value: unknown };

  [LOCALE_CHANGED_EVENT]: { code: string };

  [ENTRIES_UPDATED_EVENT]: void;
  /** The active entry after the change, null when there is none. */
  [ACTIVE_CHANGED_EVENT]: PlaylistEntry | null;
  [USER_INFO_LOADED_EVENT]: OfPlaylist;

  [FAVORITES_CHANGED_EVENT]: OfKind & { id: ItemId; isFav: boolean };
  [FAVORITES_ORDER_CHANGED_EVENT]: OfKind;
  [WATCHLIST_CHANGED_EVENT]: OfKind & { id: ItemId; onWatchlist: boolean };
  [RECENTS_CHANGED_EVENT]: OfKind;
  [SEARCH_RECENT_CHANGED_EVENT]: OfPlaylist;
  [PROGRESS_CHANGED_EVENT]: OfKind &
    (
      | { id: ItemId; completed: boolean; position: number; duration: number }
      | { id?: ItemId; removed: true }
      | { seriesId: number; override: true }
    );
  [HIDDEN_CATEGORIES_CHANGED_EVENT]: OfKind & { categoryId: string; hidden: boolean };
  /** Without a category when the whole list was replaced. */
  [ALLOWED_CATEGORIES_CHANGED_EVENT]: OfKind & { categoryId?: string; allowed?: boolean };
  [CATEGORY_MODE_CHANGED_EVENT]: OfKind & { mode: 'hide' | 'select' };
  [CATEGORY_SORT_CHANGED_EVENT]: OfKind & { mode: 'default' | 'az' | 'za' };
  [EPG_SYNC_CHANGED_EVENT]: OfPlaylist & { on: boolean };
  [VIEW_PREFS_CHANGED_EVENT]: OfKind & { mode: string };
  [HIDE_WATCHED_CHANGED_EVENT]: OfKind & { enabled: boolean };
  [LANG_FILTER_CHANGED_EVENT]: OfKind & { tag: string };
  [GROUP_LANGS_CHANGED_EVENT]: OfKind & { enabled: boolean };
  /** `key` null: every override of the playlist changed. */
  [CHANNEL_OVERRIDES_CHANGED_EVENT]: OfPlaylist & { key: string | null };
  /** `channelId` null: every mapping of the playlist was cleared. */
  [CHANNEL_EPG_CHANGED_EVENT]: OfPlaylist & { channelId: number | null; tvgId: string };
  /** `itemId` null: every choice of the kind was cleared. */
  [CHANNEL_VIDEO_SCALE_CHANGED_EVENT]: OfKind & { itemId: number | null; mode: VideoScaleMode | null };

  [WARMING_START_EVENT]: OfPlaylist & { kinds: string[] };
  [WARMING_PROGRESS_EVENT]: OfKind & ({ status: 'pending' } | { status: 'done'; count: number } | { status: 'error'; error: string });
  [WARMING_BYTES_EVENT]: OfKind & { bytes: number; total: number };
  /** `errors`: the message of each kind that failed. */
  [CATALOG_WARMED_EVENT]: OfPlaylist & { errors: Record<string, string>; kind?: string };
  [CACHE_REVALIDATED_EVENT]: { entryId: string; kind: string };
  [GENRE_INDEX_CHANGED_EVENT]: { playlistId: string; kind: 'vod' | 'series' };

  [EPG_LOADED_EVENT]: OfPlaylist & { offsetMin: number; offsetIsAuto: boolean };
  [EPG_OFFSET_EVENT]: OfPlaylist & { value: 'auto' | number };
  [EPG_SOURCE_STATUS_EVENT]: OfPlaylist & { sources: GuideSourceStatus[] };
  [TV_EPG_SOURCE_CHANGED_EVENT]: OfPlaylist & { source: 'xmltv-now-next' };

  [CAT_CHANGED_EVENT]: { kind: string; category: string };
  [MOVIE_CAT_CHANGED_EVENT]: { kind: string; category: string };
  [SERIES_CAT_CHANGED_EVENT]: { kind: string; category: string };
  [EPG_CAT_CHANGED_EVENT]: { kind: string; category: string };
  [LIVE_STATE_EVENT]: LiveState;
  [PLAYER_FALLBACK_EVENT]: { requested: string; used: string };

  [SORT_MENU_REFRESH_EVENT]: void;
  [RECONNECTED_EVENT]: Record<string, never>;
  [TV_VIEW_MOUNTED_EVENT]: { view: string; path: string };
  /** The whole queue. */
  [DOWNLOADS_CHANGED_EVENT]: unknown[];
  /** The entry that changed. */
  [DOWNLOAD_PROGRESS_EVENT]: unknown;
  [THROUGHPUT_TICK_EVENT]: void;
}

export type PageEventName = keyof PageEvents;
export type PageEventDetail<K extends PageEventName> = PageEvents[K];

/** The names whose detail is a `T`, e.g. every switch: `EventsCarrying<Switched>`. */
export type EventsCarrying<T> = { [K in PageEventName]: PageEvents[K] extends T ? K : never }[PageEventName];

/** The detail and target of `emit`: an event without a detail takes none. */
export type EmitArgs<K extends PageEventName> = [PageEvents[K]] extends [void]
  ? [detail?: undefined, target?: EventTarget | null]
  : [detail: PageEvents[K], target?: EventTarget | null];

export type PageEventHandler<K extends PageEventName> = (detail: PageEvents[K], event: CustomEvent<PageEvents[K]>) => void;

export interface OnOptions {
  /** Aborting it removes the handler; one controller ends a whole set of handlers. */
  signal?: AbortSignal;
  /** The handler runs for the first event only. */
  once?: boolean;
  /** Where to listen: the document unless told; null listens nowhere. */
  target?: EventTarget | null;
}

function pageDocument(): EventTarget | null {
  return typeof document === 'undefined' ? null : document;
}

/** Sends `name` with its detail on `target` (the document unless told; no target sends nothing).
 * Answers false when a handler cancelled it. */
export function emit<K extends PageEventName>(name: K, ...[detail, target = pageDocument()]: EmitArgs<K>): boolean {
  if (!target) return true;
  return target.dispatchEvent(new CustomEvent(name, { detail }));
}

/** Calls `handler` with each `name` event's detail; the answer removes it. */
export function on<K extends PageEventName>(name: K, handler: PageEventHandler<K>, options: OnOptions = {}): () => void {
  const { signal, once = false } = options;
  const target = options.target === undefined ? pageDocument() : options.target;
  if (!target || signal?.aborted) return () => {};
  let done = false;
  const off = () => {
    if (done) return;
    done = true;
    target.removeEventListener(name, listener);
    signal?.removeEventListener('abort', off);
  };
  const listener = (event: Event) => {
    if (once) off();
    const e = event as CustomEvent<PageEvents[K]>;
    handler(e.detail, e);
  };
  target.addEventListener(name, listener);
  signal?.addEventListener('abort', off, { once: true });
  return off;
}
