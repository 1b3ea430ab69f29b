// A player-API list answer (live channels, movies, series) turned into catalogue records: the
// text parsed, a refused login and an answer that is no list told apart from a list. Pure, so the
// page and the answer worker run the very same code.

import { HttpStatusError } from '../core/retry';
import {
  normalizeLiveStreams,
  normalizeSeriesList,
  normalizeVodStreams,
  streamList,
  type CategoryMap,
} from './catalog-records';

export const LIST_ANSWERS = {
  live: { field: 'streams', what: 'live_streams', normalise: normalizeLiveStreams },
  vod: { field: 'movies', what: 'vod_streams', normalise: normalizeVodStreams },
  series: { field: 'series', what: 'series', normalise: normalizeSeriesList },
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
