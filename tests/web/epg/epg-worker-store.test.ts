// The guide worker's own write of a parsed feed to the catalogue cache, its answer in pieces, and
// the inflation ceiling of a streamed feed.
import { IDBFactory, IDBKeyRange } from 'fake-indexeddb';
import { beforeEach, describe, expect, it } from 'vitest';
import { createCatalogCache, rowKey } from '../../../web/modules/catalog/catalog-cache';
import { putCacheRow } from '../../../web/modules/catalog/catalog-cache-schema';
import { GUIDE_TOO_LARGE } from '../../../web/modules/epg/epg-body';
import { parsedRowOf } from '../../../web/modules/epg/epg-parsed-row';
import { createEpgWorkerHandler, packedResultMessage } from '../../../web/modules/epg/epg-worker';
import { unpackResult } from '../../../web/modules/epg/epg-worker-client';
import { parseXmlTvText } from '../../../web/modules/epg/epg-xmltv';
import { generateXmltv } from '../support/xmltv-gen';

const NOW = Date.now();
const H = 3_600_000;
const XML = generateXmltv({ channels: 40, perChannel: 12, startMs: Math.floor(NOW / H) * H - 6 * H, seed: 9 });
const BYTES = new TextEncoder().encode(XML);

let idb: IDBFactory;
beforeEach(() => {
  globalThis.IDBKeyRange = IDBKeyRange;
  globalThis.indexedDB = idb = new IDBFactory();
});

function worker(inflateMax?: number) {
  const replies: Record<string, unknown>[] = [];
  const handle = createEpgWorkerHandler(
    { postMessage: (m) => replies.push(m as Record<string, unknown>) },
    () => NOW,
    undefined,
    (key, row) => putCacheRow(key, row, idb),
    inflateMax,
  );
  let id = 1;
  const send = async (m: Record<string, unknown>) => {
    const at = replies.length;
    await handle({ id: id++, ...m });
    return replies[at]!;
  };
  return { send };
}

const pageCache = () => createCatalogCache({ now: () => NOW, events: () => null, log: { warn: () => {}, info: () => {} }, idle: () => {} });

describe('the worker writes the parsed feed itself', () => {
  it('stores the row the page reads back, replacing the copy the page held of the old one', async () => {
    const cache = pageCache();
    await cache.setCached('pl', 'epg_parsed:f', { entries: [], channelNames: [], hasExplicitTimezones: false, window: null }, 1000);
    const window = { fromMs: NOW - 2 * H, toMs: NOW + 4 * H };
    const reply = await worker().send({ xml: BYTES, window, store: { key: rowKey('pl', 'epg_parsed:f'), ttl: 14_400_000 } });
    expect(reply.stored).toBe(true);
    cache.forgetMirrored('pl', 'epg_parsed:f');
    await cache.hydrate('pl', 'epg_parsed:f');
    const read = cache.getCached('pl', 'epg_parsed:f');
    expect(read?.data).toEqual(parsedRowOf(parseXmlTvText(XML, window, NOW), window, false));
    expect(read?.fetchedAt).toBe(NOW);
    expect((await unpackResult(reply as never, async () => {})).programmes).toEqual(parseXmlTvText(XML, window, NOW).programmes);
  });

  it('says so when the database refuses the row, and still answers the guide', async () => {
    const replies: Record<string, unknown>[] = [];
    const handle = createEpgWorkerHandler({ postMessage: (m) => replies.push(m as Record<string, unknown>) }, () => NOW, undefined, async () => false);
    await handle({ id: 1, xml: XML, store: { key: 'k', ttl: 1 } });
    expect(replies[0]).toMatchObject({ id: 1, stored: false });
    expect((await unpackResult(replies[0] as never, async () => {})).channelNames.size).toBe(40);
  });
});

describe('the answer in pieces', () => {
  it.each([1, 7, 40, 1000])('reassembles pieces of %i channels to the whole guide, in order', async (per) => {
    const parsed = parseXmlTvText(XML, null, NOW);
    const { message, transfer } = packedResultMessage(3, parsed, {}, per);
    expect(transfer).toHaveLength(Math.ceil(40 / per));
    let pauses = 0;
    const back = await unpackResult(message, async () => void pauses++);
    expect(pauses).toBe(transfer.length - 1);
    expect([...back.programmes]).toEqual([...parsed.programmes]);
    expect([...back.channelNames]).toEqual([...parsed.channelNames]);
    expect(back.hasExplicitTimezones).toBe(parsed.hasExplicitTimezones);
  });

  it('keeps two answers taken at once apart', async () => {
    const a = parseXmlTvText(XML, null, NOW);
    const b = parseXmlTvText(generateXmltv({ channels: 9, perChannel: 3, startMs: NOW, seed: 2 }), null, NOW);
    const [ra, rb] = await Promise.all([unpackResult(packedResultMessage(1, a, {}, 4).message), unpackResult(packedResultMessage(2, b, {}, 2).message)]);
    expect([...ra.programmes]).toEqual([...a.programmes]);
    expect([...rb.programmes]).toEqual([...b.programmes]);
  });
});

describe('a streamed feed that inflates past the ceiling', () => {
  async function gzip(bytes: Uint8Array): Promise<Uint8Array> {
    return new Uint8Array(await new Response(new Blob([bytes as BlobPart]).stream().pipeThrough(new CompressionStream('gzip'))).arrayBuffer());
  }

  it.each([false, true])('fails with the ceiling\'s message (gzip %s)', async (gz) => {
    const { send } = worker(BYTES.byteLength / 4);
    const body = gz ? await gzip(BYTES) : BYTES;
    await send({ type: 'begin', mode: 'now-next', feedId: 'bomb', nowMs: NOW, gzip: gz });
    const piece = Math.ceil(body.byteLength / 16);
    let failed: Record<string, unknown> | null = null;
    let sent = 0;
    for (let at = 0; at < body.byteLength && !failed; at += piece) {
      const ack = await send({ type: 'chunk', feedId: 'bomb', bytes: body.slice(at, at + piece).buffer });
      sent++;
      if (ack.error !== undefined) failed = ack;
    }
    const end = await send({ type: 'end', feedId: 'bomb' });
    // Plain text is counted as it comes; gzip output may trail its input by a chunk or more.
    if (!gz) expect(sent).toBeLessThan(16);
    expect(failed?.error ?? end.error).toBe(GUIDE_TOO_LARGE);
  });

  it('loads a feed under it', async () => {
    const { send } = worker(BYTES.byteLength);
    await send({ type: 'begin', mode: 'now-next', feedId: 'ok', nowMs: NOW, gzip: true });
    await send({ type: 'chunk', feedId: 'ok', bytes: (await gzip(BYTES)).buffer });
    expect((await send({ type: 'end', feedId: 'ok' })).error).toBeUndefined();
  });
});
