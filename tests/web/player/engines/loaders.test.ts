// @vitest-environment node
// The hls.js and mpegts.js loaders against a loopback media server, with Node's fetch in the
// place of the program's HTTP module.
import { readFileSync } from 'node:fs';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import * as loaderLib from '@vendor/mpegts.js/src/io/loader.js';
import RangeSeekHandler from '@vendor/mpegts.js/src/io/range-seek-handler.js';
import { hlsRangeHeader, makeHlsHttpLoader, makeMpegtsHttpLoader, requestAuthorization } from '../../../../web/modules/player/engines/loaders';
import { DESKTOP_BROWSER_UA } from '../../../../web/modules/provider/provider-fetch';
import { ensureMedia, startMediaServer } from '../../../support/fake-media.mjs';

type Server = Awaited<ReturnType<typeof startMediaServer>>;
let srv: Server;
let movie: Buffer;

beforeAll(async () => {
  srv = await startMediaServer();
  movie = readFileSync((await ensureMedia()).files['movie.mp4']);
}, 60_000);
afterAll(() => srv?.close());
beforeEach(() => {
  srv.clearFaults();
  srv.log.length = 0;
});

const nodeFetch = ((url: string, init?: RequestInit) => globalThis.fetch(url, init)) as any;

describe('hlsRangeHeader', () => {
  it.each([
    [0, 1000, 'bytes=0-999'],
    [500, 501, 'bytes=500-500'],
    [10, 10, null],
    [10, 5, null],
    [0, Infinity, null],
    [undefined, 100, null],
  ])('[%s, %s) gives %s', (start, end, header) => {
    expect(hlsRangeHeader(start, end)).toBe(header);
  });
});

describe('requestAuthorization', () => {
  const manifest = { authorization: 'Basic bWFuaWZlc3Q=', origin: 'http://p.example:8080' };
  it.each([
    ['http://u:pw@p.example:8080/seg1.ts', 'http://p.example:8080/seg1.ts', 'Basic dTpwdw=='],
    ['http://p.example:8080/seg1.ts', 'http://p.example:8080/seg1.ts', manifest.authorization],
    ['http://cdn.example/seg1.ts', 'http://cdn.example/seg1.ts', null],
  ])('%s goes out as %s with %s', (url, out, auth) => {
    expect(requestAuthorization(url, manifest)).toEqual({ url: out, authorization: auth });
  });
});

function hlsLoad(
  context: Record<string, unknown>,
  config: Record<string, unknown> = {},
  manifest: { authorization: string | null; origin: string | null } = { authorization: null, origin: null },
) {
  const Loader = makeHlsHttpLoader(manifest, nodeFetch);
  const loader = new Loader();
  return new Promise<{ kind: string; args: any[]; loader: any }>((resolve) => {
    const cb = (kind: string) => (...args: any[]) => resolve({ kind, args, loader });
    loader.load(context, config, { onSuccess: cb('success'), onError: cb('error'), onTimeout: cb('timeout'), onAbort: cb('abort') });
  });
}

describe('HlsHttpLoader', () => {
  it('asks for the inclusive end of a byte range and hands over exactly those bytes', async () => {
    const r = await hlsLoad({ url: srv.url('/movie.mp4'), rangeStart: 0, rangeEnd: 1000, responseType: 'arraybuffer' });
    expect(r.kind).toBe('success');
    expect(srv.log[0].headers.range).toBe('bytes=0-999');
    expect(srv.log[0].headers['user-agent']).toBe(DESKTOP_BROWSER_UA);
    const [response, stats] = r.args;
    expect(response.code).toBe(206);
    expect(Buffer.from(response.data)).toEqual(movie.subarray(0, 1000));
    expect(stats.loaded).toBe(1000);
  });

  it('reads a playlist as text and sends the manifest credentials to its origin only', async () => {
    const auth = { authorization: 'Basic YTpi', origin: srv.origin };
    const r = await hlsLoad({ url: srv.url('/index.m3u8'), responseType: 'text' }, {}, auth);
    expect(r.kind).toBe('success');
    expect(r.args[0].data.startsWith('#EXTM3U')).toBe(true);
    expect(srv.log[0].headers.authorization).toBe('Basic YTpi');
    expect(srv.log[0].headers.range).toBeUndefined();
  });

  it('reports a failing status with its code', async () => {
    srv.setFault({ path: /seg0/, status: 503 });
    const r = await hlsLoad({ url: srv.url('/seg0.ts'), responseType: 'arraybuffer' });
    expect(r.kind).toBe('error');
    expect(r.args[0]).toMatchObject({ code: 503 });
  });

  it('a request that outlives the load policy time-out is told as a time-out', async () => {
    const hang = (_u: string, init: RequestInit) =>
      new Promise<Response>((_r, reject) => init.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))));
    const Loader = makeHlsHttpLoader({ authorization: null, origin: null }, hang as any);
    const loader = new Loader();
    const kind = await new Promise<string>((resolve) =>
      loader.load({ url: 'http://127.0.0.1:9/x' }, { loadPolicy: { maxLoadTimeMs: 50 } }, {
        onSuccess: () => resolve('success'),
        onError: () => resolve('error'),
        onTimeout: () => resolve('timeout'),
      }),
    );
    expect(kind).toBe('timeout');
  });
});

describe('MpegtsHttpLoader', () => {
  function open(url: string, range: { from: number; to: number }, config: Record<string, unknown> = {}) {
    const Loader = makeMpegtsHttpLoader(loaderLib, nodeFetch);
    const loader = new Loader(new RangeSeekHandler(false), config);
    const chunks: { start: number; bytes: Buffer; total: number }[] = [];
    return new Promise<{ chunks: typeof chunks; done?: [number, number]; error?: [unknown, any] }>((resolve) => {
      loader.onDataArrival = (chunk: ArrayBuffer, start: number, total: number) => chunks.push({ start, bytes: Buffer.from(chunk), total });
      loader.onComplete = (from: number, to: number) => resolve({ chunks, done: [from, to] });
      loader.onError = (type: unknown, info: any) => resolve({ chunks, error: [type, info] });
      loader.open({ url }, range);
    });
  }

  it('streams from the range start, with byte offsets of the file and the extra headers', async () => {
    const r = await open(srv.url('/movie.mp4'), { from: 100, to: -1 }, { headers: { Authorization: 'Basic YTpi' } });
    expect(srv.log[0].headers.range).toBe('bytes=100-');
    expect(srv.log[0].headers.authorization).toBe('Basic YTpi');
    expect(srv.log[0].headers['user-agent']).toBe(DESKTOP_BROWSER_UA);
    expect(r.chunks[0].start).toBe(100);
    expect(Buffer.concat(r.chunks.map((c) => c.bytes))).toEqual(movie.subarray(100));
    expect(r.done).toEqual([100, movie.length - 1]);
  });

  it('a failing status is the library\'s invalid-status error with the code', async () => {
    srv.setFault({ path: /live/, status: 404 });
    const r = await open(srv.url('/live.ts'), { from: 0, to: -1 });
    expect(r.error?.[0]).toBe(loaderLib.LoaderErrors.HTTP_STATUS_CODE_INVALID);
    expect(r.error?.[1]).toMatchObject({ code: 404 });
  });
});
