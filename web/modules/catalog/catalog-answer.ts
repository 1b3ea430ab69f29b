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
const isBlank = (c: number) => c === 0x20 || c === 0x09 || c === 0x0a || c === 0x0d;

/** Past the blanks from `i`. */
function skipBlanks(text: string, i: number): number {
  while (i < text.length && isBlank(text.charCodeAt(i))) i++;
  return i;
}

/**
 * The row break at the "}" at `at` ("}", blanks, ",", blanks, "{"): the index of its "{", -1 when
 * that "}" ends no row, or null when the text ends before that is known.
 */
function rowBreakAt(text: string, at: number): number | null {
  let i = skipBlanks(text, at + 1);
  if (i === text.length) return null;
  if (text.charCodeAt(i) !== 0x2c /* , */) return -1;
  i = skipBlanks(text, i + 1);
  if (i === text.length) return null;
  return text.charCodeAt(i) === 0x7b /* { */ ? i : -1;
}

/**
 * `listRecords` of a text that arrives in pieces, most of the work done while it arrives: an
 * answer that is a JSON array of objects is cut into runs of ROWS_PER_PART rows, each parsed and
 * normalised at once. A run is cut only where a row break is seen ("}", ",", "{" with blanks),
 * found by the engine's own search rather than a walk over every character, which could not keep
 * up with a fast transfer. A break seen inside a text or a nested object is harmless within a
 * run, whose text is parsed exactly as it stands; at a run's end it leaves a run that does not
 * parse. That, and anything else in doubt (text after the array, an array never closed, rows
 * that are not objects), is left to `listRecords` of the whole text at the end, so the records
 * and the errors are exactly those of the whole text.
 *
 * `push` and `end` give the records ready so far (with `reset` true when the records given
 * before are void); for a kind sorted by name all records come at the end.
 */
export function createListReader(kind: ListKind, cats: CategoryMap) {
  const spec = LIST_ANSWERS[kind];
  const parts: string[] = [];
  let mode: 'start' | 'array' | 'whole' = 'start';
  let head = ''; // the text before the first row, while it is read
  // The current run: whole pieces as they came (never joined into one growing text, which the
  // engine would copy again for every search), starting at `runFrom` in the first.
  let run: string[] = [];
  let runFrom = 0;
  let breaks = 0; // row breaks seen in the run: it has breaks + 1 rows begun
  /** A "}" near a piece's end whose break is decided only by the next piece (run index, offset). */
  let pending: { piece: number; at: number } | null = null;
  let rowCount = 0;
  let given = 0;
  const held: unknown[][] = [];
  let ready: unknown[] = [];

  // A function, so that the checks after a call that may have doubted are not narrowed away.
  const doubted = () => mode === 'whole';
  const doubt = () => {
    mode = 'whole';
    run = [];
    held.length = 0;
    ready = [];
  };

  /** The records of `text`'s rows (rows and their breaks, without the brackets); `closed`: the
   * text goes on to the closing bracket itself. */
  function normaliseRun(text: string, closed = false): void {
    let list: unknown[];
    try {
      list = JSON.parse(closed ? `[${text}` : `[${text}]`) as unknown[];
    } catch {
      return doubt();
    }
    rowCount += list.length;
    const records = spec.normalise(list, cats) as unknown[];
    if (spec.sorted) held.push(records);
    else {
      given += records.length;
      for (const r of records) ready.push(r);
    }
  }

  /** The run's text up to and including the "}" at `at` of run piece `piece`. */
  function runText(piece: number, at: number): string {
    if (piece === 0) return run[0]!.slice(runFrom, at + 1);
    return run[0]!.slice(runFrom) + run.slice(1, piece).join('') + run[piece]!.slice(0, at + 1);
  }

  /** A row break from the "}" at (piece, at) to the "{" at (nextPiece, nextAt). */
  function onBreak(piece: number, at: number, nextPiece: number, nextAt: number): void {
    if (++breaks < ROWS_PER_PART) return;
    normaliseRun(runText(piece, at));
    if (doubted()) return;
    run = run.slice(nextPiece);
    runFrom = nextAt;
    breaks = 0;
  }

  /** Decides the pending break with the newest piece; answers where to search that piece from,
   * or -1 when the piece decided nothing (it holds only blanks, or blanks and the comma). */
  function settlePending(): number {
    const { piece, at } = pending!;
    const last = run.length - 1;
    const q = run[last]!;
    const before = run[piece]!.slice(at) + run.slice(piece + 1, last).join('');
    let next = rowBreakAt(before + q.slice(0, 256), 0);
    if (next === null && q.length > 256) next = rowBreakAt(before + q, 0);
    if (next === null) return -1;
    pending = null;
    if (next < 0) return 0;
    const nextAt = next - before.length;
    onBreak(piece, at, last, nextAt);
    return doubted() ? -1 : nextAt;
  }

  /** Searches the newest piece of the run for row breaks from `from`. */
  function scanPiece(from: number): void {
    let q = run.length - 1;
    const text = run[q]!;
    if (pending) {
      const settled = settlePending();
      if (settled < 0) return;
      from = Math.max(from, settled);
      q = run.length - 1;
    }
    for (let at = text.indexOf('}', from); at >= 0; at = text.indexOf('}', at + 1)) {
      const next = rowBreakAt(text, at);
      if (next === null) {
        pending = { piece: q, at };
        return;
      }
      if (next < 0) continue;
      onBreak(q, at, q, next);
      if (doubted()) return;
      q = run.length - 1;
    }
  }

  /** After the opening bracket: the run starts at the first row, or the text is left whole. */
  function begin(): void {
    const lead = skipBlanks(head, 0);
    if (lead === head.length) return;
    if (head.charCodeAt(lead) !== 0x5b /* [ */) return doubt();
    const first = skipBlanks(head, lead + 1);
    if (first === head.length) return;
    // An empty list, or rows that are no objects, have no break: all is read at the end.
    mode = 'array';
    run = [head];
    runFrom = first;
    head = '';
    scanPiece(first);
  }

  function taken(): { records: unknown[]; reset: boolean } {
    if (doubted()) return { records: [], reset: given > 0 };
    const records = ready;
    ready = [];
    return { records, reset: false };
  }

  return {
    push(piece: string): { records: unknown[]; reset: boolean } {
      parts.push(piece);
      if (doubted() || !piece) return { records: [], reset: false };
      if (mode === 'start') {
        head += piece;
        begin();
      } else {
        run.push(piece);
        scanPiece(0);
      }
      return taken();
    },

    end(): { records: unknown[]; reset: boolean } {
      if (mode === 'array') {
        // The last run and the closing bracket, with whatever follows it: what does not parse
        // (text after the list, a list never closed, "[1,]") is the whole text's own error.
        normaliseRun(run[0]!.slice(runFrom) + run.slice(1).join(''), true);
        if (!doubted()) {
          const records = spec.sorted ? held.flat().sort((a, b) => compareNames((a as { name: string }).name, (b as { name: string }).name)) : taken().records;
          if (rowCount === 0 || given + (spec.sorted ? records.length : 0) > 0) return { records, reset: false };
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
