// Device-wide settings: one "xt_"-prefixed local-storage key each, read afresh on every call so a
// value written by any module is seen at once by every other. Setters dispatch a change event
// on the document.

import { LANGUAGE_TAGS } from '../catalog/content-language';
import {
  emit,
  SETTINGS_EVENT,
  PERF_MODE_EVENT,
  ACCENT_EVENT,
  DENSITY_EVENT,
  PROGRESS_RETENTION_EVENT,
  NETWORK_TIMEOUT_EVENT,
  PLAYER_BACKEND_EVENT,
  AUDIO_TRANSCODE_AUTO_EVENT,
  VIDEO_SCALE_EVENT,
  MONO_AUDIO_EVENT,
  CAPTIONS_AUTO_EVENT,
  CLOSE_TO_TRAY_EVENT,
  HUB_STRIPS_EVENT,
  TV_OVERSCAN_EVENT,
  CONTENT_LANGUAGE_EVENT,
  LANGUAGE_GROUPING_EVENT,
  TMDB_SETTINGS_EVENT,
  UPDATE_CHANNEL_EVENT,
  AUTO_UPDATE_EVENT,
  UI_SOUNDS_EVENT,
  HAPTICS_EVENT,
  DEV_MODE_EVENT,
  RECEIVER_MODE_EVENT,
  RECEIVER_BOOT_EVENT,
  DISCORD_RPC_EVENT,
  ANDROID_NATIVE_PLAYER_EVENT,
  ANDROID_REMEMBERED_PLAYER_EVENT,
  type EventsCarrying,
  type Switched,
} from '../core/events';
import { log, setKnownSecrets } from '../core/log';
import { invoke, isNativeDesktop } from '../native/native';
import { normalizeVideoScale, type VideoScaleMode } from '../player/video-scale';

export * from '../catalog/content-language';
export { VIDEO_SCALE_MODES, normalizeVideoScale, createVideoScaleController } from '../player/video-scale';

// ---- value lists and defaults ----
export const DEFAULT_DOWNLOAD_CONCURRENCY = 1;
export const MAX_DOWNLOAD_CONCURRENCY = 4;
export const ACCENT_PRESETS = Object.freeze([
  'fuchsia', 'rose', 'ember', 'emerald', 'cyan', 'blue', 'violet', 'gold', 'lime', 'teal', 'silver', 'white',
]);
export const ACCENT_RANDOM_ID = 'random';
export const ACCENT_RANDOM_SWATCH = 'conic-gradient(red, orange, yellow, green, cyan, blue, magenta, red)';
export const DENSITY_PRESETS = Object.freeze({ compact: 0.75, cozy: 1, comfortable: 1.3 } as const);
export type Density = keyof typeof DENSITY_PRESETS;
export const DEFAULT_PROGRESS_RETENTION_DAYS = 90;
export const PROGRESS_RETENTION_VALUES = Object.freeze([30, 90, 180, 0]);
export const DEFAULT_NETWORK_TIMEOUT_SECONDS = 20;
export const NETWORK_TIMEOUT_VALUES = Object.freeze([20, 45, 90, 180]);
export const DEFAULT_PLAYER_BACKEND = 'artplayer';
export const PLAYER_BACKENDS = Object.freeze(['artplayer', 'videojs', 'shaka', 'mpv', 'vlc']);
export const EXTERNAL_PLAYER_BACKENDS = Object.freeze(['mpv', 'vlc']);
export const EXTERNAL_PLAYER_PREF_VALUES = Object.freeze(['mpv', 'vlc', 'ask']);
export const DEFAULT_TV_OVERSCAN = 0;
export const TV_OVERSCAN_VALUES = Object.freeze([0, 2, 4, 6, 8]);
export const DEFAULT_UPDATE_CHANNEL = 'stable';
export const UPDATE_CHANNELS = Object.freeze(['stable', 'beta']);
export const DEFAULT_RECEIVER_ENGINE = 'auto';
export const RECEIVER_ENGINE_VALUES = Object.freeze(['auto', 'embedded', 'native']);
export const DEFAULT_DISCORD_CLIENT_ID = '1339471018267492352';

export interface HubStrip {
  id: string;
  type: string;
  kind: string;
}
export const HUB_STRIP_CATALOG: readonly HubStrip[] = Object.freeze(
  (
    [
      ['continue-watching', 'continue-watching', 'all'],
      ['favorites', 'favorites', 'all'],
      ['favorites:live', 'favorites', 'live'],
      ['favorites:vod', 'favorites', 'vod'],
      ['favorites:series', 'favorites', 'series'],
      ['watchlist', 'watchlist', 'all'],
      ['watchlist:vod', 'watchlist', 'vod'],
      ['watchlist:series', 'watchlist', 'series'],
      ['because-watched', 'because-watched', 'all'],
      ['recently-added', 'recently-added', 'all'],
      ['recently-added:vod', 'recently-added', 'vod'],
      ['recently-added:series', 'recently-added', 'series'],
    ] as const
  ).map(([id, type, kind]) => Object.freeze({ id, type, kind })),
);
export const DEFAULT_HUB_STRIPS = Object.freeze([
  'favorites', 'continue-watching', 'watchlist', 'recently-added', 'because-watched',
]);

export const UA_PRESETS = Object.freeze([
  { id: 'default', label: 'Default (browser/WebView)', value: '' },
  { id: 'vlc', label: 'VLC media player', value: 'VLC/3.0.20 LibVLC/3.0.20' },
  {
    id: 'kodi',
    label: 'Kodi',
    value: 'Kodi/20.5 (Linux; Android 13; ARMv8) Android/13 Sys_CPU/armv8 App_Bitness/64 Version/20.5',
  },
  { id: 'ott', label: 'OTT navigator', value: 'OTT Navigator/1.7.0.4 (Linux;Android 13) ExoPlayerLib/2.18.7' },
  {
    id: 'smart-tv',
    label: 'Samsung Smart TV',
    value:
      'Mozilla/5.0 (SMART-TV; Linux; Tizen 6.0) AppleWebKit/537.36 (KHTML, like Gecko) Version/4.0 Chrome/76.0.3809.146 Safari/537.36',
  },
]);

// ---- storage primitive ----

function store(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function read(key: string): string {
  try {
    return store()?.getItem(key) ?? '';
  } catch {
    return '';
  }
}

/** Stores a non-empty text, removes the key for an empty one; a failure is logged, never thrown. */
function write(key: string, text: string): void {
  try {
    const s = store();
    if (!s) throw new Error('localStorage unavailable');
    if (text) s.setItem(key, text);
    else s.removeItem(key);
  } catch (e) {
    log.error('[xt:settings] localStorage write failed for', key, e);
  }
}

function root(): HTMLElement | null {
  return typeof document === 'undefined' ? null : document.documentElement;
}

const optIn = (key: string) => read(key) === '1';
const optOut = (key: string) => read(key) !== '0';
const setOptIn = (key: string, on: boolean) => write(key, on ? '1' : '');
const setOptOut = (key: string, on: boolean) => write(key, on ? '' : '0');

function oneOf<T>(list: readonly T[], value: unknown, dflt: T): T {
  return list.includes(value as T) ? (value as T) : dflt;
}

// ---- environment, fixed per page ----

const nativeDesktop = isNativeDesktop();
let foreignDirLogged = false;
let preRelease: boolean | null = null;

function userAgent(): string {
  return typeof navigator === 'undefined' ? '' : navigator.userAgent;
}

declare global {
  // eslint-disable-next-line no-var
  var __XT_SANDBOX__: unknown;
}

export function getSandboxKind(): 'snap' | 'flatpak' | null {
  if (!nativeDesktop) return null;
  const kind = globalThis.__XT_SANDBOX__;
  return kind === 'snap' || kind === 'flatpak' ? kind : null;
}

export async function resolveSandboxKind(): Promise<'snap' | 'flatpak' | null> {
  return getSandboxKind();
}

// ---- text settings ----

export function getUserAgent(): string {
  return read('xt_user_agent');
}
export function setUserAgent(ua: string): void {
  write('xt_user_agent', typeof ua === 'string' ? ua : '');
  emit(SETTINGS_EVENT, { key: 'userAgent', value: ua });
}

export function downloadDirMatchesPlatform(path: unknown): boolean {
  if (typeof path !== 'string' || path === '') return true;
  const windows = /^[A-Za-z]:[\\/]/.test(path) || path.startsWith('\\\\');
  const posix = path.startsWith('/');
  if (!windows && !posix) return true;
  return /windows/i.test(userAgent()) ? windows : posix;
}
export function getDownloadDir(): string {
  const dir = read('xt_download_dir');
  if (downloadDirMatchesPlatform(dir)) return dir;
  if (!foreignDirLogged) {
    foreignDirLogged = true;
    log.warn('[xt:settings] stored downloadDir is foreign to this platform, ignoring:', dir);
  }
  return '';
}
export function setDownloadDir(path: string): void {
  write('xt_download_dir', typeof path === 'string' ? path : '');
  emit(SETTINGS_EVENT, { key: 'downloadDir', value: path });
}

const clampConcurrency = (n: number) => Math.min(MAX_DOWNLOAD_CONCURRENCY, Math.max(1, n));
export function getDownloadConcurrency(): number {
  const n = parseInt(read('xt_download_concurrency'), 10);
  return Number.isNaN(n) || n < 1 ? 1 : clampConcurrency(n);
}
export function setDownloadConcurrency(n: unknown): void {
  const v = Math.trunc(Number(n));
  const value = Number.isNaN(v) || v === 0 ? 1 : clampConcurrency(v);
  write('xt_download_concurrency', String(value));
  emit(SETTINGS_EVENT, { key: 'downloadConcurrency', value });
}

export const getWriteNfoEnabled = () => optIn('xt_write_nfo');
export function setWriteNfoEnabled(on: boolean): void {
  setOptIn('xt_write_nfo', !!on);
  emit(SETTINGS_EVENT, { key: 'xt_write_nfo', value: !!on });
}

export const getPerfMode = () => optIn('xt_perf_mode');
export function setPerfMode(on: boolean): void {
  setOptIn('xt_perf_mode', !!on);
  if (on) root()?.setAttribute('data-perf-mode', 'on');
  else root()?.removeAttribute('data-perf-mode');
  emit(PERF_MODE_EVENT, { value: !!on });
}

// ---- accent ----

const ACCENT_ROLL_KEY = 'xt_accent_roll';
const normAccent = (id: unknown) => (id === ACCENT_RANDOM_ID ? id : oneOf(ACCENT_PRESETS, id, 'fuchsia'));
export function getAccent(): string {
  return normAccent(read('xt_accent'));
}
export function resolveAccentRoll(value: unknown, list: readonly string[]): string {
  if (typeof value === 'string' && list.includes(value)) return value;
  return list[Math.floor(Math.random() * list.length)];
}
export function clearAccentRoll(): void {
  try {
    sessionStorage.removeItem(ACCENT_ROLL_KEY);
  } catch {
    // ignored
  }
}
export function resolveAccentForDisplay(accent: string): string {
  if (accent !== ACCENT_RANDOM_ID) return accent;
  let rolled: string | null = null;
  try {
    rolled = sessionStorage.getItem(ACCENT_ROLL_KEY);
  } catch {
    rolled = null;
  }
  const pick = resolveAccentRoll(rolled, ACCENT_PRESETS);
  try {
    sessionStorage.setItem(ACCENT_ROLL_KEY, pick);
  } catch {
    // ignored
  }
  return pick;
}
export function setAccent(id: unknown): void {
  const value = normAccent(id);
  write('xt_accent', value === 'fuchsia' ? '' : value);
  if (value === ACCENT_RANDOM_ID) clearAccentRoll();
  const el = root();
  if (el) {
    const painted = resolveAccentForDisplay(value);
    if (painted === 'fuchsia') el.removeAttribute('data-accent');
    else el.setAttribute('data-accent', painted);
    emit(ACCENT_EVENT, { value });
  }
}

// ---- density ----

export function getDensity(): Density {
  const v = read('xt_density');
  return Object.prototype.hasOwnProperty.call(DENSITY_PRESETS, v) ? (v as Density) : 'cozy';
}
export function getDensityFactor(): number {
  return DENSITY_PRESETS[getDensity()];
}
export function setDensity(name: unknown): void {
  const value: Density =
    typeof name === 'string' && Object.prototype.hasOwnProperty.call(DENSITY_PRESETS, name) ? (name as Density) : 'cozy';
  write('xt_density', value === 'cozy' ? '' : value);
  const el = root();
  if (value === 'cozy') {
    el?.style.removeProperty('--xt-density');
    el?.removeAttribute('data-density');
  } else {
    el?.style.setProperty('--xt-density', String(DENSITY_PRESETS[value]));
    el?.setAttribute('data-density', value);
  }
  emit(DENSITY_EVENT, { value });
}

// ---- numeric choices from a fixed list ----

function listed(key: string, list: readonly number[], dflt: number): number {
  const raw = read(key);
  const n = raw === '' ? NaN : Number(raw);
  return list.includes(n) ? n : dflt;
}
function setListed(key: string, list: readonly number[], dflt: number, value: unknown): number {
  const n = list.includes(Number(value)) ? Number(value) : dflt;
  write(key, n === dflt ? '' : String(n));
  return n;
}

export const getProgressRetentionDays = () =>
  listed('xt_progress_retention_days', PROGRESS_RETENTION_VALUES, DEFAULT_PROGRESS_RETENTION_DAYS);
export function setProgressRetentionDays(days: unknown): void {
  const value = setListed('xt_progress_retention_days', PROGRESS_RETENTION_VALUES, DEFAULT_PROGRESS_RETENTION_DAYS, days);
  emit(PROGRESS_RETENTION_EVENT, { value });
}

export const getNetworkTimeoutSeconds = () =>
  listed('xt_network_timeout_s', NETWORK_TIMEOUT_VALUES, DEFAULT_NETWORK_TIMEOUT_SECONDS);
export function setNetworkTimeoutSeconds(s: unknown): void {
  const value = setListed('xt_network_timeout_s', NETWORK_TIMEOUT_VALUES, DEFAULT_NETWORK_TIMEOUT_SECONDS, s);
  emit(NETWORK_TIMEOUT_EVENT, { value });
}

// ---- players ----

export function getPlayerBackend(): string {
  const stored = oneOf(PLAYER_BACKENDS, read('xt_player_backend'), DEFAULT_PLAYER_BACKEND);
  // Inside Snap or Flatpak the external players cannot be started; the stored choice is kept so
  // it comes back outside the sandbox.
  return EXTERNAL_PLAYER_BACKENDS.includes(stored) && getSandboxKind() !== null ? DEFAULT_PLAYER_BACKEND : stored;
}
export function setPlayerBackend(id: unknown): void {
  const value = oneOf(PLAYER_BACKENDS, id, DEFAULT_PLAYER_BACKEND);
  write('xt_player_backend', value === DEFAULT_PLAYER_BACKEND ? '' : value);
  emit(PLAYER_BACKEND_EVENT, { value });
}

type PlayerKind = 'mpv' | 'vlc';
const isKind = (k: unknown): k is PlayerKind => k === 'mpv' || k === 'vlc';

export function getPlayerPath(kind: unknown): string {
  return isKind(kind) ? read(`xt_player_path_${kind}`).trim() : '';
}
export function setPlayerPath(kind: unknown, path: unknown): void {
  if (!isKind(kind)) return;
  write(`xt_player_path_${kind}`, typeof path === 'string' ? path.trim() : '');
  emit(SETTINGS_EVENT, { key: `playerPath:${kind}` });
}
export function getPlayerExtraArgs(kind: unknown): string[] {
  if (!isKind(kind)) return [];
  return read(`xt_player_args_${kind}`)
    .split('\n')
    .map((s) => s.trim())
    .filter(Boolean);
}
export function setPlayerExtraArgs(kind: unknown, listOrText: unknown): void {
  if (!isKind(kind)) return;
  const items = Array.isArray(listOrText)
    ? listOrText.map((v) => String(v))
    : typeof listOrText === 'string'
      ? listOrText.split('\n')
      : [];
  write(`xt_player_args_${kind}`, items.map((s) => s.trim()).filter(Boolean).join('\n'));
  emit(SETTINGS_EVENT, { key: `playerArgs:${kind}` });
}
export function getPlayerReuseInstance(kind: unknown): boolean {
  return isKind(kind) && optIn(`xt_player_reuse_${kind}`);
}
export function setPlayerReuseInstance(kind: unknown, on: boolean): void {
  if (!isKind(kind)) return;
  setOptIn(`xt_player_reuse_${kind}`, !!on);
  emit(SETTINGS_EVENT, { key: `playerReuse:${kind}`, value: !!on });
}

export const getFfmpegPath = () => read('xt_ffmpeg_path').trim();
export function setFfmpegPath(path: unknown): void {
  write('xt_ffmpeg_path', typeof path === 'string' ? path.trim() : '');
  emit(SETTINGS_EVENT, { key: 'ffmpegPath' });
}

export const getExternalPlayerPref = () => oneOf(EXTERNAL_PLAYER_PREF_VALUES, read('xt_external_player_pref'), 'mpv');
export function setExternalPlayerPref(id: unknown): void {
  const value = oneOf(EXTERNAL_PLAYER_PREF_VALUES, id, 'mpv');
  write('xt_external_player_pref', value === 'mpv' ? '' : value);
  emit(SETTINGS_EVENT, { key: 'externalPlayerPref' });
}

// ---- simple switches: key, encoding, event ----

function optInSetting(key: string, event: EventsCarrying<Switched>) {
  return [
    () => optIn(key),
    (on: boolean) => {
      setOptIn(key, !!on);
      emit(event, { value: !!on });
    },
  ] as const;
}
function optOutSetting(key: string, event: EventsCarrying<Switched>) {
  return [
    () => optOut(key),
    (on: boolean) => {
      setOptOut(key, !!on);
      emit(event, { value: !!on });
    },
  ] as const;
}

export const [getAudioTranscodeAuto, setAudioTranscodeAuto] = optInSetting(
  'xt_audio_transcode_auto',
  AUDIO_TRANSCODE_AUTO_EVENT,
);
export const [getMonoAudioEnabled, setMonoAudioEnabled] = optInSetting('xt_mono_audio', MONO_AUDIO_EVENT);
export const [getCaptionsAutoEnabled, setCaptionsAutoEnabled] = optInSetting('xt_captions_auto', CAPTIONS_AUTO_EVENT);
export const [getAutoUpdateEnabled, setAutoUpdateEnabled] = optOutSetting('xt_auto_update', AUTO_UPDATE_EVENT);
export const [getHapticsEnabled, setHapticsEnabled] = optOutSetting('xt_haptics', HAPTICS_EVENT);
export const [getDevModeEnabled, setDevModeEnabled] = optInSetting('xt_dev_mode', DEV_MODE_EVENT);
export const [getReceiverModeEnabled, setReceiverModeEnabled] = optInSetting('xt_receiver_mode', RECEIVER_MODE_EVENT);
export const [getAndroidNativePlayerEnabled, setAndroidNativePlayerEnabled] = optInSetting(
  'xt_android_native_player',
  ANDROID_NATIVE_PLAYER_EVENT,
);

export const getVideoScale = (): VideoScaleMode => normalizeVideoScale(read('xt_video_scale'));
export function setVideoScale(mode: unknown): void {
  const value = normalizeVideoScale(mode);
  write('xt_video_scale', value === 'fit' ? '' : value);
  emit(VIDEO_SCALE_EVENT, { value });
}

// ---- close to tray ----

export const getCloseToTray = () => optOut('xt_close_to_tray');
function sendCloseToTray(enabled: boolean): void {
  if (!nativeDesktop) return;
  invoke('set_close_to_tray', { enabled }).catch(() => {});
}
export function setCloseToTray(on: boolean): void {
  setOptOut('xt_close_to_tray', !!on);
  emit(CLOSE_TO_TRAY_EVENT, { value: !!on });
  sendCloseToTray(!!on);
}
export function syncCloseToTrayToBackend(): void {
  sendCloseToTray(getCloseToTray());
}

// ---- hub strips ----

const STRIP_IDS = new Set(HUB_STRIP_CATALOG.map((s) => s.id));
function cleanStrips(list: unknown[]): string[] {
  const out: string[] = [];
  for (const id of list) if (typeof id === 'string' && STRIP_IDS.has(id) && !out.includes(id)) out.push(id);
  return out;
}
export function getHubStripIds(): string[] {
  try {
    const v = JSON.parse(read('xt_hub_strips'));
    if (Array.isArray(v)) return cleanStrips(v);
  } catch {
    // default below
  }
  return [...DEFAULT_HUB_STRIPS];
}
export function getHubStrips(): HubStrip[] {
  return getHubStripIds().map((id) => HUB_STRIP_CATALOG.find((s) => s.id === id)!);
}
export function setHubStripIds(ids: unknown): void {
  const list = Array.isArray(ids) ? cleanStrips(ids) : [...DEFAULT_HUB_STRIPS];
  write('xt_hub_strips', JSON.stringify(list));
  emit(HUB_STRIPS_EVENT, { ids: list });
}
export function moveHubStrip(id: string, delta: number): string[] | null {
  const list = getHubStripIds();
  const i = list.indexOf(id);
  const j = i + delta;
  if (i < 0 || !Number.isInteger(j) || j < 0 || j >= list.length) return null;
  list.splice(i, 1);
  list.splice(j, 0, id);
  setHubStripIds(list);
  return list;
}
export function addHubStrip(id: string): string[] | null {
  if (!STRIP_IDS.has(id)) return null;
  const list = getHubStripIds();
  if (list.includes(id)) return list;
  list.push(id);
  setHubStripIds(list);
  return list;
}
export function removeHubStrip(id: string): string[] {
  const list = getHubStripIds();
  if (!list.includes(id)) return list;
  const next = list.filter((s) => s !== id);
  setHubStripIds(next);
  return next;
}
export function resetHubStrips(): void {
  setHubStripIds([...DEFAULT_HUB_STRIPS]);
}

// ---- TV overscan ----

export function getTvOverscan(): number {
  const raw = read('xt_tv_overscan');
  const n = raw === '' ? NaN : Number(raw);
  return Number.isFinite(n) && n >= 0 && n <= 8 ? n : DEFAULT_TV_OVERSCAN;
}
export function setTvOverscan(n: unknown): void {
  const v = Number(n);
  const value = !Number.isFinite(v) || v < 0 ? 0 : Math.min(8, v);
  write('xt_tv_overscan', String(value));
  const el = root();
  if (value > 0) {
    el?.style.setProperty('--xt-tv-overscan', String(value));
    el?.setAttribute('data-tv-overscan', '');
  } else {
    el?.style.removeProperty('--xt-tv-overscan');
    el?.removeAttribute('data-tv-overscan');
  }
  emit(TV_OVERSCAN_EVENT, { value });
}

// ---- content language ----

function normLanguage(tag: unknown): string {
  const t = typeof tag === 'string' ? tag.trim().toUpperCase() : '';
  return t && Object.prototype.hasOwnProperty.call(LANGUAGE_TAGS, t) ? t : '';
}
export const getContentLanguage = () => normLanguage(read('xt_content_lang'));
export function setContentLanguage(tag: unknown): void {
  const value = normLanguage(tag);
  write('xt_content_lang', value);
  emit(CONTENT_LANGUAGE_EVENT, { value });
}
export const getLanguageGroupingEnabled = () => read('xt_lang_grouping') !== '0';
export function setLanguageGroupingEnabled(on: boolean): void {
  write('xt_lang_grouping', on ? '1' : '0');
  emit(LANGUAGE_GROUPING_EVENT, { value: !!on });
}

// ---- metadata enrichment ----

export const getTmdbApiKey = () => read('xt_tmdb_key').trim();
/** The key joins the logger's known secrets, so no log line or request record carries it. */
export const publishTmdbKeySecret = () => setKnownSecrets([getTmdbApiKey()], 'tmdb');
export function setTmdbApiKey(key: unknown): void {
  write('xt_tmdb_key', typeof key === 'string' ? key.trim() : '');
  publishTmdbKeySecret();
  emit(TMDB_SETTINGS_EVENT, { key: 'apiKey' });
}
export const getTmdbEnabled = () => optOut('xt_tmdb_enabled');
export function setTmdbEnabled(on: boolean): void {
  setOptOut('xt_tmdb_enabled', !!on);
  emit(TMDB_SETTINGS_EVENT, { key: 'enabled', value: !!on });
}
export const getTvdbEnabled = () => optOut('xt_tvdb_enabled');
export function setTvdbEnabled(on: boolean): void {
  setOptOut('xt_tvdb_enabled', !!on);
  emit(TMDB_SETTINGS_EVENT, { key: 'tvdbEnabled', value: !!on });
}
export const isTmdbActive = () => getTmdbEnabled() && getTmdbApiKey() !== '';
export const isEnrichmentActive = () => getTvdbEnabled() || isTmdbActive();

// ---- updates ----

function isPreRelease(): boolean {
  if (preRelease === null) {
    try {
      const meta = document.querySelector('meta[name="x-app-version"]');
      preRelease = (meta?.getAttribute('content') ?? '').includes('-');
    } catch {
      preRelease = false;
    }
  }
  return preRelease;
}
export function getUpdateChannel(): string {
  return oneOf(UPDATE_CHANNELS, read('xt_update_channel'), isPreRelease() ? 'beta' : DEFAULT_UPDATE_CHANNEL);
}
export function setUpdateChannel(id: unknown): void {
  const value = oneOf(UPDATE_CHANNELS, id, DEFAULT_UPDATE_CHANNEL);
  write('xt_update_channel', value);
  emit(UPDATE_CHANNEL_EVENT, { value });
}

// ---- feedback ----

export function getUiSoundsEnabled(): boolean {
  const v = read('xt_ui_sounds');
  if (v === '1') return true;
  if (v === '0') return false;
  try {
    return !globalThis.matchMedia?.('(prefers-reduced-motion: reduce)').matches;
  } catch {
    return true;
  }
}
export function setUiSoundsEnabled(on: boolean): void {
  write('xt_ui_sounds', on ? '1' : '0');
  emit(UI_SOUNDS_EVENT, { value: !!on });
}

// ---- receiver ----

export const getReceiverBootEnabled = () => optIn('xt_receiver_boot');
export function setReceiverBootEnabled(on: boolean): void {
  setOptIn('xt_receiver_boot', !!on);
  try {
    store()?.removeItem('xt_receiver_boot_auto');
  } catch {
    // ignored
  }
  emit(RECEIVER_BOOT_EVENT, { value: !!on });
}
export const getReceiverDeviceName = () => read('xt_receiver_name');
export function setReceiverDeviceName(name: unknown): void {
  write('xt_receiver_name', typeof name === 'string' ? name : '');
}
export function getEffectiveReceiverDeviceName(): string {
  const name = getReceiverDeviceName();
  if (name) return name;
  try {
    const bridge = (globalThis as { AndroidDeviceInfo?: { getDeviceName?: () => unknown } }).AndroidDeviceInfo;
    const device = bridge?.getDeviceName?.();
    return typeof device === 'string' ? device.trim() : '';
  } catch {
    return '';
  }
}
export function getReceiverId(): string {
  const stored = read('xt_receiver_id');
  if (stored) return stored;
  const bytes = new Uint8Array(16);
  if (globalThis.crypto?.getRandomValues) globalThis.crypto.getRandomValues(bytes);
  else for (let i = 0; i < bytes.length; i++) bytes[i] = Math.floor(Math.random() * 256);
  const id = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  write('xt_receiver_id', id);
  return id;
}
export const getReceiverEngine = () => oneOf(RECEIVER_ENGINE_VALUES, read('xt_receiver_engine'), DEFAULT_RECEIVER_ENGINE);

// ---- Discord presence ----

export function getDiscordClientId(): string {
  return read('xt_discord_client_id').trim() || DEFAULT_DISCORD_CLIENT_ID;
}
export function setDiscordClientId(id: unknown): void {
  const value = typeof id === 'string' ? id.trim() : '';
  write('xt_discord_client_id', value);
  emit(DISCORD_RPC_EVENT, { key: 'clientId', value });
}
export const isDiscordGloballyEnabled = () => getDiscordClientId() !== '';
function mutedPlaylists(): string[] {
  try {
    const v = JSON.parse(read('xt_discord_muted'));
    return Array.isArray(v) ? v.map(String) : [];
  } catch {
    return [];
  }
}
export function isDiscordEnabledForPlaylist(id: unknown): boolean {
  if (id === undefined || id === null || id === '') return true;
  return !mutedPlaylists().includes(String(id));
}
export function setDiscordEnabledForPlaylist(id: unknown, on: boolean): void {
  if (id === undefined || id === null || id === '') return;
  const pid = String(id);
  const muted = mutedPlaylists();
  const isMuted = muted.includes(pid);
  if (on && isMuted) muted.splice(muted.indexOf(pid), 1);
  else if (!on && !isMuted) muted.push(pid);
  else return;
  write('xt_discord_muted', muted.length ? JSON.stringify(muted) : '');
  emit(DISCORD_RPC_EVENT, { key: 'playlist', playlistId: pid, value: !!on });
}

// ---- Android player (kept for the shared pages; no Android bridges here) ----

export interface RememberedAndroidPlayer {
  pkg: string;
  activity: string;
  label: string;
  icon: string;
}
function cleanPlayer(p: unknown): RememberedAndroidPlayer | null {
  if (!p || typeof p !== 'object') return null;
  const r = p as Record<string, unknown>;
  if (typeof r.pkg !== 'string' || r.pkg === '') return null;
  return {
    pkg: r.pkg,
    activity: typeof r.activity === 'string' ? r.activity : '',
    label: typeof r.label === 'string' ? r.label : r.pkg,
    icon: typeof r.icon === 'string' ? r.icon : '',
  };
}
export function getRememberedAndroidPlayer(): RememberedAndroidPlayer | null {
  try {
    return cleanPlayer(JSON.parse(read('xt_android_remembered_player')));
  } catch {
    return null;
  }
}
export function setRememberedAndroidPlayer(p: unknown): void {
  const clean = cleanPlayer(p);
  write('xt_android_remembered_player', clean ? JSON.stringify(clean) : '');
  emit(ANDROID_REMEMBERED_PLAYER_EVENT, { value: p ?? null });
}
export const clearRememberedAndroidPlayer = () => setRememberedAndroidPlayer(null);

// ---- versions ----

function parseVersion(v: unknown): { core: number[]; pre: string[] } {
  let s = String(v ?? '').trim().replace(/^[vV]/, '');
  const plus = s.indexOf('+');
  if (plus >= 0) s = s.slice(0, plus);
  const dash = s.indexOf('-');
  const coreText = dash >= 0 ? s.slice(0, dash) : s;
  const preText = dash >= 0 ? s.slice(dash + 1) : '';
  const core = coreText.split('.').map((p) => (/^\d+$/.test(p) ? parseInt(p, 10) : 0));
  const pre = preText
    ? preText.split('.').flatMap((id) => {
        const m = /^([A-Za-z]+)(\d+)$/.exec(id);
        return m ? [m[1], m[2]] : [id];
      })
    : [];
  return { core, pre };
}
const sign = (n: number) => (n < 0 ? -1 : n > 0 ? 1 : 0);
export function compareVersions(a: unknown, b: unknown): -1 | 0 | 1 {
  const x = parseVersion(a);
  const y = parseVersion(b);
  for (let i = 0; i < Math.max(x.core.length, y.core.length); i++) {
    const d = (x.core[i] ?? 0) - (y.core[i] ?? 0);
    if (d) return sign(d) as -1 | 1;
  }
  if (!x.pre.length && !y.pre.length) return 0;
  if (!x.pre.length) return 1;
  if (!y.pre.length) return -1;
  for (let i = 0; i < Math.min(x.pre.length, y.pre.length); i++) {
    const p = x.pre[i];
    const q = y.pre[i];
    const pn = /^\d+$/.test(p);
    const qn = /^\d+$/.test(q);
    if (pn && qn) {
      const d = parseInt(p, 10) - parseInt(q, 10);
      if (d) return sign(d) as -1 | 1;
    } else if (pn !== qn) return pn ? -1 : 1;
    else if (p !== q) return p < q ? -1 : 1;
  }
  return sign(x.pre.length - y.pre.length) as -1 | 0 | 1;
}

// ---- one-time migration of the TMDB switch ----

export function runTmdbEnabledMigration(): void {
  try {
    const s = store();
    if (!s) throw new Error('localStorage unavailable');
    if (s.getItem('xt_tmdb_enabled_v2') === '1') return;
    const enabled = s.getItem('xt_tmdb_enabled');
    const lastSeen = (s.getItem('xt_last_seen_version') ?? '').split(/[-+]/)[0];
    if (enabled === '1') {
      s.removeItem('xt_tmdb_enabled');
    } else if (
      (!lastSeen || compareVersions(lastSeen, '1.9.0') < 0) &&
      enabled !== '0' &&
      (s.getItem('xt_tmdb_key') ?? '').trim() !== ''
    ) {
      s.setItem('xt_tmdb_enabled', '0');
    }
    s.setItem('xt_tmdb_enabled_v2', '1');
  } catch (e) {
    log.error('[xt:settings] tmdb-enabled migration failed:', e);
  }
}

runTmdbEnabledMigration();
publishTmdbKeySecret();
