// The one request path for provider traffic: credentials out of the URL into a Basic header,
// the user-agent and time-out settings, the native HTTP client (the web view's fetch as the
// fallback) and exactly one request-log record per request.

import { getNetworkTimeoutSeconds, getUserAgent } from '../stores/app-settings';
import { log } from '../core/log';
import { isNativeHost } from '../native/native';
import type { NativeFetchInit } from '../native/native-http';
import { logUrl, recordNetRequest } from './net-log';
import { extractUrlAuth } from './url-auth';

export type LogKind = 'api' | 'playlist' | 'epg' | 'media' | 'image' | 'manifest-probe' | 'update' | 'other';

export interface ProviderFetchInit extends RequestInit {
  logKind?: LogKind;
}

export interface TransportStats {
  lastSuccessAt: number;
  lastFailureAt: number;
  lastError: string;
  successes: number;
  failures: number;
  lastStatus: number;
}

export const DESKTOP_BROWSER_UA =
  'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36';

export const TRANSPORT_NATIVE_HTTP = 'native-http';
export const TRANSPORT_WEBVIEW = 'native';
export const TRANSPORT_FALLBACK = 'native-http-fallback';

const stats: TransportStats = { lastSuccessAt: 0, lastFailureAt: 0, lastError: '', successes: 0, failures: 0, lastStatus: 0 };

export function getTransportStats(): TransportStats {
  return { ...stats };
}

/** Inside the program every request goes straight to the provider. */
export function relayUrl(url: string): string {
  return url;
}

type NativeFetch = (input: string, init?: NativeFetchInit) => Promise<Response>;
let nativeFetch: Promise<NativeFetch> | null = null;

function loadNativeFetch(): Promise<NativeFetch> {
  nativeFetch ??= import('../native/native-http').then(
    (m) => m.fetch as NativeFetch,
    (e) => {
      nativeFetch = null; // the next request tries again
      throw e;
    },
  );
  return nativeFetch;
}

const CLEANUP_REJECTION = /^the resource id \d+ is invalid\.?$/i;
const CANCEL_MESSAGE = /request canceled|resource id \d+ is invalid/i;

function errorMessage(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

export function isAbortError(e: unknown, signal?: AbortSignal | null): boolean {
  const name = (e as { name?: unknown } | null)?.name;
  if (name === 'AbortError' || name === 'TimeoutError') return true;
  return !!signal?.aborted && CANCEL_MESSAGE.test(errorMessage(e));
}

export function normaliseAbort(e: unknown, signal?: AbortSignal | null): DOMException {
  if (e instanceof DOMException) return e;
  const reason = signal?.reason as { name?: unknown } | undefined;
  return reason?.name === 'TimeoutError'
    ? new DOMException('The operation timed out.', 'TimeoutError')
    : new DOMException('The operation was aborted.', 'AbortError');
}

// A timer of our own rather than AbortSignal.timeout: the same behaviour everywhere, and the
// reason is the named DOMException the abort test looks for.
function timeoutSignal(ms: number): AbortSignal {
  const ctl = new AbortController();
  setTimeout(() => ctl.abort(new DOMException('The operation timed out.', 'TimeoutError')), ms);
  return ctl.signal;
}

let rejectionFilterInstalled = false;
function installRejectionFilter(): void {
  if (rejectionFilterInstalled || typeof window === 'undefined') return;
  rejectionFilterInstalled = true;
  // The native client's clean-up of a cancelled request rejects a promise nobody awaits.
  window.addEventListener('unhandledrejection', (ev) => {
    const msg = errorMessage(ev.reason).trim();
    if (CLEANUP_REJECTION.test(msg)) ev.preventDefault();
  });
}
if (isNativeHost()) installRejectionFilter();

export async function providerFetch(url: string, init: ProviderFetchInit = {}): Promise<Response> {
  const { logKind = 'other', ...rest } = init;
  const { url: clean, authorization } = extractUrlAuth(url);
  const native = isNativeHost();
  const record = {
    method: rest.method ?? 'GET',
    url: clean,
    kind: logKind,
    startedAt: Date.now(),
    transport: native ? TRANSPORT_NATIVE_HTTP : TRANSPORT_WEBVIEW,
  };
  const headers = new Headers(rest.headers);
  if (authorization && !headers.has('authorization')) headers.set('authorization', authorization);
  const signal = rest.signal ?? timeoutSignal(getNetworkTimeoutSeconds() * 1000);
  const options: RequestInit = { ...rest, headers, signal };

  const done = (response: Response) => {
    stats.lastSuccessAt = Date.now();
    stats.lastStatus = response.status;
    stats.successes += 1;
    recordNetRequest({ ...record, endedAt: Date.now(), status: response.status });
    return response;
  };
  const aborted = (e: unknown): never => {
    recordNetRequest({ ...record, endedAt: Date.now(), outcome: 'aborted' });
    throw normaliseAbort(e, signal);
  };
  const viaWebView = async () => {
    try {
      return done(await globalThis.fetch(clean, options));
    } catch (e) {
      if (!signal.aborted) log.error('[xt:net] native fetch failed', { url: logUrl(clean), error: errorMessage(e) });
      if (isAbortError(e, signal)) return aborted(e);
      stats.lastFailureAt = Date.now();
      stats.lastError = errorMessage(e).slice(0, 200);
      stats.failures += 1;
      recordNetRequest({ ...record, endedAt: Date.now(), error: e });
      throw e;
    }
  };

  if (!native) return viaWebView();
  let fetchNative: NativeFetch;
  try {
    fetchNative = await loadNativeFetch();
  } catch (e) {
    log.error('[xt:net] plugin-http unavailable:', e);
    return viaWebView();
  }
  const nativeHeaders = new Headers(headers);
  nativeHeaders.set('user-agent', getUserAgent() || DESKTOP_BROWSER_UA);
  try {
    return done(await fetchNative(clean, { ...options, headers: nativeHeaders }));
  } catch (e) {
    if (isAbortError(e, signal)) return aborted(e);
    log.warn(`[xt:net] plugin-http fetch failed, falling back to the web view's fetch: ${errorMessage(e)}`);
    record.transport = TRANSPORT_FALLBACK;
    return viaWebView();
  }
}

/** Hands each piece of the body to `onChunk` as it arrives; `onProgress` gets (bytes so far,
 * Content-Length or 0). A throw of `onChunk` ends the read and is thrown. */
export async function readBodyChunks(
  response: Response,
  onChunk: (chunk: Uint8Array) => void,
  onProgress?: (loaded: number, total: number) => void,
): Promise<void> {
  const total = Number(response.headers.get('content-length')) || 0;
  const report = (n: number) => {
    try {
      onProgress?.(n, total);
    } catch {
      // a caller's progress display never breaks the read
    }
  };
  const reader = response.body?.getReader();
  if (!reader) {
    const bytes = new Uint8Array(await response.arrayBuffer());
    if (bytes.byteLength) onChunk(bytes);
    report(bytes.byteLength);
    return;
  }
  let loaded = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      if (value && value.byteLength) {
        loaded += value.byteLength;
        onChunk(value);
        report(loaded);
      }
    }
  } catch (e) {
    void reader.cancel(e).catch(() => {});
    throw e;
  } finally {
    reader.releaseLock();
  }
}

/** The body as UTF-8 text; `onProgress` gets (bytes so far, Content-Length or 0). */
export async function readBodyText(
  response: Response,
  onProgress?: (loaded: number, total: number) => void,
): Promise<string> {
  const decoder = new TextDecoder('utf-8');
  let text = '';
  await readBodyChunks(response, (chunk) => (text += decoder.decode(chunk, { stream: true })), onProgress);
  return text + decoder.decode();
}
