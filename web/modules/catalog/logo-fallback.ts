// Fallback logos for channels whose own logo is missing or broken: the public channel-logo list,
// downloaded once, kept in IndexedDB for a week and shared by every tile of the page. A failed
// download backs off for five minutes across pages.

import { createIdbOpener } from '../core/idb-open';
import { createLogger } from '../core/log';
import { LOGO_LIST_BASE } from '../core/services';
import { safeHttpUrl } from '../playlists/playlist-entry';
import { buildLogoIndex, matchLogo, reduceLogoList, type LogoIndex, type LogoPair } from './logo-list';

export const LOGO_DB = 'xt_logo_fallback';
export const LOGO_STORE = 'entries';
export const LOGO_RECORD_KEY = 'logos';
export const FAIL_AT_KEY = 'xt_logo_fallback_fail_at';
export const BACKOFF_MS = 300_000;
export const REFRESH_AFTER_MS = 604_800_000;
export const FETCH_TIMEOUT_MS = 60_000;
export const LOGO_LIST_PATH = '/api/logos.json';

interface LogoRecord {
  pairs: LogoPair[];
  fetchedAt: number;
}

export interface LogoFallbackDeps {
  fetch?: typeof fetch;
  now?: () => number;
  storage?: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'> | null;
  listUrl?: string;
}

const log = createLogger('xt:logo-fallback');
const text = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function createLogoFallback(deps: LogoFallbackDeps = {}) {
  const now = deps.now ?? Date.now;
  const doFetch = deps.fetch ?? ((...a: Parameters<typeof fetch>) => fetch(...a));
  const storage = deps.storage !== undefined ? deps.storage : typeof localStorage !== 'undefined' ? localStorage : null;
  const listUrl = deps.listUrl ?? LOGO_LIST_BASE + LOGO_LIST_PATH;
  const opener = createIdbOpener({
    name: LOGO_DB,
    version: 1,
    logTag: 'xt:logo-fallback',
    upgrade: (db) => {
      if (!db.objectStoreNames.contains(LOGO_STORE)) db.createObjectStore(LOGO_STORE);
    },
  });
  // Read once per page: a failure on another page counts here too.
  const failAt = Number(storage?.getItem(FAIL_AT_KEY) ?? NaN);
  let failedAt = Number.isFinite(failAt) ? failAt : 0;
  let loading: Promise<LogoIndex | null> | null = null;

  async function idbGet(): Promise<LogoRecord | null> {
    try {
      const db = await opener.open();
      if (!db) return null;
      return await new Promise((resolve, reject) => {
        const req = db.transaction(LOGO_STORE, 'readonly').objectStore(LOGO_STORE).get(LOGO_RECORD_KEY);
        req.onsuccess = () => {
          const r = req.result as LogoRecord | undefined;
          resolve(r && Array.isArray(r.pairs) && Number.isFinite(r.fetchedAt) ? r : null);
        };
        req.onerror = () => reject(req.error);
      });
    } catch (e) {
      log.warn('idbGetLogos failed:', text(e));
      return null;
    }
  }
  async function idbPut(record: LogoRecord): Promise<void> {
    try {
      const db = await opener.open();
      if (!db) return;
      await new Promise<void>((resolve, reject) => {
        const tx = db.transaction(LOGO_STORE, 'readwrite');
        tx.objectStore(LOGO_STORE).put(record, LOGO_RECORD_KEY);
        tx.oncomplete = () => resolve();
        tx.onerror = () => reject(tx.error);
      });
    } catch (e) {
      log.warn('idbPutLogos failed:', text(e));
    }
  }

  async function download(): Promise<LogoPair[] | null> {
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), FETCH_TIMEOUT_MS);
    try {
      // A public list: no cookies or credentials, no referrer.
      const res = await doFetch(listUrl, { signal: abort.signal, credentials: 'omit', referrerPolicy: 'no-referrer', cache: 'no-store' });
      if (!res.ok) throw new Error(`logos.json fetch failed: ${res.status}`);
      const pairs = reduceLogoList(await res.json());
      await idbPut({ pairs, fetchedAt: now() });
      failedAt = 0;
      storage?.removeItem(FAIL_AT_KEY);
      return pairs;
    } catch (e) {
      log.warn('fetch failed:', text(e));
      failedAt = now();
      storage?.setItem(FAIL_AT_KEY, String(failedAt));
      return null;
    } finally {
      clearTimeout(timer);
    }
  }

  function backingOff(): boolean {
    return failedAt > 0 && now() - failedAt < BACKOFF_MS;
  }

  function index(): Promise<LogoIndex | null> {
    if (backingOff()) return Promise.resolve(null);
    loading ??= (async () => {
      const cached = await idbGet();
      if (cached) {
        if (now() - cached.fetchedAt > REFRESH_AFTER_MS)
          void download().catch((e) => log.warn('background refresh failed:', text(e)));
        return buildLogoIndex(cached.pairs);
      }
      const pairs = await download();
      return pairs ? buildLogoIndex(pairs) : null;
    })();
    return loading.then((found) => {
      // A failed download is not kept: after the back-off a later ask tries again.
      if (!found) loading = null;
      return found;
    });
  }

  /** The fallback logo's address for a channel, or '' (no list, no match, or an unsafe URL). */
  async function findLogo(channel: { name?: string | null; tvgId?: string | null }): Promise<string> {
    const idx = await index();
    return idx ? safeHttpUrl(matchLogo(idx, channel) ?? '') : '';
  }

  /** Adds a fallback logo to a tile that has none, unless the tile has left the page. */
  async function requestLogoFallback(tile: Element, channel: { name?: string | null; tvgId?: string | null }): Promise<void> {
    try {
      const url = await findLogo(channel);
      if (!url || !tile.isConnected || tile.querySelector('img')) return;
      const img = document.createElement('img');
      img.loading = 'lazy';
      img.decoding = 'async';
      img.setAttribute('fetchpriority', 'low');
      img.referrerPolicy = 'no-referrer';
      img.alt = '';
      img.dataset.logoFallback = 'true';
      const loaded = () => tile.setAttribute('data-loaded', 'true');
      img.addEventListener('load', loaded, { once: true });
      img.addEventListener('error', loaded, { once: true });
      img.src = url;
      tile.appendChild(img);
    } catch (e) {
      log.warn('requestLogoFallback failed:', text(e));
    }
  }

  return { findLogo, requestLogoFallback };
}

let shared: ReturnType<typeof createLogoFallback> | null = null;
export function requestLogoFallback(tile: Element, channel: { name?: string | null; tvgId?: string | null }): Promise<void> {
  shared ??= createLogoFallback();
  return shared.requestLogoFallback(tile, channel);
}
