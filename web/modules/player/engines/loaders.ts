// The network loaders of hls.js and mpegts.js: every request goes through the native HTTP
// module, so provider streams get the user-agent setting and Basic credentials and are not
// held to the web view's cross-origin rules. No request-log entry and no network time-out
// setting here: the engines keep their own time-outs.

import { getUserAgent } from '../../stores/app-settings';
import { fetch as nativeFetch } from '../../native/native-http';
import { DESKTOP_BROWSER_UA } from '../../provider/provider-fetch';
import { extractUrlAuth } from '../../provider/url-auth';

export const DEFAULT_LOAD_TIMEOUT_MS = 20000;

export const userAgent = (): string => getUserAgent() || DESKTOP_BROWSER_UA;

function originOf(url: string): string | null {
  try {
    return new URL(url).origin;
  } catch {
    return null;
  }
}

/** Authorization for one request: its own URL credentials, else the manifest's for its origin. */
export function requestAuthorization(
  requestUrl: string,
  manifest: { authorization: string | null; origin: string | null },
): { url: string; authorization: string | null } {
  const own = extractUrlAuth(requestUrl);
  if (own.authorization) return own;
  if (manifest.authorization && manifest.origin && originOf(own.url) === manifest.origin) {
    return { url: own.url, authorization: manifest.authorization };
  }
  return { url: own.url, authorization: null };
}

/** "bytes=a-b" for hls.js's half-open [start, end) range, or null when there is none. */
export function hlsRangeHeader(start: unknown, end: unknown): string | null {
  if (typeof start !== 'number' || typeof end !== 'number') return null;
  if (!Number.isFinite(start) || !Number.isFinite(end) || !(end > start)) return null;
  return `bytes=${start}-${end - 1}`;
}

function cancel(res: Response | null): void {
  try {
    void res?.body?.cancel().catch(() => {});
  } catch {
    // body already taken
  }
}

const now = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());

function newStats() {
  const t = { start: 0, first: 0, end: 0 };
  return {
    aborted: false,
    loaded: 0,
    retry: 0,
    total: 0,
    chunkCount: 0,
    bwEstimate: 0,
    loading: { ...t },
    parsing: { start: 0, end: 0 },
    buffering: { ...t },
  };
}

export interface ManifestAuth {
  authorization: string | null;
  origin: string | null;
}

/**
 * A hls.js loader class bound to the manifest's Authorization and origin; hls.js makes one
 * instance per request.
 */
export function makeHlsHttpLoader(manifest: ManifestAuth, fetchImpl: typeof nativeFetch = nativeFetch) {
  return class HlsHttpLoader {
    context: any = null;
    stats = newStats();
    private callbacks: any = null;
    private controller: AbortController | null = null;
    private timer: ReturnType<typeof setTimeout> | null = null;
    private started = false;
    private aborted = false;
    private timedOut = false;
    private response: Response | null = null;

    constructor(_config?: unknown) {}

    load(context: any, config: any, callbacks: any): void {
      if (this.started) return;
      this.started = true;
      this.context = context;
      this.callbacks = callbacks;
      this.stats.loading.start = now();
      const limit = config?.loadPolicy?.maxLoadTimeMs || config?.timeout || DEFAULT_LOAD_TIMEOUT_MS;
      this.timer = setTimeout(() => {
        if (this.aborted) return;
        this.timedOut = true;
        this.controller?.abort();
        cancel(this.response);
        this.callbacks?.onTimeout?.(this.stats, this.context, null);
      }, limit);
      void this.run();
    }

    private clearTimer(): void {
      if (this.timer) clearTimeout(this.timer);
      this.timer = null;
    }

    private gone(): boolean {
      return this.aborted || this.timedOut;
    }

    private async run(): Promise<void> {
      const ctx = this.context;
      const { url, authorization } = requestAuthorization(String(ctx.url), manifest);
      const headers: Record<string, string> = { 'User-Agent': userAgent() };
      if (authorization) headers.Authorization = authorization;
      const range = hlsRangeHeader(ctx.rangeStart, ctx.rangeEnd);
      if (range) headers.Range = range;
      this.controller = new AbortController();
      try {
        const res = await fetchImpl(url, { method: 'GET', headers, signal: this.controller.signal });
        this.response = res;
        if (this.gone()) return cancel(res);
        this.stats.loading.first = now();
        if (!(res.status >= 200 && res.status < 300)) {
          this.clearTimer();
          cancel(res);
          this.callbacks?.onError?.({ code: res.status, text: res.statusText || `HTTP ${res.status}` }, ctx, null, this.stats);
          return;
        }
        const data = ctx.responseType === 'arraybuffer' ? await res.arrayBuffer() : await res.text();
        if (this.gone()) return;
        this.clearTimer();
        const length = typeof data === 'string' ? data.length : data.byteLength;
        this.stats.loaded = length;
        this.stats.total = length;
        this.stats.loading.end = now();
        this.callbacks?.onSuccess?.({ url: res.url || ctx.url, data, code: res.status }, this.stats, ctx, null);
      } catch (e) {
        if (this.gone()) return;
        this.clearTimer();
        this.callbacks?.onError?.({ code: 0, text: e instanceof Error ? e.message : String(e) }, ctx, null, this.stats);
      }
    }

    abort(): void {
      if (this.aborted) return;
      this.aborted = true;
      this.stats.aborted = true;
      this.clearTimer();
      this.controller?.abort();
      cancel(this.response);
      this.callbacks?.onAbort?.(this.stats, this.context, null);
    }

    destroy(): void {
      const cbs = this.callbacks;
      this.callbacks = null;
      if (!this.aborted && cbs) {
        this.aborted = true;
        this.clearTimer();
        this.controller?.abort();
        cancel(this.response);
      }
    }

    getCacheAge(): number | null {
      return null;
    }

    getResponseHeader(_name: string): string | null {
      return null;
    }
  };
}

/**
 * A mpegts.js custom loader on top of the library's BaseLoader (passed in, since the library
 * is loaded on demand).
 */
export function makeMpegtsHttpLoader(lib: any, fetchImpl: typeof nativeFetch = nativeFetch) {
  const { BaseLoader, LoaderStatus, LoaderErrors } = lib;
  return class MpegtsHttpLoader extends BaseLoader {
    private seekHandler: any;
    private config: any;
    private controller: AbortController | null = null;
    private requestAbort = false;
    private rangeFrom = 0;
    private received = 0;

    constructor(seekHandler: any, config: any) {
      super('tamo-http-loader');
      this.seekHandler = seekHandler;
      this.config = config ?? {};
      this._needStash = true;
    }

    destroy(): void {
      if (this.isWorking()) this.abort();
      super.destroy();
    }

    open(dataSource: any, range: any): void {
      this._status = LoaderStatus.kConnecting;
      this.rangeFrom = range && range.from > 0 ? range.from : 0;
      this.received = 0;
      this.requestAbort = false;
      const source = this.config.reuseRedirectedURL && dataSource.redirectedURL ? dataSource.redirectedURL : dataSource.url;
      const seek = this.seekHandler.getConfig(source, range);
      const headers = new Headers();
      for (const [k, v] of Object.entries(seek.headers ?? {})) headers.set(k, String(v));
      for (const [k, v] of Object.entries(this.config.headers ?? {})) headers.set(k, String(v));
      if (!headers.has('user-agent')) headers.set('User-Agent', userAgent());
      this.controller = new AbortController();
      void this.run(seek.url, headers, this.controller.signal);
    }

    private fail(type: unknown, info: { code: number; msg: string }): void {
      this._status = LoaderStatus.kError;
      this._onError?.(type, info);
    }

    private async run(url: string, headers: Headers, signal: AbortSignal): Promise<void> {
      let res: Response;
      try {
        res = await fetchImpl(url, { method: 'GET', headers, signal });
      } catch (e) {
        if (this.requestAbort) return;
        return this.fail(LoaderErrors.EXCEPTION, { code: -1, msg: e instanceof Error ? e.message : String(e) });
      }
      if (this.requestAbort) {
        cancel(res);
        this._status = LoaderStatus.kIdle;
        return;
      }
      if (!res.ok || !res.body) {
        cancel(res);
        return this.fail(LoaderErrors.HTTP_STATUS_CODE_INVALID, { code: res.status, msg: res.statusText || `HTTP ${res.status}` });
      }
      const length = Number(res.headers.get('content-length'));
      if (length > 0) this._onContentLengthKnown?.(length);
      const reader = res.body.getReader();
      try {
        for (;;) {
          const { done, value } = await reader.read();
          if (this.requestAbort) {
            void reader.cancel().catch(() => {});
            this._status = LoaderStatus.kComplete;
            return;
          }
          if (done) break;
          if (!value?.byteLength) continue;
          this._status = LoaderStatus.kBuffering;
          const start = this.rangeFrom + this.received;
          this.received += value.byteLength;
          const chunk = value.byteOffset === 0 && value.byteLength === value.buffer.byteLength
            ? value.buffer
            : value.slice().buffer;
          this._onDataArrival?.(chunk, start, this.received);
        }
      } catch (e) {
        if (this.requestAbort) return;
        return this.fail(LoaderErrors.EXCEPTION, { code: -1, msg: e instanceof Error ? e.message : String(e) });
      }
      this._status = LoaderStatus.kComplete;
      this._onComplete?.(this.rangeFrom, this.rangeFrom + this.received - 1);
    }

    abort(): void {
      this.requestAbort = true;
      try {
        this.controller?.abort();
      } catch {
        // nothing in flight
      }
      this._status = LoaderStatus.kComplete;
    }
  };
}

/**
 * A Shaka networking plugin for http and https on the native HTTP module, as the hls.js and
 * mpegts.js loaders are: providers send no cross-origin headers, so the web view's own requests
 * for their manifests and segments fail (Shaka's network error 1002) on the Shaka UI back-end
 * and for DASH on every back-end. Answers and failures take Shaka's own forms: a status outside
 * 2xx is BAD_HTTP_STATUS with the status second in its data, as Shaka's fetch plugin gives it.
 */
export function makeShakaSchemePlugin(shaka: any, fetchImpl: typeof nativeFetch = nativeFetch) {
  const { Error: ShakaError, AbortableOperation } = shaka.util;
  const { Severity, Category, Code } = ShakaError;
  return (uri: string, request: any, requestType: unknown, _progress?: unknown, headersReceived?: (h: Record<string, string>) => void) => {
    const controller = new AbortController();
    const headers: Record<string, string> = { 'User-Agent': userAgent(), ...(request?.headers ?? {}) };
    const run = async () => {
      let res: Response;
      let data: ArrayBuffer;
      const seen: Record<string, string> = {};
      try {
        res = await fetchImpl(uri, { method: request?.method || 'GET', headers, body: request?.body ?? undefined, signal: controller.signal });
        res.headers.forEach((v, k) => (seen[k.toLowerCase()] = v));
        headersReceived?.(seen);
        data = await res.arrayBuffer();
      } catch (e) {
        if (controller.signal.aborted) throw new ShakaError(Severity.RECOVERABLE, Category.NETWORK, Code.OPERATION_ABORTED, uri, requestType);
        throw new ShakaError(Severity.RECOVERABLE, Category.NETWORK, Code.HTTP_ERROR, uri, e, requestType);
      }
      const ok = (res.status >= 200 && res.status <= 299 && res.status !== 202) || res.status === 304;
      if (!ok) {
        let text: string | null = null;
        try {
          text = new TextDecoder().decode(data);
        } catch {
          // not text
        }
        const severity = res.status === 401 || res.status === 403 ? Severity.CRITICAL : Severity.RECOVERABLE;
        throw new ShakaError(severity, Category.NETWORK, Code.BAD_HTTP_STATUS, uri, res.status, text, seen, requestType, res.url || uri);
      }
      return { uri: res.url || uri, originalUri: uri, data, status: res.status, headers: seen, fromCache: false, originalRequest: request };
    };
    return new AbortableOperation(run(), () => {
      controller.abort();
      return Promise.resolve();
    });
  };
}

/** Routes a Shaka build's http and https requests through the native HTTP module. */
export function useNativeNetworking<T>(shaka: T): T {
  const s = shaka as any;
  const engine = s?.net?.NetworkingEngine;
  if (!engine?.registerScheme) return shaka;
  const plugin = makeShakaSchemePlugin(s);
  for (const scheme of ['http', 'https']) engine.registerScheme(scheme, plugin, engine.PluginPriority.APPLICATION, false);
  return shaka;
}
