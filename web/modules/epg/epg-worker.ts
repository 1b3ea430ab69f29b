// The guide worker: parses XMLTV off the page. Whole guides (text or UTF-8 bytes) are parsed at
// once and answered packed (see packedResultMessage); now-next feeds
// arrive as byte chunks (gzip or plain) and are scanned as they come, so only the carry and two
// programmes per channel are held. The bytes of the last few streamed feeds are kept (behind object
// URLs) so that one channel's full list can be read again later without another download.
import { NowNextHorizon, NowNextScanner, XmlTvStream, type HorizonData, type NowNextOptions, type NowNextResult } from './epg-nownext';
import { clipWindow, GuideCollector, parseXmlTvText, type EpgWindow, type XmlTvResult } from './epg-xmltv';
import { GUIDE_TOO_LARGE, INFLATE_SLICE_BYTES, MAX_GUIDE_BYTES } from './epg-body';
import { parsedRowOf, type ParsedRowTarget } from './epg-parsed-row';
import { putCacheRow, type CacheRow } from '../catalog/catalog-cache-schema';

/** Streamed feeds whose bytes are kept for "programmesFor". */
export const KEPT_FEEDS = 3;
/**
 * A feed larger than this is not kept: its bytes would pin that much memory in the engine for as
 * long as the page lives. Its "programmesFor" answers noFeed and the page streams it again.
 */
export const KEEP_FEED_MAX_BYTES = 64 * 1024 * 1024;

// Gzip goes to the inflater INFLATE_SLICE_BYTES at a time: WebKit answers each write with one
// buffer of everything it inflates to (a 1 MiB piece of a guide is some 14 MB, twice that as
// text), and pieces that size churn the heap until the web process's peak grows with the guide.
export { INFLATE_SLICE_BYTES };

export interface WorkerReplyPort {
  postMessage(message: unknown, transfer?: Transferable[]): void;
}

type Request =
  | { id: number; xml: string | ArrayBuffer | Uint8Array; window?: EpgWindow | null; store?: ParsedRowTarget | null; mode?: undefined; type?: undefined }
  | ({ id: number; xml: string; mode: 'now-next'; nowMs: number; feedId: string; type?: undefined } & NowNextOptions)
  | ({ id: number; type: 'begin'; mode: 'now-next'; feedId: string; nowMs: number; gzip: boolean } & NowNextOptions)
  | { id: number; type: 'chunk'; feedId: string; bytes: ArrayBuffer | Uint8Array }
  | { id: number; type: 'end'; feedId: string }
  | { id: number; type: 'programmesFor'; feedId: string; tvgId: string; window?: EpgWindow | null }
  | { id: number; type: 'nowNextAt'; feedId: string; at: number[] }
  | { id: number; type: 'export' }
  | { id: number; type: 'import'; stateBytes: ArrayBuffer; blobs: Blob[][]; horizons?: [string, HorizonData][] };

/**
 * What a worker keeps, as handed to the worker that takes over from it: UTF-8 JSON in one
 * transferred buffer (the page passes it on without reading it), the kept feeds' Blobs and the
 * scans' horizons in transferred buffers of their own.
 */
interface KeptState {
  kept: [string, { gzip: boolean }][];
  lastText: { feedId: string; xml: string } | null;
}

export function resultMessage(id: number, r: XmlTvResult & Pick<NowNextResult, 'sample'>) {
  const out = { id, programmes: [...r.programmes], channelNames: [...r.channelNames], hasExplicitTimezones: r.hasExplicitTimezones };
  return r.sample ? { ...out, sample: r.sample } : out;
}

/** A now-next answer packed as a full guide's is: tens of thousands of channels cost the page one short task a piece. */
const nowNextMessage = (id: number, r: NowNextResult) => packedResultMessage(id, r, r.sample ? { sample: r.sample } : {});

const scanOptions = (msg: NowNextOptions): NowNextOptions => ({ probesMs: msg.probesMs, window: msg.window ?? null });

/** Channels per piece of a full guide's reply: the page decodes and parses one piece per task. */
export const PACKED_PIECE_CHANNELS = 500;

/**
 * A full guide's reply as UTF-8 JSON of the same lists of pairs, in transferred buffers of a few
 * channels each: copying hundreds of thousands of programme objects between threads costs several
 * times more than encoding them and parsing them back, and a piece at a time keeps the page's
 * share of that in short tasks.
 */
export function packedResultMessage(
  id: number,
  r: XmlTvResult,
  extra: Record<string, unknown> = {},
  pieceChannels = PACKED_PIECE_CHANNELS,
): { message: { id: number; packed: ArrayBuffer[]; hasExplicitTimezones: boolean }; transfer: ArrayBuffer[] } {
  const { programmes, channelNames, hasExplicitTimezones } = resultMessage(id, r);
  const packed: ArrayBuffer[] = [];
  const encoder = new TextEncoder();
  const step = Math.max(1, pieceChannels);
  for (let at = 0; at < Math.max(programmes.length, channelNames.length); at += step) {
    const piece = { programmes: programmes.slice(at, at + step), channelNames: channelNames.slice(at, at + step) };
    packed.push(encoder.encode(JSON.stringify(piece)).buffer as ArrayBuffer);
  }
  return { message: { ...extra, id, packed, hasExplicitTimezones }, transfer: packed };
}

const textOf = (xml: string | ArrayBuffer | Uint8Array) => (typeof xml === 'string' ? xml : new TextDecoder('utf-8').decode(xml));

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** Turns a feed's bytes, gzip or plain, into text handed to `push` chunk by chunk. */
class TextPipe {
  private readonly decoder = new TextDecoder('utf-8');
  private writer: WritableStreamDefaultWriter<BufferSource> | null = null;
  private reading: Promise<void> = Promise.resolve();
  private writing: Promise<void> = Promise.resolve();
  error: unknown = null;

  private inflated = 0;

  constructor(
    gzip: boolean,
    private readonly push: (text: string) => void,
    private readonly limit = MAX_GUIDE_BYTES,
  ) {
    if (!gzip) return;
    const ds = new DecompressionStream('gzip');
    this.writer = ds.writable.getWriter();
    const reader = ds.readable.getReader();
    this.reading = (async () => {
      try {
        for (;;) {
          const { done, value } = await reader.read();
          if (done) break;
          this.text(value);
          if (this.error) break;
        }
      } catch (e) {
        this.error ??= e;
      }
      if (this.error) void reader.cancel().catch(() => {});
    })();
  }

  private text(bytes: Uint8Array): void {
    if (this.error) return;
    // A small gzip body can inflate without end: stop at the ceiling the full load has.
    this.inflated += bytes.byteLength;
    if (this.inflated > this.limit) {
      this.error = new Error(GUIDE_TOO_LARGE);
      return;
    }
    try {
      this.push(this.decoder.decode(bytes, { stream: true }));
    } catch (e) {
      this.error = e;
    }
  }

  /**
   * Resolves once the chunk has been taken in: the stream's acknowledgement waits for it. Gzip
   * goes to the inflater a slice at a time and each slice waits for the one before it to be read.
   */
  write(bytes: Uint8Array): Promise<void> {
    if (this.error) return Promise.resolve();
    if (!this.writer) return Promise.resolve(this.text(bytes));
    // Chunks arrive before the last one's slices are all in: they queue behind it, in order.
    this.writing = this.writing.then(() => this.slices(this.writer!, bytes));
    return this.writing;
  }

  private async slices(writer: WritableStreamDefaultWriter<BufferSource>, bytes: Uint8Array): Promise<void> {
    for (let at = 0; at < bytes.byteLength && !this.error; at += INFLATE_SLICE_BYTES) {
      await writer.write(bytes.subarray(at, at + INFLATE_SLICE_BYTES) as Uint8Array<ArrayBuffer>).catch((e) => (this.error ??= e));
    }
  }

  async end(): Promise<void> {
    if (this.writer) {
      await this.writing;
      await this.writer.close().catch((e) => (this.error ??= e));
      await this.reading;
    }
    if (!this.error) {
      try {
        this.push(this.decoder.decode());
      } catch (e) {
        this.error = e;
      }
    }
    if (this.error) throw this.error instanceof Error ? this.error : new Error(messageOf(this.error));
  }
}

/** Bytes of an open feed gathered before they go behind an object URL of their own. */
export const FOLD_BYTES = 4 * 1024 * 1024;

/**
 * A streamed feed's bytes, kept a few mebibytes at a time behind object URLs. The engine holds
 * their data outside the worker's heap, while buffers, and Blobs too, count as live heap for as
 * long as they are reachable: the collector lets garbage grow in proportion, and the stream's
 * peak would grow with the feed.
 */
class FeedBytes {
  readonly urls: string[] = [];
  /** The same data, for handing the kept feed to another worker (an object URL dies with its worker). */
  readonly blobs: Blob[] = [];
  private parts: Uint8Array[] = [];
  private pending = 0;

  static from(blobs: Blob[]): FeedBytes {
    const bytes = new FeedBytes();
    for (const b of blobs) {
      bytes.blobs.push(b);
      bytes.urls.push(URL.createObjectURL(b));
    }
    return bytes;
  }

  add(bytes: Uint8Array): void {
    this.parts.push(bytes);
    this.pending += bytes.byteLength;
    if (this.pending >= FOLD_BYTES) this.fold();
  }

  done(): string[] {
    this.fold();
    return this.urls;
  }

  drop(): void {
    this.parts = [];
    this.blobs.splice(0);
    for (const u of this.urls.splice(0)) URL.revokeObjectURL(u);
  }

  private fold(): void {
    if (!this.parts.length) return;
    const blob = new Blob(this.parts as Uint8Array<ArrayBuffer>[]);
    this.blobs.push(blob);
    this.urls.push(URL.createObjectURL(blob));
    this.parts = [];
    this.pending = 0;
  }
}

interface KeptFeed {
  gzip: boolean;
  bytes: FeedBytes;
}

interface OpenFeed {
  gzip: boolean;
  bytes: number;
  kept: FeedBytes | null;
  scanner: NowNextScanner;
  pipe: TextPipe;
}

/** The worker's message handling, apart from the worker global so it can be driven directly. */
export function createEpgWorkerHandler(
  port: WorkerReplyPort,
  now: () => number = Date.now,
  keepMaxBytes = KEEP_FEED_MAX_BYTES,
  putRow: (key: string, row: CacheRow) => Promise<boolean> = putCacheRow,
  inflateMax = MAX_GUIDE_BYTES,
) {
  const open = new Map<string, OpenFeed>();
  const kept = new Map<string, KeptFeed>(); // insertion order is recency
  let lastText: { feedId: string; xml: string } | null = null;
  // What each of the last few now-next scans kept to answer later times (insertion order is recency).
  const horizons = new Map<string, NowNextHorizon>();

  function keepHorizon(feedId: string, h: NowNextHorizon): void {
    horizons.delete(feedId);
    horizons.set(feedId, h);
    while (horizons.size > KEPT_FEEDS) horizons.delete(horizons.keys().next().value!);
  }

  function forget(feedId: string): void {
    kept.get(feedId)?.bytes.drop();
    kept.delete(feedId);
  }

  function keep(feedId: string, feed: OpenFeed): void {
    forget(feedId);
    if (!feed.kept) return;
    feed.kept.done();
    kept.set(feedId, { gzip: feed.gzip, bytes: feed.kept });
    while (kept.size > KEPT_FEEDS) forget(kept.keys().next().value!);
  }

  async function programmesFor(feedId: string, tvgId: string, window: EpgWindow | null | undefined) {
    const collector = new GuideCollector(clipWindow(now(), window), tvgId.toLowerCase());
    const feed = kept.get(feedId);
    if (feed) {
      const stream = new XmlTvStream(collector);
      const pipe = new TextPipe(feed.gzip, (t) => stream.push(t), inflateMax);
      for (const url of feed.bytes.urls) {
        const reader = (await fetch(url)).body!.getReader();
        for (;;) {
          const { done, value } = await reader.read();
          if (done || pipe.error) break;
          await pipe.write(value);
        }
        void reader.cancel().catch(() => {});
      }
      await pipe.end();
      stream.finish();
    } else if (lastText?.feedId === feedId) {
      const stream = new XmlTvStream(collector);
      stream.push(lastText.xml);
      stream.finish();
    } else {
      return null;
    }
    return collector.result().programmes.get(tvgId.toLowerCase()) ?? [];
  }

  async function handle(msg: Request): Promise<unknown> {
    if (msg.type === 'begin') {
      const scanner = new NowNextScanner(msg.nowMs, scanOptions(msg));
      open.get(msg.feedId)?.kept?.drop(); // a feed begun again
      open.set(msg.feedId, { gzip: !!msg.gzip, bytes: 0, kept: new FeedBytes(), scanner, pipe: new TextPipe(!!msg.gzip, (t) => scanner.push(t), inflateMax) });
      return undefined;
    }
    if (msg.type === 'chunk') {
      // Acknowledged once taken in, so the page never has more than a window of bytes in flight.
      const feed = open.get(msg.feedId);
      if (!feed) return { id: msg.id }; // the unknown feed is reported at "end"
      const bytes = msg.bytes instanceof Uint8Array ? msg.bytes : new Uint8Array(msg.bytes);
      feed.bytes += bytes.byteLength;
      if (feed.kept) {
        if (feed.bytes > keepMaxBytes) {
          feed.kept.drop();
          feed.kept = null;
        } else feed.kept.add(bytes);
      }
      await feed.pipe.write(bytes);
      if (feed.pipe.error) {
        // Told at the acknowledgement, so the page stops sending at once.
        open.delete(msg.feedId);
        feed.kept?.drop();
        throw feed.pipe.error;
      }
      return { id: msg.id };
    }
    if (msg.type === 'end') {
      const feed = open.get(msg.feedId);
      if (!feed) return { id: msg.id, error: `unknown stream feedId: ${msg.feedId}` };
      open.delete(msg.feedId);
      try {
        await feed.pipe.end();
        const result = feed.scanner.finish();
        keep(msg.feedId, feed);
        keepHorizon(msg.feedId, feed.scanner.horizon());
        return nowNextMessage(msg.id, result);
      } catch (e) {
        feed.kept?.drop();
        throw e;
      }
    }
    if (msg.type === 'export') {
      const state: KeptState = { kept: [...kept].map(([feedId, k]) => [feedId, { gzip: k.gzip }]), lastText };
      const stateBytes = new TextEncoder().encode(JSON.stringify(state)).buffer as ArrayBuffer;
      const blobs = [...kept.values()].map((k) => [...k.bytes.blobs]);
      const plain = [...horizons].map(([feedId, h]) => [feedId, h.release()] as const);
      // Moved, not copied: the page ends this worker once the fresh one has them.
      horizons.clear();
      const transfer = [stateBytes, ...plain.flatMap(([, p]) => p.buffers)];
      return { message: { id: msg.id, stateBytes, blobs, horizons: plain.map(([feedId, p]) => [feedId, p.data]) }, transfer };
    }
    if (msg.type === 'import') {
      const state = JSON.parse(new TextDecoder().decode(msg.stateBytes)) as KeptState;
      state.kept.forEach(([feedId, k], i) => {
        forget(feedId);
        kept.set(feedId, { gzip: !!k.gzip, bytes: FeedBytes.from(msg.blobs?.[i] ?? []) });
      });
      for (const [feedId, h] of msg.horizons ?? []) keepHorizon(feedId, NowNextHorizon.from(h));
      lastText = state.lastText ?? lastText;
      return { id: msg.id };
    }
    if (msg.type === 'nowNextAt') {
      const h = horizons.get(msg.feedId);
      if (!h) return { id: msg.id, noFeed: true };
      const { programmes, complete } = h.nowNextAt(Array.isArray(msg.at) ? msg.at.filter(Number.isFinite) : []);
      return packedResultMessage(msg.id, { programmes, channelNames: new Map(), hasExplicitTimezones: false }, { complete });
    }
    if (msg.type === 'programmesFor') {
      const programmes = await programmesFor(msg.feedId, msg.tvgId ?? '', msg.window);
      return programmes ? { id: msg.id, programmes } : { id: msg.id, noFeed: true };
    }
    if (msg.mode === 'now-next') {
      const scanner = new NowNextScanner(msg.nowMs, scanOptions(msg));
      scanner.push(msg.xml);
      const result = scanner.finish();
      lastText = { feedId: msg.feedId, xml: msg.xml };
      keepHorizon(msg.feedId, scanner.horizon());
      return nowNextMessage(msg.id, result);
    }
    if (typeof msg.xml !== 'string' && !(msg.xml instanceof ArrayBuffer) && !ArrayBuffer.isView(msg.xml)) throw new Error('no XMLTV text in the request');
    const result = parseXmlTvText(textOf(msg.xml), msg.window ?? null, now());
    if (!msg.store) return packedResultMessage(msg.id, result);
    // Written here, not on the page: cloning the whole guide into the database takes seconds.
    const row: CacheRow = { data: parsedRowOf(result, msg.window ?? null, false), fetchedAt: now(), ttl: msg.store.ttl };
    const stored = await putRow(msg.store.key, row).catch(() => false);
    return packedResultMessage(msg.id, result, { stored });
  }

  return async function onMessage(data: unknown): Promise<void> {
    const msg = data as Request;
    if (!msg || typeof msg !== 'object') return;
    let reply: unknown;
    try {
      reply = await handle(msg);
    } catch (e) {
      if (msg.type === 'begin') return;
      if ('feedId' in msg && msg.type === 'end') open.delete(msg.feedId);
      reply = { id: msg.id, error: messageOf(e) };
    }
    if (reply === undefined) return;
    const packed = reply as { message?: unknown; transfer?: Transferable[] };
    if (packed.transfer) port.postMessage(packed.message, packed.transfer);
    else port.postMessage(reply);
  };
}

declare const WorkerGlobalScope: { new (): unknown } | undefined;

if (typeof WorkerGlobalScope !== 'undefined' && typeof self !== 'undefined' && self instanceof WorkerGlobalScope) {
  const scope = self as unknown as { location: Location; postMessage(m: unknown, t?: Transferable[]): void; onmessage: ((ev: MessageEvent) => void) | null };
  const onMessage = createEpgWorkerHandler({ postMessage: (m, t) => (scope.postMessage as (m: unknown, t?: Transferable[]) => void)(m, t ?? []) });
  scope.onmessage = (ev) => {
    // Only the page that started the worker talks to it.
    if (ev.origin && ev.origin !== scope.location.origin) return;
    void onMessage(ev.data);
  };
}
