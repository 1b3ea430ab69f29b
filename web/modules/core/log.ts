// The page logger. `error` and `warn` go to the console and the native log, `info` only to the
// native log, `debug` and `log` nowhere; listeners see every line that is produced. Credentials
// are masked from everything it emits, with the same scanners as the native log (both are
// checked against tests/support/redaction-cases.json). No regular expressions: a backtracking
// engine is slow on the long lines that catalogue dumps produce.
import { invoke, isNativeHost } from '../native/native';

const MASK = '***';
const PARAM_NAMES = new Set(['username', 'user', 'password', 'pass', 'token', 'authorization', 'auth', 'key', 'api_key', 'apikey']);
const PATH_KINDS = new Set(['live', 'movie', 'series', 'timeshift', 'hls', 'hlsr']);

const isSpace = (c: string) => c === ' ' || c === '\t' || c === '\n' || c === '\r' || c === '\f' || c === '\v';
const isDigit = (c: string) => c >= '0' && c <= '9';
const isAlpha = (c: string) => (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
const isAlnum = (c: string) => isAlpha(c) || isDigit(c);
const isWord = (c: string) => isAlnum(c) || c === '_';
const segChar = (c: string) => c !== '/' && c !== '?' && c !== '#' && !isSpace(c);
const pathEnd = (s: string, k: number) =>
  k === s.length || s[k] === '?' || s[k] === '#' || s[k] === '"' || s[k] === "'" || isSpace(s[k]);
const paramName = (w: string) => PARAM_NAMES.has(w.toLowerCase());
const memberName = (w: string) => paramName(w) || w.toLowerCase() === 'x-xt-key';

function maskUserinfo(s: string): string {
  let out = '';
  let i = 0;
  while (i < s.length) {
    if (s[i] === '/' && s[i + 1] === '/') {
      let j = i + 2;
      while (j < s.length && s[j] !== '/' && s[j] !== '@' && !isSpace(s[j]) && s[j] !== '?' && s[j] !== '#') j++;
      if (j > i + 2 && s[j] === '@') {
        out += '//' + MASK + '@';
        i = j + 1;
        continue;
      }
      if (j === i + 2) {
        out += '/';
        i++;
        continue;
      }
      out += s.slice(i, j);
      i = j;
      continue;
    }
    out += s[i++];
  }
  return out;
}

function maskParams(s: string): string {
  let out = '';
  let i = 0;
  while (i < s.length) {
    if (!isWord(s[i]) || (i > 0 && isWord(s[i - 1]))) {
      out += s[i++];
      continue;
    }
    let j = i;
    while (j < s.length && isWord(s[j])) j++;
    out += s.slice(i, j);
    if (s[j] === '=' && paramName(s.slice(i, j))) {
      let k = j + 1;
      while (k < s.length && s[k] !== '&' && s[k] !== '#' && s[k] !== '"' && !isSpace(s[k])) k++;
      if (k > j + 1) {
        out += '=' + MASK;
        i = k;
        continue;
      }
    }
    i = j;
  }
  return out;
}

function maskStreamPaths(s: string): string {
  let out = '';
  let i = 0;
  while (i < s.length) {
    if (s[i] === '/') {
      let k = i + 1;
      while (k < s.length && isAlpha(s[k])) k++;
      if (s[k] === '/' && PATH_KINDS.has(s.slice(i + 1, k).toLowerCase())) {
        const a = k + 1;
        let aEnd = a;
        while (aEnd < s.length && segChar(s[aEnd])) aEnd++;
        if (aEnd > a && s[aEnd] === '/') {
          const b = aEnd + 1;
          let c = b;
          while (c < s.length && segChar(s[c])) c++;
          const slash = c > b && s[c] === '/';
          if (!slash) {
            c = b;
            while (c < s.length && segChar(s[c]) && s[c] !== '"' && s[c] !== "'") c++;
          }
          if (c > b && (slash || pathEnd(s, c))) {
            out += s.slice(i, k + 1) + MASK + '/' + MASK;
            i = c;
            continue;
          }
        }
      }
    }
    out += s[i++];
  }
  return out;
}

function maskShortStreamPaths(s: string): string {
  let out = '';
  let i = 0;
  while (i < s.length) {
    if (s[i] === ':' && s.startsWith('://', i)) {
      let h = i + 3;
      while (h < s.length && segChar(s[h])) h++;
      if (s[h] === '/') {
        const a = h + 1;
        let aEnd = a;
        while (aEnd < s.length && segChar(s[aEnd])) aEnd++;
        if (aEnd > a && s[aEnd] === '/') {
          const b = aEnd + 1;
          let bEnd = b;
          while (bEnd < s.length && segChar(s[bEnd])) bEnd++;
          if (bEnd > b && s[bEnd] === '/') {
            const d = bEnd + 1;
            let dEnd = d;
            while (dEnd < s.length && isDigit(s[dEnd])) dEnd++;
            let e = dEnd;
            if (dEnd > d && s[e] === '.') {
              e++;
              while (e < s.length && isAlnum(s[e])) e++;
            }
            if (dEnd > d && pathEnd(s, e)) {
              out += s.slice(i, a) + MASK + '/' + MASK + '/' + s.slice(d, e);
              i = e;
              continue;
            }
          }
        }
      }
      out += s.slice(i, h);
      i = h;
      continue;
    }
    out += s[i++];
  }
  return out;
}

function maskHeaders(s: string): string {
  let out = '';
  let i = 0;
  const headerWord = (c: string) => isWord(c) || c === '-';
  const valueChar = (c: string) => c !== undefined && !isSpace(c) && c !== '"' && c !== "'" && c !== ',' && c !== ';';
  while (i < s.length) {
    if (!isWord(s[i]) || (i > 0 && isWord(s[i - 1]))) {
      out += s[i++];
      continue;
    }
    let j = i;
    while (j < s.length && headerWord(s[j])) j++;
    const name = s.slice(i, j).toLowerCase();
    const auth = name === 'authorization' || name === 'proxy-authorization';
    const key = name === 'x-xt-key';
    if (!auth && !key) {
      let w = i;
      while (w < j && isWord(s[w])) w++;
      out += s.slice(i, w);
      i = w;
      continue;
    }
    let k = j;
    while (s[k] === ' ' || s[k] === '\t') k++;
    if (s[k] !== ':') {
      out += s.slice(i, j);
      i = j;
      continue;
    }
    k++;
    while (s[k] === ' ' || s[k] === '\t') k++;
    let v = k;
    if (auth) {
      let w = k;
      while (w < s.length && isAlpha(s[w])) w++;
      if (w > k && w + 1 < s.length && s[w] === ' ' && valueChar(s[w + 1])) v = w + 1;
    }
    let e = v;
    while (e < s.length && valueChar(s[e])) e++;
    out += s.slice(i, v);
    if (e > v) out += MASK;
    i = e;
  }
  return out;
}

function maskJsonMembers(s: string): string {
  let out = '';
  let i = 0;
  while (i < s.length) {
    if (s[i] !== '"') {
      out += s[i++];
      continue;
    }
    let n = i + 1;
    while (n < s.length && s[n] !== '"' && n - i <= 14) n++;
    if (s[n] === '"' && memberName(s.slice(i + 1, n))) {
      let k = n + 1;
      while (k < s.length && isSpace(s[k])) k++;
      if (s[k] === ':') {
        k++;
        while (k < s.length && isSpace(s[k])) k++;
        if (s[k] === '"') {
          let e = k + 1;
          while (e < s.length && s[e] !== '"') e += s[e] === '\\' && e + 1 < s.length ? 2 : 1;
          if (e < s.length) {
            out += s.slice(i, k + 1) + MASK + '"';
            i = e + 1;
            continue;
          }
        }
      }
    }
    out += s[i++];
  }
  return out;
}

// Credential values known to the program (playlist logins, the metadata key): masked wherever
// they appear, also URI-encoded, since not every line carries them in a form the patterns above
// recognise. Each owner publishes its own set; the masked list is their union, so one owner's
// update never drops another's values.
const secretSources = new Map<string, string[]>();
let knownSecrets: string[] = [];

/** Replaces the known credential values of one owner (default: the playlists); values shorter
 * than 3 characters are ignored. */
export function setKnownSecrets(values: Iterable<unknown>, owner = 'playlists'): void {
  const list: string[] = [];
  for (const v of values) if (typeof v === 'string' && v.length >= 3) list.push(v);
  if (list.length) secretSources.set(owner, list);
  else secretSources.delete(owner);
  const set = new Set<string>();
  for (const vs of secretSources.values())
    for (const v of vs) {
      set.add(v);
      const enc = encodeURIComponent(v);
      if (enc !== v) set.add(enc);
    }
  // Longest first, so a value that contains another is masked whole.
  knownSecrets = [...set].sort((a, b) => b.length - a.length);
}

function maskKnownSecrets(s: string): string {
  let out = s;
  for (const v of knownSecrets) if (out.includes(v)) out = out.split(v).join(MASK);
  return out;
}

/** The value as text with credentials masked; null and undefined give "". */
export function redactSecrets(value: unknown): string {
  if (value === null || value === undefined) return '';
  let text: string;
  try {
    text = typeof value === 'string' ? value : String(value);
  } catch {
    return '';
  }
  return maskKnownSecrets(maskJsonMembers(maskHeaders(maskShortStreamPaths(maskStreamPaths(maskParams(maskUserinfo(text)))))));
}

/** A redacted copy of an object tree; a container met twice becomes "[circular]". */
export function redactDeep<T = unknown>(value: T): T {
  const seen = new WeakSet<object>();
  const walk = (v: unknown): unknown => {
    if (typeof v === 'string') return redactSecrets(v);
    if (v === null || typeof v !== 'object') return v;
    if (seen.has(v)) return '[circular]';
    seen.add(v);
    if (Array.isArray(v)) return v.map(walk);
    const out: Record<string, unknown> = {};
    for (const k of Object.keys(v)) out[k] = walk((v as Record<string, unknown>)[k]);
    return out;
  };
  return walk(value) as T;
}

export type LogLevel = 'error' | 'warn' | 'info';
export type LogListener = (level: LogLevel, message: string) => void;

const listeners = new Set<LogListener>();

export function onLogLine(listener: LogListener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

function errorReplacer(_key: string, v: unknown): unknown {
  if (v instanceof Error) {
    const o: Record<string, unknown> = { name: v.name, message: v.message };
    if (v.stack) o.stack = v.stack;
    return o;
  }
  return v;
}

function plain(v: unknown): string {
  try {
    return String(v);
  } catch {
    return Object.prototype.toString.call(v);
  }
}

// The web view's engine gives an error's stack without its name and message (V8 starts it with
// them): the line always leads with "Name: message", then the frames.
function errorText(e: Error): string {
  const head = `${e.name}: ${e.message}`;
  if (!e.stack) return head;
  return e.stack.startsWith(head) ? e.stack : `${head}\n${e.stack}`;
}

function piece(v: unknown): string {
  if (typeof v === 'string') return v;
  if (v instanceof Error) return errorText(v);
  try {
    const j = JSON.stringify(v, errorReplacer);
    return j === undefined ? plain(v) : j;
  } catch {
    return plain(v);
  }
}

function consoleArg(v: unknown): unknown {
  if (typeof v === 'string') return redactSecrets(v);
  if (v instanceof Error) return redactSecrets(errorText(v));
  if (v !== null && typeof v === 'object') {
    let json: string;
    try {
      json = JSON.stringify(v, errorReplacer);
    } catch {
      return redactSecrets(plain(v));
    }
    const red = redactSecrets(json);
    if (red === json) return v;
    try {
      return JSON.parse(red);
    } catch {
      return red;
    }
  }
  return v;
}

// The calling script's location ("fn@file:line:column") from the stack: the frame after the
// logger's own three (this function, emit and the public method). The public methods call emit
// as a statement, never in tail position, so strict-mode tail calls cannot drop their frame.
function callerLocation(): string | undefined {
  const stack = new Error().stack;
  if (!stack) return undefined;
  const frames = stack.split('\n').filter((l) => l.trim() !== '');
  // WebKit frames read "fn@url:line:col"; V8 adds an "Error" header and "at" prefixes.
  const own = frames[0]?.startsWith('Error') ? 1 : 0;
  const frame = frames[own + 3];
  if (!frame) return undefined;
  return frame.trim().replace(/^at /, '');
}

const NATIVE_LEVEL: Record<LogLevel, number> = { info: 3, warn: 4, error: 5 };
let nativeReady: Promise<boolean> | undefined;

function toNative(level: LogLevel, message: string, location: string | undefined): void {
  nativeReady ??= Promise.resolve(isNativeHost());
  nativeReady
    .then((ok) => {
      if (!ok) return;
      const args: Record<string, unknown> = { level: NATIVE_LEVEL[level], message };
      if (location) args.location = location;
      return invoke('log:log', args);
    })
    .catch(() => {});
}

function emit(level: LogLevel, args: unknown[]): void {
  try {
    const location = callerLocation();
    const message = redactSecrets(args.map(piece).join(' '));
    if (level !== 'info') {
      const out = args.map(consoleArg);
      (level === 'error' ? console.error : console.warn)(...out);
    }
    for (const l of Array.from(listeners)) {
      try {
        l(level, message);
      } catch {
        // A failing listener must not stop the others or the native line.
      }
    }
    toNative(level, message, location);
  } catch {
    // Logging never throws.
  }
}

export interface Logger {
  error(...args: unknown[]): void;
  warn(...args: unknown[]): void;
  info(...args: unknown[]): void;
  debug(...args: unknown[]): void;
  log(...args: unknown[]): void;
}

export const log: Logger = {
  error: (...a) => {
    emit('error', a);
  },
  warn: (...a) => {
    emit('warn', a);
  },
  info: (...a) => {
    emit('info', a);
  },
  debug: () => {},
  log: () => {},
};

/** A logger whose lines begin with the module's tag "[xt:<area>]". */
export function createLogger(area: string): Logger {
  const tag = `[xt:${area}]`;
  return {
    error: (...a) => {
      emit('error', [tag, ...a]);
    },
    warn: (...a) => {
      emit('warn', [tag, ...a]);
    },
    info: (...a) => {
      emit('info', [tag, ...a]);
    },
    debug: () => {},
    log: () => {},
  };
}
