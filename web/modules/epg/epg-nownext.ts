// The light guide mode: only the current and next programme of each channel, read from a feed
// that arrives in chunks. Memory stays bounded by the carry however large the feed grows.
import {
  addChannelName,
  hasExplicit,
  NO_TV_ROOT,
  programmeFrom,
  scanElements,
  type ChannelNames,
  type ElementSinks,
  type EpgProgramme,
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

/** Keeps, per channel, the programme on air at `nowMs` (latest start) and the next one. */
export class NowNextScanner implements Omit<ElementSinks, 'tv'> {
  private readonly stream = new XmlTvStream(this);
  private readonly current = new Map<string, EpgProgramme>();
  private readonly next = new Map<string, EpgProgramme>();
  private readonly order: string[] = [];
  private readonly names: ChannelNames = new Map();
  private readonly tally: ZoneTally = { values: 0, explicit: 0 };

  constructor(private readonly nowMs: number) {}

  channel(attrs: Record<string, string>, displayName: string | null): void {
    const id = attrs.id;
    if (!id || this.names.has(id.toLowerCase())) return;
    addChannelName(this.names, detach(id), displayName === null ? null : detach(displayName));
  }

  programme(attrs: Record<string, string>, title: string | null, desc: string | null): void {
    const got = programmeFrom(attrs, title, desc, this.tally);
    if (!got) return;
    const { channel, programme: p } = got;
    const now = this.nowMs;
    if (p.stop <= now) return;
    if (p.start <= now) {
      const cur = this.current.get(channel);
      if (!cur || p.start > cur.start) this.current.set(this.key(channel), kept(p));
    } else {
      const nxt = this.next.get(channel);
      if (!nxt || p.start < nxt.start) this.next.set(this.key(channel), kept(p));
    }
  }

  /** The channel's key, copied out of the chunk text the first time it is seen. */
  private key(channel: string): string {
    if (this.current.has(channel) || this.next.has(channel)) return channel;
    const own = detach(channel);
    this.order.push(own);
    return own;
  }

  /** Feeds decoded text; complete elements are taken at once, the rest waits in the carry. */
  push(text: string): void {
    this.stream.push(text);
  }

  finish(): XmlTvResult {
    this.stream.finish();
    const programmes = new Map<string, EpgProgramme[]>();
    for (const id of this.order) {
      const list: EpgProgramme[] = [];
      const cur = this.current.get(id);
      const nxt = this.next.get(id);
      if (cur) list.push(cur);
      if (nxt) list.push(nxt);
      programmes.set(id, list);
    }
    return { programmes, channelNames: this.names, hasExplicitTimezones: hasExplicit(this.tally) };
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

function kept(p: EpgProgramme): EpgProgramme {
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
export function parseNowNextText(xml: string, nowMs: number): XmlTvResult {
  const scanner = new NowNextScanner(nowMs);
  scanner.push(xml);
  return scanner.finish();
}
