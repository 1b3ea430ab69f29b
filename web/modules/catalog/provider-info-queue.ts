// The provider's information about one title ("get_series_info", "get_vod_info"), from the cache
// when there, else asked for through a queue of at most three requests per page and kind. An
// answer is stored only while its playlist is still the active one; a title that failed is not
// asked again until the active playlist changes.

import { ACTIVE_CHANGED_EVENT, on } from '../core/events';
import { log as pageLog } from '../core/log';
import { playlistStore } from '../playlists/playlist-store';
import { xtreamApiFetch } from '../provider/xtream-api';
import { catalogCache } from './catalog-cache';

export const MAX_RUNNING = 3;

export type Info = Record<string, unknown>;
const isRecord = (v: unknown): v is Info => !!v && typeof v === 'object' && !Array.isArray(v);

export interface InfoQueueOptions {
  /** The player API action. */
  action: string;
  /** Its query for one title. */
  params: (id: string) => Record<string, string>;
  /** The cache kind of one title's answer. */
  kindOf: (id: number | string) => string;
  ttlMs: number;
  /** The log line's head: "{tag} {id} lookup failed:". */
  logTag: string;
  max?: number;
}

export interface InfoQueueDeps {
  cache?: Pick<typeof catalogCache, 'getCached' | 'hydrate' | 'cachedFetch'>;
  fetchJson?: (playlistId: string, action: string, params: Record<string, string>) => Promise<unknown>;
  activeId?: () => Promise<string | null>;
  onActiveChanged?: (fn: () => void) => void;
  log?: { warn: (...a: unknown[]) => void };
}

async function providerJson(pid: string, action: string, params: Record<string, string>): Promise<unknown> {
  const res = await xtreamApiFetch(action, params, { entryId: pid });
  if (!res.ok) throw new Error(`${action} ${res.status}`);
  return JSON.parse(await res.text());
}

class NotActive extends Error {}

export interface InfoQueue {
  /** The stored answer, without asking. */
  cached(pid: string, id: number | string): Info | null;
  /** The stored answer, else the provider's; null when it failed, or the playlist is no longer active. */
  request(pid: string, id: number | string): Promise<Info | null>;
}

export function createInfoQueue(o: InfoQueueOptions, deps: InfoQueueDeps = {}): InfoQueue {
  const cache = deps.cache ?? catalogCache;
  const fetchJson = deps.fetchJson ?? providerJson;
  const activeId = deps.activeId ?? (async () => (await playlistStore.getActiveEntry())?._id ?? null);
  const log = deps.log ?? pageLog;
  const max = o.max ?? MAX_RUNNING;
  const failed = new Set<string>();
  const running = new Map<string, Promise<Info | null>>();
  const queue: (() => void)[] = [];
  let active = 0;
  (deps.onActiveChanged ?? ((fn) => on(ACTIVE_CHANGED_EVENT, fn)))(() => failed.clear());

  const pairKey = (pid: string, id: number | string) => `${pid}\u0000${id}`;
  const stillActive = async (pid: string) => (await activeId()) === pid;

  function cached(pid: string, id: number | string): Info | null {
    const row = cache.getCached<Info>(pid, o.kindOf(id));
    return row && isRecord(row.data) ? row.data : null;
  }

  function slot(): Promise<() => void> {
    return new Promise((resolve) => {
      const go = () => {
        active += 1;
        resolve(() => {
          active -= 1;
          queue.shift()?.();
        });
      };
      if (active < max) go();
      else queue.push(go);
    });
  }

  function request(pid: string, id: number | string): Promise<Info | null> {
    const hit = cached(pid, id);
    if (hit) return Promise.resolve(hit);
    const key = pairKey(pid, id);
    if (failed.has(key)) return Promise.resolve(null);
    const join = running.get(key);
    if (join) return join;
    const p = (async () => {
      const release = await slot();
      try {
        if (!(await stillActive(pid))) return null;
        await cache.hydrate(pid, o.kindOf(id));
        const again = cached(pid, id);
        if (again) return again;
        const { data } = await cache.cachedFetch<Info>(pid, o.kindOf(id), o.ttlMs, async () => {
          const body = await fetchJson(pid, o.action, o.params(String(id)));
          // An answer that arrives after a playlist switch is not stored under the old playlist.
          if (!(await stillActive(pid))) throw new NotActive();
          if (!isRecord(body)) throw new Error(`${o.action}: not an object`);
          return body;
        });
        return data;
      } catch (e) {
        if (e instanceof NotActive) return null;
        log.warn(`${o.logTag} ${id} lookup failed:`, e instanceof Error ? e.message : String(e));
        failed.add(key);
        return null;
      } finally {
        release();
        running.delete(key);
      }
    })();
    running.set(key, p);
    return p;
  }

  return { cached, request };
}
