// @vitest-environment node
// Against the fake provider on loopback: a primary and two mirrors, each with its own account.
// Requests go through the real provider-fetch (Node's fetch stands in for the web view's).
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPlaylistStore } from '../../../web/modules/playlists/playlist-store';
import { buildApiUrl, xtreamCandidatesFor, type PlaylistEntry } from '../../../web/modules/playlists/playlist-entry';
import { providerFetch } from '../../../web/modules/provider/provider-fetch';
import { createXtreamApi, isLoginRejection } from '../../../web/modules/provider/xtream-api';
import { startFakeProviders } from '../../support/fake-provider.mjs';
import { FakeStoreFile, MapStorage } from '../support/fakes';

interface LogEntry {
  instance: string;
  method: string;
  path: string;
  query: Record<string, string>;
  headers: Record<string, string>;
  time: number;
}
interface Fake {
  url: string;
  username: string;
  password: string;
  log: LogEntry[];
  setFault(f: unknown, p?: unknown): Promise<void>;
  clearFaults(): Promise<void>;
}
let fakes: { primary: Fake; mirrors: Fake[]; all: Fake[]; clearLogs(): void; close(): Promise<unknown> };

beforeAll(async () => {
  fakes = await startFakeProviders({ mirrors: 2 });
}, 60_000);
afterAll(() => fakes?.close());

let clock: number;
let events: EventTarget;
let toasts: string[];
let warns: string[];

async function setup() {
  const store = createPlaylistStore({
    storage: () => new MapStorage(),
    cookies: null,
    openFile: new FakeStoreFile().open,
    events: () => events,
    log: { error: () => {}, warn: () => {} },
    localContent: { set: async () => true, get: async () => '', delete: async () => {} },
    invalidateEntry: async () => {},
    clearForPlaylist: () => {},
  });
  const [p, m1, m2] = fakes.all;
  const entry = await store.addEntry({
    type: 'xtream',
    serverUrl: p.url,
    username: p.username,
    password: p.password,
    mirrors: [m1, m2].map((m) => ({ serverUrl: m.url, username: m.username, password: m.password })),
  });
  const api = createXtreamApi({
    getEntries: store.getEntries,
    getActiveEntry: store.getActiveEntry,
    xtreamCandidatesFor,
    getMirrorPin: store.getMirrorPin,
    setMirrorPin: store.setMirrorPin,
    buildApiUrl,
    fetch: providerFetch,
    toast: (o) => toasts.push(`${o.title}|${o.description}`),
    t: (k) => k,
    now: () => clock,
    timeoutSeconds: () => 20,
    events: () => events,
    log: { warn: (m: string) => warns.push(m) },
  });
  return { store, api, entry: entry as PlaylistEntry };
}

// Which instance saw which request, in order, across all three.
function sequence(): string[] {
  return fakes.all
    .flatMap((f) => f.log)
    .sort((x, y) => x.time - y.time)
    .map((e) => `${e.instance} ${e.method} ${e.path}${e.query.action !== undefined ? `?action=${e.query.action}` : ''}`);
}

beforeEach(async () => {
  for (const f of fakes.all) await f.clearFaults();
  fakes.clearLogs();
  clock = 1_000_000;
  events = new EventTarget();
  toasts = [];
  warns = [];
});

describe('xtreamApiFetch', () => {
  it('walks to the first mirror when the primary refuses, pins it and shows the notice once', async () => {
    const { api, store, entry } = await setup();
    await fakes.primary.setFault('refuse');
    const r = await api.xtreamApiFetch('get_live_categories');
    expect(r.status).toBe(200);
    expect(Array.isArray(await r.json())).toBe(true);
    expect(store.getMirrorPin(entry._id)).toBe(1);
    await api.xtreamApiFetch('get_vod_categories');
    expect(sequence()).toEqual([
      'mirror1 GET /player_api.php?action=get_live_categories',
      'mirror1 GET /player_api.php?action=get_vod_categories',
    ]);
    expect(toasts).toEqual(['backup.failoverNoticeTitle|backup.failoverNoticeBody']);
    expect(warns[0]).toMatch(/^\[xt:api\] get_live_categories: candidate 0 threw /);
    expect(warns).toContain('[xt:api] get_live_categories: pinned candidate 0 failed, switching to 1');
    // the mirror got its own account, never the primary's
    const sent = fakes.mirrors[0].log.map((e) => e.headers);
    expect(JSON.stringify(sent)).not.toContain(fakes.primary.password);
  });

  it('a new page starts at the primary again', async () => {
    await fakes.primary.setFault('refuse');
    const first = await setup();
    await first.api.xtreamApiFetch('get_series_categories');
    await fakes.primary.clearFaults();
    fakes.clearLogs();
    const second = await setup();
    await second.api.xtreamApiFetch('get_series_categories');
    expect(sequence()).toEqual(['primary GET /player_api.php?action=get_series_categories']);
  });

  it('all 500: resolves with the last 500, then one request to the pinned server for 15 s', async () => {
    const { api } = await setup();
    for (const f of fakes.all) await f.setFault('error');
    const r = await api.xtreamApiFetch('get_live_streams');
    expect(r.status).toBe(500);
    expect(sequence()).toHaveLength(3);
    for (const f of fakes.all) await f.clearFaults();
    await fakes.primary.setFault('error');
    fakes.clearLogs();
    clock += 14_999;
    expect((await api.xtreamApiFetch('get_live_streams')).status).toBe(500);
    expect(sequence()).toEqual(['primary GET /player_api.php?action=get_live_streams']);
    fakes.clearLogs();
    clock += 1;
    expect((await api.xtreamApiFetch('get_live_streams')).status).toBe(200);
    expect(sequence()).toEqual([
      'primary GET /player_api.php?action=get_live_streams',
      'mirror1 GET /player_api.php?action=get_live_streams',
    ]);
  });

  it('a login rejection wins over 500s and sets no cool-down', async () => {
    const { api } = await setup();
    await fakes.primary.setFault('error');
    await fakes.mirrors[0].setFault({ kind: 'respond', status: 200, headers: { 'content-type': 'application/json' }, body: '{"user_info":{"auth":0}}' });
    await fakes.mirrors[1].setFault('error');
    const r = await api.xtreamApiFetch('');
    expect(r.status).toBe(200);
    expect(await r.json()).toEqual({ user_info: { auth: 0 } });
    for (const f of fakes.all) await f.clearFaults();
    fakes.clearLogs();
    await api.xtreamApiFetch('');
    expect(sequence()).toEqual(['primary GET /player_api.php']);
  });

  it('a 200 HTML answer is no rejection and resolves at once', async () => {
    const { api } = await setup();
    await fakes.primary.setFault('wrong-type');
    const r = await api.xtreamApiFetch('get_vod_streams');
    expect(r.headers.get('content-type')).toMatch(/text\/html/);
    expect(sequence()).toHaveLength(1);
  });

  it('with no candidate answering, rejects with the last transport error', async () => {
    const { api } = await setup();
    for (const f of fakes.all) await f.setFault('refuse');
    await expect(api.xtreamApiFetch('get_series')).rejects.toThrow();
  });

  it('without an Xtream entry, rejects', async () => {
    const { api } = await setup();
    await expect(api.xtreamApiFetch('get_series', {}, { entryId: 'nope' })).rejects.toThrow('xtreamApiFetch: no active Xtream playlist');
  });
});

describe('login rejection test', () => {
  it.each([
    ['a rejection one byte over 1 MiB', { kind: 'oversize' }, false],
    ['the same without Content-Length', { kind: 'oversize', chunked: true }, false],
    ['a rejection', { kind: 'respond', status: 200, headers: { 'content-type': 'Application/JSON; charset=utf-8' }, body: '{"user_info":{"auth":"0"}}' }, true],
    ['a vendor +json type', { kind: 'respond', status: 200, headers: { 'content-type': 'application/vnd.x+json' }, body: '{"user_info":{"auth":0}}' }, true],
    ['an accepted login', null, false],
  ])('%s', async (_n, fault, rejected) => {
    const f = fakes.primary;
    if (fault) await f.setFault(fault);
    const url = `${f.url}/player_api.php?username=${encodeURIComponent(f.username)}&password=${encodeURIComponent(f.password)}`;
    const r = await fetch(url);
    expect(await isLoginRejection(r, url)).toBe(rejected);
    // the caller still gets the whole body
    expect((await r.text()).length).toBeGreaterThan(10);
  });
});

describe('resolveStreamCandidate', () => {
  const build = (c: { host: string; user: string; pass: string }) =>
    `${c.host}/movie/${encodeURIComponent(c.user)}/${encodeURIComponent(c.pass)}/202.mkv`;

  it('probes with a one-byte range, moves to a live mirror and trusts it for 60 s', async () => {
    const { api, store, entry } = await setup();
    await fakes.primary.setFault('error');
    const url = await api.resolveStreamCandidate(build);
    expect(url).toBe(build({ host: fakes.mirrors[0].url, user: fakes.mirrors[0].username, pass: fakes.mirrors[0].password }));
    expect(store.getMirrorPin(entry._id)).toBe(1);
    const ranges = fakes.all.flatMap((f) => f.log.map((e) => e.headers.range));
    expect(ranges).toEqual(['bytes=0-0', 'bytes=0-0']);
    expect(toasts).toHaveLength(1);
    fakes.clearLogs();
    clock += 59_999;
    expect(await api.resolveStreamCandidate(build)).toBe(url);
    expect(sequence()).toEqual([]);
    clock += 1;
    await api.resolveStreamCandidate(build);
    expect(sequence()).toHaveLength(1);
  });

  it('with every server dead, gives the pinned URL', async () => {
    const { api } = await setup();
    for (const f of fakes.all) await f.setFault('refuse');
    expect(await api.resolveStreamCandidate(build)).toContain(fakes.primary.url);
  });
});
