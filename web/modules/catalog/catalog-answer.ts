// A player-API list answer (live channels, movies, series) turned into catalogue records: the
// text parsed, a refused login and an answer that is no list told apart from a list. Pure, so the
// page and the answer worker run the very same code.

import { HttpStatusError } from '../core/retry';
import {
  compareNames,
  normalizeLiveStreams,
  normalizeSeriesList,
  normalizeVodStreams,
  streamList,
  type CategoryMap,
} from './catalog-records';

// `sorted`: the normaliser sorts its records by name, so rows normalised in parts are sorted again as a whole.
export const LIST_ANSWERS = {
  live: { field: 'streams', what: 'live_streams', normalise: normalizeLiveStreams, sorted: false },
  vod: { field: 'movies', what: 'vod_streams', normalise: normalizeVodStreams, sorted: true },
  series: { field: 'series', what: 'series', normalise: normalizeSeriesList, sorted: true },
} as const;

export type ListKind = keyof typeof LIST_ANSWERS;
export const isListKind = (k: unknown): k is ListKind => typeof k === 'string' && Object.hasOwn(LIST_ANSWERS, k);

// A refused login arrives as a 200 answer; it must not be cached as an empty catalogue.
export function refusedLogin(body: unknown): boolean {
  const auth = (body as { user_info?: { auth?: unknown } } | null)?.user_info?.auth;
  return auth === 0 || auth === '0';
}

const isListAnswer = (body: unknown, field: string) =>
  Array.isArray(body) || (!!body && typeof body === 'object' && [field, 'results'].some((k) => Array.isArray((body as Record<string, unknown>)[k])));

/**
 * The records of a list answer's text. Text that is not JSON, and an answer that is no list (an
 * object, a text, null) or a list of which not one row is a record, is the provider failing:
 * shown as such and never cached, so the catalogue comes back once the provider does. An empty
 * list is a list.
 */
export function listRecords(kind: ListKind, text: string, cats: CategoryMap): unknown[] {
  const { what } = LIST_ANSWERS[kind];
  let body: unknown;
  try {
    body = JSON.parse(text);
  } catch (e) {
    throw new SyntaxError(`${what}: the provider's answer is not JSON (${e instanceof Error ? e.message : String(e)})`);
  }
  return answerRecords(kind, body, cats);
}

/** The records of a parsed list answer, with the errors of `listRecords`. */
export function answerRecords(kind: ListKind, body: unknown, cats: CategoryMap): unknown[] {
  const { field, what, normalise } = LIST_ANSWERS[kind];
  if (refusedLogin(body)) throw new HttpStatusError(401, `${what} login rejected`);
  const rows = streamList(body, field);
  const records = isListAnswer(body, field) ? normalise(rows, cats) : null;
  if (records === null || (rows.length > 0 && records.length === 0)) {
    throw new Error(`${what}: the provider's JSON answer is not a list of ${field}`);
  }
  return records;
}

// ---- an answer read as it arrives --------------------------------------------------------------

export const ROWS_PER_PART = 4_000;
const SPACE = new Set([0x20, 0x09, 0x0a, 0x0d]);
const [QUOTE, BACKSLASH, COMMA, OPEN_BRACE, CLOSE_BRACE, OPEN_BRACKET, CLOSE_BRACKET] = [0x22, 0x5c, 0x2c, 0x7b, 0x7d, 0x5b, 0x5d];

/**
 * `listRecords` of a text that arrives in pieces, most of the work done while it arrives: an
 * answer that is a JSON array is cut at its top-level commas and each run of ROWS_PER_PART rows
 * is parsed and normalised at once. Anything else, or any doubt (a part that does not parse,
 * text after the array, an array never closed), is left to `listRecords` of the whole text at
 * the end, so the records and the errors are exactly those of the whole text.
 *
 * `push` and `end` give the records ready so far (with `reset` true when the records given
 * before are void); for a kind sorted by name all records come at the end.
 */
export function createListReader(kind: ListKind, cats: CategoryMap) {
  const spec = LIST_ANSWERS[kind];
  const parts: string[] = [];
  let mode: 'start' | 'array' | 'closed' | 'whole' = 'start';
  let buf = '';
  let pos = 0;
  let from = 0; // where the row being read starts in buf
  let depth = 0;
  let inString = false;
  let escaped = false;
  let rows: string[] = [];
  let rowCount = 0;
  let given = 0;
  const held: unknown[][] = [];

  // A function, so that the checks after a call that may have doubted are not narrowed away.
  const doubted = () => mode === 'whole';
  const doubt = () => {
    mode = 'whole';
    buf = '';
    rows = [];
    held.length = 0;
  };

  function normalisePart(): unknown[] {
    if (!rows.length) return [];
    let list: unknown[];
    try {
      list = JSON.parse(`[${rows.join(',')}]`) as unknown[];
    } catch {
      doubt();
      return [];
    }
    rows = [];
    rowCount += list.length;
    const records = spec.normalise(list, cats) as unknown[];
    if (spec.sorted) {
      held.push(records);
      return [];
    }
    given += records.length;
    return records;
  }

  function scan(): void {
    for (let i = pos; i < buf.length; i++) {
      const c = buf.charCodeAt(i);
      if (inString) {
        if (escaped) escaped = false;
        else if (c === BACKSLASH) escaped = true;
        else if (c === QUOTE) inString = false;
        continue;
      }
      if (mode === 'array') {
        if (c === QUOTE) inString = true;
        else if (c === OPEN_BRACE || c === OPEN_BRACKET) depth++;
        else if (c === CLOSE_BRACE || c === CLOSE_BRACKET) {
          if (--depth === 0) {
            const last = buf.slice(from, i);
            // "[]" has no row; "[1,]" has an empty one, which does not parse, as in the whole text.
            if (last.trim() || rows.length || rowCount) rows.push(last);
            mode = 'closed';
            from = i + 1;
          }
        } else if (c === COMMA && depth === 1) {
          rows.push(buf.slice(from, i));
          from = i + 1;
        }
        continue;
      }
      if (SPACE.has(c)) continue;
      if (mode === 'closed' || c !== OPEN_BRACKET) return doubt();
      mode = 'array';
      depth = 1;
      from = i + 1;
    }
    pos = buf.length;
  }

  const out = (records: unknown[]) => ({ records, reset: false });

  return {
    push(piece: string): { records: unknown[]; reset: boolean } {
      parts.push(piece);
      if (doubted()) return out([]);
      buf += piece;
      scan();
      if (doubted()) return { records: [], reset: given > 0 };
      // What is read is dropped from the buffer; the row under way stays.
      if (mode !== 'start') {
        buf = buf.slice(from);
        pos -= from;
        from = 0;
      }
      if (rows.length < ROWS_PER_PART) return out([]);
      const records = normalisePart();
      return doubted() ? { records: [], reset: given > 0 } : out(records);
    },

    end(): { records: unknown[]; reset: boolean } {
      if (mode === 'closed') {
        const last = normalisePart();
        if (!doubted()) {
          const records = spec.sorted ? held.flat().sort((a, b) => compareNames((a as { name: string }).name, (b as { name: string }).name)) : last;
          if (rowCount === 0 || given + (spec.sorted ? records.length : 0) > 0) return out(records);
          // rows of which not one is a record: the whole text's own error
        }
      }
      const reset = given > 0;
      doubt();
      return { records: listRecords(kind, parts.join(''), cats), reset };
    },
  };
}

// ---- errors across the thread boundary -------------------------------------------------------

export interface SentError {
  name: string;
  message: string;
  status?: number;
}

export function sendError(e: unknown): SentError {
  if (e instanceof HttpStatusError) return { name: e.name, message: e.message, status: e.status };
  if (e instanceof Error) return { name: e.name, message: e.message };
  return { name: 'Error', message: String(e) };
}

/** The error the worker sent, as the page path would have thrown it. */
export function receivedError(s: SentError | null | undefined): Error {
  const message = String(s?.message ?? 'the answer worker failed');
  if (s?.name === 'HttpStatusError' && typeof s.status === 'number') return new HttpStatusError(s.status, message);
  if (s?.name === 'AbortError') return new DOMException(message, 'AbortError');
  const Kind = s?.name === 'SyntaxError' ? SyntaxError : s?.name === 'TypeError' ? TypeError : s?.name === 'RangeError' ? RangeError : Error;
  return new Kind(message);
}
