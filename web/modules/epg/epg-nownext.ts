// The light guide mode: only the current and next programme of each channel, read from a feed
// that arrives in chunks. Memory stays bounded by the carry however large the feed grows.
import {
  addChannelName,
  hasExplicit,
  NO_TV_ROOT,
  dropOverlaps,
  inWindow,
  programmeFrom,
  programmeTimes,
  scanElements,
  type ChannelNames,
  type ElementSinks,
  type EpgProgramme,
  type EpgWindow,
  type XmlTvResult,
  type ZoneTally,
} from './epg-xmltv';

/** Text kept between chunks for an element that is not complete yet. */
export const STREAM_CARRY_LIMIT = 524_288;

/**
 * Feeds decoded text chunk by chunk to element sinks: complete elements are handed over at once,
 * an incomplete one waits in the carry, so memory is bounded by the carry whatever the feed size.
 */
export class XmlTvStream {
  private carry = '';
  private seen = 0;
  private rescanAt = 0;
  private sawTv = false;
  private readonly doctype = { allowed: true };
  private readonly sinks: ElementSinks;

  constructor(sinks: Omit<ElementSinks, 'tv'> & Partial<Pick<ElementSinks, 'tv'>>) {
    this.sinks = {
      channel: (a, d) => sinks.channel(a, d),
      programme: (a, t, d) => sinks.programme(a, t, d),
      skips: sinks.skips && ((a) => sinks.skips!(a)),
      tv: () => {
        this.sawTv = true;
        sinks.tv?.();
      },
    };
  }

  push(text: string): void {
    this.seen += text.length;
    const waiting = this.carry.length + text.length;
    if (waiting < this.rescanAt && waiting <= STREAM_CARRY_LIMIT) {
      this.carry += text;
      return;
    }
    let incomplete = this.carry ? this.scanJoined(text) : this.scanFrom(text, 0);
    // A feed that is not XMLTV is given up early instead of being read to its end.
    if (!this.sawTv && this.seen > STREAM_CARRY_LIMIT) throw new Error(NO_TV_ROOT);
    if (this.carry.length > STREAM_CARRY_LIMIT) {
      // The element that outgrew the carry is given up and the scan goes on at the next one.
      this.carry = cutCarry(this.carry, 1);
      incomplete = this.scan();
      // Elements that still do not end (each opening a comment or CDATA never closed, say) are
      // shed half the carry at a time: the carry stays bounded and each character is scanned
      // a few times at most.
      while (incomplete && this.carry.length > STREAM_CARRY_LIMIT / 2) {
        this.carry = cutCarry(this.carry, this.carry.length >> 1);
        incomplete = this.scan();
      }
    }
    // An element still cut off is scanned again from its start once the carry has doubled, so a
    // feed that comes in small pieces costs no more than one that comes in large ones.
    this.rescanAt = incomplete ? 2 * this.carry.length : 0;
  }

  /** Hands over the carry's complete elements and keeps the rest; true when one is cut off. */
  private scan(): boolean {
    return this.scanFrom(this.carry, 0);
  }

  /** Hands over the complete elements of `src` from `from`; what is left becomes the carry. */
  private scanFrom(src: string, from: number): boolean {
    const state = scanElements(src, from, this.sinks, { final: false, doctype: this.doctype });
    this.carry = src.slice(state.pos);
    return state.incomplete;
  }

  /**
   * The cut element is completed from the head of `text`, up to where an element begins, and the
   * rest of `text` is scanned where it lies: joined to the carry, the whole chunk would be copied
   * once more, which is most of what a scan allocates.
   */
  private scanJoined(text: string): boolean {
    const p = text.indexOf('<programme');
    const at = p >= 0 ? p : text.indexOf('<channel');
    if (at <= 0) return this.scanFrom(this.carry + text, 0);
    const head = this.carry + text.slice(0, at);
    const state = scanElements(head, 0, this.sinks, { final: false, doctype: this.doctype });
    // Still cut off (that "<programme" was inside a comment, say): go on from it over the whole.
    if (state.incomplete) return this.scanFrom(head.slice(state.pos) + text.slice(at), 0);
    return this.scanFrom(text, at);
  }

  finish(): void {
    scanElements(this.carry, 0, this.sinks, { final: true, doctype: this.doctype });
    this.carry = '';
    if (!this.sawTv) throw new Error(NO_TV_ROOT);
  }
}

/** Programmes kept per channel past the last time asked, so later times are answered without the feed. */
export const HORIZON_AHEAD = 8;
/** Channels whose whole lists (times only) are kept to infer the guide's offset, as the full guide samples them. */
export const OFFSET_SAMPLE_CHANNELS = 50;

export interface NowNextOptions {
  /** Feed times asked besides `nowMs` (now moved back by each channel shift in use). */
  probesMs?: number[];
  /** The full guide's window: a channel with a programme in it is known (kept with an empty list) and sampled. */
  window?: EpgWindow | null;
  ahead?: number;
  /** Channels kept as objects while the feed is scanned (OPEN_CHANNELS). */
  openChannels?: number;
}

/** Times only: what offset inference reads. */
export type TimeSpan = Pick<EpgProgramme, 'start' | 'stop'>;

export interface NowNextResult extends XmlTvResult {
  /** Whole lists of the first known channels, for the offset (present with a window). */
  sample?: [string, TimeSpan[]][];
}

interface Kept {
  list: EpgProgramme[];
  /** Programmes later than the last one kept were left out. */
  capped: boolean;
}

/**
 * Programmes packed in columns: times in typed arrays, texts as UTF-8 JSON of [title, desc] or
 * [title, desc, catchupId], all outside the collected heap. A hundred thousand channels keep
 * about a million programmes, which as objects cost the worker's heap several hundred megabytes
 * (and the collector lets garbage grow in proportion), and several times that while they were
 * copied to the worker that takes over.
 */
export class ProgrammeColumns {
  n = 0;
  bytes = 0;
  starts: Float64Array;
  stops: Float64Array;
  /** Programme k's texts are text[textAt[k], textAt[k + 1]). */
  textAt: Uint32Array;
  text: Uint8Array;

  constructor(programmes = 1024, textBytes = 64 * 1024) {
    this.starts = new Float64Array(Math.max(1, programmes));
    this.stops = new Float64Array(Math.max(1, programmes));
    this.textAt = new Uint32Array(Math.max(1, programmes) + 1);
    this.text = new Uint8Array(Math.max(1024, textBytes));
  }

  static of(d: Pick<HorizonData, 'starts' | 'stops' | 'textAt' | 'text'>): ProgrammeColumns {
    const c = new ProgrammeColumns(0, 0);
    c.n = d.starts.length;
    c.bytes = d.text.length;
    Object.assign(c, { starts: d.starts, stops: d.stops, textAt: d.textAt, text: d.text });
    return c;
  }

  push(p: EpgProgramme): void {
    this.room(1, 0);
    const json = JSON.stringify(p.catchupId === undefined ? [p.title, p.desc] : [p.title, p.desc, p.catchupId]);
    // UTF-8 takes at most three bytes for each UTF-16 unit.
    this.room(0, json.length * 3);
    this.starts[this.n] = p.start;
    this.stops[this.n] = p.stop;
    this.bytes += encoder.encodeInto(json, this.text.subarray(this.bytes)).written;
    this.textAt[++this.n] = this.bytes;
  }

  at(k: number): EpgProgramme {
    const [title, desc, catchupId] = JSON.parse(decoder.decode(this.text.subarray(this.textAt[k], this.textAt[k + 1]))) as [string, string, string?];
    const out: EpgProgramme = { start: this.starts[k]!, stop: this.stops[k]!, title, desc };
    if (catchupId !== undefined) out.catchupId = catchupId;
    return out;
  }

  /** The columns as far as they are filled, without a copy: the room past that was never written, so it takes no memory. */
  view(): Pick<HorizonData, 'starts' | 'stops' | 'textAt' | 'text'> {
    return { starts: this.starts.subarray(0, this.n), stops: this.stops.subarray(0, this.n), textAt: this.textAt.subarray(0, this.n + 1), text: this.text.subarray(0, this.bytes) };
  }

  private room(programmes: number, textBytes: number): void {
    if (this.n + programmes > this.starts.length) {
      const size = Math.max(this.starts.length * 2, this.n + programmes);
      this.starts = grown(this.starts, new Float64Array(size));
      this.stops = grown(this.stops, new Float64Array(size));
      this.textAt = grown(this.textAt, new Uint32Array(size + 1));
    }
    if (this.bytes + textBytes > this.text.length) this.text = grown(this.text, new Uint8Array(Math.max(this.text.length * 2, this.bytes + textBytes)));
  }
}

function grown<T extends Float64Array | Uint32Array | Uint8Array>(old: T, into: T): T {
  into.set(old as never);
  return into;
}

/** A horizon as plain data: typed arrays that move to another worker without a copy, and the channel ids. */
export interface HorizonData {
  fromMs: number;
  /** Channel ids, first seen first. */
  order: string[];
  /** Per channel (in `order`) the range of its programmes: [from[i], to[i]). */
  from: Uint32Array;
  to: Uint32Array;
  /** Per channel: programmes later than the last one kept were left out. */
  capped: Uint8Array;
  starts: Float64Array;
  stops: Float64Array;
  textAt: Uint32Array;
  text: Uint8Array;
}

/**
 * What a feed's scan keeps to answer now/next at later times: per channel the programmes that
 * end after the earliest time asked, all of those starting by the latest time asked, and a few
 * more after it. Bounded by the channel count, not by the days the feed covers.
 */
export class NowNextHorizon {
  private readonly columns: ProgrammeColumns;

  private constructor(private readonly d: HorizonData) {
    this.columns = ProgrammeColumns.of(d);
  }

  get fromMs(): number {
    return this.d.fromMs;
  }

  /**
   * As plain data, to be handed to another worker, with `buffers` for its transfer list. The
   * buffers are this horizon's own (a copy would double it at the moment the worker's heap is
   * largest), so once they are transferred the owner must let go of this horizon.
   */
  release(): { data: HorizonData; buffers: ArrayBuffer[] } {
    const { from, to, capped, starts, stops, textAt, text } = this.d;
    return { data: { ...this.d }, buffers: [from, to, capped, starts, stops, textAt, text].map((a) => a.buffer as ArrayBuffer) };
  }

  static from(d: HorizonData): NowNextHorizon {
    return new NowNextHorizon(d);
  }

  /**
   * Per channel the current and next programme at each of `at` (in one list by start), and
   * whether every answer is sure: a time before the horizon, or past what a channel kept, is not.
   */
  nowNextAt(at: number[]): { programmes: Map<string, EpgProgramme[]>; complete: boolean } {
    const { order, capped, starts, stops } = this.d;
    let complete = at.every((t) => t >= this.d.fromMs);
    const programmes = new Map<string, EpgProgramme[]>();
    const picked = new Set<number>();
    order.forEach((id, i) => {
      const from = this.d.from[i]!;
      const to = this.d.to[i]!;
      picked.clear();
      for (const t of at) {
        if (from === to) break;
        const { current, next } = pick(starts, stops, from, to, t);
        if (current >= 0) picked.add(current);
        if (next >= 0) picked.add(next);
        else if (capped[i]) complete = false;
      }
      // Kept in order of start, so the indexes sort as the programmes do.
      programmes.set(id, [...picked].sort((a, b) => a - b).map((k) => this.columns.at(k)));
    });
    return { programmes, complete };
  }
}

/** Current: the latest start at or before `t` still on at `t`; next: the first start after `t` (indexes, -1 for none). */
function pick(starts: Float64Array, stops: Float64Array, from: number, to: number, t: number): { current: number; next: number } {
  let current = -1;
  for (let k = from; k < to; k++) {
    if (starts[k]! > t) return { current, next: k };
    if (stops[k]! > t) current = k;
  }
  return { current, next: -1 };
}

/** Channels whose kept programmes stay objects while a feed is scanned; the rest are packed away. */
export const OPEN_CHANNELS = 64;

/**
 * Keeps, per channel, the programme on air at `nowMs` (latest start; the first seen of equal
 * starts) and the next one, and the horizon that answers the same at later times.
 */
export class NowNextScanner implements Omit<ElementSinks, 'tv'> {
  private readonly stream = new XmlTvStream(this);
  private readonly kept = new Map<string, Kept>();
  private readonly order: string[] = [];
  private readonly ids = new Map<string, string>();
  private readonly known = new Set<string>();
  private readonly sample = new Map<string, TimeSpan[]>();
  private readonly names: ChannelNames = new Map();
  private readonly tally: ZoneTally = { values: 0, explicit: 0 };
  private readonly at: number[];
  private readonly fromMs: number;
  private readonly lastMs: number;
  private readonly ahead: number;
  private readonly window: EpgWindow | null;
  private packed: NowNextHorizon | null = null;
  // Guides list a channel's programmes together, as a rule: a channel the scan has moved on from
  // is packed away, and unpacked in the rare guide that comes back to it.
  private readonly sealed = new Map<string, { from: number; to: number; capped: boolean }>();
  private readonly store = new ProgrammeColumns();
  private openLimit: number;
  private seals = 0;
  private unseals = 0;
  private lastOpen = '';

  constructor(
    private readonly nowMs: number,
    opts: NowNextOptions = {},
  ) {
    this.at = [...new Set([nowMs, ...(opts.probesMs ?? [])])];
    this.fromMs = Math.min(...this.at);
    this.lastMs = Math.max(...this.at);
    this.ahead = Math.max(1, opts.ahead ?? HORIZON_AHEAD);
    this.window = opts.window ?? null;
    this.openLimit = Math.max(1, opts.openChannels ?? OPEN_CHANNELS);
  }

  channel(attrs: Record<string, string>, displayName: string | null): void {
    const id = attrs.id;
    if (!id || this.names.has(id.toLowerCase())) return;
    addChannelName(this.names, detach(id), displayName === null ? null : detach(displayName));
  }

  programme(attrs: Record<string, string>, title: string | null, desc: string | null): void {
    const got = programmeFrom(attrs, title, desc, this.tally);
    if (!got) return;
    this.packed = null;
    const { channel, programme: p } = got;
    if (this.window && inWindow(p, this.window)) this.note(channel, p);
    if (p.stop <= this.fromMs) return;
    let kept = this.openKept(channel);
    const list = kept?.list;
    // Where it goes by start; a start already kept keeps the first one seen.
    let at = list ? list.length : 0;
    if (list) {
      while (at > 0 && list[at - 1]!.start > p.start) at--;
      if (at > 0 && list[at - 1]!.start === p.start) return;
      if (kept!.capped && at === list.length && p.start > this.lastMs) return;
    }
    if (!kept) {
      kept = { list: [], capped: false };
      this.kept.set(this.key(channel), kept);
    }
    kept.list.splice(at, 0, keptCopy(p));
    let after = 0;
    for (let i = kept.list.length - 1; i >= 0 && kept.list[i]!.start > this.lastMs; i--) after++;
    if (after > this.ahead) {
      kept.list.pop();
      kept.capped = true;
    }
  }

  /**
   * Programmes that ended before the earliest time asked, and those past what a capped channel
   * keeps, are most of a guide: they are counted and sampled on their start tag alone, and their
   * texts never become strings.
   */
  skips(attrs: Record<string, string>): boolean {
    const counted: ZoneTally = { values: 0, explicit: 0 };
    const t = programmeTimes(attrs, counted);
    if (!t) return false;
    if (t.stop > this.fromMs && !(t.start > this.lastMs && t.start >= this.capOf(t.channel))) return false;
    this.tally.values += counted.values;
    this.tally.explicit += counted.explicit;
    if (this.window && inWindow(t, this.window)) this.note(t.channel, t);
    return true;
  }

  /** The latest start a capped channel keeps (a programme starting from then on is not wanted); Infinity when not capped. */
  private capOf(channel: string): number {
    const open = this.kept.get(channel);
    if (open) return open.capped ? open.list.at(-1)!.start : Infinity;
    const seg = this.sealed.get(channel);
    return seg?.capped && seg.to > seg.from ? this.store.starts[seg.to - 1]! : Infinity;
  }

  /** The channel's kept programmes as objects, unpacked if it was packed away, and the least recent open one packed. */
  private openKept(channel: string): Kept | undefined {
    const kept = this.kept.get(channel);
    if (kept) {
      if (this.lastOpen !== channel) {
        // Most recent last, so the first is the one to pack away.
        const own = this.key(channel);
        this.kept.delete(own);
        this.kept.set(own, kept);
        this.lastOpen = own;
      }
      return kept;
    }
    const seg = this.sealed.get(channel);
    // Room for the channel about to open, made before it is in the map so it is not the one packed.
    while (this.kept.size >= this.openLimit) this.seal();
    let out: Kept | undefined;
    if (seg) {
      const list: EpgProgramme[] = [];
      for (let k = seg.from; k < seg.to; k++) list.push(this.store.at(k));
      out = { list, capped: seg.capped };
      this.sealed.delete(channel);
      // A guide that goes back and forth between channels gets more of them open.
      if (++this.unseals * 8 > this.seals) this.openLimit *= 2;
      this.lastOpen = this.key(channel);
      this.kept.set(this.lastOpen, out);
    }
    return out;
  }

  private seal(): void {
    const [id, kept] = this.kept.entries().next().value!;
    this.kept.delete(id);
    const from = this.store.n;
    for (const p of kept.list) this.store.push(p);
    this.sealed.set(id, { from, to: this.store.n, capped: kept.capped });
    this.seals++;
  }

  /** A channel the full guide would hold, and the first few channels' times for the offset. */
  private note(channel: string, p: TimeSpan): void {
    if (!this.known.has(channel)) this.known.add(this.key(channel));
    const sampled = this.sample.get(channel);
    if (sampled) sampled.push({ start: p.start, stop: p.stop });
    else if (this.sample.size < OFFSET_SAMPLE_CHANNELS) this.sample.set(this.key(channel), [{ start: p.start, stop: p.stop }]);
  }

  /**
   * The channel's key, copied out of the chunk text the first time it is seen: a key cut from
   * the chunk would keep the whole chunk alive.
   */
  private key(channel: string): string {
    let own = this.ids.get(channel);
    if (own === undefined) {
      own = detach(channel);
      this.ids.set(own, own);
      this.order.push(own);
    }
    return own;
  }

  /** Feeds decoded text; complete elements are taken at once, the rest waits in the carry. */
  push(text: string): void {
    this.stream.push(text);
  }

  finish(): NowNextResult {
    this.stream.finish();
    const { programmes } = this.horizon().nowNextAt(this.at);
    const result: NowNextResult = { programmes, channelNames: this.names, hasExplicitTimezones: hasExplicit(this.tally) };
    if (this.window) result.sample = [...this.sample].map(([id, list]) => [id, dropOverlaps(list as EpgProgramme[])]);
    return result;
  }

  /** What the scan kept, to answer later times. */
  horizon(): NowNextHorizon {
    this.packed ??= this.pack();
    return this.packed;
  }

  private pack(): NowNextHorizon {
    // Every channel packed away, the store is the horizon as it stands: no second copy of it.
    while (this.kept.size) this.seal();
    const order = this.order;
    const from = new Uint32Array(order.length);
    const to = new Uint32Array(order.length);
    const capped = new Uint8Array(order.length);
    order.forEach((id, i) => {
      const seg = this.sealed.get(id);
      if (!seg) return;
      from[i] = seg.from;
      to[i] = seg.to;
      if (seg.capped) capped[i] = 1;
    });
    return NowNextHorizon.from({ fromMs: this.fromMs, order, from, to, capped, ...this.store.view() });
  }
}

const encoder = new TextEncoder();
const decoder = new TextDecoder();

/**
 * A copy of `s` that shares no storage with the text it was cut from. The engines keep a
 * substring as a view of its source, so a title kept from one chunk would keep that whole chunk
 * alive, and a stream would end up holding most of the feed.
 */
export function detach(s: string): string {
  return s.length ? decoder.decode(encoder.encode(s)) : s;
}

function keptCopy(p: EpgProgramme): EpgProgramme {
  const out: EpgProgramme = { start: p.start, stop: p.stop, title: detach(p.title), desc: detach(p.desc) };
  if (p.catchupId !== undefined) out.catchupId = detach(p.catchupId);
  return out;
}

/** The carry from the first element that can matter at or after `from` (only its last characters when none). */
function cutCarry(carry: string, from: number): string {
  const at = [carry.indexOf('<programme', from), carry.indexOf('<channel', from)].filter((i) => i > 0);
  if (at.length) return carry.slice(Math.min(...at));
  return carry.slice(-16);
}

/** The same scan over a whole text: the fallback when a feed cannot be streamed. */
export function parseNowNextText(xml: string, nowMs: number, opts?: NowNextOptions): NowNextResult {
  const scanner = new NowNextScanner(nowMs, opts);
  scanner.push(xml);
  return scanner.finish();
}
