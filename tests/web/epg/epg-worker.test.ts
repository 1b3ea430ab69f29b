// The guide worker's messages driven directly, and the page's client with its fall-backs.
import { resolveObjectURL } from 'node:buffer';
import { constants, createGunzip } from 'node:zlib';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createEpgWorkerHandler, FOLD_BYTES, INFLATE_SLICE_BYTES, KEPT_FEEDS } from '../../../web/modules/epg/epg-worker';
import {
  parseXmlTvOffMain,
  parseXmlTvNowNextOffMain,
  setEpgWorkerFactory,
  streamNowNextToWorker,
  programmesForFromWorker,
  nowNextAtFromWorker,
  xmlWorkerTimeoutMs,
  StreamTimeout,
  STREAM_WINDOW_BYTES,
  unpackResult,
} from '../../../web/modules/epg/epg-worker-client';
import { parseNowNextText } from '../../../web/modules/epg/epg-nownext';
import { parseXmlTvText } from '../../../web/modules/epg/epg-xmltv';
import { onLogLine } from '../../../web/modules/core/log';
import { generateXmltv } from '../support/xmltv-gen';
import { InThreadWorker } from '../support/epg-worker-fake';

const NOW = Date.now();
const H = 3_600_000;
const XML = generateXmltv({ channels: 30, perChannel: 30, startMs: Math.floor(NOW / H) * H - 6 * H, seed: 5 });
const BYTES = new TextEncoder().encode(XML);

async function gzip(bytes: Uint8Array): Promise<Uint8Array> {
  return new Uint8Array(await new Response(new Blob([bytes as BlobPart]).stream().pipeThrough(new CompressionStream('gzip'))).arrayBuffer());
}

/**
 * Puts an inflater in place of DecompressionStream that answers each write with one buffer of
 * all it inflates to, as WebKit's does (Node's hands out 16 KiB pieces). Returns the sizes written.
 */
function webKitLikeInflater(): number[] {
  const writes: number[] = [];
  class Inflater extends TransformStream<Uint8Array, Uint8Array> {
    constructor() {
      const z = createGunzip();
      const out: Buffer[] = [];
      z.on('data', (b: Buffer) => out.push(b));
      const drain = (c: TransformStreamDefaultController<Uint8Array>) => {
        if (out.length) c.enqueue(new Uint8Array(Buffer.concat(out.splice(0))));
      };
      super({
        transform: (chunk, c) =>
          new Promise<void>((resolve, reject) => {
            writes.push(chunk.byteLength);
            z.once('error', reject);
            z.write(chunk);
            z.flush(constants.Z_SYNC_FLUSH, () => (drain(c), resolve()));
          }),
        flush: (c) => new Promise<void>((resolve) => z.end(() => (drain(c), resolve()))),
      });
    }
  }
  vi.stubGlobal('DecompressionStream', Inflater);
  return writes;
}

function driver(keepMaxBytes?: number) {
  const replies: Record<string, unknown>[] = [];
  const handle = createEpgWorkerHandler({ postMessage: (m) => replies.push(m as Record<string, unknown>) }, () => NOW, keepMaxBytes);
  let id = 1;
  const send = async (m: Record<string, unknown>) => {
    const at = replies.length;
    await handle({ id: id++, ...m });
    return replies[at];
  };
  const stream = async (feedId: string, bytes: Uint8Array, gz: boolean, piece = 4093) => {
    await send({ type: 'begin', mode: 'now-next', feedId, nowMs: NOW, gzip: gz });
    // A failure is told at the acknowledgement of the chunk that met it: the page sends no more.
    for (let i = 0; i < bytes.length; i += piece) {
      const ack = await send({ type: 'chunk', feedId, bytes: bytes.slice(i, i + piece).buffer });
      if (ack?.error !== undefined) return ack;
    }
    return send({ type: 'end', feedId });
  };
  return { send, stream };
}

/** A now-next reply as the page reads it: packed like a full guide's. */
const asResult = async (r: Record<string, unknown>) => pairs(await unpackResult(r as never, async () => {}));
const pairs = (r: ReturnType<typeof parseXmlTvText>) => ({ programmes: [...r.programmes], channelNames: [...r.channelNames], hasExplicitTimezones: r.hasExplicitTimezones });

// Kept feeds are read back through object URLs, which happy-dom's fetch refuses.
beforeEach(() => {
  vi.stubGlobal('fetch', async (url: string) => new Response(resolveObjectURL(String(url))!.stream() as ReadableStream));
});
afterEach(() => vi.unstubAllGlobals());

/** Object URLs made and not yet revoked. */
function liveObjectUrls(): Set<string> {
  const live = new Set<string>();
  const create = URL.createObjectURL.bind(URL);
  const revoke = URL.revokeObjectURL.bind(URL);
  vi.spyOn(URL, 'createObjectURL').mockImplementation((b) => {
    const u = create(b);
    live.add(u);
    return u;
  });
  vi.spyOn(URL, 'revokeObjectURL').mockImplementation((u) => {
    live.delete(u);
    revoke(u);
  });
  return live;
}

describe('the worker', () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ['text', XML],
    ['UTF-8 bytes', BYTES],
  ])('answers a full parse of %s with the scanner\'s result, packed as lists of pairs', async (_, xml) => {
    const { send } = driver();
    const reply = await send({ xml, window: null });
    expect(await unpackResult(reply as never, async () => {})).toEqual(parseXmlTvText(XML, null, NOW));
  });

  it.each([false, true])('streams a feed (gzip %s) to the same now/next as the text parse', async (gz) => {
    const { stream } = driver();
    const reply = await stream('f', gz ? await gzip(BYTES) : BYTES, gz, 997);
    expect(await asResult(reply!)).toEqual(pairs(parseNowNextText(XML, NOW)));
  });

  it('feeds gzip to the inflater in slices, in order even when chunks come before their acknowledgements', async () => {
    const writes = webKitLikeInflater();
    const replies: Record<string, unknown>[] = [];
    const handle = createEpgWorkerHandler({ postMessage: (m) => replies.push(m as Record<string, unknown>) }, () => NOW);
    const xml = generateXmltv({ channels: 300, perChannel: 40, startMs: Math.floor(NOW / H) * H - 6 * H, seed: 9 });
    const gz = await gzip(new TextEncoder().encode(xml));
    expect(gz.length).toBeGreaterThan(4 * INFLATE_SLICE_BYTES);
    await handle({ id: 1, type: 'begin', mode: 'now-next', feedId: 'f', nowMs: NOW, gzip: true });
    const piece = 3 * INFLATE_SLICE_BYTES + 5; // the provider's pieces are larger than a slice
    const acks = [];
    for (let i = 0, id = 2; i < gz.length; i += piece) acks.push(handle({ id: id++, type: 'chunk', feedId: 'f', bytes: gz.slice(i, i + piece).buffer }));
    await Promise.all(acks);
    await handle({ id: 0, type: 'end', feedId: 'f' });
    expect(await asResult(replies.find((r) => r.id === 0)!)).toEqual(pairs(parseNowNextText(xml, NOW)));
    expect(writes.length).toBeGreaterThan(gz.length / INFLATE_SLICE_BYTES);
    expect(Math.max(...writes)).toBeLessThanOrEqual(INFLATE_SLICE_BYTES);
  });

  it('reports a failed stream at its end and an unknown feed by id', async () => {
    const { send, stream } = driver();
    expect(await send({ type: 'end', feedId: 'nope' })).toEqual({ id: 1, error: 'unknown stream feedId: nope' });
    const bad = await stream('g', new TextEncoder().encode('<!DOCTYPE tv [<!ENTITY a "b">]><tv></tv>'), false);
    expect(bad!.error).toBe('XMLTV contains forbidden DOCTYPE/ENTITY declaration');
    const notGzip = await stream('h', BYTES.slice(0, 5000), true);
    expect(typeof notGzip!.error).toBe('string');
  });

  it('gives one channel\'s full list from a kept feed, keeping the last three', async () => {
    const { send, stream } = driver();
    const full = parseXmlTvText(XML, null, NOW).programmes.get('ch7.gen');
    const gz = await gzip(BYTES);
    for (let i = 0; i <= KEPT_FEEDS; i++) await stream(`f${i}`, gz, true);
    expect(await send({ type: 'programmesFor', feedId: 'f3', tvgId: 'Ch7.gen', window: null })).toMatchObject({ programmes: full });
    expect(await send({ type: 'programmesFor', feedId: 'f0', tvgId: 'Ch7.gen', window: null })).toMatchObject({ noFeed: true });
    const w = { fromMs: NOW, toMs: NOW + H };
    const windowed = (await send({ type: 'programmesFor', feedId: 'f1', tvgId: 'ch7.gen', window: w }))!.programmes as { start: number; stop: number }[];
    expect(windowed.length).toBeGreaterThan(0);
    expect(windowed.every((p) => p.stop >= w.fromMs && p.start <= w.toMs)).toBe(true);
    await send({ xml: XML, mode: 'now-next', nowMs: NOW, feedId: 'text' });
    expect(await send({ type: 'programmesFor', feedId: 'text', tvgId: 'ch7.gen', window: null })).toMatchObject({ programmes: full });
  });

  it('lets go of the bytes of feeds it no longer keeps', async () => {
    // Feeds large enough that their bytes go behind object URLs while they stream.
    const xml = generateXmltv({ channels: 400, perChannel: 60, startMs: Math.floor(NOW / H) * H - 6 * H, seed: 3 });
    const bytes = new TextEncoder().encode(xml);
    expect(bytes.length).toBeGreaterThan(FOLD_BYTES);
    const live = liveObjectUrls();
    const { send, stream } = driver(2 * bytes.length);
    const piece = 1 << 20;
    for (let i = 0; i < KEPT_FEEDS + 2; i++) await stream(`f${i}`, bytes, false, piece);
    const keptUrls = live.size;
    expect(keptUrls).toBeGreaterThanOrEqual(KEPT_FEEDS);
    await stream('f3', bytes, false, piece); // the same feed again replaces its bytes
    const notXmltv = new TextEncoder().encode(`<x>${' '.repeat(FOLD_BYTES)}</x>`);
    expect((await stream('bad', notXmltv, false, piece))!.error).toBeTruthy();
    await send({ type: 'begin', mode: 'now-next', feedId: 'big', nowMs: NOW, gzip: false });
    for (let i = 0; i < 3; i++) await send({ type: 'chunk', feedId: 'big', bytes: bytes.slice().buffer }); // past the limit
    await send({ type: 'end', feedId: 'big' });
    expect(live.size).toBe(keptUrls);
    expect(await send({ type: 'programmesFor', feedId: 'f3', tvgId: 'ch7.gen', window: null })).toMatchObject({ programmes: parseXmlTvText(xml, null, NOW).programmes.get('ch7.gen') });
    expect(await send({ type: 'programmesFor', feedId: 'big', tvgId: 'ch7.gen', window: null })).toMatchObject({ noFeed: true });
  }, 60_000); // six feeds of several megabytes each: seconds on a loaded machine

  it('does not keep a feed larger than its limit', async () => {
    const { send, stream } = driver(10_000);
    await stream('big', BYTES, false);
    expect(await send({ type: 'programmesFor', feedId: 'big', tvgId: 'ch1.gen', window: null })).toMatchObject({ noFeed: true });
  });
});

function logged() {
  const lines: string[] = [];
  const off = onLogLine((_, m) => lines.push(m));
  return { lines, off };
}

describe('the page client', () => {
  afterEach(() => {
    vi.useRealTimers();
    InThreadWorker.mute = false;
    setEpgWorkerFactory(null);
  });

  it('sizes the time-out by the started mebibytes', () => {
    expect([xmlWorkerTimeoutMs(0), xmlWorkerTimeoutMs(1), xmlWorkerTimeoutMs(1_048_576), xmlWorkerTimeoutMs(1_048_577)]).toEqual([20_000, 24_000, 24_000, 28_000]);
  });

  it('parses in the worker and streams to it', async () => {
    setEpgWorkerFactory(() => new InThreadWorker() as unknown as Worker);
    expect(pairs(await parseXmlTvOffMain(XML, null))).toEqual(pairs(parseXmlTvText(XML, null)));
    const body = new Blob([(await gzip(BYTES)) as BlobPart]).stream();
    const streamed = await streamNowNextToWorker(body, 'feed', NOW, (b) => b[0] === 0x1f && b[1] === 0x8b);
    expect(pairs(streamed!)).toEqual(pairs(parseNowNextText(XML, NOW)));
    expect(await programmesForFromWorker('feed', 'ch2.gen', null)).toEqual(parseXmlTvText(XML, null).programmes.get('ch2.gen'));
    expect(await programmesForFromWorker('other', 'ch2.gen', null)).toBeNull();
  });

  it('hands what it keeps of a streamed feed to a fresh worker and ends the one that scanned it', async () => {
    const made: InThreadWorker[] = [];
    setEpgWorkerFactory(() => (made.push(new InThreadWorker()), made.at(-1)) as unknown as Worker);
    await streamNowNextToWorker(new Blob([BYTES]).stream(), 'feed', NOW, () => false);
    await vi.waitFor(() => expect([made.length, made[0]!.terminated]).toEqual([2, true]));
    const full = parseXmlTvText(XML, null).programmes;
    // Reading the feed again starts another hand-over; what is asked meanwhile waits for the worker that has the horizon.
    expect(await programmesForFromWorker('feed', 'ch2.gen', null)).toEqual(full.get('ch2.gen'));
    const later = await nowNextAtFromWorker('feed', [NOW + H]);
    expect(made.map((w) => w.terminated)).toEqual([true, true, false]);
    expect(later?.complete).toBe(true);
    expect([...later!.programmes]).toEqual([...parseNowNextText(XML, NOW + H).programmes]);
  });

  // An idle worker does not collect its heap: what a whole guide's parse left there stays resident until it ends.
  it.each([
    { before: 'nothing', window: null, ended: true },
    { before: 'nothing', window: { fromMs: NOW - 24 * H, toMs: NOW + 24 * H }, ended: true },
    { before: 'a streamed now-next feed', window: null, ended: false },
    { before: 'a streamed now-next feed', window: { fromMs: NOW - 24 * H, toMs: NOW + 24 * H }, ended: true },
  ])('after a whole guide with $before before it and window $window, the worker ended: $ended', async ({ before, window, ended }) => {
    setEpgWorkerFactory(() => new InThreadWorker() as unknown as Worker);
    if (before !== 'nothing') await streamNowNextToWorker(new Blob([BYTES]).stream(), 'kept', NOW, () => false);
    const r = await parseXmlTvOffMain(BYTES.slice(), window);
    expect(pairs(r)).toEqual(pairs(parseXmlTvText(XML, window)));
    expect(InThreadWorker.latest!.terminated).toBe(ended);
    if (before !== 'nothing' && !ended) expect(await programmesForFromWorker('kept', 'ch2.gen', null)).toEqual(parseXmlTvText(XML, null).programmes.get('ch2.gen'));
  });

  it('a whole guide parsed while a feed streams leaves the worker to the stream', async () => {
    setEpgWorkerFactory(() => new InThreadWorker() as unknown as Worker);
    let feed!: ReadableStreamDefaultController<Uint8Array>;
    const body = new ReadableStream<Uint8Array>({ start: (c) => void (feed = c) });
    const half = BYTES.byteLength >> 1;
    feed.enqueue(BYTES.slice(0, half));
    const streaming = streamNowNextToWorker(body, 'open', NOW, () => false);
    // Between two chunks nothing is pending in the worker, yet the feed is open in it.
    await vi.waitFor(() => expect(InThreadWorker.latest?.answered).toBe(1));
    expect(pairs(await parseXmlTvOffMain(XML, { fromMs: NOW - 24 * H, toMs: NOW + 24 * H }))).not.toEqual([]);
    expect(InThreadWorker.latest!.terminated).toBe(false);
    feed.enqueue(BYTES.slice(half));
    feed.close();
    expect(pairs((await streaming)!)).toEqual(pairs(parseNowNextText(XML, NOW)));
  });

  it('keeps at most a window of streamed bytes waiting in the worker', async () => {
    const posted: { id: number; type?: string; bytes?: ArrayBuffer }[] = [];
    let w: { onmessage: ((ev: { data: unknown }) => void) | null; [k: string]: unknown } | null = null;
    setEpgWorkerFactory(() => (w = { onmessage: null, onerror: null, postMessage: (m: never) => posted.push(m), terminate() {} }) as unknown as Worker);
    const piece = 256 * 1024;
    const body = new ReadableStream<Uint8Array>({
      start(c) {
        for (let i = 0; i < 64; i++) c.enqueue(new Uint8Array(piece));
        c.close();
      },
    });
    const streaming = streamNowNextToWorker(body, 'f', NOW, () => false);
    const waiting = () => posted.filter((m) => m.type === 'chunk' && !(m as { acked?: boolean }).acked);
    let peak = 0;
    for (let round = 0; round < 200 && !posted.some((m) => m.type === 'end'); round++) {
      await new Promise((r) => setTimeout(r, 0));
      const open = waiting();
      peak = Math.max(peak, open.reduce((n, m) => n + m.bytes!.byteLength, 0));
      const first = open[0];
      if (first) {
        (first as { acked?: boolean }).acked = true;
        w!.onmessage!({ data: { id: first.id } });
      }
    }
    const end = posted.find((m) => m.type === 'end')!;
    w!.onmessage!({ data: { id: end.id, programmes: [], channelNames: [], hasExplicitTimezones: false } });
    expect((await streaming)!.programmes.size).toBe(0);
    expect(posted.filter((m) => m.type === 'chunk')).toHaveLength(64);
    expect(peak).toBeGreaterThan(0);
    expect(peak).toBeLessThanOrEqual(STREAM_WINDOW_BYTES + piece);
  });

  it('falls back to the page after a time-out and leaves the worker off', async () => {
    const small = generateXmltv({ channels: 1, perChannel: 1, startMs: NOW, seed: 1 }).replace(/<desc[\s\S]*?<\/desc>|<desc\/>|<!--[\s\S]*?-->/g, '');
    const day = { fromMs: NOW - 24 * H, toMs: NOW + 24 * H };
    setEpgWorkerFactory(() => new InThreadWorker() as unknown as Worker);
    InThreadWorker.mute = true;
    InThreadWorker.made = 0;
    vi.useFakeTimers();
    const { lines, off } = logged();
    const parsing = parseXmlTvOffMain(small, day);
    await vi.advanceTimersByTimeAsync(xmlWorkerTimeoutMs(small.length) + 1);
    const r = await parsing;
    off();
    expect(r.programmes.get('ch0.gen')).toHaveLength(1);
    expect(lines.some((l) => l.startsWith('[xt:epg-data] worker parse failed, parsing on main thread (may jank for large EPGs):'))).toBe(true);
    await parseXmlTvOffMain(small, day);
    expect(InThreadWorker.made).toBe(1);
  });

  it('a streamed time-out terminates the worker without turning it off', async () => {
    setEpgWorkerFactory(() => new InThreadWorker() as unknown as Worker);
    InThreadWorker.mute = true;
    InThreadWorker.made = 0;
    vi.useFakeTimers();
    const streaming = streamNowNextToWorker(new Blob([BYTES]).stream(), 'x', NOW, () => false);
    const caught = streaming.catch((e) => e);
    await vi.advanceTimersByTimeAsync(xmlWorkerTimeoutMs(STREAM_WINDOW_BYTES) + 1);
    expect(await caught).toBeInstanceOf(StreamTimeout);
    InThreadWorker.mute = false;
    vi.useRealTimers();
    expect((await parseXmlTvNowNextOffMain(XML, NOW, 't')).programmes.size).toBe(30);
    expect(InThreadWorker.made).toBe(2);
  });

  it('a worker error fails what is pending and the page takes over', async () => {
    let w: InThreadWorker | null = null;
    setEpgWorkerFactory(() => (w = new InThreadWorker()) as unknown as Worker);
    InThreadWorker.mute = true;
    const { lines, off } = logged();
    const parsing = parseXmlTvNowNextOffMain(XML, NOW, 'e');
    w!.onerror!({ message: 'boom', preventDefault() {} } as unknown as ErrorEvent);
    const r = await parsing;
    off();
    expect(r.programmes.size).toBe(30);
    expect(lines.some((l) => l.startsWith('[xt:epg-worker] error: boom'))).toBe(true);
    expect(lines.some((l) => l.startsWith('[xt:epg-data] now-next worker parse unavailable, parsing on main thread'))).toBe(true);
  });

  it('a worker that cannot be built leaves the page parser', async () => {
    setEpgWorkerFactory(() => {
      throw new Error('no workers here');
    });
    const { lines, off } = logged();
    expect((await parseXmlTvNowNextOffMain(XML, NOW, 'c')).programmes.size).toBe(30);
    off();
    expect(lines.some((l) => l.startsWith('[xt:epg-worker] construct failed:'))).toBe(true);
  });
});
