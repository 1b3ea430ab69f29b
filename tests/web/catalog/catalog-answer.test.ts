import { describe, expect, it, vi } from 'vitest';
import { createListReader, listRecords, ROWS_PER_PART, type ListKind } from '../../../web/modules/catalog/catalog-answer';
import { createAnswerClient } from '../../../web/modules/catalog/catalog-answer-client';
import { RECORDS_PER_SLICE } from '../../../web/modules/catalog/catalog-answer-worker';
import { categoryMap } from '../../../web/modules/catalog/catalog-records';
import { FakeAnswerWorker } from '../support/fake-answer-worker';
import type { CacheRow } from '../../../web/modules/catalog/catalog-cache-schema';

// Rows a provider really sends and rows no provider should: numbers as texts, empty and missing
// fields, objects where texts belong, keys of Object's prototype, texts that only look like
// numbers, multi-byte names, rows that are no record at all. RAW stands for a row written as
// text, with keys an object literal cannot hold.
const RAW = Symbol('raw row');
const RAW_ROW = '{"stream_id":8,"series_id":8,"name":"proto","__proto__":{"polluted":true},"constructor":"c","category_id":"__proto__","hasOwnProperty":1}';
const HOSTILE: unknown[] = [
  RAW,
  null,
  7,
  'row',
  [],
  { stream_id: '0', name: 'zero id' },
  { stream_id: 'x', series_id: 'y', id: 'z', name: 'no number' },
  { stream_id: 5, name: '' },
  { stream_id: 6, name: { toString: 1 }, category_name: ['a'] },
  { stream_id: 7, name: '__proto__', category_id: 'toString' },
  { stream_id: '1e3', name: 'Ünïcödé ✓ 🎬 نشرة 新闻', category_ids: [{}, null, '2'], num: '-4', epg_channel_id: 0 },
  { stream_id: 9, name: 'NaN', tv_archive: 'NaN', tv_archive_duration: '3', num: 'Infinity', rating: NaN, tmdb: '12abc' },
  { stream_id: 10, title: 'title only', releaseDate: '2001-02-03', last_modified: '0', year: null, genre: '  Drama  ' },
  { stream_id: 11, series_id: 12, name: 'a\u0000b\u2028c"\\', cover: 'http://x/c.png', plot: 'p'.repeat(3000) },
];

/** A provider's answer of `n` rows, every 25th a hostile one, and its categories. */
function answer(n: number) {
  const rows: unknown[] = [];
  for (let i = 0; i < n; i++) {
    if (i % 25 === 0) {
      rows.push(HOSTILE[(i / 25) % HOSTILE.length]);
      continue;
    }
    const cat = String(i % 17);
    rows.push({
      num: i,
      name: `${['Das Erste', 'TF1 Séries', 'Россия', '🎬 Kino', 'ニュース'][i % 5]} ${i}`,
      stream_id: i,
      series_id: i,
      stream_icon: i % 3 ? `http://img/${i}.png` : '',
      epg_channel_id: i % 4 ? `ch${i}.de` : null,
      category_id: i % 11 ? cat : undefined,
      category_ids: i % 7 ? [Number(cat)] : [],
      category_name: i % 13 ? undefined : ' Own ',
      tv_archive: i % 2,
      tv_archive_duration: String(i % 5),
      rating: String((i % 100) / 10),
      tmdb: i % 9 ? String(i * 3) : '',
      year: i % 6 ? String(1950 + (i % 70)) : undefined,
      added: String(1_600_000_000 + i),
      genre: i % 5 ? 'Drama, Action' : '',
      plot: i % 8 ? '' : 'Ein "Plot" mit\nZeilen',
    });
  }
  const cats = categoryMap([...Array.from({ length: 16 }, (_, k) => ({ category_id: k, category_name: ` Kategorie ${k} ` })), { category_id: '__proto__', category_name: 'proto' }]);
  return { text: `[${rows.map((r) => (r === RAW ? RAW_ROW : JSON.stringify(r) ?? 'null')).join(',')}]`, cats };
}

/** A response whose body arrives in pieces of `step` bytes (so multi-byte characters split). */
function body(text: string, step = 4093, fail: Error | null = null): Response {
  const bytes = new TextEncoder().encode(text);
  let at = 0;
  const stream = new ReadableStream<Uint8Array>({
    pull(c) {
      if (fail && at > bytes.length / 2) return c.error(fail);
      if (at >= bytes.length) return c.close();
      c.enqueue(bytes.slice(at, at + step));
      at += step;
    },
  });
  return new Response(stream, { headers: { 'content-length': String(bytes.length) } });
}

const pageClient = () => createAnswerClient({ makeWorker: null });
const workerClient = (worker = new FakeAnswerWorker()) => ({ worker, client: createAnswerClient({ makeWorker: () => worker, useWorker: () => true }) });

async function failure(p: Promise<unknown>): Promise<{ name: string; message: string; status?: number }> {
  try {
    await p;
  } catch (e) {
    const err = e as { name: string; message: string; status?: number };
    return { name: err.name, message: err.message, ...(err.status !== undefined ? { status: err.status } : {}) };
  }
  throw new Error('no failure');
}

/** What the reader gives for `text` pushed in pieces of `step` characters: its records, or its error. */
function readInPieces(kind: ListKind, text: string, cats: Map<string, string>, step: number) {
  const reader = createListReader(kind, cats);
  let records: unknown[] = [];
  const take = ({ records: r, reset }: { records: unknown[]; reset: boolean }) => {
    if (reset) records = [];
    records = records.concat(r);
  };
  try {
    for (let at = 0; at < text.length; at += step) take(reader.push(text.slice(at, at + step)));
    take(reader.end());
    return { records };
  } catch (e) {
    return { error: `${(e as Error).name}: ${(e as Error).message}` };
  }
}

function whole(kind: ListKind, text: string, cats: Map<string, string>) {
  try {
    return { records: listRecords(kind, text, cats) };
  } catch (e) {
    return { error: `${(e as Error).name}: ${(e as Error).message}` };
  }
}

describe('a list answer read as it arrives', () => {
  const many = (n: number, row = (i: number) => `{"stream_id":${i + 1},"series_id":${i + 1},"name":"N ${n - i}"}`) =>
    Array.from({ length: n }, (_, i) => row(i));
  const LONG = ROWS_PER_PART * 2 + 17;
  it.each([
    ['an empty list', '[]'],
    ['blanks around an empty list', ' \r\n\t[ \n ]\n '],
    ['a trailing comma', '[{"stream_id":1,"name":"A"},]'],
    ['an empty row', '[{"stream_id":1,"name":"A"}, ,{"stream_id":2,"name":"B"}]'],
    ['text after the list', '[{"stream_id":1,"name":"A"}] x'],
    ['a second list after the first', '[{"stream_id":1,"name":"A"}][]'],
    ['a list never closed', `[${many(LONG).join(',')}`],
    ['a bad row after whole parts were read', `[${many(LONG).join(',')},{"stream_id":9,"name":x}]`],
    ['a bad row in the first part', `[{"stream_id":1,"name":"A"},{"stream_id":2,"name":"B"},, ${many(LONG).join(',')}]`],
    ['an object with the list in a field', `{"streams":[${many(50).join(',')}],"movies":[],"series":[]}`],
    ['a refused login', '{"user_info":{"auth":"0"}}'],
    ['a bare value', '"maintenance"'],
    ['a byte-order mark', '\ufeff[{"stream_id":1,"name":"A"}]'],
    ['rows that are no records', `[${Array.from({ length: LONG }, () => 'null').join(',')}]`],
    ['quotes, escapes and brackets inside texts', `[${many(LONG, (i) => `{"stream_id":${i + 1},"series_id":${i + 1},"name":"a \\"],[{\\\\ ${i}","x":[[],{"y":"}"}]}`).join(' , ')}]`],
    ['many whole parts', ` [ ${many(LONG * 2).join(',\n')} ] `],
    // What looks like a break between rows but lies in a text or a nested object, also where a
    // run of rows ends; and breaks whose blanks outlast a piece.
    ['row breaks inside texts and nested objects', `[${many(LONG, (i) => `{"stream_id":${i + 1},"series_id":${i + 1},"name":"x}, {${i}","t":[{"a":1},{"b":"},{"}]}`).join(',')}]`],
    ['long blanks in the breaks', `[${many(LONG).join(`${' '.repeat(150)},\n${' '.repeat(150)}`)}]`],
  ])('%s: the same records or error as the whole text, in pieces of any size', async (_n, text) => {
    for (const kind of ['live', 'vod', 'series'] as const) {
      const want = whole(kind, text, new Map());
      for (const step of text.length < 1000 ? [1, 7, text.length] : [997, 65_536, text.length]) {
        expect(readInPieces(kind, text, new Map(), step)).toEqual(want);
        // Between readings the runner's own messages get through: a worker that holds its
        // thread for a minute on a loaded machine has its reports to the runner time out.
        await new Promise((r) => setTimeout(r, 0));
      }
    }
  }, 120_000);

  it.each([
    ['commas', ','],
    ['commas and line ends', ',\n  '],
    ['blanks longer than a piece', `${' '.repeat(1500)},${' '.repeat(1500)}`],
  ])('rows parted by %s are read while the answer arrives, in pieces of any size', (_n, sep) => {
    const text = `[${many(LONG).join(sep)}]`;
    for (const step of [997, 65_536]) {
      const reader = createListReader('live', new Map());
      let early = 0;
      for (let at = 0; at < text.length; at += step) early += reader.push(text.slice(at, at + step)).records.length;
      expect(early).toBe(ROWS_PER_PART * 2);
      expect(early + reader.end().records.length).toBe(LONG);
    }
  });

  it('rows are normalised while the answer arrives; a kind sorted by name has them all at the end', () => {
    const text = `[${many(LONG).join(',')}]`;
    for (const kind of ['live', 'vod', 'series'] as const) {
      const reader = createListReader(kind, new Map());
      const before = reader.push(text.slice(0, -1)).records.length;
      const rest = [...reader.push(text.slice(-1)).records, ...reader.end().records];
      if (kind === 'live') expect(before).toBeGreaterThanOrEqual(ROWS_PER_PART);
      else expect(before).toBe(0);
      expect(before).toBeLessThan(LONG);
      expect([...Array(before).fill(null), ...rest].length).toBe(LONG);
      expect(rest[0]).toEqual(kind === 'live' ? expect.objectContaining({ id: before + 1 }) : listRecords(kind, text, new Map())[0]);
    }
  });
});

describe('list answers in the worker', () => {
  it.each(['live', 'vod', 'series'] as const)('%s: 20,000 rows give the same records as on the page, in slices', async (kind: ListKind) => {
    const { text, cats } = answer(20_000);
    const onPage = await pageClient().readList(kind, body(text), cats);
    const { worker, client } = workerClient();
    const progress: number[] = [];
    const inWorker = await client.readList(kind, body(text), cats, (n) => progress.push(n));
    expect(inWorker).toEqual(onPage);
    expect(onPage).toEqual(listRecords(kind, text, cats));
    expect(onPage.length).toBeGreaterThan(19_000);
    const slices = worker.replies.filter((r) => r === 'records').length;
    expect(slices).toBeGreaterThanOrEqual(Math.ceil(onPage.length / RECORDS_PER_SLICE));
    // The bytes were moved, not copied: the page's pieces are detached once posted.
    expect(worker.detached).toBeGreaterThan(10);
    expect(progress.at(-1)).toBe(new TextEncoder().encode(text).length);
    expect(Object.prototype).not.toHaveProperty('polluted');
  }, 60_000);

  it.each([
    ['text that is no JSON', 'live', '<html><body>502 Bad Gateway</body></html>'],
    ['JSON cut short', 'vod', '[{"stream_id": 1, "name": "A"'],
    ['a refused login', 'series', '{"user_info": {"auth": 0}}'],
    ['an object that is no list', 'live', '{"error": "Server busy"}'],
    ['rows of which none is a record', 'vod', '[null, 1, "x"]'],
  ] as const)('%s fails with the same error in the worker as on the page', async (_n, kind, text) => {
    const onPage = await failure(pageClient().readList(kind, body(text, 7), new Map()));
    const inWorker = await failure(workerClient().client.readList(kind, body(text, 7), new Map()));
    expect(inWorker).toEqual(onPage);
    if (text.startsWith('<') || text.endsWith('"A"')) expect(onPage).toMatchObject({ name: 'SyntaxError', message: expect.stringMatching(/^\w+: the provider's answer is not JSON \(/) });
    if (text.includes('auth')) expect(onPage).toEqual({ name: 'HttpStatusError', message: 'series login rejected', status: 401 });
  });

  it.each([
    ['live (records sent as they arrive)', 'live', true],
    ['vod (records sent at the end, sorted)', 'vod', true],
    ['live, the database refusing the row', 'live', false],
  ] as const)('with a cache row to write, %s: the row holds exactly what the page gets', async (_n, kind, accept) => {
    const { text, cats } = answer(9_000);
    const rows = new Map<string, CacheRow>();
    const worker = new FakeAnswerWorker(async (key, row) => {
      if (!accept) return false;
      rows.set(key, structuredClone(row));
      return true;
    });
    const { client } = workerClient(worker);
    const read = await client.readListInto(kind, body(text), cats, undefined, { key: 'k', fetchedAt: 5, ttl: 7 });
    expect(read.records).toEqual(listRecords(kind, text, cats));
    // The records come first; whether the row was written follows.
    expect(read.storing).toBe(true);
    expect(await read.stored).toBe(accept);
    expect(rows.get('k')).toEqual(accept ? { data: read.records, fetchedAt: 5, ttl: 7 } : undefined);
    // A read without a target writes nothing.
    expect(await client.readList(kind, body(text), cats)).toEqual(read.records);
    expect(rows.size).toBe(accept ? 1 : 0);
  });

  it('a body that fails mid-way cancels its job; the worker goes on with the next', async () => {
    const { text, cats } = answer(3_000);
    const { worker, client } = workerClient();
    const lost = new TypeError('Load failed');
    expect(await failure(client.readList('live', body(text, 1000, lost), cats))).toEqual({ name: 'TypeError', message: 'Load failed' });
    expect(worker.posted.at(-1)).toMatchObject({ type: 'cancel' });
    expect(worker.replies).toEqual([]);
    expect(await client.readList('live', body(text), cats)).toEqual(listRecords('live', text, cats));
  });

  it('answers go to their own job when they come back in another order', async () => {
    const a = answer(9_000);
    const b = { text: JSON.stringify([{ stream_id: 1, name: 'Only B' }]), cats: new Map<string, string>() };
    const { worker, client } = workerClient();
    worker.hold = true;
    const first = client.readList('live', body(a.text), a.cats);
    const second = client.readList('live', body(b.text), b.cats);
    await vi.waitFor(() => expect(worker.heldJobs()).toBe(2));
    worker.releaseReversed();
    expect(await second).toEqual([expect.objectContaining({ name: 'Only B' })]);
    expect(await first).toEqual(listRecords('live', a.text, a.cats));
  });

  it('lists read at once each get a worker of their own, up to three; an idle one is used again', async () => {
    const made: FakeAnswerWorker[] = [];
    const client = createAnswerClient({
      makeWorker: () => {
        const w = new FakeAnswerWorker();
        w.hold = true;
        made.push(w);
        return w;
      },
      useWorker: () => true,
    });
    const lists = [answer(500), answer(700), answer(900), answer(1_100)];
    const reads = lists.map(({ text, cats }) => client.readList('live', body(text), cats));
    await vi.waitFor(() => expect(made.reduce((n, w) => n + w.heldJobs(), 0)).toBe(4));
    // Three workers; the fourth list waits in the least busy one (the first).
    expect(made.map((w) => w.posted.filter((m) => m.type === 'start').length)).toEqual([2, 1, 1]);
    for (const w of made) w.releaseReversed();
    expect(await Promise.all(reads)).toEqual(lists.map(({ text, cats }) => listRecords('live', text, cats)));
    expect(await client.readList('live', body(lists[0]!.text), lists[0]!.cats)).toEqual(listRecords('live', lists[0]!.text, lists[0]!.cats));
    expect(made).toHaveLength(3);
  });

  it('without a worker, or after the worker failed, the page does the work', async () => {
    const { text, cats } = answer(1_000);
    const want = listRecords('series', text, cats);
    const throwing = createAnswerClient({
      makeWorker: () => {
        throw new Error('no workers here');
      },
      useWorker: () => true,
    });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(await throwing.readList('series', body(text), cats)).toEqual(want);

    const { worker, client } = workerClient();
    worker.hold = true;
    const running = client.readList('series', body(text), cats);
    await vi.waitFor(() => expect(worker.posted.some((m) => m.type === 'end')).toBe(true));
    worker.crash('out of memory');
    expect(await failure(running)).toEqual({ name: 'Error', message: 'the answer worker failed: out of memory' });
    const before = worker.posted.length;
    expect(await client.readList('series', body(text), cats)).toEqual(want);
    expect(worker.posted).toHaveLength(before);
  });
});
