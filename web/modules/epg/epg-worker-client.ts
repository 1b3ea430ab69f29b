// The page's side of the guide worker: requests matched by id, a size-dependent time-out, and
// the page parsers as the fall-back when the worker is missing, failed or too slow.
import { log } from '../core/log';
import { parseNowNextText, type NowNextOptions, type NowNextResult, type TimeSpan } from './epg-nownext';
import { parseXmlTv } from './epg-xmltv-dom';
import type { EpgProgramme, EpgWindow, XmlTvResult } from './epg-xmltv';
import type { ParsedRowTarget } from './epg-parsed-row';

const MIB = 1_048_576;
/** Streamed gzip feeds inflate several times over in the worker. */
export const GZIP_TIMEOUT_FACTOR = 8;
/** Bytes of a streamed feed posted to the worker and not yet taken in: the page waits beyond this. */
export const STREAM_WINDOW_BYTES = 4 * MIB;

/** Time a worker parse of `length` characters (or bytes) may take. */
export function xmlWorkerTimeoutMs(length: number): number {
  return 20_000 + 4_000 * Math.ceil(Math.max(0, length) / MIB);
}

type Reply = {
  id: number;
  error?: string;
  noFeed?: boolean;
  packed?: ArrayBuffer[];
  stored?: boolean;
  programmes?: unknown;
  channelNames?: unknown;
  hasExplicitTimezones?: boolean;
  sample?: [string, TimeSpan[]][];
  complete?: boolean;
  stateBytes?: ArrayBuffer;
  blobs?: Blob[][];
  horizons?: unknown;
};

interface Pending {
  resolve(r: Reply): void;
  reject(e: Error): void;
  timer: ReturnType<typeof setTimeout> | null;
}

export type WorkerFactory = () => Worker;

const defaultFactory: WorkerFactory = () => new Worker(new URL('./epg-worker.ts', import.meta.url), { type: 'module' });

let factory: WorkerFactory = defaultFactory;
let worker: Worker | null = null;
let disabled = false;
let nextId = 1;
const pending = new Map<number, Pending>();
/** Feeds being streamed to the worker: between two chunks nothing is pending, yet the worker is in use. */
let streaming = 0;
/** The worker keeps now-next feeds that the page may ask of again (programmesFor). */
let keepsFeeds = false;
/** The worker read a feed through since it was started: its heap holds that read's dead text. */
let scanned = false;
/** What the worker keeps is on its way to a fresh one: nothing is posted until it has arrived. */
let handingOver: Promise<void> | null = null;

/** Lets a test start the worker from another address. */
export function setEpgWorkerFactory(f: WorkerFactory | null): void {
  dropWorker();
  handingOver = null; // to a worker that no longer counts
  factory = f ?? defaultFactory;
  disabled = false;
}

function failPending(message: string): void {
  for (const [id, p] of pending) {
    if (p.timer) clearTimeout(p.timer);
    pending.delete(id);
    p.reject(new Error(message));
  }
}

function dropWorker(): void {
  worker?.terminate();
  worker = null;
  keepsFeeds = false;
  scanned = false;
}

function disable(): void {
  disabled = true;
  dropWorker();
}

function getWorker(): Worker | null {
  if (disabled) return null;
  if (worker) return worker;
  if (factory === defaultFactory && typeof Worker === 'undefined') return null;
  try {
    const w = factory();
    w.onmessage = (ev: MessageEvent<Reply>) => {
      const reply = ev.data;
      const p = reply && pending.get(reply.id);
      if (!p) return; // a timed-out request's late reply
      pending.delete(reply.id);
      if (p.timer) clearTimeout(p.timer);
      if (reply.error !== undefined) p.reject(new Error(reply.error));
      else p.resolve(reply);
    };
    w.onerror = (ev: ErrorEvent) => {
      ev.preventDefault?.();
      log.error('[xt:epg-worker] error:', ev.message || 'unknown');
      disable();
      failPending('epg worker error');
    };
    worker = w;
    return w;
  } catch (e) {
    log.error('[xt:epg-worker] construct failed:', e);
    disabled = true;
    return null;
  }
}

/** Settles once no hand-over is under way. */
async function handedOver(): Promise<void> {
  while (handingOver) await handingOver;
}

/** The worker to post to, once a hand-over under way has ended; with none, in the same task. */
async function settledWorker(): Promise<Worker | null> {
  if (handingOver) await handedOver();
  return getWorker();
}

export function epgWorkerAvailable(): boolean {
  return getWorker() !== null;
}

/** Posts a request; the reply comes by id. `onTimeout` decides whether the worker is disabled. */
function request(w: Worker, message: Record<string, unknown>, timeoutMs: number | null, onTimeout: 'disable' | 'terminate', transfer: Transferable[] = []): Promise<Reply> {
  const id = nextId++;
  return new Promise<Reply>((resolve, reject) => {
    const p: Pending = { resolve, reject, timer: null };
    if (timeoutMs !== null) {
      p.timer = setTimeout(() => {
        pending.delete(id);
        if (onTimeout === 'disable') disable();
        else dropWorker();
        failPending('epg worker error');
        reject(new Error(`epg worker timed out after ${timeoutMs} ms`));
      }, timeoutMs);
    }
    pending.set(id, p);
    w.postMessage({ ...message, id }, transfer);
  });
}

const toMap = <V>(pairs: unknown): Map<string, V> => new Map(Array.isArray(pairs) ? (pairs as [string, V][]) : []);

/** A reply's result, packed or as lists of pairs. */
async function resultOf(r: Reply): Promise<NowNextResult> {
  if (!r.packed) return toResult(r);
  const out: NowNextResult = await unpackResult(r);
  if (Array.isArray(r.sample)) out.sample = r.sample;
  return out;
}

function toResult(r: Reply): NowNextResult {
  const out: NowNextResult = { programmes: toMap(r.programmes), channelNames: toMap(r.channelNames), hasExplicitTimezones: !!r.hasExplicitTimezones };
  if (Array.isArray(r.sample)) out.sample = r.sample;
  return out;
}

/** Lets other tasks (input, frames) run before the next piece of work. */
export function yieldToPage(): Promise<void> {
  const s = (globalThis as { scheduler?: { yield?: () => Promise<void> } }).scheduler;
  if (typeof s?.yield === 'function') return s.yield();
  if (typeof MessageChannel === 'function') {
    return new Promise((resolve) => {
      const ch = new MessageChannel();
      ch.port1.onmessage = () => {
        ch.port1.close();
        resolve();
      };
      ch.port2.postMessage(null);
    });
  }
  return new Promise((resolve) => setTimeout(resolve, 0));
}

/** A packed reply's pieces decoded and parsed one per task, in order, into one result. */
export async function unpackResult(reply: Reply, pause: () => Promise<void> = yieldToPage): Promise<XmlTvResult> {
  const programmes: XmlTvResult['programmes'] = new Map();
  const channelNames: XmlTvResult['channelNames'] = new Map();
  const decoder = new TextDecoder('utf-8');
  const pieces = reply.packed ?? [];
  for (let i = 0; i < pieces.length; i++) {
    if (i) await pause();
    const piece = JSON.parse(decoder.decode(pieces[i])) as { programmes?: [string, EpgProgramme[]][]; channelNames?: [string, string][] };
    for (const [id, list] of piece.programmes ?? []) programmes.set(id, list);
    for (const [id, name] of piece.channelNames ?? []) channelNames.set(id, name);
  }
  return { programmes, channelNames, hasExplicitTimezones: !!reply.hasExplicitTimezones };
}

/**
 * Once nothing else waits, a worker that parsed a whole guide is let go: an idle worker never
 * collects its heap, and the dead text, objects and JSON of the guide it parsed would stay
 * resident for the life of the page (some ten times the guide's size). Ending it frees them at
 * once. A worker that keeps now-next feeds is kept unless the guide was windowed.
 */
function releaseIfIdle(): void {
  if (pending.size === 0 && streaming === 0) dropWorker();
}

/**
 * A full parse in the worker, else on the page. `xml` may be the guide's UTF-8 bytes: they reach
 * the worker as one buffer copy instead of a copy of the (twice as large) text. With `storeAs`
 * the worker also writes the parsed row to the catalogue cache; `stored` says whether it did
 * (absent when the worker was not asked, or the parse fell back to the page). `handOver` lets
 * the bytes go to the worker: the caller must not use them after.
 */
export async function parseXmlTvOffMain(
  xml: string | Uint8Array,
  window?: EpgWindow | null,
  storeAs?: ParsedRowTarget | null,
  handOver = false,
): Promise<XmlTvResult & { stored?: boolean }> {
  const w = await settledWorker();
  if (w) {
    // Handed over, the bytes move to the worker instead of being copied on the page's thread
    // (a quarter of a second for a large guide); a worker failure then cannot fall back on them.
    const moved = handOver && typeof xml !== 'string' && xml.byteOffset === 0 && xml.byteLength === xml.buffer.byteLength;
    const length = typeof xml === 'string' ? xml.length : xml.byteLength;
    try {
      const message = { xml, window: window ?? null, ...(storeAs ? { store: storeAs } : {}) };
      const reply = await request(w, message, xmlWorkerTimeoutMs(length), 'disable', moved ? [(xml as Uint8Array).buffer as ArrayBuffer] : []);
      if (window || !keepsFeeds) releaseIfIdle();
      const result = reply.packed ? await unpackResult(reply) : toResult(reply);
      return storeAs ? { ...result, stored: reply.stored === true } : result;
    } catch (e) {
      if (isParseFailure(e)) throw e;
      if (moved && (xml as Uint8Array).byteLength !== length) throw new Error('The guide worker failed; the guide is fetched again');
      log.warn('[xt:epg-data] worker parse failed, parsing on main thread (may jank for large EPGs):', e);
    }
  }
  return parseXmlTv(typeof xml === 'string' ? xml : new TextDecoder('utf-8').decode(xml), window);
}

/** The worker's own verdict on the feed is final; only a worker failure moves the parse to the page. */
function isParseFailure(e: unknown): boolean {
  const m = e instanceof Error ? e.message : '';
  return m.startsWith('XMLTV ');
}

/** The now-next parse of a whole text in the worker (keeping the text for programmesFor), else on the page. */
export async function parseXmlTvNowNextOffMain(xml: string, nowMs: number, feedId: string, opts: NowNextOptions = {}): Promise<NowNextResult> {
  const w = await settledWorker();
  if (w) {
    try {
      const result = await resultOf(await request(w, { xml, mode: 'now-next', nowMs, feedId, ...opts }, xmlWorkerTimeoutMs(xml.length), 'disable'));
      if (worker === w) keepsFeeds = true;
      return result;
    } catch (e) {
      if (isParseFailure(e)) throw e;
      log.warn('[xt:epg-data] now-next worker parse unavailable, parsing on main thread', e);
    }
  } else {
    log.warn('[xt:epg-data] now-next worker parse unavailable, parsing on main thread');
  }
  return parseNowNextText(xml, nowMs, opts);
}

export class StreamTimeout extends Error {}

/**
 * Streams a body to the worker chunk by chunk; null when there is no worker. `gzipOf` decides
 * from the first chunk. A time-out terminates the worker (it is started again next time) and
 * rejects with StreamTimeout so the caller can fetch again and parse on the page.
 */
export async function streamNowNextToWorker(
  body: ReadableStream<Uint8Array>,
  feedId: string,
  nowMs: number,
  gzipOf: (first: Uint8Array) => boolean,
  opts: NowNextOptions = {},
): Promise<NowNextResult | null> {
  const w = await settledWorker();
  if (!w) return null;
  streaming++;
  let reply: Reply;
  try {
    reply = await streamTo(w, body.getReader(), feedId, nowMs, gzipOf, opts);
    if (worker === w) keepsFeeds = true;
  } finally {
    streaming--;
    if (worker === w) scanned = true;
    // Before the answer is unpacked, so the scan's dead heap has gone with the old worker by then.
    void recycle();
  }
  return resultOf(reply);
}

/**
 * Once nothing else waits, what the worker keeps (the feeds' bytes, what their scans kept) goes
 * to a fresh worker and the old one ends: an idle worker never collects its heap, and a scan
 * leaves there the dead text of the whole feed, several times its size, for the life of the page.
 */
async function recycle(): Promise<void> {
  const old = worker;
  if (!old || !keepsFeeds || !scanned || pending.size || streaming || handingOver) return;
  handingOver = moveToFreshWorker(old).finally(() => (handingOver = null));
  await handingOver;
}

/** The old worker gives up what it keeps (moved, not copied), ends, and a fresh one takes it in. */
async function moveToFreshWorker(old: Worker): Promise<void> {
  let state: Reply;
  try {
    state = await request(old, { type: 'export' }, xmlWorkerTimeoutMs(0), 'terminate');
  } catch {
    return;
  }
  // Ended meanwhile (a time-out, a new factory): what it kept went with it.
  if (worker !== old || !state.stateBytes) return;
  dropWorker();
  const fresh = getWorker();
  if (!fresh) return;
  const horizons = Array.isArray(state.horizons) ? (state.horizons as [string, Record<string, unknown>][]) : [];
  const message = { type: 'import', stateBytes: state.stateBytes, blobs: state.blobs ?? [], horizons };
  const taken = request(fresh, message, xmlWorkerTimeoutMs(0), 'terminate', [state.stateBytes, ...horizons.flatMap(([, h]) => horizonBuffers(h))]);
  keepsFeeds = true;
  await taken.catch(() => {});
}

/** The buffers of a horizon handed between workers, moved rather than copied. */
function horizonBuffers(h: Record<string, unknown>): ArrayBuffer[] {
  return Object.values(h).flatMap((v) => (ArrayBuffer.isView(v) ? [v.buffer as ArrayBuffer] : []));
}

async function streamTo(
  w: Worker,
  reader: ReadableStreamDefaultReader<Uint8Array>,
  feedId: string,
  nowMs: number,
  gzipOf: (first: Uint8Array) => boolean,
  opts: NowNextOptions,
): Promise<Reply> {
  let bytes = 0;
  let gzip = false;
  let begun = false;
  const unacked: { size: number; ack: Promise<Reply> }[] = [];
  let inFlight = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      if (!value?.byteLength) continue;
      if (!begun) {
        gzip = gzipOf(value);
        w.postMessage({ id: nextId++, type: 'begin', mode: 'now-next', feedId, nowMs, gzip, ...opts });
        begun = true;
      }
      bytes += value.byteLength;
      // Chunks are usually views of their own buffer; copy when they share one so the transfer frees only ours.
      const own = value.byteOffset === 0 && value.byteLength === value.buffer.byteLength ? value : value.slice();
      const size = own.byteLength;
      const ack = request(w, { type: 'chunk', feedId, bytes: own.buffer }, ackTimeout(size, gzip), 'terminate', [own.buffer]);
      ack.catch(() => {}); // awaited below; a failure must not also surface as unhandled
      unacked.push({ size, ack });
      inFlight += size;
      // gzip bytes stand for several times as much text once inflated in the worker
      while (inFlight > (gzip ? STREAM_WINDOW_BYTES / GZIP_TIMEOUT_FACTOR : STREAM_WINDOW_BYTES)) {
        const oldest = unacked.shift()!;
        await oldest.ack;
        inFlight -= oldest.size;
      }
    }
    await Promise.all(unacked.map((u) => u.ack));
  } catch (e) {
    void reader.cancel().catch(() => {});
    throw asStreamTimeout(e);
  } finally {
    reader.releaseLock();
  }
  if (!begun) throw new Error('Empty EPG response');
  const timeout = xmlWorkerTimeoutMs(bytes) * (gzip ? GZIP_TIMEOUT_FACTOR : 1);
  try {
    return await request(w, { type: 'end', feedId }, timeout, 'terminate');
  } catch (e) {
    throw asStreamTimeout(e);
  }
}

/** A window's worth of chunks must be taken in within the time-out of that many bytes. */
const ackTimeout = (size: number, gzip: boolean) => xmlWorkerTimeoutMs(Math.max(size, STREAM_WINDOW_BYTES)) * (gzip ? GZIP_TIMEOUT_FACTOR : 1);

function asStreamTimeout(e: unknown): unknown {
  if (e instanceof Error && (e.message.startsWith('epg worker timed out') || e.message === 'epg worker error')) return new StreamTimeout(e.message);
  return e;
}

/** One channel's programmes from a feed the worker kept; null when it no longer has the feed. */
export async function programmesForFromWorker(feedId: string, tvgId: string, window?: EpgWindow | null): Promise<EpgProgramme[] | null> {
  const w = await settledWorker();
  if (!w) return null;
  const reply = await request(w, { type: 'programmesFor', feedId, tvgId, window: window ?? null }, xmlWorkerTimeoutMs(0), 'terminate');
  if (!reply.noFeed && worker === w) scanned = true; // the feed was read again
  void recycle();
  if (reply.noFeed) return null;
  return Array.isArray(reply.programmes) ? (reply.programmes as EpgProgramme[]) : [];
}

/**
 * Now/next at each of `at` (feed times) from what the worker kept of a streamed feed's scan;
 * null when it no longer has the feed. `complete` is false when an answer needs the feed again.
 */
export async function nowNextAtFromWorker(feedId: string, at: number[]): Promise<{ programmes: Map<string, EpgProgramme[]>; complete: boolean } | null> {
  if (handingOver) await handedOver();
  const w = worker && keepsFeeds ? worker : null;
  if (!w) return null;
  const reply = await request(w, { type: 'nowNextAt', feedId, at }, xmlWorkerTimeoutMs(0), 'terminate');
  void recycle(); // a read this answer waited behind
  if (reply.noFeed) return null;
  return { programmes: (await resultOf(reply)).programmes, complete: reply.complete === true };
}
