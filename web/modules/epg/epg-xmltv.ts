// XMLTV reading shared by the guide worker and the page: dates, the time window, a fast scanner
// for <channel> and <programme> elements, entity decoding, and the per-channel clean-up.
// The scanner works on the text with indexOf rather than building a DOM, because guides run to
// hundreds of megabytes.

export interface EpgProgramme {
  start: number;
  stop: number;
  title: string;
  desc: string;
  catchupId?: string;
  rawStart?: number;
  rawStop?: number;
}

export type ProgrammeMap = Map<string, EpgProgramme[]>;
export type ChannelNames = Map<string, string>;

export interface EpgWindow {
  fromMs: number;
  toMs: number;
}

export interface XmlTvResult {
  programmes: ProgrammeMap;
  channelNames: ChannelNames;
  hasExplicitTimezones: boolean;
}

export const EPG_PAST_WINDOW_MS = 7 * 24 * 3600 * 1000;
export const EPG_FUTURE_WINDOW_MS = 36 * 3600 * 1000;

export const FORBIDDEN_DECLARATION = 'XMLTV contains forbidden DOCTYPE/ENTITY declaration';
export const NO_TV_ROOT = 'XMLTV parse error: no <tv> root element';

// Fourteen digits, or twelve: the format lets a time end early, and feeds leave the seconds out.
const DATE_RE = /^(\d{4})(\d{2})(\d{2})(\d{2})(\d{2})(\d{2})?(?:\s*([+-])(\d{2})(\d{2}))?$/;

const digitsAt = (s: string, from: number, to: number) => {
  for (let i = from; i < to; i++) {
    const c = s.charCodeAt(i);
    if (c < 48 || c > 57) return false;
  }
  return true;
};
const num = (s: string, from: number, to: number) => {
  let n = 0;
  for (let i = from; i < to; i++) n = n * 10 + s.charCodeAt(i) - 48;
  return n;
};

/** 0 for no offset, else the sign's index in `v` (trimmed); -1 when `v` is not an XMLTV time. */
function dateShape(v: string): number {
  // The forms real feeds use, without a regular expression; anything else takes the slow path.
  const n = v.length;
  const d = n >= 14 && digitsAt(v, 0, 14) ? 14 : n >= 12 && digitsAt(v, 0, 12) ? 12 : 0;
  if (d) {
    if (n === d) return 0;
    const sign = n === d + 5 ? d : n === d + 6 && v.charCodeAt(d) === 32 ? d + 1 : -1;
    if (sign > 0 && (v[sign] === '+' || v[sign] === '-') && digitsAt(v, sign + 1, n)) return sign;
  }
  const m = DATE_RE.exec(v);
  if (!m) return -1;
  return m[7] ? v.lastIndexOf(m[7]) : 0;
}

const isDigitAt = (s: string, i: number) => {
  const c = s.charCodeAt(i);
  return c >= 48 && c <= 57;
};

function dateOf(v: string, sign: number): number {
  // After twelve digits comes the end, a blank or the offset's sign: then there are no seconds.
  const seconds = isDigitAt(v, 12) ? num(v, 12, 14) : 0;
  const utc = Date.UTC(num(v, 0, 4), num(v, 4, 6) - 1, num(v, 6, 8), num(v, 8, 10), num(v, 10, 12), seconds);
  if (!sign) return utc;
  const offsetMs = (num(v, sign + 1, sign + 3) * 60 + num(v, sign + 3, sign + 5)) * 60_000;
  return v[sign] === '+' ? utc - offsetMs : utc + offsetMs;
}

/** Milliseconds since the epoch (UTC) of an XMLTV time such as "20240101120000 +0100" (seconds may be left out), or 0. */
export function parseXmlTvDate(text: string | null | undefined): number {
  if (!text) return 0;
  const v = text.trim();
  const sign = dateShape(v);
  return sign < 0 ? 0 : dateOf(v, sign);
}

/** Parses a start or stop value and counts it in the zone tally. */
function readDate(text: string | undefined, tally: ZoneTally): number {
  if (!text) return 0;
  const v = text.trim();
  if (!v) return 0;
  tally.values++;
  const sign = dateShape(v);
  if (sign < 0) return 0;
  if (sign > 0) tally.explicit++;
  return dateOf(v, sign);
}

/** The guide's window around now, narrowed to the caller's. */
export function clipWindow(nowMs: number, window?: EpgWindow | null): EpgWindow {
  let fromMs = nowMs - EPG_PAST_WINDOW_MS;
  let toMs = nowMs + EPG_FUTURE_WINDOW_MS;
  if (window) {
    fromMs = Math.max(fromMs, window.fromMs);
    toMs = Math.min(toMs, window.toMs);
  }
  return { fromMs, toMs };
}

const DOCTYPE_OPEN = /<!DOCTYPE\b/gi;

/** Start and end of the first document type declaration without an internal subset, or null. */
function plainDoctype(xml: string): [number, number] | null {
  DOCTYPE_OPEN.lastIndex = 0;
  for (let m = DOCTYPE_OPEN.exec(xml); m; m = DOCTYPE_OPEN.exec(xml)) {
    let p = DOCTYPE_OPEN.lastIndex;
    while (p < xml.length && xml.charCodeAt(p) !== 62 /* > */ && xml.charCodeAt(p) !== 91 /* [ */) p++;
    if (p >= xml.length) return null;
    if (xml.charCodeAt(p) === 62) return [m.index, p + 1];
    // Every declaration opened before this "[" meets it too: go on after it.
    DOCTYPE_OPEN.lastIndex = p + 1;
  }
  return null;
}

/**
 * Drops the first document type declaration without an internal subset and refuses any other
 * declaration: internal subsets are how entity expansion attacks start.
 */
export function stripDoctype(xml: string): string {
  if (xml.indexOf('<!') < 0) return xml;
  const at = plainDoctype(xml);
  const out = at ? xml.slice(0, at[0]) + xml.slice(at[1]) : xml;
  if (hasDeclaration(out)) throw new Error(FORBIDDEN_DECLARATION);
  return out;
}

/** A "<!DOCTYPE" or "<!ENTITY" outside comments and CDATA; walks the text without copying it. */
function hasDeclaration(xml: string): boolean {
  let p = 0;
  for (;;) {
    const i = xml.indexOf('<!', p);
    if (i < 0) return false;
    if (xml.startsWith('<!--', i)) {
      const e = xml.indexOf('-->', i + 4);
      if (e < 0) return false;
      p = e + 3;
    } else if (xml.startsWith('<![CDATA[', i)) {
      const e = xml.indexOf(']]>', i + 9);
      if (e < 0) return false;
      p = e + 3;
    } else {
      const word = xml.slice(i + 2, i + 9).toUpperCase();
      if (word === 'DOCTYPE' || word.startsWith('ENTITY')) return true;
      p = i + 2;
    }
  }
}

// A Map, not an object: "&constructor;" must stay as written, not find Object's own members.
const NAMED = new Map([['amp', '&'], ['lt', '<'], ['gt', '>'], ['quot', '"'], ['apos', "'"]]);

const isHex = (c: number) => (c >= 48 && c <= 57) || (c >= 65 && c <= 70) || (c >= 97 && c <= 102);
const isAlnumCode = (c: number) => (c >= 48 && c <= 57) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122);

/** Decodes the five XML entities and numeric references; anything else stays as written. */
export function decodeEntities(text: string): string {
  let amp = text.indexOf('&');
  if (amp < 0) return text;
  let out = '';
  let from = 0;
  // The ";" after one "&" is the ";" after every "&" before it: searched for again only once
  // passed, so a text of many "&" and few ";" is read once.
  let semi = -2;
  while (amp >= 0) {
    if (semi !== -1 && semi < amp + 2) semi = text.indexOf(';', amp + 2);
    if (semi === -1) break;
    let rep: string | null = null;
    if (semi > 0) {
      if (text.charCodeAt(amp + 1) === 35 /* # */) {
        const hex = text.charCodeAt(amp + 2) === 120 || text.charCodeAt(amp + 2) === 88;
        const digits = amp + (hex ? 3 : 2);
        let ok = semi > digits;
        for (let i = digits; ok && i < semi; i++) {
          const c = text.charCodeAt(i);
          ok = hex ? isHex(c) : c >= 48 && c <= 57;
        }
        if (ok) {
          const code = parseInt(text.slice(digits, semi), hex ? 16 : 10);
          if (code > 0 && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff)) rep = String.fromCodePoint(code);
        }
      } else {
        let ok = semi - amp <= 32 && ((text.charCodeAt(amp + 1) | 32) >= 97 && (text.charCodeAt(amp + 1) | 32) <= 122);
        for (let i = amp + 2; ok && i < semi; i++) ok = isAlnumCode(text.charCodeAt(i));
        if (ok) rep = NAMED.get(text.slice(amp + 1, semi)) ?? null;
      }
    }
    if (rep === null) {
      amp = text.indexOf('&', amp + 1);
      continue;
    }
    out += text.slice(from, amp) + rep;
    from = semi + 1;
    amp = text.indexOf('&', from);
  }
  return out + text.slice(from);
}

const isNameEnd = (c: number) => c === 32 || c === 9 || c === 10 || c === 13 || c === 62 /* > */ || c === 47; /* / */

/** True when `src` has the start tag `<name` (with a proper name boundary) at `i`. */
export function startsTag(src: string, i: number, name: string): boolean {
  return src.startsWith(name, i + 1) && isNameEnd(src.charCodeAt(i + 1 + name.length));
}

interface StartTag {
  attrs: Record<string, string>;
  /** Index just past the closing ">". */
  end: number;
  selfClosing: boolean;
}

/** Reads the start tag at `i` (the "<"); null when the tag is not complete in `src`. */
export function readStartTag(src: string, i: number): StartTag | null {
  const attrs: Record<string, string> = {};
  let p = i + 1;
  const n = src.length;
  while (p < n && !isNameEnd(src.charCodeAt(p))) p++;
  for (;;) {
    while (p < n && src.charCodeAt(p) <= 32) p++;
    if (p >= n) return null;
    const c = src.charCodeAt(p);
    if (c === 62) return { attrs, end: p + 1, selfClosing: false };
    if (c === 47) {
      if (p + 1 >= n) return null;
      if (src.charCodeAt(p + 1) === 62) return { attrs, end: p + 2, selfClosing: true };
      p++;
      continue;
    }
    const nameStart = p;
    while (p < n) {
      const d = src.charCodeAt(p);
      if (d === 61 || d <= 32 || d === 62 || d === 47) break;
      p++;
    }
    const name = src.slice(nameStart, p);
    while (p < n && src.charCodeAt(p) <= 32) p++;
    if (p >= n) return null;
    if (src.charCodeAt(p) !== 61) continue; // an attribute without a value: skip the name
    p++;
    while (p < n && src.charCodeAt(p) <= 32) p++;
    if (p >= n) return null;
    const q = src.charCodeAt(p);
    if (q === 34 || q === 39) {
      const close = src.indexOf(q === 34 ? '"' : "'", p + 1);
      if (close < 0) return null;
      if (attrs[name] === undefined) attrs[name] = decodeEntities(src.slice(p + 1, close));
      p = close + 1;
    } else {
      const valueStart = p;
      while (p < n && src.charCodeAt(p) > 32 && src.charCodeAt(p) !== 62) p++;
      if (p >= n) return null;
      if (attrs[name] === undefined) attrs[name] = decodeEntities(src.slice(valueStart, p));
    }
  }
}

const isDeclaration = (src: string, i: number) => {
  const word = src.slice(i + 2, i + 9).toUpperCase();
  return word === 'DOCTYPE' || word.startsWith('ENTITY');
};

/**
 * Index just past the comment or CDATA section at `i`, `i + 2` for another "<!", -1 when it is
 * cut off. A declaration inside an element is refused like one anywhere else.
 */
function skipBang(src: string, i: number): number {
  if (src.startsWith('<!--', i)) {
    const e = src.indexOf('-->', i + 4);
    return e < 0 ? -1 : e + 3;
  }
  if (src.startsWith('<![CDATA[', i)) {
    const e = src.indexOf(']]>', i + 9);
    return e < 0 ? -1 : e + 3;
  }
  if (isDeclaration(src, i)) throw new Error(FORBIDDEN_DECLARATION);
  return i + 2;
}

/** Index just past the start tag at `i` and whether it closes itself; null when it is cut off. */
function startTagEnd(src: string, i: number): { end: number; selfClosing: boolean } | null {
  const n = src.length;
  let p = i + 1;
  while (p < n) {
    const c = src.charCodeAt(p);
    if (c === 62 /* > */) return { end: p + 1, selfClosing: src.charCodeAt(p - 1) === 47 };
    if (c === 34 || c === 39) {
      const close = src.indexOf(c === 34 ? '"' : "'", p + 1);
      if (close < 0) return null;
      p = close + 1;
    } else p++;
  }
  return null;
}

/**
 * Index of the "<" of the close tag `</name` at or after `from`, stepping over comments and CDATA
 * (whose text may look like markup); -1 when it is not in `src` yet. Walks "<" by "<": a one-
 * character search is far faster in the engines than a search for the whole close tag.
 */
export function findCloseTag(src: string, from: number, name: string): number {
  return elementEnd(src, from, name, false)?.content ?? -1;
}

/** Where a guide element's content ends (`content`) and the scan goes on (`next`). */
interface ElementEnd {
  content: number;
  next: number;
}

/** A "<" that starts a top-level guide element or closes the document: guide elements never nest. */
const startsGuideElement = (src: string, i: number) => {
  const c1 = src.charCodeAt(i + 1);
  if (c1 === 112 /* p */) return startsTag(src, i, 'programme');
  if (c1 === 99 /* c */) return startsTag(src, i, 'channel');
  return c1 === 47 /* / */ && src.startsWith('</tv', i) && isNameEnd(src.charCodeAt(i + 4));
};

/**
 * The end of the element `name` whose content starts at `from`: its close tag, or, with
 * `bounded`, the start of the next guide element when the close tag is missing (so a programme
 * without "</programme>" keeps its own title and description and the next one is read as it
 * stands). Null when the end is not in `src` yet.
 */
function elementEnd(src: string, from: number, name: string, bounded: boolean): ElementEnd | null {
  const close = `</${name}`;
  let p = from;
  for (;;) {
    const i = src.indexOf('<', p);
    if (i < 0) return null;
    const c1 = src.charCodeAt(i + 1);
    if (c1 === 47 /* / */ && src.startsWith(close, i) && isNameEnd(src.charCodeAt(i + close.length))) {
      const gt = src.indexOf('>', i);
      return gt < 0 ? null : { content: i, next: gt + 1 };
    }
    if (c1 === 33 /* ! */) {
      p = skipBang(src, i);
      if (p < 0) return null;
    } else if (bounded && startsGuideElement(src, i)) {
      return { content: i, next: i };
    } else {
      p = i + 1;
    }
  }
}

/** Element content as text: CDATA verbatim, comments and markup dropped, entities decoded. */
export function contentText(src: string, from: number, to: number): string {
  const lt = src.indexOf('<', from);
  if (lt < 0 || lt >= to) return decodeEntities(src.slice(from, to));
  let out = '';
  let p = from;
  while (p < to) {
    const i = src.indexOf('<', p);
    if (i < 0 || i >= to) {
      out += decodeEntities(src.slice(p, to));
      break;
    }
    out += decodeEntities(src.slice(p, i));
    if (src.startsWith('<![CDATA[', i)) {
      const e = src.indexOf(']]>', i + 9);
      const stop = e < 0 || e > to ? to : e;
      out += src.slice(i + 9, stop);
      p = stop + 3;
    } else if (src.startsWith('<!--', i)) {
      const e = src.indexOf('-->', i + 4);
      p = e < 0 || e > to ? to : e + 3;
    } else {
      const e = src.indexOf('>', i);
      p = e < 0 || e > to ? to : e + 1;
    }
  }
  return out;
}

/** Text of the first `name` element between `from` and `to`, or null when there is none. */
export function firstChildText(src: string, from: number, to: number, name: string): string | null {
  return firstChildTexts(src, from, to, name, null)[0];
}

/**
 * The first `a` and first `b` child texts in one pass over the element. A child whose close tag
 * is missing gives no text, and that name is not looked for again (its close would be missing
 * for every later one too).
 */
export function firstChildTexts(src: string, from: number, to: number, a: string, b: string | null): [string | null, string | null] {
  let ta: string | null = null;
  let tb: string | null = null;
  let needA = true;
  let needB = b !== null;
  let p = from;
  while (p < to && (needA || needB)) {
    const i = src.indexOf('<', p);
    if (i < 0 || i >= to) break;
    const c1 = src.charCodeAt(i + 1);
    if (c1 === 33 /* ! */) {
      p = skipBang(src, i);
      if (p < 0) break;
      continue;
    }
    const name = c1 === 47 ? null : needA && startsTag(src, i, a) ? a : needB && startsTag(src, i, b!) ? b! : null;
    if (!name) {
      p = i + 1;
      continue;
    }
    const tag = startTagEnd(src, i);
    if (!tag || tag.end > to) break;
    let text: string | null = '';
    let next = tag.end;
    if (!tag.selfClosing) {
      const close = findCloseTag(src, tag.end, name);
      if (close < 0 || close > to) text = null;
      else {
        text = contentText(src, tag.end, close);
        next = close;
      }
    }
    if (name === a) {
      ta = text;
      needA = false;
    } else {
      tb = text;
      needB = false;
    }
    p = next;
  }
  return [ta, tb];
}

/** Counts start/stop values and those with an explicit offset, to tell zoned feeds from local ones. */
export interface ZoneTally {
  values: number;
  explicit: number;
}

export const hasExplicit = (t: ZoneTally) => t.explicit * 2 > t.values;

export interface ProgrammeFields {
  channel: string;
  programme: EpgProgramme;
}

/** A <programme>'s channel and times from its start tag, or null when it has no usable channel or times. */
export function programmeTimes(attrs: Record<string, string>, tally: ZoneTally): { channel: string; start: number; stop: number } | null {
  const start = readDate(attrs.start, tally);
  const stop = readDate(attrs.stop, tally);
  const channel = (attrs.channel ?? '').toLowerCase();
  if (!channel || !start || !stop || stop <= start) return null;
  return { channel, start, stop };
}

/** A <programme>'s fields from its start tag and content, or null when it has no usable channel or times. */
export function programmeFrom(
  attrs: Record<string, string>,
  title: string | null,
  desc: string | null,
  tally: ZoneTally,
): ProgrammeFields | null {
  const times = programmeTimes(attrs, tally);
  if (!times) return null;
  const { channel, start, stop } = times;
  const t = title?.trim();
  const programme: EpgProgramme = { start, stop, title: t ? t : 'Untitled', desc: desc?.trim() ?? '' };
  if (attrs['catchup-id'] !== undefined) programme.catchupId = attrs['catchup-id'];
  return { channel, programme };
}

export const inWindow = (p: Pick<EpgProgramme, 'start' | 'stop'>, w: EpgWindow) => !(p.stop < w.fromMs || p.start > w.toMs);

/** Sorts each channel by start and drops programmes that begin before the last kept one ends. */
export function finishProgrammes(map: ProgrammeMap): ProgrammeMap {
  for (const [id, list] of map) map.set(id, dropOverlaps(list));
  return map;
}

export function dropOverlaps(list: EpgProgramme[]): EpgProgramme[] {
  list.sort((a, b) => a.start - b.start);
  const kept: EpgProgramme[] = [];
  let lastStop = -Infinity;
  for (const p of list) {
    if (p.start < lastStop) continue;
    kept.push(p);
    lastStop = p.stop;
  }
  return kept;
}

/** Hands each complete <channel> and <programme> of `src` (from `from`) to the sinks; returns where scanning stopped. */
export interface ElementSinks {
  channel(attrs: Record<string, string>, displayName: string | null): void;
  programme(attrs: Record<string, string>, title: string | null, desc: string | null): void;
  /** True when a programme can be left out on its start tag alone: its texts are then not read. */
  skips?(attrs: Record<string, string>): boolean;
  tv(): void;
}

export interface ScanState {
  /** Index of the first byte not consumed: an incomplete construct starts here. */
  pos: number;
  /** True when `src` ended inside a construct that needs more text. */
  incomplete: boolean;
}

/** Longest opener ("<programme" and a boundary) the scanner must see whole to tell what a "<" starts. */
const OPENER_MAX = 11;

export interface ScanOptions {
  final: boolean;
  /** Streams meet the document type declaration in the scan; one without an internal subset is skipped. */
  doctype?: { allowed: boolean };
}

/**
 * Scans `src` from `from`, reporting complete elements. With `final` false, a construct cut off
 * by the end of `src` stops the scan so the caller can retry with more text.
 */
export function scanElements(src: string, from: number, sinks: ElementSinks, opts: ScanOptions): ScanState {
  const { final } = opts;
  let p = from;
  const n = src.length;
  for (;;) {
    const i = src.indexOf('<', p);
    if (i < 0) return { pos: n, incomplete: false };
    if (!final && n - i < OPENER_MAX) return { pos: i, incomplete: true };
    const c1 = src.charCodeAt(i + 1);
    if (c1 === 33 /* ! */) {
      if (src.startsWith('<!--', i)) {
        const e = src.indexOf('-->', i + 4);
        if (e < 0) return final ? { pos: n, incomplete: false } : { pos: i, incomplete: true };
        p = e + 3;
        continue;
      }
      if (src.startsWith('<![CDATA[', i)) {
        const e = src.indexOf(']]>', i + 9);
        if (e < 0) return final ? { pos: n, incomplete: false } : { pos: i, incomplete: true };
        p = e + 3;
        continue;
      }
      if (isDeclaration(src, i)) {
        const e = src.indexOf('>', i);
        if (e < 0) return final ? { pos: n, incomplete: false } : { pos: i, incomplete: true };
        const plain = /^<!DOCTYPE\b[^[>]*>$/i.test(src.slice(i, e + 1));
        if (!plain || !opts.doctype?.allowed) throw new Error(FORBIDDEN_DECLARATION);
        opts.doctype.allowed = false;
        p = e + 1;
        continue;
      }
      p = i + 2;
      continue;
    }
    const name = c1 === 112 /* p */ && startsTag(src, i, 'programme') ? 'programme' : c1 === 99 /* c */ && startsTag(src, i, 'channel') ? 'channel' : null;
    if (name) {
      const tag = readStartTag(src, i);
      if (!tag) return final ? { pos: n, incomplete: false } : { pos: i, incomplete: true };
      let body = '';
      if (tag.selfClosing) p = tag.end;
      else {
        const end = elementEnd(src, tag.end, name, true);
        if (!end) return final ? { pos: n, incomplete: false } : { pos: i, incomplete: true };
        // The children are read in the element's own text, so no search inside it runs past it.
        body = src.slice(tag.end, end.content);
        p = end.next;
      }
      if (name === 'programme') {
        if (sinks.skips?.(tag.attrs)) continue;
        const [title, desc] = tag.selfClosing ? [null, null] : firstChildTexts(body, 0, body.length, 'title', 'desc');
        sinks.programme(tag.attrs, title, desc);
      } else {
        sinks.channel(tag.attrs, tag.selfClosing ? null : firstChildText(body, 0, body.length, 'display-name'));
      }
      continue;
    }
    if (c1 === 116 /* t */ && startsTag(src, i, 'tv')) sinks.tv();
    p = i + 1;
  }
}

/** Collects a full parse: every programme in the window, the channel names and the zone tally. */
export class GuideCollector implements ElementSinks {
  readonly programmes: ProgrammeMap = new Map();
  readonly channelNames: ChannelNames = new Map();
  readonly tally: ZoneTally = { values: 0, explicit: 0 };
  sawTv = false;

  /** `onlyChannel` (lower case) keeps one guide channel: a single channel's list out of a kept feed. */
  constructor(
    private readonly window: EpgWindow,
    private readonly onlyChannel?: string,
  ) {}

  tv(): void {
    this.sawTv = true;
  }

  channel(attrs: Record<string, string>, displayName: string | null): void {
    addChannelName(this.channelNames, attrs.id, displayName);
  }

  programme(attrs: Record<string, string>, title: string | null, desc: string | null): void {
    const got = programmeFrom(attrs, title, desc, this.tally);
    if (!got || !inWindow(got.programme, this.window)) return;
    if (this.onlyChannel !== undefined && got.channel !== this.onlyChannel) return;
    const list = this.programmes.get(got.channel);
    if (list) list.push(got.programme);
    else this.programmes.set(got.channel, [got.programme]);
  }

  result(): XmlTvResult {
    return {
      programmes: finishProgrammes(this.programmes),
      channelNames: this.channelNames,
      hasExplicitTimezones: hasExplicit(this.tally),
    };
  }
}

export function addChannelName(names: ChannelNames, id: string | undefined, displayName: string | null): void {
  const key = (id ?? '').toLowerCase();
  if (!key || names.has(key)) return;
  const name = displayName?.trim();
  if (name) names.set(key, name);
}

/** The worker's parser: the whole text at once. */
export function parseXmlTvText(xml: string, window?: EpgWindow | null, nowMs = Date.now()): XmlTvResult {
  const collector = new GuideCollector(clipWindow(nowMs, window));
  // The scan meets every declaration on its way (top level or inside an element) and refuses
  // all but one plain document type, so no separate pass over the text is needed.
  scanElements(xml, 0, collector, { final: true, doctype: { allowed: true } });
  if (!collector.sawTv) throw new Error(NO_TV_ROOT);
  return collector.result();
}
