// @vitest-environment node
// Stream classification, the one-byte kind probe and the ".ts serves HLS" check, the probes
// against a loopback media server (Node's fetch stands in for the web view's).
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import {
  checkTsServesHls,
  classifyStream,
  isConfirmedHls,
  isDashSource,
  probeStreamKind,
  resetStreamKindCaches,
} from '../../../web/modules/player/stream-kind';
import { startMediaServer } from '../../support/fake-media.mjs';

type Server = Awaited<ReturnType<typeof startMediaServer>>;

const PLAYLIST = '#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nseg0.ts\n#EXT-X-ENDLIST\n';
const EXTRA: Record<string, { type: string; body: string | Buffer }> = {
  '/bom.ts': { type: 'video/mp2t', body: Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from(` ${PLAYLIST}`)]) },
  '/typed.ts': { type: 'application/vnd.apple.mpegurl', body: 'not even a playlist' },
  '/empty.ts': { type: 'video/mp2t', body: '' },
  '/k/mpegurl': { type: 'application/vnd.apple.mpegurl', body: PLAYLIST },
  '/k/dash': { type: 'application/dash+xml', body: '<MPD/>' },
  '/k/ts': { type: 'video/mp2t', body: 'G' },
  '/k/mpeg-ts': { type: 'video/MPEG-TS', body: 'G' },
  '/k/mp4': { type: 'video/mp4', body: 'x' },
  '/k/audio': { type: 'audio/mpeg', body: 'x' },
  '/k/html': { type: 'text/html', body: '<html>' },
};

let srv: Server;
beforeAll(async () => {
  srv = await startMediaServer({ extra: EXTRA });
}, 60_000);
afterAll(() => srv?.close());
beforeEach(() => {
  resetStreamKindCaches();
  srv.clearFaults();
  srv.log.length = 0;
});

const requests = (path: string) => srv.log.filter((e) => e.path === path).length;

describe('classifyStream', () => {
  it.each([
    ['http://h/live/1.m3u8', undefined, 'hls'],
    ['http://h/live/1.M3U8?token=a', undefined, 'hls'],
    ['http://h/live/1.m3u8#frag', undefined, 'unknown'],
    ['http://h/a.mpd', undefined, 'dash'],
    ['http://h/live/1.ts?x=1', undefined, 'ts'],
    ['http://h/live/1.ts', 'video/mp4', 'ts'],
    ['http://h/m.mkv', undefined, 'native'],
    ['http://h/m.MP4?x', undefined, 'native'],
    ['http://h/s.flac', undefined, 'native'],
    ['http://h/list.m3u', undefined, 'unknown'],
    ['http://h/play/1', 'application/dash+xml', 'dash'],
    ['http://h/play/1', 'video/MP2T', 'ts'],
    ['http://h/play/1', 'video/mpeg', 'ts'],
    ['http://h/play/1', 'video/webm', 'native'],
    ['http://h/play/1', 'audio/aac', 'native'],
    ['http://h/play/1', 'application/x-mpegURL', 'unknown'],
    ['http://h/play/1', undefined, 'unknown'],
  ])('%s with type %s is %s', (url, type, kind) => {
    expect(classifyStream(url, type)).toBe(kind);
  });

  it.each([
    [{ manifestType: 'DASH' }, 'http://h/live/1.m3u8', true],
    [{ manifestType: 'mpd' }, 'http://h/x', true],
    [{ manifestType: 'hls' }, 'http://h/x.mpd', true],
    [null, 'http://h/x.ts', false],
  ])('isDashSource(%j, %s) is %s', (drm, url, dash) => {
    expect(isDashSource(drm, url)).toBe(dash);
  });
});

describe('probeStreamKind', () => {
  it.each([
    ['/k/mpegurl', 'hls'],
    ['/k/dash', 'dash'],
    ['/k/ts', 'ts'],
    ['/k/mpeg-ts', 'ts'],
    ['/k/mp4', 'native'],
    ['/k/audio', 'native'],
    ['/k/html', 'hls'],
  ])('a %s answer gives %s, asking for one byte', async (path, kind) => {
    resetStreamKindCaches();
    expect(await probeStreamKind(srv.url(path))).toBe(kind);
    expect(srv.log.find((e) => e.path === path)?.headers.range).toBe('bytes=0-0');
  });

  it('decides playlist and manifest paths without a request', async () => {
    expect(await probeStreamKind(srv.url('/x/list.m3u'))).toBe('hls');
    expect(await probeStreamKind(srv.url('/x/a.MPD'))).toBe('dash');
    expect(await probeStreamKind('not a url')).toBe('hls');
    expect(srv.log).toEqual([]);
  });

  it('remembers the kind per origin: a later unknown URL there takes it without a request', async () => {
    expect(await probeStreamKind(srv.url('/k/ts'))).toBe('ts');
    expect(await probeStreamKind(srv.url('/k/mpegurl'))).toBe('ts');
    expect(requests('/k/mpegurl')).toBe(0);
  });

  it('a failed probe counts as HLS and is not remembered', async () => {
    srv.setFault({ path: /^\/k\/ts$/, status: 503, times: 1 });
    expect(await probeStreamKind(srv.url('/k/ts'))).toBe('hls');
    expect(await probeStreamKind(srv.url('/k/ts'))).toBe('ts');
    expect(requests('/k/ts')).toBe(2);
  });
});

describe('checkTsServesHls', () => {
  const always = () => true;

  it('a BOM, a space and #EXTM3U behind a ".ts" URL is HLS, remembered for the URL', async () => {
    const url = srv.url('/bom.ts');
    expect(isConfirmedHls(url)).toBe(false);
    expect(await checkTsServesHls(url, always)).toBe('hls');
    expect(srv.log[0].headers.range).toBe('bytes=0-511');
    expect(isConfirmedHls(url)).toBe(true);
    expect(await checkTsServesHls(url, always)).toBe('hls');
    expect(requests('/bom.ts')).toBe(1);
  });

  it('an HLS content type is enough', async () => {
    expect(await checkTsServesHls(srv.url('/typed.ts'), always)).toBe('hls');
  });

  it('real transport stream bytes are not HLS, and that is remembered', async () => {
    const url = srv.url('/live.ts');
    expect(await checkTsServesHls(url, always)).toBe('error');
    expect(await checkTsServesHls(url, always)).toBe('error');
    expect(requests('/live.ts')).toBe(1);
  });

  it.each([
    ['an empty body', '/empty.ts', null],
    ['a failing server', '/bom.ts', 500],
  ])('%s is inconclusive: an error now, asked again next time', async (_what, path, status) => {
    if (status) srv.setFault({ path: /bom/, status, times: 1 });
    expect(await checkTsServesHls(srv.url(path), always)).toBe('error');
    await checkTsServesHls(srv.url(path), always);
    expect(requests(path)).toBe(2);
  });

  it('answers "error" without asking once the caller moved on, and forgets a late answer', async () => {
    expect(await checkTsServesHls(srv.url('/bom.ts'), () => false)).toBe('error');
    expect(srv.log).toEqual([]);
    let current = true;
    const pending = checkTsServesHls(srv.url('/bom.ts'), () => current);
    current = false;
    expect(await pending).toBe('error');
    expect(isConfirmedHls(srv.url('/bom.ts'))).toBe(false);
  });
});
