// The metadata web API client (version 3): authentication, the rate-limit answer, error texts
// without request addresses, and the image addresses built from the configured image origin.

import { redactSecrets } from '../core/log';
import { TMDB_API_BASE, TMDB_IMAGE_BASE } from '../core/services';
import { providerFetch } from '../provider/provider-fetch';
import { getTmdbApiKey } from '../stores/app-settings';

export type TmdbQuery = Record<string, string | number | null | undefined>;

export class TmdbHttpError extends Error {
  constructor(
    readonly status: number,
    message: string,
  ) {
    super(message);
    this.name = 'TmdbHttpError';
  }
}

/** The longest Retry-After that is waited out; a longer one fails at once instead of holding every caller. */
export const MAX_RETRY_AFTER_S = 3;

const LANGUAGES: Record<string, string> = {
  en: 'en-US', es: 'es-ES', de: 'de-DE', fr: 'fr-FR', 'pt-BR': 'pt-BR', it: 'it-IT', ru: 'ru-RU', zh: 'zh-CN',
  ja: 'ja-JP', tr: 'tr-TR', ar: 'ar-SA', ur: 'ur-PK', nl: 'nl-NL', hi: 'hi-IN', id: 'id-ID', pl: 'pl-PL',
};

/** The service's language for an interface locale. */
export function tmdbLanguage(locale: string): string {
  return LANGUAGES[locale] ?? 'en-US';
}

/** The image languages asked for beside the details: the interface one, English and none. */
export function includeImageLanguage(language: string): string {
  const lang = language.split('-')[0].toLowerCase();
  return lang === 'en' ? 'en,null' : `${lang},en,null`;
}

export function statusMessage(status: number): string {
  if (status === 401) return 'Invalid TMDb API key';
  if (status === 404) return 'Not found on TMDb';
  if (status === 429) return 'Rate limited by TMDb';
  return `TMDb request failed (${status})`;
}

// An answer's image path is one file name under the root: nothing else may steer the address.
const IMAGE_PATH = /^\/[A-Za-z0-9_-][A-Za-z0-9._-]*$/;

/** The seconds a Retry-After asks for (a number or an HTTP date), at least 1. */
export function retryAfterSeconds(header: string | null, now: number): number {
  const text = (header ?? '').trim();
  if (!text) return 1;
  const n = /^\d+(\.\d+)?$/.test(text) ? Number(text) : (Date.parse(text) - now) / 1000;
  return Number.isFinite(n) && n > 1 ? Math.ceil(n) : 1;
}

export type ImageSize = 'w185' | 'w300' | 'w500' | 'w1280';

/** The artwork address for an answer's path, or null when the path is missing or not a plain file name. */
export function tmdbImageUrl(path: unknown, size: ImageSize, base = TMDB_IMAGE_BASE): string | null {
  if (typeof path !== 'string' || !IMAGE_PATH.test(path) || path.includes('..')) return null;
  return `${base}/t/p/${size}${path}`;
}

export interface TmdbDeps {
  fetch?: (url: string, init: RequestInit & { logKind?: 'api' }) => Promise<Response>;
  key?: () => string;
  sleep?: (ms: number) => Promise<void>;
  apiBase?: string;
}

export function createTmdbClient(deps: TmdbDeps = {}) {
  const doFetch = deps.fetch ?? providerFetch;
  const key = deps.key ?? getTmdbApiKey;
  const sleep = deps.sleep ?? ((ms: number) => new Promise<void>((r) => setTimeout(r, ms)));
  const apiBase = deps.apiBase ?? TMDB_API_BASE;

  function requestOf(path: string, query: TmdbQuery): { url: string; headers: Record<string, string> } {
    const k = key();
    const params = new URLSearchParams();
    for (const [name, value] of Object.entries(query)) {
      if (value === null || value === undefined || value === '') continue;
      params.set(name, String(value));
    }
    const headers: Record<string, string> = { accept: 'application/json' };
    // A read access token (a JWT) goes in the header; a plain API key in the query.
    if (k.startsWith('eyJ')) headers.authorization = `Bearer ${k}`;
    else if (k) params.set('api_key', k);
    const qs = params.toString();
    return { url: `${apiBase}${path}${qs ? `?${qs}` : ''}`, headers };
  }

  async function once(path: string, query: TmdbQuery, signal?: AbortSignal): Promise<Response> {
    const { url, headers } = requestOf(path, query);
    try {
      return await doFetch(url, { method: 'GET', headers, signal, logKind: 'api' });
    } catch (e) {
      if ((e as { name?: string })?.name === 'AbortError') throw e;
      // A transport error may quote the address, which carries the key.
      const text = redactSecrets(e instanceof Error ? e.message : String(e));
      throw new Error(`TMDb request failed: ${text}`);
    }
  }

  async function get<T = unknown>(path: string, query: TmdbQuery = {}, signal?: AbortSignal): Promise<T> {
    let res = await once(path, query, signal);
    if (res.status === 429) {
      const wait = retryAfterSeconds(res.headers.get('retry-after'), Date.now());
      if (wait > MAX_RETRY_AFTER_S) throw new TmdbHttpError(429, statusMessage(429));
      await sleep(wait * 1000);
      res = await once(path, query, signal);
    }
    if (!res.ok) throw new TmdbHttpError(res.status, statusMessage(res.status));
    return (await res.json()) as T;
  }

  /** The key test of the settings: {ok} or {ok: false, status}. */
  async function testKey(): Promise<{ ok: true } | { ok: false; status: number }> {
    try {
      await get('/configuration');
      return { ok: true };
    } catch (e) {
      return { ok: false, status: e instanceof TmdbHttpError ? e.status : 0 };
    }
  }

  return { get, testKey };
}

export type TmdbClient = ReturnType<typeof createTmdbClient>;

export const tmdb: TmdbClient = createTmdbClient();
