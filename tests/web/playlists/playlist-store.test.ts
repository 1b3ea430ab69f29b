import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPlaylistStore, type PlaylistStoreDeps } from '../../../web/modules/playlists/playlist-store';
import type { PlaylistEntry } from '../../../web/modules/playlists/playlist-entry';
import { log as pageLog, onLogLine } from '../../../web/modules/core/log';
import { FakeCookies, FakeStoreFile, MapStorage, settle } from '../support/fakes';

let storage: MapStorage;
let cookies: FakeCookies;
let file: FakeStoreFile;
let events: EventTarget;
let log: { error: ReturnType<typeof vi.fn>; warn: ReturnType<typeof vi.fn> };
let localTexts: Map<string, string>;

function make(over: Partial<PlaylistStoreDeps> = {}) {
  return createPlaylistStore({
    storage: () => storage,
    cookies,
    openFile: file.open,
    fileWaitMs: 3000,
    now: () => 1_700_000_000_000,
    events: () => events,
    log: log as unknown as Console,
    localContent: {
      set: async (id, t) => (t.length > 10 ? false : (localTexts.set(id, t), true)),
      get: async (id) => localTexts.get(id) ?? '',
      delete: async (id) => void localTexts.delete(id),
    },
    invalidateEntry: async () => {},
    clearForPlaylist: () => {},
    ...over,
  });
}

const stored = () => JSON.parse(storage.getItem('xt_playlists')!);
const xtream = (over: Partial<PlaylistEntry> = {}) =>
  ({ type: 'xtream', serverUrl: 'http://tv.example:8080/', username: 'joe', password: 'pw1', ...over }) as Partial<PlaylistEntry>;

beforeEach(() => {
  storage = new MapStorage();
  cookies = new FakeCookies();
  file = new FakeStoreFile();
  events = new EventTarget();
  log = { error: vi.fn(), warn: vi.fn() };
  localTexts = new Map();
});
afterEach(() => vi.useRealTimers());

describe('reading the state', () => {
  it('a first start has no entries and writes nothing', async () => {
    const c = make();
    expect(await c.getState()).toEqual({ entries: [], selectedId: '' });
    expect(storage.writes).toEqual([]);
    expect(file.saves).toBe(0);
  });

  it('unparseable local storage goes to the file, never the cookie', async () => {
    storage.data.set('xt_playlists', '{oops');
    cookies.set('xt_playlists', JSON.stringify({ entries: [{ _id: 'c' }], selectedId: 'c' }));
    file.put('xt_playlists', { entries: [{ _id: 'f' }], selectedId: 'f' });
    expect((await make().getState()).selectedId).toBe('f');
    expect(log.warn).toHaveBeenCalledWith('[xt:creds] stored entries blob is unparseable:', expect.any(String));
  });

  it('empty local storage takes the cookie', async () => {
    cookies.set('xt_playlists', JSON.stringify({ entries: [{ _id: 'c' }], selectedId: 'c' }));
    expect((await make().getState()).selectedId).toBe('c');
  });

  it.each([
    ['an .m3u URL without user and password', { host: 'http://lists.example/all.M3U' }, { type: 'm3u', title: 'lists.example', url: 'http://lists.example/all.M3U' }],
    ['a server with an account', { host: 'tv.example', port: '8080', user: 'joe', pass: 'pw' }, { type: 'xtream', title: 'tv.example', serverUrl: 'http://tv.example:8080', username: 'joe', password: 'pw' }],
    ['an .m3u URL with user and password', { host: 'http://lists.example/a.m3u', user: 'u', pass: 'p' }, { type: 'xtream', serverUrl: 'http://lists.example/a.m3u' }],
  ])('migrates the legacy keys: %s', async (_n, legacy, expected) => {
    for (const [k, v] of Object.entries(legacy)) storage.data.set(`xt_${k}`, v);
    const state = await make().getState();
    expect(state.entries).toHaveLength(1);
    expect(state.entries[0]).toMatchObject(expected);
    expect(state.selectedId).toBe(state.entries[0]._id);
    expect([...storage.data.keys()].filter((k) => /^xt_(host|port|user|pass)$/.test(k))).toEqual([]);
    expect((file.entry('xt_playlists') as { entries: unknown[] }).entries).toHaveLength(1);
  });

  it('migrates from the file first and deletes its legacy keys', async () => {
    file.put('host', 'http://file.example');
    file.put('user', 'a');
    file.put('pass', 'b');
    storage.data.set('xt_host', 'http://page.example');
    const state = await make().getState();
    expect(state.entries[0].serverUrl).toBe('http://file.example');
    expect(file.entry('host')).toBeUndefined();
    expect(file.entry('pass')).toBeUndefined();
  });
});

describe('writing', () => {
  it('writes the file and local storage, and never the password to the cookie', async () => {
    cookies.set('xt_playlists', JSON.stringify({ entries: [], selectedId: '' }));
    const c = make();
    const e = await c.addEntry(xtream());
    await settle(30);
    expect((file.entry('xt_playlists') as { selectedId: string }).selectedId).toBe(e._id);
    expect(stored().entries[0].password).toBe('pw1');
    expect([...cookies.data.values()].join('')).not.toContain('pw1');
    expect(cookies.get('xt_playlists')).toBeNull();
  });

  it.each([
    ['only local storage refuses', true, false, null],
    ['only the file refuses', false, true, null],
    ['both refuse', true, true, 'login.saveFailed'],
  ])('%s', async (_n, localFails, fileFails, error) => {
    const c = make();
    await c.getState();
    storage.failWrites = localFails;
    file.failSave = fileFails;
    const p = c.addEntry(xtream());
    if (error) {
      await expect(p).rejects.toThrow(error);
      expect((await c.getState()).entries).toEqual([]);
    } else {
      await expect(p).resolves.toMatchObject({ type: 'xtream' });
    }
    if (fileFails) expect(log.error).toHaveBeenCalledWith('[xt:creds] plugin-store write failed:', 'store:save failed');
    if (localFails) expect(log.error).toHaveBeenCalledWith('[xt:creds] localStorage/cookie write failed:', expect.anything());
  });

  it('outside the program a refused local storage fails the save', async () => {
    const c = make({ openFile: null });
    storage.failWrites = true;
    await expect(c.addEntry(xtream())).rejects.toThrow('login.saveFailed');
  });

  it('two overlapping changes both survive on a slow disk', async () => {
    const c = make();
    await c.getState();
    let release!: () => void;
    file.saveDelay = () => new Promise<void>((r) => (release = r));
    const a = c.addEntry(xtream({ title: 'A' }));
    const b = c.addEntry(xtream({ title: 'B', username: 'ann' }));
    await settle();
    file.saveDelay = null;
    release();
    await Promise.all([a, b]);
    await settle();
    const onDisk = file.entry('xt_playlists') as { entries: PlaylistEntry[] };
    expect(onDisk.entries.map((e) => e.title)).toEqual(['A', 'B']);
    expect(stored().entries.map((e: PlaylistEntry) => e.title)).toEqual(['A', 'B']);
  });

  it('a slow file does not hold the page: writes go to local storage and reach the file later', async () => {
    vi.useFakeTimers();
    file.hold();
    const c = make();
    const loaded = c.getState();
    await vi.advanceTimersByTimeAsync(3000);
    await loaded;
    expect(log.warn).toHaveBeenCalledWith('[xt:creds] plugin-store load timed out, using localStorage for this page');
    await c.addEntry(xtream());
    expect(stored().entries).toHaveLength(1);
    file.release();
    await vi.advanceTimersByTimeAsync(0);
    await settle(30);
    expect((file.entry('xt_playlists') as { entries: unknown[] }).entries).toHaveLength(1);
  });
  it('an entry added before a file that is ahead of local storage has been read survives the file', async () => {
    // Local storage missed the last write of an earlier run: the file knows one entry more.
    const a = { ...xtream({ title: 'A' }), _id: 'a' };
    const b = { ...xtream({ title: 'B', username: 'ann' }), _id: 'b' };
    storage.setItem('xt_playlists', JSON.stringify({ entries: [a], selectedId: 'a' }));
    storage.setItem('xt_playlists_rev', JSON.stringify({ rev: 4, base: 4 }));
    file.put('xt_playlists', { entries: [a, b], selectedId: 'b' });
    file.put('xt_playlists_rev', 5);
    file.hold();
    const c = make();
    await c.getState();
    const added = await c.addEntry(xtream({ title: 'C', username: 'cy' }));
    file.release();
    await settle(30);
    const want = { titles: ['A', 'B', 'C'], selectedId: added._id };
    const { entries, selectedId } = await c.getState();
    expect({ titles: entries.map((e) => e.title), selectedId }).toEqual(want);
    const onDisk = file.entry('xt_playlists') as { entries: PlaylistEntry[]; selectedId: string };
    expect({ titles: onDisk.entries.map((e) => e.title), selectedId: onDisk.selectedId }).toEqual(want);
    expect(stored().entries.map((e: PlaylistEntry) => e.title)).toEqual(want.titles);
  });
});

describe('adding and updating', () => {
  it('masks the credential values of every stored entry in page log lines', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await make().addEntry(xtream({ password: 'pa ss/w0rd', mirrors: [{ serverUrl: 'http://m.example', username: 'mirroruser', password: 'mirrorpw' }] }));
    const lines: string[] = [];
    const off = onLogLine((_l, m) => lines.push(m));
    pageLog.warn('odd answer', 'pa ss/w0rd', 'pa%20ss%2Fw0rd', { who: 'mirroruser', pw: 'mirrorpw' });
    off();
    expect(lines).toEqual(['odd answer *** *** {"who":"***","pw":"***"}']);
  });

  it("the store's own warnings go through the page logger, credentials masked", async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const lines: string[] = [];
    const off = onLogLine((_l, m) => lines.push(m));
    const c = make({ log: undefined });
    await c.addEntry(xtream({ password: 'sekr1t', mirrors: [{ serverUrl: 'ftp://m.example', username: 'mu', password: 'mp' }] }));
    file.failSave = true;
    storage.failWrites = true;
    await c.updateEntry((await c.getActiveEntry())!._id, { title: 'sekr1t' }).catch(() => {});
    off();
    expect(lines).toContain('[xt:creds] dropping mirror with unusable credentials: m.example');
    expect(lines.some((l) => l.startsWith('[xt:creds] localStorage/cookie write failed:'))).toBe(true);
    expect(lines.join('\n')).not.toContain('sekr1t');
  });

  it('cleans an Xtream entry on add', async () => {
    const c = make();
    const e = await c.addEntry(
      xtream({
        title: '',
        emoji: ' 🇫🇷🇩🇪🇮🇹 ',
        accent: 'random',
        epgUrl: '  http://g.example/x.xml ',
        additionalEpgUrls: [' a ', '', 7 as unknown as string, 'b'],
        liveContainer: 'mkv',
        mirrors: [
          { serverUrl: 'HTTPS://m1.example/', username: ' u ', password: 'p' },
          { serverUrl: 'HTTPS://m1.example', username: 'u', password: 'p' },
          { serverUrl: 'ftp://m2.example', username: 'u', password: 'p' },
          { serverUrl: 'http://m3.example', username: 'u', password: 'p q' },
        ],
      }),
    );
    expect(e).toMatchObject({
      title: 'tv.example',
      serverUrl: 'http://tv.example:8080',
      emoji: '🇫🇷🇩🇪',
      epgUrl: 'http://g.example/x.xml',
      additionalEpgUrls: ['a', 'b'],
      liveContainer: 'm3u8',
      disableProviderEpg: false,
      mirrors: [{ serverUrl: 'HTTPS://m1.example', username: 'u', password: 'p' }],
    });
    expect(e).not.toHaveProperty('accent');
    expect(log.warn).toHaveBeenCalledWith('[xt:creds] dropping mirror with unusable credentials:', 'm3.example');
    expect(JSON.stringify(log.warn.mock.calls)).not.toContain('p q');
  });

  it.each([
    ['local-m3u', { sourceName: 'mine.m3u' }, 'mine.m3u'],
    ['local-m3u', {}, 'Local playlist'],
    ['custom', {}, 'Custom playlist'],
    ['m3u', { url: 'https://lists.example/a.m3u' }, 'lists.example'],
    ['m3u', {}, 'Untitled'],
  ])('default title of a %s entry', async (type, extra, title) => {
    expect((await make().addEntry({ type: type as PlaylistEntry['type'], ...extra })).title).toBe(title);
  });

  it('keeps a local playlist text out of the record and refuses the entry when it cannot be stored', async () => {
    const c = make();
    const ok = await c.addEntry({ type: 'local-m3u', content: '#EXTM3U' });
    expect(ok).not.toHaveProperty('content');
    expect(localTexts.get(ok._id)).toBe('#EXTM3U');
    await expect(c.addEntry({ type: 'local-m3u', content: '#EXTM3U too long' })).rejects.toThrow('Failed to save local playlist content.');
    expect((await c.getEntries()).length).toBe(1);
  });

  it('update cleans only what the merge holds and announces the active entry', async () => {
    const c = make();
    const e = await c.addEntry(xtream());
    const seen: string[] = [];
    events.addEventListener('xt:entries-updated', () => seen.push('entries'));
    events.addEventListener('xt:active-changed', (ev) => seen.push(`active:${(ev as CustomEvent).detail?.liveContainer}`));
    await c.updateEntry(e._id, { serverUrl: 'http://new.example/', liveContainer: 'ts', emoji: '', mirrors: [{ serverUrl: 'x', username: 'a', password: 'b' }] });
    const [after] = await c.getEntries();
    expect(after).toMatchObject({ serverUrl: 'http://new.example/', liveContainer: 'ts', mirrors: [] });
    expect(after).not.toHaveProperty('emoji');
    expect(seen).toEqual(['entries', 'active:ts']);
  });

  it('saveXtreamEntry updates the entry with the same server and user instead of adding one', async () => {
    const c = make();
    const first = await c.addEntry(xtream({ serverUrl: 'http://tv.example' }));
    await c.addEntry({ type: 'm3u', url: 'http://x.example/a.m3u' });
    const again = await c.saveXtreamEntry(xtream({ serverUrl: 'http://tv.example/', password: 'new' }));
    expect(again._id).toBe(first._id);
    const s = await c.getState();
    expect(s.entries).toHaveLength(2);
    expect(s.selectedId).toBe(first._id);
    expect(s.entries[0].password).toBe('new');
  });

  it('removing the active entry selects the first remaining one, the last leaves none', async () => {
    const c = make();
    const a = await c.addEntry(xtream());
    const b = await c.addEntry({ type: 'custom' });
    await c.removeEntry(b._id);
    expect((await c.getState()).selectedId).toBe(a._id);
    await c.removeEntry(a._id);
    expect(await c.getState()).toEqual({ entries: [], selectedId: '' });
  });
});

describe('connection view', () => {
  const entry = {
    _id: 'e1',
    type: 'xtream',
    serverUrl: 'http://p.example',
    username: 'u0',
    password: 'p0',
    liveContainer: 'ts',
    mirrors: [
      { serverUrl: 'http://m1.example', username: 'u1', password: 'p1' },
      { serverUrl: 'http://bad.example', username: 'u 2', password: 'p2' },
      { serverUrl: 'http://m2.example', username: 'u2', password: 'p2' },
    ],
  } as unknown as PlaylistEntry;

  it.each([
    [undefined, 'http://p.example'],
    [1, 'http://m1.example'],
    [2, 'http://m2.example'],
    [9, 'http://m2.example'],
  ])('pin %s gives %s', (pin, host) => {
    const c = make();
    if (pin !== undefined) c.setMirrorPin('e1', pin);
    expect(c.entryToCreds(entry).host).toBe(host);
  });

  it('forgets the pins when the entries change', () => {
    const c = make();
    c.setMirrorPin('e1', 2);
    events.dispatchEvent(new CustomEvent('xt:entries-updated'));
    expect(c.getMirrorPin('e1')).toBe(0);
  });

  it.each([
    [{ _id: 'a', type: 'm3u', url: 'http://l.example/x.m3u' }, 'http://l.example/x.m3u'],
    [{ _id: 'a', type: 'local-m3u' }, 'xt-local://a'],
    [{ _id: 'a', type: 'custom' }, 'xt-custom://a'],
    [null, ''],
  ])('the host of %j', (e, host) => {
    expect(make().entryToCreds(e as PlaylistEntry)).toEqual({ host, port: '', user: '', pass: '', liveContainer: 'm3u8' });
  });
});
