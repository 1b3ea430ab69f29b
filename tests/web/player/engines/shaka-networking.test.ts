// The Shaka networking plugin on the program's HTTP module, against a loopback media server that
// sends no cross-origin headers, with Node's HTTP client in the place of the HTTP module and
// Shaka's own error and operation types: what Shaka gets back, and the failures in the forms its
// retry logic and our error texts read. (Shaka wants a window; the page environment's own fetch
// keeps to cross-origin rules, as the web view's does.)
import { readFileSync } from 'node:fs';
import { request as httpRequest } from 'node:http';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { makeShakaSchemePlugin } from '../../../../web/modules/player/engines/loaders';
import { formatShakaError } from '../../../../web/modules/player/engines/shaka-engine';
import { errorHttpStatus } from '../../../../web/modules/player/codec-hints';
import { DESKTOP_BROWSER_UA } from '../../../../web/modules/provider/provider-fetch';
import { ensureMedia, startMediaServer } from '../../../support/fake-media.mjs';

type Server = Awaited<ReturnType<typeof startMediaServer>>;
let srv: Server;
let shaka: any;
let segment: Buffer;

beforeAll(async () => {
  const m: any = await import('@upstream/shaka-player/dist/shaka-player.compiled.js');
  shaka = m.default ?? m;
  srv = await startMediaServer({ cors: false });
  segment = readFileSync((await ensureMedia()).hls.segments[0]);
}, 60_000);
afterAll(() => srv?.close());
beforeEach(() => {
  srv.clearFaults();
  srv.log.length = 0;
});

// A fetch on Node's HTTP client: the whole body, then a Response.
const nodeFetch = ((url: string, init: RequestInit = {}) =>
  new Promise<Response>((resolve, reject) => {
    // A fresh connection each time: a kept-alive socket the server is closing fails the next
    // request now and then, which is not what these cases are about.
    const req = httpRequest(url, { method: init.method, headers: init.headers as Record<string, string>, agent: false }, (res) => {
      const chunks: Buffer[] = [];
      res.on('data', (c: Buffer) => chunks.push(c));
      res.on('end', () => resolve(new Response(Buffer.concat(chunks), { status: res.statusCode, headers: res.headers as Record<string, string> })));
      res.on('error', reject);
    });
    init.signal?.addEventListener('abort', () => {
      req.destroy();
      reject(new DOMException('The operation was aborted.', 'AbortError'));
    });
    req.on('error', reject);
    req.end();
  })) as any;
const SEGMENT = 1; // shaka.net.NetworkingEngine.RequestType.SEGMENT

function request(uri: string, headers: Record<string, string> = {}) {
  const plugin = makeShakaSchemePlugin(shaka, nodeFetch);
  return plugin(uri, { method: 'GET', headers, uris: [uri] }, SEGMENT);
}

const failure = async (op: { promise: Promise<unknown> }) => {
  try {
    await op.promise;
  } catch (e) {
    return e as any;
  }
  throw new Error('the request did not fail');
};

describe('the Shaka plugin on the HTTP module', () => {
  it('answers with the bytes, the status and the headers, sending the user agent and the request headers', async () => {
    const seen: Record<string, string>[] = [];
    const plugin = makeShakaSchemePlugin(shaka, nodeFetch);
    const op = plugin(srv.url('/seg0.ts'), { method: 'GET', headers: { Range: 'bytes=0-187', Authorization: 'Basic dTpw' } }, SEGMENT, undefined, (h) => seen.push(h));
    const res = await op.promise;
    expect(res.status).toBe(206);
    expect(Buffer.from(res.data)).toEqual(segment.subarray(0, 188));
    expect([res.uri, res.originalUri]).toEqual([srv.url('/seg0.ts'), srv.url('/seg0.ts')]);
    expect(res.headers['content-type']).toBe('video/mp2t');
    expect(seen).toEqual([res.headers]);
    const sent = srv.log[0].headers;
    expect([sent['user-agent'], sent.range, sent.authorization]).toEqual([DESKTOP_BROWSER_UA, 'bytes=0-187', 'Basic dTpw']);
  });

  it.each([
    [404, 'RECOVERABLE'],
    [503, 'RECOVERABLE'],
    [403, 'CRITICAL'],
  ])('an answer %i is BAD_HTTP_STATUS (%s) with the status where our error texts find it', async (status, severity) => {
    srv.setFault({ path: /^\/seg0\.ts$/, status });
    const e = await failure(request(srv.url('/seg0.ts')));
    expect(e).toBeInstanceOf(shaka.util.Error);
    expect([e.code, e.category, e.severity]).toEqual([
      shaka.util.Error.Code.BAD_HTTP_STATUS, shaka.util.Error.Category.NETWORK, shaka.util.Error.Severity[severity],
    ]);
    expect(e.data[1]).toBe(status);
    expect(errorHttpStatus(formatShakaError(e))).toBe(status);
  });

  it('a server that cannot be reached is HTTP_ERROR', async () => {
    const gone = await startMediaServer();
    const url = gone.url('/seg0.ts');
    await gone.close();
    const e = await failure(request(url));
    expect([e.code, e.severity]).toEqual([shaka.util.Error.Code.HTTP_ERROR, shaka.util.Error.Severity.RECOVERABLE]);
  });

  it('an aborted request ends as OPERATION_ABORTED', async () => {
    // A server that never answers (the media server's own fault kind).
    srv.setFault({ path: /^\/seg1\.ts$/, status: 'hang' as unknown as number });
    const op = request(srv.url('/seg1.ts'));
    while (srv.log.length === 0) await new Promise((r) => setTimeout(r, 10));
    await op.abort();
    const e = await failure(op);
    expect(e.code).toBe(shaka.util.Error.Code.OPERATION_ABORTED);
  });
});
