// Reads M3U/M3U8 channel lists: "#EXTINF" attributes, "#EXTGRP", "#EXTVLCOPT" and "#KODIPROP"
// directives, and the header's guide URLs and catch-up defaults. Never throws; lines it does not
// understand are skipped.

export interface M3UEntry {
  name: string;
  logo: string | null;
  category: string | null;
  categories: string[];
  tvgId: string | null;
  tvgName: string | null;
  chno: number | null;
  catchup: string | null;
  catchupDays: number | null;
  catchupSource: string | null;
  catchupCorrection: number | null;
  tvgShift: number | null;
  userAgent: string | null;
  referer: string | null;
  tvgType: string | null;
  isRadio: boolean;
  manifestType: string | null;
  drmScheme: string | null;
  licenseKey: string | null;
  url: string;
}

export interface M3UParseResult {
  entries: M3UEntry[];
  epgUrl: string;
  epgUrls: string[];
}

/** Attribute name → raw value, first occurrence of each (lower-cased) name. */
export type M3UAttributes = Map<string, string>;

// ---- lines -------------------------------------------------------------------------------------

/**
 * The lines of a text, each ended by "\n", "\r\n" or a lone "\r", after a leading byte-order
 * mark. Every character is looked at once: the next "\n" and the next "\r" are searched for only
 * when the reader has passed the last one found.
 */
export class LineReader {
  private at: number;
  private lf = -2;
  private cr = -2;

  constructor(private readonly text: string) {
    this.at = text.charCodeAt(0) === 0xfeff ? 1 : 0;
  }

  /** The next line without its end, or null after the last. */
  next(): string | null {
    const t = this.text;
    const from = this.at;
    if (from > t.length) return null;
    if (this.lf !== -1 && this.lf < from) this.lf = t.indexOf('\n', from);
    if (this.cr !== -1 && this.cr < from) this.cr = t.indexOf('\r', from);
    const lf = this.lf < 0 ? t.length : this.lf;
    const cr = this.cr < 0 ? t.length : this.cr;
    if (lf === t.length && cr === t.length) {
      this.at = t.length + 1;
      return t.slice(from);
    }
    const end = Math.min(lf, cr);
    this.at = end === cr && lf === cr + 1 ? lf + 1 : end + 1;
    return t.slice(from, end);
  }
}

const HLS_TAGS = ['#EXT-X-STREAM-INF', '#EXT-X-TARGETDURATION', '#EXT-X-MEDIA-SEQUENCE'];

/** A media playlist or master playlist of one HLS stream, as opposed to a list of channels. */
export function looksLikeHlsManifest(text: string): boolean {
  const lines = new LineReader(String(text ?? ''));
  for (let line = lines.next(); line !== null; line = lines.next()) {
    const l = line.trimStart();
    if (l.charCodeAt(0) !== 35) continue;
    const head = l.slice(0, 22).toUpperCase();
    if (HLS_TAGS.some((tag) => head.startsWith(tag))) return true;
  }
  return false;
}

// ---- attributes --------------------------------------------------------------------------------

const isAsciiNameChar = (c: number) =>
  (c >= 97 && c <= 122) || (c >= 65 && c <= 90) || (c >= 48 && c <= 57) || c === 95 || c === 45;
const OTHER_WORD_CHAR = /[\p{L}\p{N}]/u;
// A name glued to a preceding letter or digit (`xtvg-url=`) is not that attribute.
const isNameChar = (s: string, i: number) => {
  const c = s.charCodeAt(i);
  return c < 128 ? isAsciiNameChar(c) : OTHER_WORD_CHAR.test(s[i]);
};

/** Reads a value starting at `i` (just after "="); returns [value, index after it]. */
function readValue(s: string, i: number): [string, number] {
  const n = s.length;
  if (s.charCodeAt(i) === 34) {
    let out = '';
    let from = i + 1;
    for (let j = from; j < n; j++) {
      const c = s.charCodeAt(j);
      if (c === 92 && j + 1 < n) {
        const d = s.charCodeAt(j + 1);
        if (d === 34 || d === 92) {
          out += s.slice(from, j) + s[j + 1];
          j++;
          from = j + 1;
        }
      } else if (c === 34) {
        return [out + s.slice(from, j), j + 1];
      }
    }
    return [out + s.slice(from), n];
  }
  let j = i;
  while (j < n) {
    const c = s.charCodeAt(j);
    if (c === 32 || c === 9 || c === 44) break;
    j++;
  }
  return [s.slice(i, j), j];
}

/**
 * Every `name=value` of an attribute text. Text inside a value is never taken for an attribute,
 * so a title such as `tvg-name="a tvg-id=b"` does not invent a tvg-id.
 */
export function readAttributes(s: string): M3UAttributes {
  const attrs: M3UAttributes = new Map();
  const n = s.length;
  let i = 0;
  while (i < n) {
    if (!isNameChar(s, i)) {
      i++;
      continue;
    }
    const start = i;
    while (i < n && isNameChar(s, i)) i++;
    if (s.charCodeAt(i) !== 61) continue;
    const name = s.slice(start, i).toLowerCase();
    const [value, next] = readValue(s, i + 1);
    if (!attrs.has(name)) attrs.set(name, value);
    i = next;
  }
  return attrs;
}

const text = (attrs: M3UAttributes, name: string) => attrs.get(name) || '';
const firstText = (attrs: M3UAttributes, a: string, b: string) => text(attrs, a) || text(attrs, b);
const orNull = (s: string) => (s === '' ? null : s);

function toNumber(s: string): number | null {
  if (s.trim() === '') return null;
  const n = Number(s);
  if (!Number.isFinite(n)) return null;
  return n === 0 ? 0 : n; // no -0: it would write back as "0"
}

// ---- "#EXTINF" ---------------------------------------------------------------------------------

const ATTRIBUTE_START = /^\s*[A-Za-z][A-Za-z0-9_-]*\s*=/;
const EXTINF_PREFIX = /^#EXTINF\s*:?/i;
// An attribute-like token's value from just after its "=": a double-quoted value (backslash
// escapes inside), else up to the next white space or comma.
const TOKEN_VALUE = /"(?:\\.|[^"\\])*"|[^\s,]*/y;

/** Index of the first (or last) comma outside double quotes, -1 when there is none. */
function commaOutsideQuotes(s: string, from: number, last: boolean): number {
  let found = -1;
  let quoted = false;
  for (let i = from; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (c === 92) {
      // Inside quotes a backslash escapes the next quote or backslash; outside, an escaped
      // quote opens nothing.
      const d = s.charCodeAt(i + 1);
      if (d === 34 || (quoted && d === 92)) i++;
    } else if (c === 34) {
      quoted = !quoted;
    } else if (c === 44 && !quoted) {
      if (!last) return i;
      found = i;
    }
  }
  return found;
}

const isLetter = (c: number) => (c >= 97 && c <= 122) || (c >= 65 && c <= 90);

/**
 * `t` without its name=value tokens (a letter, then letters, digits, "_" or "-", then "=" and a
 * value). A token starts at the first letter of its run of name characters, and a run not
 * followed by "=" holds none, so each run is read once (a regular expression would retry every
 * letter of a long word).
 */
function withoutTokens(t: string): string {
  let out = '';
  let from = 0;
  let i = 0;
  const n = t.length;
  while (i < n) {
    if (!isAsciiNameChar(t.charCodeAt(i))) {
      i++;
      continue;
    }
    let letter = -1;
    for (; i < n && isAsciiNameChar(t.charCodeAt(i)); i++) if (letter < 0 && isLetter(t.charCodeAt(i))) letter = i;
    if (letter < 0 || t.charCodeAt(i) !== 61) continue;
    TOKEN_VALUE.lastIndex = i + 1;
    TOKEN_VALUE.test(t);
    out += t.slice(from, letter);
    from = i = TOKEN_VALUE.lastIndex;
  }
  return from === 0 ? t : out + t.slice(from);
}

// A title never keeps name=value tokens, whichever side of the comma the attributes were on, so
// a written title reads back as itself.
function cleanTitle(t: string): string {
  return (t.includes('=') ? withoutTokens(t) : t).replace(/\s+/g, ' ').trim();
}

/** Splits an "#EXTINF" line into its attribute text and its title. */
export function splitExtinf(line: string): { attributes: string; title: string } {
  const rest = line.replace(EXTINF_PREFIX, '');
  let comma = commaOutsideQuotes(rest, 0, false);
  if (comma < 0) comma = rest.indexOf(',');
  if (comma < 0) return { attributes: '', title: cleanTitle(rest) };
  const head = rest.slice(0, comma);
  const tail = rest.slice(comma + 1);
  if (ATTRIBUTE_START.test(tail)) {
    const last = commaOutsideQuotes(tail, 0, true);
    if (last < 0) return { attributes: `${head} ${tail}`, title: '' };
    return { attributes: `${head} ${tail.slice(0, last)}`, title: cleanTitle(tail.slice(last + 1)) };
  }
  return { attributes: head, title: cleanTitle(tail) };
}

// ---- header ------------------------------------------------------------------------------------

interface HeaderDefaults {
  catchup: string | null;
  catchupDays: number | null;
  catchupSource: string | null;
  catchupCorrection: number | null;
  tvgShift: number | null;
  shiftDays: number;
}

const GUIDE_URL = /^(?:\/\/|https?:\/\/)/i;
const GUIDE_URL_AT = /\/\/|https?:\/\//iy;
const COMMA_RUN = /[\s,]*/y;

/**
 * The guide URLs of a header value; a run of commas (blanks around and between them) splits only
 * where a new URL begins after it. Each run is stepped over once, whatever its length.
 */
export function splitGuideUrls(value: string): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  const take = (piece: string) => {
    const url = piece.trim();
    if (GUIDE_URL.test(url) && !seen.has(url)) {
      seen.add(url);
      out.push(url);
    }
  };
  let start = 0;
  for (let i = value.indexOf(','); i >= 0; ) {
    COMMA_RUN.lastIndex = i + 1;
    COMMA_RUN.test(value);
    const end = COMMA_RUN.lastIndex;
    GUIDE_URL_AT.lastIndex = end;
    if (GUIDE_URL_AT.test(value)) {
      take(value.slice(start, i));
      start = end;
    }
    i = value.indexOf(',', end);
  }
  take(value.slice(start));
  return out;
}

function shiftDaysOf(attrs: M3UAttributes): number {
  for (const name of ['timeshift', 'tvg-rec']) {
    const n = toNumber(text(attrs, name));
    if (n !== null && n > 0) return n;
  }
  return 0;
}

function applyHeader(attrs: M3UAttributes, h: HeaderDefaults): string[] | null {
  const catchup = firstText(attrs, 'catchup', 'catchup-type');
  if (catchup) h.catchup = catchup;
  const days = toNumber(text(attrs, 'catchup-days'));
  if (days !== null) h.catchupDays = days;
  const source = text(attrs, 'catchup-source');
  if (source) h.catchupSource = source;
  const correction = toNumber(text(attrs, 'catchup-correction'));
  if (correction !== null) h.catchupCorrection = correction;
  const shift = toNumber(text(attrs, 'tvg-shift'));
  if (shift !== null) h.tvgShift = shift;
  const shiftDays = shiftDaysOf(attrs);
  if (shiftDays > 0) h.shiftDays = shiftDays;
  for (const name of ['x-tvg-url', 'tvg-url', 'url-tvg']) {
    if (attrs.has(name)) return splitGuideUrls(attrs.get(name)!);
  }
  return null;
}

// ---- entries -----------------------------------------------------------------------------------

interface Pending {
  entry: M3UEntry;
  shiftDays: number;
}

export function splitCategories(category: string | null): string[] {
  if (!category) return [];
  if (!category.includes(';')) return [category];
  return [...new Set(category.split(';').map((part) => part.trim()))].filter((c) => c !== '');
}

function blankEntry(name: string): M3UEntry {
  return {
    name,
    logo: null,
    category: null,
    categories: [],
    tvgId: null,
    tvgName: null,
    chno: null,
    catchup: null,
    catchupDays: null,
    catchupSource: null,
    catchupCorrection: null,
    tvgShift: null,
    userAgent: null,
    referer: null,
    tvgType: null,
    isRadio: false,
    manifestType: null,
    drmScheme: null,
    licenseKey: null,
    url: '',
  };
}

function entryFromExtinf(line: string): Pending {
  const { attributes, title } = splitExtinf(line);
  const a = readAttributes(attributes);
  const tvgName = orNull(text(a, 'tvg-name'));
  const e = blankEntry(title || (tvgName ? cleanTitle(tvgName) : ''));
  e.tvgName = tvgName;
  e.logo = orNull(text(a, 'tvg-logo'));
  e.category = orNull(text(a, 'group-title').trim());
  e.tvgId = orNull(firstText(a, 'tvg-id', 'channel-id'));
  const chno = toNumber(text(a, 'tvg-chno'));
  e.chno = chno !== null ? chno : toNumber(text(a, 'channel-number'));
  e.catchup = orNull(firstText(a, 'catchup', 'catchup-type'));
  e.catchupDays = toNumber(text(a, 'catchup-days'));
  e.catchupSource = orNull(text(a, 'catchup-source'));
  e.catchupCorrection = toNumber(text(a, 'catchup-correction'));
  e.tvgShift = toNumber(text(a, 'tvg-shift'));
  e.tvgType = orNull(text(a, 'tvg-type'));
  e.isRadio = (e.tvgType ?? '').trim().toLowerCase() === 'radio' || text(a, 'radio').trim().toLowerCase() === 'true';
  return { entry: e, shiftDays: shiftDaysOf(a) };
}

function bareName(url: string): string {
  try {
    return new URL(url).hostname || url;
  } catch {
    return url;
  }
}

function complete(p: Pending, group: string | null, h: HeaderDefaults, url: string): M3UEntry {
  const e = p.entry;
  if (e.category === null) e.category = group;
  e.categories = splitCategories(e.category);
  if (e.catchup === null) e.catchup = h.catchup;
  if (e.catchupDays === null) e.catchupDays = h.catchupDays;
  if (e.catchupSource === null) e.catchupSource = h.catchupSource;
  if (e.catchupCorrection === null) e.catchupCorrection = h.catchupCorrection;
  if (e.tvgShift === null) e.tvgShift = h.tvgShift;
  const shiftDays = p.shiftDays || h.shiftDays;
  if (e.catchup === null && shiftDays > 0) {
    e.catchup = 'shift';
    if (e.catchupDays === null) e.catchupDays = shiftDays;
  }
  e.url = url;
  return e;
}

/** Applies one "#EXTVLCOPT:" or "#KODIPROP:" directive to the pending entry. */
function applyOption(e: M3UEntry, body: string, kodi: boolean): void {
  const eq = body.indexOf('=');
  if (eq <= 0) return;
  const key = body.slice(0, eq).trim().toLowerCase();
  const value = body.slice(eq + 1).trim();
  if (!value) return;
  if (!kodi) {
    if (key === 'http-user-agent') e.userAgent = value;
    else if (key === 'http-referrer' || key === 'http-referer') e.referer = value;
    return;
  }
  if (key === 'inputstream.adaptive.manifest_type') e.manifestType = value;
  else if (key === 'inputstream.adaptive.license_type') e.drmScheme = value;
  else if (key === 'inputstream.adaptive.license_key') e.licenseKey = value;
}

const BARE_URL = /^https?:\/\//i;

export function parseM3U(input: string): M3UParseResult {
  const body = typeof input === 'string' ? input : String(input ?? '');
  const entries: M3UEntry[] = [];
  let epgUrls: string[] = [];
  const header: HeaderDefaults = {
    catchup: null,
    catchupDays: null,
    catchupSource: null,
    catchupCorrection: null,
    tvgShift: null,
    shiftDays: 0,
  };
  let pending: Pending | null = null;
  let group: string | null = null;
  const lines = new LineReader(body);
  for (let raw = lines.next(); raw !== null; raw = lines.next()) {
    const line = raw.trim();
    if (!line) continue;
    if (line.charCodeAt(0) === 35) {
      if (line.startsWith('#EXTINF')) {
        // A group given to an entry that never got its URL goes with it.
        if (pending) group = null;
        pending = entryFromExtinf(line);
      } else if (line.startsWith('#EXTM3U')) {
        const urls = applyHeader(readAttributes(line.slice(7)), header);
        if (urls) epgUrls = urls;
      } else if (line.startsWith('#EXTGRP:')) {
        group = orNull(line.slice(8).trim());
      } else if (line.startsWith('#EXTVLCOPT:')) {
        if (pending) applyOption(pending.entry, line.slice(11), false);
      } else if (line.startsWith('#KODIPROP:')) {
        if (pending) applyOption(pending.entry, line.slice(10), true);
      }
      continue;
    }
    if (!pending) {
      if (!BARE_URL.test(line)) continue;
      pending = { entry: blankEntry(bareName(line)), shiftDays: 0 };
    }
    entries.push(complete(pending, group, header, line));
    pending = null;
    group = null;
  }
  return { entries, epgUrl: epgUrls[0] ?? '', epgUrls };
}
