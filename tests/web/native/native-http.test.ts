// The page fetch over the program's body URL: bytes from its loopback endpoint, the outcome asked
// once at the end, and every way of stopping reaching the native transfer.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fetch as nativeFetch, READ_AHEAD_BYTES } from '../../../web/modules/native/native-http';

type Call = [string, Record<string, unknown>];
const PATH = 'http://127.0.0.1:4000/body/5/abc';

// A native host whose head names the body path, and an engine fetch that serves `source` there.
function setup(opts: { status?: number; end?: () => unknown; source?: ReadableStream<Uint8Array>; served?: number } = {}) {
  const calls: Call[] = [];
  vi.stubGlobal('__XT_NATIVE__', {
    invoke: async (cmd: string, args: Record<string, unknown>) => {
      calls.push([cmd, args]);
      if (cmd === 'http:fetch') return 5;
      if (cmd === 'http:fetch_send')
        return { status: opts.status ?? 200, statusText: 'OK', headers: [['x-a', '1']], url: 'http://h/f', rid: 5, body: PATH };
      if (cmd === 'http:fetch_body_end') return (opts.end ?? (() => null))();
      return null;
    },
  });
  // As the engine does: an abort errors the body it is reading.
  const pageFetch = vi.fn(async (_url: string, init: RequestInit) => {
    init.signal?.throwIfAborted();
    const body = (opts.source ?? bytes([1, 2], [3])).pipeThrough(new TransformStream(), { signal: init.signal ?? undefined });
    return new Response(body, { status: opts.served ?? 200 });
  });
  vi.stubGlobal('fetch', pageFetch);
  return { calls, pageFetch, names: () => calls.map((c) => c[0]) };
}

function bytes(...parts: number[][]): ReadableStream<Uint8Array> {
  return new ReadableStream({
    start(c) {
      for (const p of parts) c.enqueue(new Uint8Array(p));
      c.close();
    },
  });
}

// A source that gives one piece and then waits; `cancelled` settles when the reader lets go.
function endless() {
  let cancelled!: (reason: unknown) => void;
  const gone = new Promise((r) => (cancelled = r));
  const source = new ReadableStream<Uint8Array>({
    start(c) {
      c.enqueue(new Uint8Array([9]));
    },
    cancel(reason) {
      cancelled(reason);
    },
  });
  return { source, gone };
}

afterEach(() => vi.unstubAllGlobals());

describe('native fetch over the body path', () => {
  it('reads the bytes from the path, keeps the head, and asks for the outcome at the end', async () => {
    const { calls, pageFetch, names } = setup();
    const r = await nativeFetch('http://h/start');
    expect([r.status, r.url, r.headers.get('x-a')]).toEqual([200, 'http://h/f', '1']);
    expect(Array.from(new Uint8Array(await r.arrayBuffer()))).toEqual([1, 2, 3]);
    expect(pageFetch).toHaveBeenCalledWith(PATH, expect.objectContaining({ cache: 'no-store' }));
    expect(calls).toContainEqual(['http:fetch_body_end', { rid: 5 }]);
    expect(names()).not.toContain('http:fetch_read_body');
  });

  it('fails the body when the transfer did not end well, though the bytes ended', async () => {
    setup({
      end: () => {
        throw 'error sending request for url (http://h/start): Recv failure';
      },
    });
    const reader = (await nativeFetch('http://h/start')).body!.getReader();
    await reader.read();
    await reader.read();
    await expect(reader.read()).rejects.toBe('error sending request for url (http://h/start): Recv failure');
  });

  it.each([
    ['a cancelled body', 'cancel', 'http:fetch_cancel_body'],
    ['an abort mid-body', 'abort', 'http:fetch_cancel'],
  ])('%s lets go of the path and stops the transfer', async (_, how, command) => {
    const { source, gone } = endless();
    const { calls } = setup({ source });
    const ctl = new AbortController();
    const r = await nativeFetch('http://h/start', { signal: ctl.signal });
    const reader = r.body!.getReader();
    expect((await reader.read()).value).toEqual(new Uint8Array([9]));
    if (how === 'cancel') {
      await reader.cancel();
    } else {
      const next = reader.read();
      ctl.abort();
      await expect(next).rejects.toMatchObject({ name: 'AbortError' });
    }
    await gone;
    expect(calls).toContainEqual([command, { rid: 5 }]);
    expect(calls.map((c) => c[0])).not.toContain('http:fetch_body_end');
  });

  it('rejects and stops the transfer when the path gives nothing', async () => {
    const { calls } = setup({ served: 404 });
    await expect(nativeFetch('http://h/start')).rejects.toThrow('response body unavailable (404)');
    expect(calls).toContainEqual(['http:fetch_cancel_body', { rid: 5 }]);
  });

  it('does not open the path for a status without a body', async () => {
    const { calls, pageFetch } = setup({ status: 204 });
    const r = await nativeFetch('http://h/start');
    expect(r.body).toBeNull();
    expect(pageFetch).not.toHaveBeenCalled();
    expect(calls).toContainEqual(['http:fetch_cancel_body', { rid: 5 }]);
  });

  it('asks for a paced body and says how far it has read, only as far as its reader took', async () => {
    const step = READ_AHEAD_BYTES / 4;
    const pieces = Array.from({ length: 10 }, () => Array.from(new Uint8Array(step / 2)));
    const cases: [string, number, number[]][] = [
      ['read to the end', 10, [1, 2, 3, 4, 5].map((n) => n * step)],
      // The body stream holds one piece ahead of its reader.
      ['a reader that stopped after three pieces', 3, [step, 2 * step]],
    ];
    for (const [what, take, credits] of cases) {
      const { calls } = setup({ source: bytes(...pieces) });
      const reader = (await nativeFetch('http://h/start')).body!.getReader();
      for (let i = 0; i < take; i++) await reader.read();
      await new Promise((r) => setTimeout(r, 0));
      const fetchCall = calls.find((c) => c[0] === 'http:fetch')!;
      expect((fetchCall[1].clientConfig as { readAhead?: number }).readAhead, what).toBe(READ_AHEAD_BYTES);
      const said = calls.filter((c) => c[0] === 'http:fetch_body_credit').map((c) => c[1]);
      expect(said, what).toEqual(credits.map((read) => ({ rid: 5, read })));
      void reader.cancel();
    }
  });
});
