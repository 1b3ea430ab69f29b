import { IDBFactory, IDBKeyRange } from 'fake-indexeddb';
import { beforeEach, expect, it, vi } from 'vitest';
import { FakeAnswerWorker } from '../support/fake-answer-worker';

// Two playlists whose live lists are read in the answer worker; the test holds the worker's
// replies back and lets the later load's come first.
const worker = new FakeAnswerWorker();
const rows = (entryId: string, n: number) => Array.from({ length: n }, (_, i) => ({ stream_id: i + 1, name: `${entryId} channel ${i + 1}` }));
const LISTS: Record<string, unknown[]> = { a: rows('a', 6_000), b: rows('b', 40) };

vi.mock('../../../web/modules/catalog/catalog-answer-client', async (importActual) => {
  const real = await importActual<typeof import('../../../web/modules/catalog/catalog-answer-client')>();
  const client = real.createAnswerClient({ makeWorker: () => worker, useWorker: () => true });
  return { ...real, readListAnswer: client.readList, readListAnswerInto: client.readListInto };
});

vi.mock('../../../web/modules/provider/xtream-api', () => ({
  xtreamApiFetch: vi.fn(async (action: string, _p: unknown, { entryId }: { entryId: string }) =>
    new Response(JSON.stringify(action === 'get_live_streams' ? LISTS[entryId] : []), { headers: { 'content-type': 'application/json' } }),
  ),
  ensureUserInfo: vi.fn(async () => null),
}));

const entry = (id: string) => ({ _id: id, type: 'xtream', title: id, serverUrl: `http://127.0.0.1:9/${id}`, username: 'u', password: 'p' });
const creds = (id: string) => ({ host: `http://127.0.0.1:9/${id}`, port: '', user: 'u', pass: 'p', liveContainer: 'm3u8' });
vi.mock('../../../web/modules/playlists/playlist-store', async (importActual) => {
  const real = await importActual<typeof import('../../../web/modules/playlists/playlist-store')>();
  return { ...real, playlistStore: { ...real.playlistStore, getEntries: async () => [entry('a'), entry('b')] } };
});

beforeEach(() => {
  globalThis.IDBKeyRange = IDBKeyRange;
  globalThis.indexedDB = new IDBFactory();
});

it('a playlist switched to while the first list is parsed: each list is kept under its own entry', async () => {
  const { ensureLive } = await import('../../../web/modules/catalog/catalog');
  const { catalogCache } = await import('../../../web/modules/catalog/catalog-cache');
  worker.hold = true;
  const first = ensureLive(creds('a'), 'a');
  await vi.waitFor(() => expect(worker.posted.some((m) => m.type === 'end')).toBe(true));
  const second = ensureLive(creds('b'), 'b');
  await vi.waitFor(() => expect(worker.heldJobs()).toBe(2));
  worker.releaseReversed();
  const [a, b] = await Promise.all([first, second]);
  const names = (list: unknown) => (list as { name: string }[]).map((c) => c.name);
  expect(names(b)).toEqual(LISTS.b.map((r) => (r as { name: string }).name));
  expect(names(a)).toEqual(LISTS.a.map((r) => (r as { name: string }).name));
  expect(names(catalogCache.getCached('a', 'live')?.data)).toEqual(names(a));
  expect(names(catalogCache.getCached('b', 'live')?.data)).toEqual(names(b));
});
