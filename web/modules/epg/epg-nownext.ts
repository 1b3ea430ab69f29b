// The light guide mode: only the current and next programme of each channel, read from a feed
// that arrives in chunks. Memory stays bounded by the carry however large the feed grows.
import {
  addChannelName,
  hasExplicit,
  NO_TV_ROOT,
  dropOverlaps,
  inWindow,
  programmeFrom,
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
      tv: () => {
        this.sawTv = true;
        sinks.tv?.();
      },
    };
  }

  push(text: string): void {
    this.carry += text;
    this.seen += text.length;
    if (this.carry.length < this.rescanAt && this.carry.length <= STREAM_CARRY_LIMIT) return;
    let incomplete = this.scan();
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
    const state = scanElements(this.carry, 0, this.sinks, { final: false, doctype: this.doctype });
    this.carry = this.carry.slice(state.pos);
    return state.incomplete;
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
 * What a feed's scan keeps to answer now/next at later times: per channel the programmes that
 * end after the earliest time asked, all of those starting by the latest time asked, and a few
 * more after it. Bounded by the channel count, not by the days the feed covers.
 */
export class NowNextHorizon {
  constructor(
    readonly fromMs: number,
    readonly channels: Map<string, Kept>,
    readonly order: string[],
  ) {}

  /** As plain data, to be handed to another worker. */
  plain(): { fromMs: number; channels: [string, Kept][]; order: string[] } {
    return { fromMs: this.fromMs, channels: [...this.channels], order: this.order };
  }

  static from(p: ReturnType<NowNextHorizon['plain']>): NowNextHorizon {
    return new NowNextHorizon(p.fromMs, new Map(p.channels), p.order);
  }

  /**
   * Per channel the current and next programme at each of `at` (in one list by start), and
   * whether every answer is sure: a time before the horizon, or past what a channel kept, is not.
   */
  nowNextAt(at: number[]): { programmes: Map<string, EpgProgramme[]>; complete: boolean } {
    let complete = at.every((t) => t >= this.fromMs);
    const programmes = new Map<string, EpgProgramme[]>();
    for (const id of this.order) {
      const kept = this.channels.get(id);
      if (!kept) {
        programmes.set(id, []);
        continue;
      }
      const picked = new Set<EpgProgramme>();
      for (const t of at) {
        const { current, next } = pick(kept.list, t);
        if (current) picked.add(current);
        if (next) picked.add(next);
        else if (kept.capped) complete = false;
      }
      programmes.set(id, [...picked].sort((a, b) => a.start - b.start));
    }
    return { programmes, complete };
  }
}

/** Current: the latest start at or before `t` still on at `t`; next: the first start after `t`. */
function pick(list: EpgProgramme[], t: number): { current: EpgProgramme | null; next: EpgProgramme | null } {
  let current: EpgProgramme | null = null;
  for (const p of list) {
    if (p.start > t) return { current, next: p };
    if (p.stop > t) current = p;
  }
  return { current, next: null };
}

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

  constructor(
    private readonly nowMs: number,
    opts: NowNextOptions = {},
  ) {
    this.at = [...new Set([nowMs, ...(opts.probesMs ?? [])])];
    this.fromMs = Math.min(...this.at);
    this.lastMs = Math.max(...this.at);
    this.ahead = Math.max(1, opts.ahead ?? HORIZON_AHEAD);
    this.window = opts.window ?? null;
  }

  channel(attrs: Record<string, string>, displayName: string | null): void {
    const id = attrs.id;
    if (!id || this.names.has(id.toLowerCase())) return;
    addChannelName(this.names, detach(id), displayName === null ? null : detach(displayName));
  }

  programme(attrs: Record<string, string>, title: string | null, desc: string | null): void {
    const got = programmeFrom(attrs, title, desc, this.tally);
    if (!got) return;
    const { channel, programme: p } = got;
    if (this.window && inWindow(p, this.window)) this.note(channel, p);
    if (p.stop <= this.fromMs) return;
    let kept = this.kept.get(channel);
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

  /** A channel the full guide would hold, and the first few channels' times for the offset. */
  private note(channel: string, p: EpgProgramme): void {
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
    return new NowNextHorizon(this.fromMs, this.kept, this.order);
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
