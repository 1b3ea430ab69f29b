import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MapStorage } from '../support/fakes';
import * as ev from '../../../web/modules/core/events';

type Settings = typeof import('../../../web/modules/stores/app-settings');

let storage: MapStorage;
let events: { type: string; detail: any }[];
const listeners: [string, EventListener][] = [];

async function load(): Promise<Settings> {
  vi.resetModules();
  return import('../../../web/modules/stores/app-settings');
}

function listen(...types: string[]) {
  for (const t of types) {
    const fn = (e: Event) => events.push({ type: t, detail: (e as CustomEvent).detail });
    document.addEventListener(t, fn);
    listeners.push([t, fn]);
  }
}

beforeEach(() => {
  storage = new MapStorage();
  vi.stubGlobal('localStorage', storage);
  events = [];
});
afterEach(() => {
  for (const [t, fn] of listeners.splice(0)) document.removeEventListener(t, fn);
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  document.documentElement.removeAttribute('style');
});

describe('a fresh device', () => {
  it('reads every default', async () => {
    const s = await load();
    const got = {
      userAgent: s.getUserAgent(),
      downloadDir: s.getDownloadDir(),
      concurrency: s.getDownloadConcurrency(),
      nfo: s.getWriteNfoEnabled(),
      perf: s.getPerfMode(),
      accent: s.getAccent(),
      density: s.getDensity(),
      factor: s.getDensityFactor(),
      retention: s.getProgressRetentionDays(),
      timeout: s.getNetworkTimeoutSeconds(),
      backend: s.getPlayerBackend(),
      external: s.getExternalPlayerPref(),
      scale: s.getVideoScale(),
      tray: s.getCloseToTray(),
      strips: s.getHubStripIds(),
      overscan: s.getTvOverscan(),
      lang: s.getContentLanguage(),
      grouping: s.getLanguageGroupingEnabled(),
      tmdb: s.getTmdbEnabled(),
      tvdb: s.getTvdbEnabled(),
      channel: s.getUpdateChannel(),
      autoUpdate: s.getAutoUpdateEnabled(),
      sounds: s.getUiSoundsEnabled(),
      haptics: s.getHapticsEnabled(),
      receiver: s.getReceiverModeEnabled(),
      boot: s.getReceiverBootEnabled(),
      engine: s.getReceiverEngine(),
    };
    expect(got).toEqual({
      userAgent: '', downloadDir: '', concurrency: 1, nfo: false, perf: false, accent: 'fuchsia',
      density: 'cozy', factor: 1, retention: 90, timeout: 20, backend: 'artplayer', external: 'mpv',
      scale: 'fit', tray: true, strips: ['favorites', 'continue-watching', 'watchlist', 'recently-added', 'because-watched'],
      overscan: 0, lang: '', grouping: true, tmdb: true, tvdb: true, channel: 'stable', autoUpdate: true,
      sounds: true, haptics: true, receiver: false, boot: false, engine: 'auto',
    });
  });
});

describe('normalisation', () => {
  it.each([
    ['time-out 30', (s: Settings) => s.setNetworkTimeoutSeconds(30), 'xt_network_timeout_s', null, 20],
    ['time-out 45', (s: Settings) => s.setNetworkTimeoutSeconds(45), 'xt_network_timeout_s', '45', 45],
    ['time-out 20', (s: Settings) => s.setNetworkTimeoutSeconds(20), 'xt_network_timeout_s', null, 20],
    ['retention 90', (s: Settings) => s.setProgressRetentionDays(90), 'xt_progress_retention_days', null, 90],
    ['retention 0', (s: Settings) => s.setProgressRetentionDays(0), 'xt_progress_retention_days', '0', 0],
    ['concurrency 0', (s: Settings) => s.setDownloadConcurrency(0), 'xt_download_concurrency', '1', 1],
    ['concurrency 9', (s: Settings) => s.setDownloadConcurrency(9), 'xt_download_concurrency', '4', 4],
    ['concurrency "x"', (s: Settings) => s.setDownloadConcurrency('x'), 'xt_download_concurrency', '1', 1],
    ['overscan 12', (s: Settings) => s.setTvOverscan(12), 'xt_tv_overscan', '8', 8],
    ['overscan -3', (s: Settings) => s.setTvOverscan(-3), 'xt_tv_overscan', '0', 0],
    ['overscan 3.5', (s: Settings) => s.setTvOverscan(3.5), 'xt_tv_overscan', '3.5', 3.5],
    ['content language de', (s: Settings) => s.setContentLanguage('de'), 'xt_content_lang', 'DE', 'DE'],
    ['content language xx', (s: Settings) => s.setContentLanguage('xx'), 'xt_content_lang', null, ''],
    ['accent teal', (s: Settings) => s.setAccent('teal'), 'xt_accent', 'teal', 'teal'],
    ['accent neon', (s: Settings) => s.setAccent('neon'), 'xt_accent', null, 'fuchsia'],
    ['back-end vlc', (s: Settings) => s.setPlayerBackend('vlc'), 'xt_player_backend', 'vlc', 'vlc'],
    ['back-end quicktime', (s: Settings) => s.setPlayerBackend('qt'), 'xt_player_backend', null, 'artplayer'],
    ['video scale 16:9', (s: Settings) => s.setVideoScale('16:9'), 'xt_video_scale', '16:9', '16:9'],
    ['update channel nightly', (s: Settings) => s.setUpdateChannel('nightly'), 'xt_update_channel', 'stable', 'stable'],
  ])('%s stores %j and reports %j', async (_n, set, key, stored, value) => {
    const s = await load();
    storage.setItem(key, 'stale');
    listen(
      ev.NETWORK_TIMEOUT_EVENT, ev.PROGRESS_RETENTION_EVENT, ev.SETTINGS_EVENT, ev.TV_OVERSCAN_EVENT,
      ev.CONTENT_LANGUAGE_EVENT, ev.ACCENT_EVENT, ev.PLAYER_BACKEND_EVENT, ev.VIDEO_SCALE_EVENT, ev.UPDATE_CHANNEL_EVENT,
    );
    set(s);
    expect(storage.getItem(key)).toBe(stored);
    expect(events).toHaveLength(1);
    expect(events[0].detail.value).toBe(value);
  });

  it.each([
    ['xt_download_concurrency', '7', (s: Settings) => s.getDownloadConcurrency(), 4],
    ['xt_download_concurrency', 'lots', (s: Settings) => s.getDownloadConcurrency(), 1],
    ['xt_tv_overscan', '9', (s: Settings) => s.getTvOverscan(), 0],
    ['xt_network_timeout_s', '30', (s: Settings) => s.getNetworkTimeoutSeconds(), 20],
    ['xt_lang_grouping', '0', (s: Settings) => s.getLanguageGroupingEnabled(), false],
    ['xt_close_to_tray', '0', (s: Settings) => s.getCloseToTray(), false],
    ['xt_close_to_tray', 'no', (s: Settings) => s.getCloseToTray(), true],
    ['xt_hub_strips', '[]', (s: Settings) => s.getHubStripIds(), []],
    ['xt_hub_strips', '{"a":1}', (s: Settings) => s.getHubStripIds().length, 5],
  ])('a stored %s of %j reads as %j', async (key, value, get, want) => {
    storage.setItem(key, value);
    const s = await load();
    expect(get(s)).toEqual(want);
  });

  it('sets and removes the root overscan marks with the value', async () => {
    const s = await load();
    const root = document.documentElement;
    s.setTvOverscan(4);
    expect(root.style.getPropertyValue('--xt-tv-overscan')).toBe('4');
    expect(root.hasAttribute('data-tv-overscan')).toBe(true);
    s.setTvOverscan(-3);
    expect(root.style.getPropertyValue('--xt-tv-overscan')).toBe('');
    expect(root.hasAttribute('data-tv-overscan')).toBe(false);
  });
});

describe('a failing write', () => {
  it('keeps the old value, logs the key, and still dispatches', async () => {
    const s = await load();
    s.setNetworkTimeoutSeconds(90);
    storage.failWrites = true;
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    listen(ev.NETWORK_TIMEOUT_EVENT);

    s.setNetworkTimeoutSeconds(180);

    expect(s.getNetworkTimeoutSeconds()).toBe(90);
    expect(events.map((e) => e.detail)).toEqual([{ value: 180 }]);
    expect(error).toHaveBeenCalledWith('[xt:settings] localStorage write failed for', 'xt_network_timeout_s', expect.anything());
  });

  it('gives defaults when local storage cannot be read at all', async () => {
    vi.stubGlobal('localStorage', {
      getItem() {
        throw new Error('denied');
      },
    });
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const s = await load();
    expect(s.getNetworkTimeoutSeconds()).toBe(20);
    expect(s.getCloseToTray()).toBe(true);
    expect(error).toHaveBeenCalledWith('[xt:settings] tmdb-enabled migration failed:', expect.anything());
  });
});

describe('sandbox fallback', () => {
  it('reads mpv as the built-in player inside Flatpak, and mpv again once outside', async () => {
    vi.stubGlobal('__XT_NATIVE__', { invoke: async () => null });
    vi.stubGlobal('__XT_SANDBOX__', 'flatpak');
    storage.setItem('xt_player_backend', 'mpv');
    const s = await load();
    expect(s.getSandboxKind()).toBe('flatpak');
    expect(s.getPlayerBackend()).toBe('artplayer');
    expect(storage.getItem('xt_player_backend')).toBe('mpv');
    vi.stubGlobal('__XT_SANDBOX__', undefined);
    expect(s.getPlayerBackend()).toBe('mpv');
  });

  it('ignores the sandbox marker outside the program', async () => {
    vi.stubGlobal('__XT_SANDBOX__', 'snap');
    storage.setItem('xt_player_backend', 'vlc');
    const s = await load();
    expect(s.getSandboxKind()).toBeNull();
    expect(s.getPlayerBackend()).toBe('vlc');
  });

  it('sends the close-to-tray choice to the program and swallows its failure', async () => {
    const invoke = vi.fn(async () => {
      throw 'Command set_close_to_tray not found';
    });
    vi.stubGlobal('__XT_NATIVE__', { invoke });
    const s = await load();
    s.setCloseToTray(false);
    s.syncCloseToTrayToBackend();
    await Promise.resolve();
    expect(invoke.mock.calls).toEqual([
      ['set_close_to_tray', { enabled: false }],
      ['set_close_to_tray', { enabled: false }],
    ]);
    expect(storage.getItem('xt_close_to_tray')).toBe('0');
  });
});

describe('lists and identities', () => {
  it('cleans hub strip lists and moves, adds and removes strips', async () => {
    const s = await load();
    s.setHubStripIds(['watchlist', 'bogus', 'watchlist', 'favorites:vod']);
    expect(JSON.parse(storage.getItem('xt_hub_strips')!)).toEqual(['watchlist', 'favorites:vod']);
    expect(s.moveHubStrip('watchlist', -1)).toBeNull();
    expect(s.moveHubStrip('watchlist', 1)).toEqual(['favorites:vod', 'watchlist']);
    expect(s.addHubStrip('continue-watching')).toEqual(['favorites:vod', 'watchlist', 'continue-watching']);
    expect(s.addHubStrip('nope')).toBeNull();
    s.setHubStripIds([]);
    expect(s.getHubStripIds()).toEqual([]);
  });

  it('stores extra player arguments one a line, trimmed', async () => {
    const s = await load();
    s.setPlayerExtraArgs('mpv', '  --fs  \n\n   --mute=yes ');
    expect(storage.getItem('xt_player_args_mpv')).toBe('--fs\n--mute=yes');
    expect(s.getPlayerExtraArgs('mpv')).toEqual(['--fs', '--mute=yes']);
    s.setPlayerExtraArgs('kodi', ['--x']);
    expect(storage.getItem('xt_player_args_kodi')).toBeNull();
  });

  it('mutes a playlist once and removes the key when the last is unmuted', async () => {
    const s = await load();
    listen(ev.DISCORD_RPC_EVENT);
    s.setDiscordEnabledForPlaylist('p1', false);
    s.setDiscordEnabledForPlaylist('p1', false);
    expect(events).toHaveLength(1);
    expect(s.isDiscordEnabledForPlaylist('p1')).toBe(false);
    s.setDiscordEnabledForPlaylist('p1', true);
    expect(storage.getItem('xt_discord_muted')).toBeNull();
  });

  it('makes one receiver id and keeps it', async () => {
    const s = await load();
    const id = s.getReceiverId();
    expect(id).toMatch(/^[0-9a-f]{32}$/);
    expect(s.getReceiverId()).toBe(id);
  });

  it('ignores a download folder of the other platform and warns once, into the native log too', async () => {
    storage.setItem('xt_download_dir', 'C:\\Users\\me\\Videos');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const invoke = vi.fn((_cmd: string, _args?: unknown) => Promise.resolve(null));
    vi.stubGlobal('__XT_NATIVE__', { invoke, listen: () => Promise.resolve(() => {}) });
    const s = await load();
    expect(s.getDownloadDir()).toBe('');
    expect(s.getDownloadDir()).toBe('');
    expect(warn).toHaveBeenCalledTimes(1);
    expect(storage.getItem('xt_download_dir')).toBe('C:\\Users\\me\\Videos');
    await new Promise((r) => setTimeout(r, 0));
    const lines = invoke.mock.calls.filter((c) => c[0] === 'log:log').map((c) => c[1] as { level: number; message: string });
    expect(lines.map((l) => [l.level, l.message])).toEqual([
      [4, '[xt:settings] stored downloadDir is foreign to this platform, ignoring: C:\\Users\\me\\Videos'],
    ]);
  });
});

describe('versions and the TMDB migration', () => {
  it.each([
    ['v1.2.0', '1.2', 0],
    ['1.2.0-beta2', '1.2.0-beta10', -1],
    ['1.2.0-rc.1', '1.2.0', -1],
    ['1.10.0', '1.9.9', 1],
    ['1.0.0-1', '1.0.0-alpha', -1],
    ['1.0.0-alpha.1', '1.0.0-alpha', 1],
    ['2.0.0+build5', '2.0.0', 0],
  ])('%s against %s is %i', async (a, b, want) => {
    const s = await load();
    expect(s.compareVersions(a, b)).toBe(want);
  });

  it.each([
    ['a stored "1"', { xt_tmdb_enabled: '1' }, null],
    ['a key with no last seen version', { xt_tmdb_key: ' k ' }, '0'],
    ['a key seen on 2.0.0', { xt_tmdb_key: 'k', xt_last_seen_version: '2.0.0' }, null],
    ['a key seen on 1.8.0-beta', { xt_tmdb_key: 'k', xt_last_seen_version: '1.8.0-beta' }, '0'],
    ['no key', {}, null],
  ])('%s leaves xt_tmdb_enabled at %j and sets the marker', async (_n, given, want) => {
    for (const [k, v] of Object.entries(given)) storage.setItem(k, v);
    await load();
    expect(storage.getItem('xt_tmdb_enabled')).toBe(want);
    expect(storage.getItem('xt_tmdb_enabled_v2')).toBe('1');
  });
});
