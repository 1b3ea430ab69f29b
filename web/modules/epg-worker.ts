// The guide worker: parses XMLTV off the page. Whole guides (text or UTF-8 bytes) are parsed at
// once and answered packed (see packedResultMessage); now-next feeds
// arrive as byte chunks (gzip or plain) and are scanned as they come, so only the carry and two
// programmes per channel are held. The chunks of the last few streamed feeds are kept so that
// one channel's full list can be read again later without another download.
import { NowNextScanner, XmlTvStream, parseNowNextText } from './epg-nownext';
import { clipWindow, GuideCollector, parseXmlTvText, type EpgWindow, type XmlTvResult } from './epg-xmltv';

/** Streamed feeds whose chunks are kept for "programmesFor". */
export const KEPT_FEEDS = 3;
/**
 * A feed larger than this is not kept: its chunks would pin that much memory in the worker for
 * as long as the page lives. Its "programmesFor" answers noFeed and the page streams it again.
 */
export const KEEP_FEED_MAX_BYTES = 64 * 1024 * 1024;

export interface WorkerReplyPort {
  postMessage(message: unknown, transfer?: Transferable[]): void;
}

type Request =
  | { id: number; xml: string | ArrayBuffer | Uint8Array; window?: EpgWindow | null; mode?: undefined; type?: undefined }
  | { id: number; xml: string; mode: 'now-next'; nowMs: number; feedId: string; type?: undefined }
  | { id: number; type: 'begin'; mode: 'now-next'; feedId: string; nowMs: number; gzip: boolean }
  | { id: number; type: 'chunk'; feedId: string; bytes: ArrayBuffer | Uint8Array }
  | { id: number; type: 'end'; feedId: string }
  | { id: number; type: 'programmesFor'; feedId: string; tvgId: string; window?: EpgWindow | null };

export function resultMessage(id: number, r: XmlTvResult) {
  return { id, programmes: [...r.programmes], channelNames: [...r.channelNames], hasExplicitTimezones: r.hasExplicitTimezones };
}

/**
 * A full guide's reply as UTF-8 JSON of the same lists of pairs, in a transferred buffer: copying
 * hundreds of thousands of programme objects between threads costs several times more than
 * encoding them and parsing them back.
 */
export function packedResultMessage(id: number, r: XmlTvResult): { message: { id: number; packed: ArrayBuffer }; transfer: ArrayBuffer[] } {
  const { programmes, channelNames, hasExplicitTimezones } = resultMessage(id, r);
  const bytes = new TextEncoder().encode(JSON.stringify({ programmes, channelNames, hasExplicitTimezones }));
  return { message: { id, packed: bytes.buffer as ArrayBuffer }, transfer: [bytes.buffer as ArrayBuffer] };
}

const textOf = (xml: string | ArrayBuffer | Uint8Array) => (typeof xml === 'string' ? xml : new TextDecoder('utf-8').decode(xml));

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** Turns a feed's bytes, gzip or plain, into text handed to `push` chunk by chunk. */
class TextPipe {
  private readonly decoder = new TextDecoder('utf-8');
  private writer: WritableStreamDefaultWriter<BufferSource> | null = null;
  private reading: Promise<void> = Promise.resolve();
  error: unknown = null;

  constructor(
    gzip: boolean,
    private readonly push: (text: string) => void,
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
    try {
      this.push(this.decoder.decode(bytes, { stream: true }));
    } catch (e) {
      this.error = e;
    }
  }

  /** Resolves once the chunk has been taken in: the stream's acknowledgement waits for it. */
  async write(bytes: Uint8Array): Promise<void> {
    if (this.error) return;
    if (this.writer) await this.writer.write(bytes as Uint8Array<ArrayBuffer>).catch((e) => (this.error ??= e));
    else this.text(bytes);
  }

  async end(): Promise<void> {
    if (this.writer) {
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

interface StreamedFeed {
  gzip: boolean;
  chunks: Uint8Array[] | null;
  bytes: number;
}

interface OpenFeed extends StreamedFeed {
  scanner: NowNextScanner;
  pipe: TextPipe;
}

/** The worker's message handling, apart from the worker global so it can be driven directly. */
export function createEpgWorkerHandler(port: WorkerReplyPort, now: () => number = Date.now, keepMaxBytes = KEEP_FEED_MAX_BYTES) {
  const open = new Map<string, OpenFeed>();
  const kept = new Map<string, StreamedFeed>(); // insertion order is recency
  let lastText: { feedId: string; xml: string } | null = null;

  function keep(feedId: string, feed: StreamedFeed): void {
    kept.delete(feedId);
    if (!feed.chunks) return;
    kept.set(feedId, { gzip: feed.gzip, chunks: feed.chunks, bytes: feed.bytes });
    while (kept.size > KEPT_FEEDS) kept.delete(kept.keys().next().value!);
  }

  async function programmesFor(feedId: string, tvgId: string, window: EpgWindow | null | undefined) {
    const collector = new GuideCollector(clipWindow(now(), window), tvgId.toLowerCase());
    const feed = kept.get(feedId);
    if (feed?.chunks) {
      const stream = new XmlTvStream(collector);
      const pipe = new TextPipe(feed.gzip, (t) => stream.push(t));
      for (const c of feed.chunks) void pipe.write(c);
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
      const scanner = new NowNextScanner(msg.nowMs);
      open.set(msg.feedId, { gzip: !!msg.gzip, chunks: [], bytes: 0, scanner, pipe: new TextPipe(!!msg.gzip, (t) => scanner.push(t)) });
      return undefined;
    }
    if (msg.type === 'chunk') {
      // Acknowledged once taken in, so the page never has more than a window of bytes in flight.
      const feed = open.get(msg.feedId);
      if (!feed) return { id: msg.id }; // the unknown feed is reported at "end"
      const bytes = msg.bytes instanceof Uint8Array ? msg.bytes : new Uint8Array(msg.bytes);
      feed.bytes += bytes.byteLength;
      if (feed.chunks) {
        if (feed.bytes > keepMaxBytes) feed.chunks = null;
        else feed.chunks.push(bytes);
      }
      await feed.pipe.write(bytes);
      return { id: msg.id };
    }
    if (msg.type === 'end') {
      const feed = open.get(msg.feedId);
      if (!feed) return { id: msg.id, error: `unknown stream feedId: ${msg.feedId}` };
      open.delete(msg.feedId);
      await feed.pipe.end();
      const result = feed.scanner.finish();
      keep(msg.feedId, feed);
      return resultMessage(msg.id, result);
    }
    if (msg.type === 'programmesFor') {
      const programmes = await programmesFor(msg.feedId, msg.tvgId ?? '', msg.window);
      return programmes ? { id: msg.id, programmes } : { id: msg.id, noFeed: true };
    }
    if (msg.mode === 'now-next') {
      const result = parseNowNextText(msg.xml, msg.nowMs);
      lastText = { feedId: msg.feedId, xml: msg.xml };
      return resultMessage(msg.id, result);
    }
    if (typeof msg.xml !== 'string' && !(msg.xml instanceof ArrayBuffer) && !ArrayBuffer.isView(msg.xml)) throw new Error('no XMLTV text in the request');
    return packedResultMessage(msg.id, parseXmlTvText(textOf(msg.xml), msg.window ?? null, now()));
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
