import { describe, expect, it, vi } from 'vitest';
import { createFilterClient, PACK_SLICED_FROM, WORKER_MIN_RECORDS, type FilterClient, type WorkerLike } from '../../../web/modules/catalog/catalog-filter-client';
import { searchIndexes } from '../../../web/modules/catalog/catalog-filter';
import { FakeWorker } from '../support/fake-worker';
import type { LiveFilterParams } from '../../../web/modules/livetv/livetv-filter';
import { normalizeSearchText } from '../../../web/modules/core/text';


const WORDS = ['news', 'sport', 'movie', 'kids', 'music', 'docs', 'alpha', 'omega'];
function records(n: number) {
  return Array.from({ length: n }, (_, i) => {
    const name = `${WORDS[i % 8]} ${WORDS[(i * 3) % 8]} ${i % 7}`;
    const category = i % 5 === 0 ? '' : WORDS[i % 4];
    return { id: i + 1, name, category, norm: normalizeSearchText(`${name} ${category}`), added: i % 13, rating: String((i * 7) % 10) };
  });
}

const live = (query: string): LiveFilterParams => ({ query, category: '', favorites: [], recents: [], blocked: [], sort: 'default' });

function clientWith(worker: FakeWorker) {
  return createFilterClient({ makeWorker: () => worker, useWorker: () => true });
}

describe('filter client', () => {
  it.each([
    ['a query, default sort', { query: 'news 3' }],
    ['a category and rating sort', { category: 'sport', sort: 'rating' }],
    ['uncategorised, az', { category: 'Other', sort: 'az' }],
    ['hide watched, added', { hideWatched: true, sort: 'added' }],
  ])('gives the same answer on the page (399) and in the worker (400): %s', async (_n, state) => {
    const worker = new FakeWorker();
    const client = clientWith(worker);
    const list = records(WORKER_MIN_RECORDS);
    const opts = { state, category: { uncategorizedLabel: 'Other' }, watchedIds: [3, 8, 40] };
    const small = list.slice(0, WORKER_MIN_RECORDS - 1);
    const onPage = await client.filterCatalog('small', small, opts);
    expect(worker.posted).toEqual([]);
    const inWorker = await client.filterCatalog('big', list, opts);
    expect(worker.posted.map((m) => m.type)).toEqual(['catalog', 'filter']);
    // The 400th record is the only difference between the two lists.
    const withoutLast = Array.from(inWorker!).filter((i) => i !== WORKER_MIN_RECORDS - 1);
    expect(withoutLast).toEqual(Array.from(onPage!));
    expect(inWorker!.length).toBeGreaterThan(0);
  });

  it('posts a list once per list object and searches it with a cap', async () => {
    const worker = new FakeWorker();
    const client = clientWith(worker);
    const list = records(500);
    const a = await client.searchCatalog('c', list, 'omega', 5);
    const b = await client.searchCatalog('c', list, 'news', 5);
    expect(worker.posted.map((m) => m.type)).toEqual(['catalog', 'search', 'search']);
    expect([a!.length, b!.length]).toEqual([5, 5]);
    await client.searchCatalog('c', records(500), 'news', 5);
    expect(worker.posted.filter((m) => m.type === 'catalog')).toHaveLength(2);
  });

  it.each([
    ['a list searched, not handed over ahead', false, true],
    ["Live TV's list handed over ahead", true, false],
  ])('after a minute without requests, %s: the worker stopped is %s', async (_n, preload, stopped) => {
    vi.useFakeTimers();
    try {
      const worker = new FakeWorker();
      const client = clientWith(worker);
      const list = records(WORKER_MIN_RECORDS);
      if (preload) client.preloadLive('livetv:p', list);
      const first = client.filterLive('livetv:p', list, live('news'));
      await vi.advanceTimersByTimeAsync(10);
      await first;
      await vi.advanceTimersByTimeAsync(61_000);
      expect(worker.terminated).toBe(stopped);
      // Kept, the list is not packed again for the next key.
      await vi.advanceTimersByTimeAsync(0);
      const next = client.filterLive('livetv:p', list, live('sport'));
      await vi.advanceTimersByTimeAsync(10);
      await next;
      expect(worker.posted.filter((m) => m.type === 'catalog')).toHaveLength(stopped ? 2 : 1);
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    { key: 'after it', handedAhead: true },
    { key: 'before it is packed', handedAhead: false },
  ])("Live TV's list handed over ahead is packed between frames and posted once, a key $key", async ({ key, handedAhead }) => {
    const worker = new FakeWorker();
    const client = clientWith(worker);
    const list = records(30_000);
    const ahead = client.preloadLive('livetv:p', list);
    expect(worker.posted, 'nothing packed in the same task').toEqual([]);
    if (key === 'after it') expect(await ahead).toBe(true);
    const found = await client.filterLive('livetv:p', list, live('news'));
    expect(await ahead).toBe(handedAhead);
    expect(worker.posted.map((m) => m.type)).toEqual(['catalog', 'live']);
    expect(found!.length).toBeGreaterThan(0);
  });

  it('a superseded request resolves null even when its answer arrives last', async () => {
    const worker = new FakeWorker();
    const client = clientWith(worker);
    const list = records(1000);
    worker.hold = true;
    const older = client.filterCatalog('c', list, { state: { query: 'news' } });
    const newer = client.filterCatalog('c', list, { state: { query: 'sport' } });
    const other = client.filterCatalog('d', list, { state: { query: 'kids' } });
    const [first, second, third] = worker.held;
    second();
    third();
    first();
    expect(await older).toBeNull();
    expect((await newer)!.length).toBeGreaterThan(0);
    expect((await other)!.length).toBeGreaterThan(0);
  });

  it('a page-path answer supersedes a pending worker answer for the same list', async () => {
    const worker = new FakeWorker();
    const client = clientWith(worker);
    worker.hold = true;
    const big = client.filterCatalog('c', records(800), { state: { query: 'news' } });
    const small = await client.filterCatalog('c', records(10), { state: { query: 'news' } });
    worker.held.forEach((f) => f());
    expect(await big).toBeNull();
    expect(small!.length).toBeGreaterThan(0);
  });

  it('a worker error disables it: pending requests get an empty list, later ones run on the page', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const worker = new FakeWorker();
    const client = clientWith(worker);
    worker.hold = true;
    const pending = client.filterCatalog('c', records(600), { state: { query: 'news' } });
    worker.onerror!(new ErrorEvent('error', { message: 'boom' }));
    expect(Array.from((await pending)!)).toEqual([]);
    worker.posted.length = 0;
    const later = await client.filterCatalog('c', records(600), { state: { query: 'news' } });
    expect(worker.posted).toEqual([]);
    expect(later!.length).toBeGreaterThan(0);
    vi.restoreAllMocks();
  });

  it('no worker at all: large lists are filtered on the page', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const client = createFilterClient({
      makeWorker: () => {
        throw new Error('no workers here');
      },
      useWorker: () => true,
    });
    const out = await client.filterCatalog('c', records(450), { state: { sort: 'default' } });
    expect(Array.from(out!)).toEqual(Array.from({ length: 450 }, (_, i) => i));
    vi.restoreAllMocks();
  });
});

describe('filter client, a list packed between frames', () => {
  // Each reading of the clock ten milliseconds on: every slice of the packing ends after one step.
  function slowClock() {
    let clock = 0;
    return vi.spyOn(performance, 'now').mockImplementation(() => (clock += 10));
  }

  it('lets the page take turns, then posts the list once for the requests that waited', async () => {
    const now = slowClock();
    try {
      const worker = new FakeWorker();
      const client = clientWith(worker);
      const list = records(PACK_SLICED_FROM);
      let turned = false;
      setTimeout(() => (turned = true), 0);
      const older = client.filterCatalog('c', list, { state: { query: 'news' } });
      const newer = client.searchCatalog('c', list, 'sport', 5);
      expect(worker.posted).toEqual([]);
      const [a, b] = await Promise.all([older, newer]);
      expect(turned).toBe(true);
      expect(a).toBeNull();
      expect(Array.from(b!)).toEqual(Array.from(searchIndexes(list, 'sport', 5)));
      expect(worker.posted.map((m) => m.type)).toEqual(['catalog', 'search']);
    } finally {
      now.mockRestore();
    }
  });

  it.each([
    ['the worker is stopped', (c: FilterClient) => c.terminate(), []],
    ['a smaller list of the same catalogue is handed over', (c: FilterClient) => void c.searchCatalog('c', records(500), 'news', 3), ['catalog', 'search']],
  ])('%s while it is packed: its request answers null and the list never reaches the worker', async (_n, meanwhile, types) => {
    const now = slowClock();
    try {
      const worker = new FakeWorker();
      const client = clientWith(worker);
      const big = client.searchCatalog('c', records(PACK_SLICED_FROM + 10), 'news');
      meanwhile(client);
      expect(await big).toBeNull();
      await new Promise((r) => setTimeout(r, 0));
      expect(worker.posted.map((m) => m.type)).toEqual(types);
      expect(worker.posted.filter((m) => m.type === 'catalog').map((m) => (m.entries as { n: number }).n)).toEqual(types.length ? [500] : []);
    } finally {
      now.mockRestore();
    }
  });
});
