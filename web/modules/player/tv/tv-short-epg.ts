// The provider's short programme guide for the TV views' now-and-next lines: its listings
// cleaned up, and one cache per page that bounds what it keeps and how much it asks at once.

import { translate } from '../../../i18n/i18n';
import { ACTIVE_CHANGED_EVENT, on } from '../../core/events';
import { decodeMaybeBase64 } from '../../livetv/tv-cast-catchup';
import type { EpgProgramme } from '../../epg/epg-xmltv';
import { xtreamApiFetch } from '../../provider/xtream-api';
import { deadShortEpg, shortEpgEligible, type TvCredsView } from './tv-epg-source';

export interface ShortEpgProgramme {
  start: number;
  stop: number;
  title: string;
  desc: string;
  hasArchive?: boolean;
}

export interface NowNextRecord {
  current: { title: string; start: number; stop: number; progress: number } | null;
  next: { title: string; start: number; stop: number } | null;
}

/** A guide row as the XMLTV guide gives them; the short guide is not shifted, so raw = shown. */
export type GuideRow = Required<Omit<EpgProgramme, 'catchupId'>>;

export const CACHE_ENTRIES = 64;
export const MAX_IN_FLIGHT = 4;
export const LIST_TTL_MS = 900_000;
export const MISS_TTL_MS = 60_000;
const TABLE_ACTIONS = ['get_simple_data_table', 'get_simple_date_table'];

type Raw = Record<string, unknown>;
const present = (v: unknown) => v !== undefined && v !== null && v !== '';
const first = (l: Raw, ...keys: string[]) => keys.map((k) => l[k]).find(present);
const seconds = (v: unknown) => (present(v) ? Number(v) * 1000 : NaN);

/** The listings of an answer: its `epg_listings`, or the answer itself when it is a list. */
export function listingsOf(body: unknown): Raw[] | null {
  const list = Array.isArray(body) ? body : (body as { epg_listings?: unknown } | null)?.epg_listings;
  return Array.isArray(list) ? list.filter((l): l is Raw => !!l && typeof l === 'object') : null;
}

/** Clean programmes of a listing set, by start; `nowMs` given drops those already over. */
export function parseShortEpg(listings: readonly Raw[], nowMs?: number): ShortEpgProgramme[] {
  const out: ShortEpgProgramme[] = [];
  for (const l of listings) {
    const start = seconds(first(l, 'start_timestamp', 'start'));
    const stop = seconds(first(l, 'stop_timestamp', 'stop', 'end'));
    if (!Number.isFinite(start) || !Number.isFinite(stop) || stop <= start) continue;
    if (nowMs !== undefined && stop <= nowMs) continue;
    const title = decodeMaybeBase64(first(l, 'title', 'title_raw')) || translate('programme.untitled');
    const desc = decodeMaybeBase64(first(l, 'description', 'desc', 'description_raw')) || '';
    const p: ShortEpgProgramme = { start, stop, title, desc };
    if (present(l.has_archive)) p.hasArchive = String(l.has_archive) === '1';
    out.push(p);
  }
  return out.sort((a, b) => a.start - b.start);
}

const progressOf = (start: number, stop: number, now: number) => Math.min(1, Math.max(0, (now - start) / (stop - start)));

/** The programme on now and the earliest one after it. */
export function nowNextFromProgrammes(list: readonly ShortEpgProgramme[], nowMs = Date.now()): NowNextRecord {
  const cur = list.find((p) => p.start <= nowMs && nowMs < p.stop) ?? null;
  let next: ShortEpgProgramme | null = null;
  for (const p of list) if (p.start > nowMs && (!next || p.start < next.start)) next = p;
  return {
    current: cur ? { title: cur.title, start: cur.start, stop: cur.stop, progress: progressOf(cur.start, cur.stop, nowMs) } : null,
    next: next ? { title: next.title, start: next.start, stop: next.stop } : null,
  };
}

/** A now-and-next record with its progress brought to `nowMs`. */
export function nowNextFromShortEpg(r: NowNextRecord | null | undefined, nowMs = Date.now()): NowNextRecord {
  if (!r) return { current: null, next: null };
  const c = r.current;
  return { current: c ? { ...c, progress: progressOf(c.start, c.stop, nowMs) } : null, next: r.next ? { ...r.next } : null };
}

export function shortEpgToGuideRows(list: readonly ShortEpgProgramme[]): GuideRow[] {
  return list.map((p) => ({ start: p.start, stop: p.stop, title: p.title, desc: p.desc, rawStart: p.start, rawStop: p.stop }));
}

export interface ShortEpgCacheDeps {
  /** The provider's answer body to an action for the entry; throws on any failure. */
  fetchJson(entryId: string, action: string, params: Record<string, string>): Promise<unknown>;
  now(): number;
  /** Told of every lookup's outcome: had the channel programmes, and when was it asked for. */
  record(entryId: string, streamId: string, hadProgrammes: boolean, askedAt: number): void;
  maxEntries?: number;
  maxInFlight?: number;
}

type Kind = 'nowNext' | 'programmes';
interface Kept {
  list: ShortEpgProgramme[];
  until: number;
  askedAt: number;
}
/** A lookup's list (empty when the provider has nothing) and when the provider was asked for it. */
interface Answer {
  list: ShortEpgProgramme[];
  askedAt: number;
}

export function createShortEpgCache(d: ShortEpgCacheDeps) {
  const maxEntries = d.maxEntries ?? CACHE_ENTRIES;
  const maxInFlight = d.maxInFlight ?? MAX_IN_FLIGHT;
  const kept = new Map<string, Kept>();
  const misses = new Map<string, { at: number; empty: boolean }>();
  const running = new Map<string, Promise<Answer | null>>();
  const waiting: (() => void)[] = [];
  let active = 0;
  let epoch = 0;

  // Requests beyond the limit wait; the newest waiting one goes first (the rows in view now).
  function limited<T>(job: () => Promise<T>): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      const run = () => {
        active++;
        job()
          .then(resolve, reject)
          .finally(() => {
            active--;
            waiting.pop()?.();
          });
      };
      if (active < maxInFlight) run();
      else waiting.push(run);
    });
  }

  async function request(kind: Kind, view: TvCredsView, streamId: string): Promise<ShortEpgProgramme[] | null> {
    try {
      if (kind === 'nowNext') {
        const list = listingsOf(await d.fetchJson(view.entryId, 'get_short_epg', { stream_id: streamId, limit: '4' }));
        return list ? parseShortEpg(list, d.now()) : null;
      }
      for (const action of TABLE_ACTIONS) {
        let list: Raw[] | null = null;
        try {
          list = listingsOf(await d.fetchJson(view.entryId, action, { stream_id: streamId }));
        } catch {
          continue;
        }
        if (list) return parseShortEpg(list);
      }
      return null;
    } catch {
      return null;
    }
  }

  function keepEntry(key: string, v: Kept): void {
    kept.delete(key);
    kept.set(key, v);
    while (kept.size > maxEntries) kept.delete(kept.keys().next().value!);
  }

  // An answer is a list (empty when the provider has nothing); null is a failure, which says
  // nothing of the channel and so is not counted against the provider's short guide.
  async function lookup(kind: Kind, view: TvCredsView, id: string): Promise<Answer | null> {
    const key = `${kind}:${view.entryId}|${view.host}|${view.user}:${id}`;
    const now = d.now();
    const hit = kept.get(key);
    if (hit && now < hit.until) {
      keepEntry(key, hit);
      return { list: hit.list, askedAt: hit.askedAt };
    }
    if (hit) kept.delete(key);
    const miss = misses.get(key);
    if (miss && now - miss.at < MISS_TTL_MS) return miss.empty ? { list: [], askedAt: miss.at } : null;
    misses.delete(key);
    let p = running.get(key);
    if (!p) {
      const at = epoch;
      p = limited(() => request(kind, view, id)).then((list) => {
        const answer = list ? { list, askedAt: now } : null;
        if (at !== epoch) return answer;
        const t = d.now();
        if (!list || list.length === 0) {
          misses.set(key, { at: t, empty: !!list });
          return answer;
        }
        const current = nowNextFromProgrammes(list, t).current;
        const until = kind === 'nowNext' ? Math.min(current?.stop ?? Infinity, t + LIST_TTL_MS) : t + LIST_TTL_MS;
        keepEntry(key, { list, until, askedAt: now });
        return answer;
      });
      running.set(key, p);
      void p.finally(() => running.get(key) === p && running.delete(key));
    }
    return p;
  }

  return {
    /** Now and next of a channel, computed at the moment of asking; null when there is none. */
    async getNowNext(view: TvCredsView | null | undefined, streamId: string | number): Promise<NowNextRecord | null> {
      if (!shortEpgEligible(view)) return null;
      const answer = await lookup('nowNext', view, String(streamId));
      if (!answer) return null;
      const nn = nowNextFromProgrammes(answer.list, d.now());
      const had = nn.current !== null || nn.next !== null;
      d.record(view.entryId, String(streamId), had, answer.askedAt);
      return had ? nn : null;
    },
    async getProgrammes(view: TvCredsView | null | undefined, streamId: string | number): Promise<ShortEpgProgramme[] | null> {
      if (!shortEpgEligible(view)) return null;
      const answer = await lookup('programmes', view, String(streamId));
      if (!answer) return null;
      d.record(view.entryId, String(streamId), answer.list.length > 0, answer.askedAt);
      return answer.list.length ? answer.list : null;
    },
    clear(): void {
      epoch++;
      kept.clear();
      misses.clear();
      running.clear();
    },
  };
}

export type ShortEpgCache = ReturnType<typeof createShortEpgCache>;

let pageCache: ShortEpgCache | null = null;

/** The page's cache, forgotten when another playlist becomes active. */
export function getShortEpgCache(): ShortEpgCache {
  if (pageCache) return pageCache;
  const cache = createShortEpgCache({
    fetchJson: async (entryId, action, params) => {
      const res = await xtreamApiFetch(action, params, { entryId });
      if (!res.ok) throw new Error(`HTTP ${res.status}`);
      return JSON.parse(await res.text());
    },
    now: () => Date.now(),
    record: (entryId, streamId, had, askedAt) => deadShortEpg.record(entryId, streamId, had, askedAt),
  });
  on(ACTIVE_CHANGED_EVENT, () => cache.clear());
  pageCache = cache;
  return cache;
}
