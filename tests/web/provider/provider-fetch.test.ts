import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// The native HTTP client and the bridge are replaced; everything else is the real module.
const nativeFetch = vi.fn<(url: string, init?: RequestInit) => Promise<Response>>();
let nativeHost = true;
vi.mock('../../../web/modules/native/native-http', () => ({ fetch: (u: string, i?: RequestInit) => nativeFetch(u, i) }));
vi.mock('../../../web/modules/native/native', async (orig) => ({
  ...(await orig<typeof import('../../../web/modules/native/native')>()),
  isNativeHost: () => nativeHost,
}));

const { providerFetch, readBodyText, getTransportStats, DESKTOP_BROWSER_UA } = await import('../../../web/modules/provider/provider-fetch');
const { clearNetRequests, getNetRequests, setKnownSecrets } = await import('../../../web/modules/provider/net-log');
const { setNetworkTimeoutSeconds, setUserAgent } = await import('../../../web/modules/stores/app-settings');

function hangUntilAborted(_u: string, init?: RequestInit): Promise<Response> {
  return new Promise((_r, reject) => {
    if (init?.signal?.aborted) reject(new Error('request canceled'));
    init?.signal?.addEventListener('abort', () => reject(new Error('request canceled')));
  });
}

beforeEach(() => {
  nativeFetch.mockReset();
  nativeHost = true;
  clearNetRequests();
  setKnownSecrets([]);
  localStorage.clear();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('providerFetch', () => {
  it('moves URL credentials into a Basic header, replaces the user agent and logs one record without them', async () => {
    setUserAgent('');
    nativeFetch.mockResolvedValue(new Response('[]', { status: 200 }));
    await providerFetch('http://joe:s3cret@tv.example/player_api.php?username=joe&password=s3cret', {
      logKind: 'api',
      headers: { 'User-Agent': 'mine' },
    });
    const [url, init] = nativeFetch.mock.calls[0];
    const h = new Headers(init!.headers);
    expect(url).toBe('http://tv.example/player_api.php?username=joe&password=s3cret');
    expect(h.get('authorization')).toBe(`Basic ${btoa('joe:s3cret')}`);
    expect(h.get('user-agent')).toBe(DESKTOP_BROWSER_UA);
    expect(init).not.toHaveProperty('logKind');
    const log = getNetRequests();
    expect(log).toHaveLength(1);
    expect(log[0]).toMatchObject({ method: 'GET', kind: 'api', status: 200, transport: 'native-http' });
    expect(log[0].url).not.toContain('s3cret');
  });

  it("keeps the caller's Authorization header", async () => {
    nativeFetch.mockResolvedValue(new Response(''));
    await providerFetch('http://joe:pw@tv.example/', { headers: { Authorization: 'Bearer t' } });
    expect(new Headers(nativeFetch.mock.calls[0][1]!.headers).get('authorization')).toBe('Bearer t');
  });

  it('masks the known credential values of stored entries in the log, also URL-encoded', async () => {
    setKnownSecrets(['p@ss word', 'joe']);
    nativeFetch.mockResolvedValue(new Response(''));
    await providerFetch('http://tv.example/live/joe/p%40ss%20word/1.ts');
    expect(getNetRequests()[0].url).toBe('http://tv.example/live/***/***/1.ts');
  });

  it('a 404 resolves and counts as a success', async () => {
    const before = getTransportStats();
    nativeFetch.mockResolvedValue(new Response('no', { status: 404 }));
    const r = await providerFetch('http://tv.example/x');
    expect(r.status).toBe(404);
    const after = getTransportStats();
    expect(after.successes).toBe(before.successes + 1);
    expect(after.failures).toBe(before.failures);
    expect(after.lastStatus).toBe(404);
  });

  it('without a signal, times out after the setting as a TimeoutError with one aborted record and no stats change', async () => {
    vi.useFakeTimers();
    setNetworkTimeoutSeconds(45);
    nativeFetch.mockImplementation(hangUntilAborted);
    const before = getTransportStats();
    const p = providerFetch('http://tv.example/slow');
    const seen = p.catch((e) => e);
    await vi.advanceTimersByTimeAsync(44_999);
    expect(getNetRequests()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    const err = await seen;
    expect(err).toBeInstanceOf(DOMException);
    expect(err.name).toBe('TimeoutError');
    expect(getNetRequests().map((r) => r.outcome)).toEqual(['aborted']);
    const after = getTransportStats();
    expect([after.successes, after.failures]).toEqual([before.successes, before.failures]);
  });

  it("a caller's abort rejects as AbortError", async () => {
    nativeFetch.mockImplementation(hangUntilAborted);
    const ctl = new AbortController();
    const p = providerFetch('http://tv.example/slow', { signal: ctl.signal });
    ctl.abort();
    await expect(p).rejects.toMatchObject({ name: 'AbortError' });
    expect(getNetRequests()[0].outcome).toBe('aborted');
  });

  it("falls back to the web view's fetch when the native client fails, without a User-Agent", async () => {
    nativeFetch.mockRejectedValue(new Error('curl: could not resolve'));
    const webFetch = vi.spyOn(globalThis, 'fetch').mockResolvedValue(new Response('ok', { status: 200 }));
    await providerFetch('http://joe:pw@tv.example/x', { logKind: 'playlist' });
    const init = webFetch.mock.calls[0][1]!;
    expect(webFetch.mock.calls[0][0]).toBe('http://tv.example/x');
    expect(new Headers(init.headers).has('user-agent')).toBe(false);
    expect(new Headers(init.headers).get('authorization')).toBe(`Basic ${btoa('joe:pw')}`);
    expect(getNetRequests()).toEqual([expect.objectContaining({ status: 200, transport: 'native-http-fallback' })]);
  });

  it('a transport failure on both paths rejects unchanged and counts as a failure', async () => {
    nativeFetch.mockRejectedValue(new Error('refused'));
    const boom = new TypeError('Load failed');
    vi.spyOn(globalThis, 'fetch').mockRejectedValue(boom);
    const before = getTransportStats();
    await expect(providerFetch('http://tv.example/x')).rejects.toBe(boom);
    const after = getTransportStats();
    expect(after.failures).toBe(before.failures + 1);
    expect(after.lastError).toBe('Load failed');
    expect(getNetRequests()).toEqual([expect.objectContaining({ error: 'TypeError: Load failed' })]);
  });

  it("outside the program uses the web view's fetch with transport \"native\"", async () => {
    nativeHost = false;
    vi.spyOn(globalThis, 'fetch').mockResolvedValue(new Response(''));
    await providerFetch('https://tv.example/');
    expect(nativeFetch).not.toHaveBeenCalled();
    expect(getNetRequests()[0].transport).toBe('native');
  });
});

describe('readBodyText', () => {
  it('decodes UTF-8 split across chunks and reports bytes against Content-Length', async () => {
    const bytes = new TextEncoder().encode('añb€');
    const body = new ReadableStream<Uint8Array>({
      start(c) {
        c.enqueue(bytes.slice(0, 2)); // splits "ñ"
        c.enqueue(bytes.slice(2));
        c.close();
      },
    });
    const seen: [number, number][] = [];
    const text = await readBodyText(new Response(body, { headers: { 'content-length': String(bytes.length) } }), (a, b) => {
      seen.push([a, b]);
      throw new Error('ignored');
    });
    expect(text).toBe('añb€');
    expect(seen).toEqual([
      [2, bytes.length],
      [bytes.length, bytes.length],
    ]);
  });
});
