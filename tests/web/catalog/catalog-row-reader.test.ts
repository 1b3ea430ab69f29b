import { IDBFactory } from 'fake-indexeddb';
import { describe, expect, it } from 'vitest';
import { putCacheRow, readCacheRow } from '../../../web/modules/catalog/catalog-cache-schema';
import { createRowReader, type RowWorkerLike } from '../../../web/modules/catalog/catalog-row-reader';
import { createRowReadHandler, RECORDS_PER_PART, type RowReadReply } from '../../../web/modules/catalog/catalog-row-worker';

/** A worker stand-in running the real handler over a real (fake-indexeddb) database; each reply
 * arrives in a task of its own, as a worker's messages do. */
function bridge(idb: IDBFactory, replies: RowReadReply[] = []) {
  const w: RowWorkerLike = {
    onmessage: null,
    onerror: null,
    terminate() {},
    postMessage(m) {
      const handle = createRowReadHandler(
        (key) => readCacheRow(key, idb),
        (reply) => {
          replies.push(reply);
          setTimeout(() => w.onmessage?.({ data: structuredClone(reply) } as MessageEvent), 0);
        },
      );
      void handle(m as { job: number; key: string });
    },
  };
  return w;
}

const movies = (n: number) => Array.from({ length: n }, (_, i) => ({ id: i + 1, name: `Title ${i + 1}`, norm: `title ${i + 1}` }));

describe('reading a catalogue row in parts', () => {
  it.each([
    ['a long list comes in parts and whole, in order', movies(RECORDS_PER_PART * 2 + 1), 3],
    ['a list of one part comes as one row', movies(RECORDS_PER_PART), 0],
    ['a row that is not a list comes as it is', { movie_data: { container_extension: 'mkv' } }, 0],
  ])('%s', async (_what, data, parts) => {
    const idb = new IDBFactory();
    expect(await putCacheRow('xt_cache:e1:vod', { data, fetchedAt: 1234, ttl: 86_400_000 }, idb)).toBe(true);
    const replies: RowReadReply[] = [];
    const reader = createRowReader(() => bridge(idb, replies));
    expect(await reader.read('xt_cache:e1:vod')).toEqual({ data, fetchedAt: 1234, ttl: 86_400_000 });
    expect(replies.filter((r) => r.type === 'part').length).toBe(parts);
    reader.terminate();
  });

  it('says undefined for a missing row, and null (read it yourself) when the worker fails', async () => {
    const idb = new IDBFactory();
    const reader = createRowReader(() => bridge(idb));
    expect(await reader.read('xt_cache:e1:series')).toBeUndefined();
    let broken: RowWorkerLike | null = null;
    const failing = createRowReader(() => {
      broken = { onmessage: null, onerror: null, terminate() {}, postMessage: () => setTimeout(() => broken!.onerror?.(new Event('error')), 0) };
      return broken;
    });
    expect(await failing.read('xt_cache:e1:vod')).toBeNull();
    expect(await failing.read('xt_cache:e1:vod')).toBeNull();
    const unbuildable = createRowReader(() => {
      throw new Error('no workers here');
    });
    expect(await unbuildable.read('xt_cache:e1:vod')).toBeNull();
  });
});
