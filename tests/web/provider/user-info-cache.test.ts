// The provider's account answer is kept an hour in the catalogue cache (IndexedDB): without the
// password it echoes, and with everything the pages read from it.
import { IDBFactory, IDBKeyRange } from 'fake-indexeddb';
import { beforeEach, describe, expect, it, vi } from 'vitest';

const ENTRY = { _id: 'p1', type: 'xtream', title: 'Fake', serverUrl: 'http://127.0.0.1:9', username: 'holdout', password: 'p@ss:w/rd' };
const ANSWER = {
  user_info: { username: 'holdout', password: 'p@ss:w/rd', auth: 1, status: 'Active', exp_date: '1900000000', max_connections: '2', active_cons: '1' },
  server_info: { url: '127.0.0.1', port: '9', timezone: 'Europe/Berlin', timestamp_now: 1700000000, time_now: '2023-11-14 23:13:20' },
};
const requests: string[] = [];

vi.mock('../../../web/modules/provider/provider-fetch', async (importActual) => ({
  ...(await importActual<typeof import('../../../web/modules/provider/provider-fetch')>()),
  providerFetch: vi.fn(async (url: string) => {
    requests.push(url);
    return new Response(JSON.stringify(ANSWER), { status: 200, headers: { 'content-type': 'application/json' } });
  }),
}));
vi.mock('../../../web/modules/playlists/playlist-store', async (importActual) => {
  const actual = await importActual<typeof import('../../../web/modules/playlists/playlist-store')>();
  return {
    ...actual,
    playlistStore: { ...actual.playlistStore, getActiveEntry: async () => ENTRY, getEntries: async () => [ENTRY] },
  };
});

const creds = { host: ENTRY.serverUrl, port: '', user: ENTRY.username, pass: ENTRY.password, liveContainer: 'm3u8' };

/** A new page over the same database: its cache reads the row from disk. */
async function page() {
  vi.resetModules();
  return {
    api: await import('../../../web/modules/provider/xtream-api'),
    cache: (await import('../../../web/modules/catalog/catalog-cache')).catalogCache,
    account: await import('../../../web/modules/provider/account-info'),
  };
}

async function storedRow(): Promise<unknown> {
  const { cache } = await page();
  await cache.hydrate('p1', 'user_info');
  return cache.getCached('p1', 'user_info')?.data;
}

beforeEach(() => {
  globalThis.IDBKeyRange = IDBKeyRange;
  globalThis.indexedDB = new IDBFactory();
  requests.length = 0;
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

const { password: _password, ...kept } = ANSWER.user_info;
const withoutPassword = { ...ANSWER, user_info: kept };

describe('the cached account answer', () => {
  it('is stored without the password, and the pages still read expiry, connections and the server clock', async () => {
    const { api } = await page();
    expect(await api.ensureUserInfo(creds, 'p1')).toEqual(withoutPassword);
    expect(requests).toHaveLength(1);
    const row = await storedRow();
    expect(row).toEqual(withoutPassword);
    expect(JSON.stringify(row)).not.toContain('p@ss');

    const { account } = await page();
    expect(account.expirationMsOf(row)).toBe(1_900_000_000_000);
    expect(account.connectionLimitWarningOf(row)).toEqual({ level: 'ok', currentCons: 1, maxCons: 2 });
    expect(account.serverInfoOf(row)).toEqual(ANSWER.server_info);
  }, 30_000); // three fresh module graphs

  it('a copy written with the password before is written again without it, with no new request', async () => {
    const first = await page();
    await first.cache.setCached('p1', 'user_info', ANSWER, 3_600_000);
    const { api } = await page();
    expect(await api.ensureUserInfo(creds, 'p1')).toEqual(withoutPassword);
    expect(requests).toEqual([]);
    expect(await storedRow()).toEqual(withoutPassword);
  }, 30_000);
});
