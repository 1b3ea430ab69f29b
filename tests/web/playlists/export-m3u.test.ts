import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Creds, PlaylistEntry } from '../../../web/modules/playlists/playlist-entry';
import { buildM3UEntriesForEntry, exportPlaylistAsM3U, saveM3UText, type ExportChannel } from '../../../web/modules/playlists/export-m3u';
import { parseM3U } from '../../../web/modules/playlists/m3u-parser';

const xtream: PlaylistEntry = {
  _id: 'x1', type: 'xtream', title: 'My / TV: "Best"', addedAt: 1, epgUrl: 'http://g/e.xml', additionalEpgUrls: [], disableProviderEpg: false,
  serverUrl: 'http://tv.example:8080', username: 'al@ce', password: 'p/w', liveContainer: 'ts',
};
const m3u: PlaylistEntry = { ...xtream, _id: 'm1', type: 'm3u', url: 'http://list.example/l.m3u', epgUrl: '' };
const credsOf = (e: PlaylistEntry): Creds => ({ host: e.serverUrl ?? e.url ?? '', port: '', user: e.username ?? '', pass: e.password ?? '', liveContainer: e.liveContainer ?? 'm3u8' });
const loader = (channels: (ExportChannel | null)[]) => vi.fn(async () => channels);

describe('buildM3UEntriesForEntry', () => {
  it('builds Xtream URLs and "xc" catch-up, skipping what cannot be played', async () => {
    const loadLive = loader([
      { id: 103, name: 'Arte', logo: 'http://l/103.png', category: 'FR', tvgId: 'arte.fr', chno: 3, tvArchive: 1, tvArchiveDuration: 7 },
      { id: 104, name: 'F24', category: 'FR', tvArchive: 1, tvArchiveDuration: 0 },
      { id: 105, name: 'Own', tvArchive: 1, tvArchiveDuration: 7, catchup: 'default', catchupDays: 2 },
      { id: 106, name: 'NoArchive', tvArchive: 0, tvArchiveDuration: 5 },
      null,
      { name: 'No id, no url' },
      { id: 9, name: 'Gone', unresolved: true },
    ]);
    const { entries, skippedCount } = await buildM3UEntriesForEntry(xtream, { loadLive, credsOf });
    expect(loadLive).toHaveBeenCalledWith(credsOf(xtream), 'x1', { force: true });
    expect(skippedCount).toBe(3);
    expect(entries.map((e) => [e.name, e.url, e.catchup, e.catchupDays])).toEqual([
      ['Arte', 'http://tv.example:8080/live/al%40ce/p%2Fw/103.ts', 'xc', 7],
      ['F24', 'http://tv.example:8080/live/al%40ce/p%2Fw/104.ts', 'xc', null],
      ['Own', 'http://tv.example:8080/live/al%40ce/p%2Fw/105.ts', 'default', 2],
      ['NoArchive', 'http://tv.example:8080/live/al%40ce/p%2Fw/106.ts', null, null],
    ]);
    expect(entries[0]).toMatchObject({ logo: 'http://l/103.png', category: 'FR', tvgId: 'arte.fr', chno: 3, tvgName: null, tvgType: null });
  });

  it('keeps M3U channels with every field and no Xtream fallbacks', async () => {
    const ch: ExportChannel = {
      id: 1, name: 'A', url: 'http://s/a.mpd', logo: null, category: 'News', categories: ['News', 'Local'], tvgId: 'a', chno: null,
      catchup: 'append', catchupDays: 3, catchupSource: '?t={utc}', catchupCorrection: -1, tvgShift: 2, userAgent: 'UA', referer: 'http://r/',
      isRadio: true, manifestType: 'mpd', drmScheme: 'clearkey', licenseKey: 'k:v', tvArchive: 1, tvArchiveDuration: 4,
    };
    const { entries, skippedCount } = await buildM3UEntriesForEntry(m3u, { loadLive: loader([ch, { id: 2, name: 'No URL' }]), credsOf });
    expect(skippedCount).toBe(1);
    expect(entries).toEqual([{
      name: 'A', url: 'http://s/a.mpd', logo: null, category: 'News', categories: ['News', 'Local'], tvgId: 'a', tvgName: null, chno: null,
      catchup: 'append', catchupDays: 3, catchupSource: '?t={utc}', catchupCorrection: -1, tvgShift: 2, userAgent: 'UA', referer: 'http://r/',
      tvgType: null, isRadio: true, manifestType: 'mpd', drmScheme: 'clearkey', licenseKey: 'k:v',
    }]);
  });

  it('a custom playlist keeps resolved Xtream channels with their archive and skips unresolved ones', async () => {
    const custom: PlaylistEntry = { ...m3u, _id: 'c1', type: 'custom' };
    const loadLive = loader([
      { id: 1, name: 'From Xtream', url: 'http://tv.example/live/u/p/103.m3u8', tvArchive: 1, tvArchiveDuration: 5 },
      { id: 2, name: 'Source gone', url: '', unresolved: true },
      { id: 3, name: 'No URL' },
    ]);
    const { entries, skippedCount } = await buildM3UEntriesForEntry(custom, { loadLive, credsOf });
    expect(entries.map((e) => [e.name, e.url, e.catchup, e.catchupDays])).toEqual([['From Xtream', 'http://tv.example/live/u/p/103.m3u8', 'xc', 5]]);
    expect(skippedCount).toBe(2);
  });
});

describe('saveM3UText', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('asks for a path in the desktop application and writes the text there', async () => {
    const invoke = vi.fn(async (cmd: string) => (cmd === 'dialog:save' ? '/home/u/out.m3u' : null));
    vi.stubGlobal('__XT_NATIVE__', { invoke });
    expect(await saveM3UText('TV.m3u', '#EXTM3U\n')).toEqual({ cancelled: false, savedTo: '/home/u/out.m3u' });
    expect(invoke.mock.calls).toEqual([
      ['dialog:save', { options: { defaultPath: 'TV.m3u', filters: [{ name: 'M3U', extensions: ['m3u', 'm3u8'] }] } }],
      ['fs:write_text_file', { path: '/home/u/out.m3u', data: '#EXTM3U\n', options: {} }],
    ]);
  });

  it('a cancelled dialog writes nothing', async () => {
    const invoke = vi.fn(async () => null);
    vi.stubGlobal('__XT_NATIVE__', { invoke });
    expect(await saveM3UText('TV.m3u', 'x')).toEqual({ cancelled: true, savedTo: '' });
    expect(invoke).toHaveBeenCalledTimes(1);
  });

  it('a failed write rejects', async () => {
    vi.stubGlobal('__XT_NATIVE__', { invoke: async (cmd: string) => { if (cmd === 'dialog:save') return '/ro/x.m3u'; throw 'forbidden path: /ro/x.m3u'; } });
    await expect(saveM3UText('TV.m3u', 'x')).rejects.toBe('forbidden path: /ro/x.m3u');
  });

  it('downloads in a browser and releases the object URL later', async () => {
    vi.useFakeTimers();
    try {
      const created: Blob[] = [];
      const revoke = vi.fn();
      vi.spyOn(URL, 'createObjectURL').mockImplementation((b) => (created.push(b as Blob), 'blob:x'));
      vi.spyOn(URL, 'revokeObjectURL').mockImplementation(revoke);
      let clicked: HTMLAnchorElement | null = null;
      vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) { clicked = this; });
      expect(await saveM3UText('TV.m3u', '#EXTM3U\n')).toEqual({ cancelled: false, savedTo: '' });
      expect(clicked!.download).toBe('TV.m3u');
      expect(created[0].type).toBe('audio/x-mpegurl');
      expect(await created[0].text()).toBe('#EXTM3U\n');
      vi.advanceTimersByTime(4999);
      expect(revoke).not.toHaveBeenCalled();
      vi.advanceTimersByTime(1);
      expect(revoke).toHaveBeenCalledWith('blob:x');
    } finally {
      vi.useRealTimers();
      vi.restoreAllMocks();
    }
  });
});

describe('exportPlaylistAsM3U', () => {
  const toasts = () => Array.from(document.querySelectorAll('#_xt_toast_container .xt-toast')).map((t) => [
    (t as HTMLElement).dataset.variant, t.querySelector('.xt-toast__title')?.textContent, t.querySelector('.xt-toast__desc, .xt-toast__description')?.textContent ?? null,
  ]);
  beforeEach(() => {
    document.body.innerHTML = '';
  });
  const log = { error: vi.fn(), warn: vi.fn(), info: vi.fn(), debug: vi.fn(), log: vi.fn() };

  it('saves the written text under a safe name with the guide URL, then reports skipped channels', async () => {
    const save = vi.fn(async () => ({ cancelled: false, savedTo: '/tmp/x.m3u' }));
    await exportPlaylistAsM3U(xtream, { area: 'editor', log, save, credsOf, loadLive: loader([{ id: 103, name: 'Arte', tvArchive: 1, tvArchiveDuration: 7 }, null]) });
    const [name, text] = save.mock.calls[0] as unknown as [string, string];
    expect(name).toBe('My _ TV_ _Best_.m3u');
    const back = parseM3U(text);
    expect(back.epgUrl).toBe('http://g/e.xml');
    expect(back.entries.map((e) => [e.name, e.catchup, e.catchupDays])).toEqual([['Arte', 'xc', 7]]);
    expect(toasts().map((t) => t.slice(0, 2))).toEqual([['success', 'Playlist exported'], ['error', '1 channel(s) skipped (unavailable)']]);
  });

  it.each([
    ['nothing to export', loader([null]), undefined, [['error', 'Nothing to export yet.']]],
    ['a cancelled dialog', loader([{ id: 1, name: 'A' }]), async () => ({ cancelled: true, savedTo: '' }), []],
  ])('%s', async (_l, loadLive, save, want) => {
    const saver = vi.fn(save ?? (async () => ({ cancelled: false, savedTo: '' })));
    await exportPlaylistAsM3U({ ...xtream, title: '' }, { area: 'editor', log, save: saver, credsOf, loadLive });
    expect(toasts().map((t) => t.slice(0, 2))).toEqual(want);
    if (save) expect(saver).toHaveBeenCalledWith('playlist.m3u', expect.stringMatching(/^#EXTM3U/));
    else expect(saver).not.toHaveBeenCalled();
  });

  it('a failure shows its message and is logged', async () => {
    log.error.mockClear();
    const loadLive = vi.fn(async () => { throw new Error('HTTP 503'); });
    await exportPlaylistAsM3U(m3u, { area: 'playlist-rows', log, credsOf, loadLive });
    expect(toasts().map((t) => t.slice(0, 2))).toEqual([['error', "Couldn't export the playlist"]]);
    expect(document.body.textContent).toContain('HTTP 503');
    expect(log.error).toHaveBeenCalledWith('export failed:', expect.any(Error));
  });
});
