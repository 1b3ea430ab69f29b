// The stream test against scripted answers: the head probe and its range fallback, HLS master
// and media playlists with their first segment, DASH manifests, the web view's own probe, the
// time-out texts, the verdict table, and the dialog that shows every outside text as text.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Answer = { status: number; headers?: Record<string, string>; body?: string } | Error | 'hang';
type Route = (method: string, url: string, headers: Headers) => Answer;
let route: Route = () => ({ status: 404 });
const requests: string[] = [];

function respond(a: Answer, url: string, signal?: AbortSignal | null): Promise<Response> {
  if (a === 'hang') {
    return new Promise((_, reject) => signal?.addEventListener('abort', () => reject(signal.reason ?? new DOMException('aborted', 'AbortError'))));
  }
  if (a instanceof Error) return Promise.reject(a);
  const r = new Response(a.body ?? '', { status: a.status, headers: a.headers });
  Object.defineProperty(r, 'url', { value: url });
  return Promise.resolve(r);
}

vi.mock('../../../web/modules/provider/provider-fetch', () => ({
  providerFetch: (url: string, init: RequestInit = {}) => {
    const method = init.method ?? 'GET';
    const headers = new Headers(init.headers);
    requests.push(`${method}${headers.get('range') ? ` ${headers.get('range')}` : ''} ${url}`);
    return respond(route(method, url, headers), url, init.signal);
  },
  isAbortError: (e: unknown) => (e as { name?: string })?.name === 'AbortError',
}));

import { diagnoseStream, parseHlsPlaylist, probeStreamHead, summarizeReport, STREAM_TEST_TIMEOUT_MS, type StreamReport } from '../../../web/modules/player/stream-diagnostic';
import { openStreamDiagnostic } from '../../../web/modules/player/stream-diagnostic-dialog';

const M3U8 = { 'content-type': 'application/vnd.apple.mpegurl' };
const MASTER = '#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360,CODECS="avc1.4d401e,mp4a.40.2"\nlow/index.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=2500000,RESOLUTION=1280x720,CODECS="avc1.64001f,mp4a.40.2"\nhigh/index.m3u8\n';
const MEDIA = '#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4.0,\nseg0.ts\n#EXTINF:3.5,\nseg1.ts\n#EXT-X-ENDLIST\n';

let webview: (url: string) => Answer = () => ({ status: 200, headers: { 'access-control-allow-origin': '*' } });
beforeEach(() => {
  requests.length = 0;
  vi.stubGlobal('fetch', (url: string, init: RequestInit = {}) => respond(webview(url), url, init.signal));
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  document.querySelectorAll('dialog').forEach((d) => d.remove());
});

describe('playlist reading', () => {
  it('reads a master playlist\'s variants with quoted codec lists, and a media playlist\'s segments', () => {
    const m = parseHlsPlaylist(MASTER);
    expect(m.isMaster).toBe(true);
    expect(m.variants).toEqual([
      { bandwidth: 800000, resolution: '640x360', codecs: 'avc1.4d401e,mp4a.40.2', uri: 'low/index.m3u8' },
      { bandwidth: 2500000, resolution: '1280x720', codecs: 'avc1.64001f,mp4a.40.2', uri: 'high/index.m3u8' },
    ]);
    const p = parseHlsPlaylist(MEDIA.replace(/\n/g, '\r\n'));
    expect(p).toMatchObject({ isMaster: false, targetDuration: 4, totalDuration: 7.5 });
    expect(p.segments).toEqual([{ duration: 4, uri: 'seg0.ts' }, { duration: 3.5, uri: 'seg1.ts' }]);
  });
});

describe('diagnoseStream', () => {
  it('an HLS master: the first variant is read and its first segment probed against the variant\'s URL', async () => {
    route = (method, url) => {
      if (url.endsWith('/master.m3u8')) return { status: 200, headers: M3U8, body: MASTER };
      if (url.endsWith('/low/index.m3u8')) return { status: 200, headers: M3U8, body: MEDIA };
      if (url.endsWith('/low/seg0.ts')) return { status: 200, headers: { 'content-type': 'video/mp2t', 'content-length': '188000' } };
      return { status: 404 };
    };
    const steps: StreamReport[] = [];
    const r = await diagnoseStream('http://cdn.test/live/master.m3u8', (s) => steps.push(s));
    expect(r.head).toMatchObject({ ok: true, status: 200, method: 'HEAD' });
    expect(r.playlist).toMatchObject({
      ok: true, isMaster: true, variantCount: 2, topVariant: { bandwidth: 2500000, resolution: '1280x720', codecs: 'avc1.64001f,mp4a.40.2' },
      descendedVariant: { url: 'http://cdn.test/live/low/index.m3u8', segmentCount: 2, targetDuration: 4 },
    });
    expect(r.firstSegment).toMatchObject({ ok: true, url: 'http://cdn.test/live/low/seg0.ts', declaredDuration: 4, contentLength: 188000 });
    expect(r.webviewProbe).toMatchObject({ ok: true, status: 200, acao: '*', target: 'http://cdn.test/live/master.m3u8' });
    expect(r.finishedAt).not.toBeNull();
    expect(steps.length).toBeGreaterThanOrEqual(3);
    expect(summarizeReport(r, true).reason).toBe('Master playlist OK; first segment reachable.');
  });

  it('HEAD 405 and a 206 range GET: the GET\'s result, with the 405 kept as headStatus and the file size from Content-Range', async () => {
    route = (method, url, h) =>
      method === 'HEAD' ? { status: 405 } : h.get('range') === 'bytes=0-0' ? { status: 206, headers: { 'content-range': 'bytes 0-0/5000', 'content-length': '1', 'content-type': 'video/mp2t' } } : { status: 200 };
    const r = await diagnoseStream('http://cdn.test/1.ts');
    expect(r.head).toMatchObject({ ok: true, status: 206, method: 'GET (range)', headStatus: 405, contentLength: 5000 });
    expect(r.head).not.toHaveProperty('fallback');
    expect(requests).toEqual(['HEAD http://cdn.test/1.ts', 'GET bytes=0-0 http://cdn.test/1.ts']);
    expect(summarizeReport(r, true)).toMatchObject({ verdict: 'ok', reason: 'Endpoint reachable.' });
  });

  it('a HEAD that fails outright notes its error as the fallback', async () => {
    route = (method) => (method === 'HEAD' ? new TypeError('Load failed') : { status: 206, headers: { 'content-range': 'bytes 0-0/10' } });
    const r = await diagnoseStream('http://cdn.test/1.ts');
    expect(r.head).toMatchObject({ ok: true, method: 'GET (range)', fallback: 'Load failed' });
  });

  it('a 404 stops at the endpoint', async () => {
    route = () => ({ status: 404 });
    const r = await diagnoseStream('http://cdn.test/gone.m3u8');
    expect(r.head).toMatchObject({ ok: false, status: 404, headStatus: 404 });
    expect(r.playlist).toBeUndefined();
    expect(summarizeReport(r, true)).toMatchObject({ verdict: 'fail', reason: 'Provider responded 404.' });
  });

  it('a request that never answers times out with its name after 12000 ms', async () => {
    vi.useFakeTimers();
    route = () => 'hang';
    const done = diagnoseStream('http://cdn.test/slow.ts');
    await vi.advanceTimersByTimeAsync(STREAM_TEST_TIMEOUT_MS * 2 + 10);
    const r = await done;
    expect(r.head).toMatchObject({ ok: false, method: 'HEAD+GET', error: 'GET timed out after 12000ms' });
    expect(summarizeReport(r, true).reason).toBe("Couldn't reach the stream: GET timed out after 12000ms");
  });

  it('DASH: codecs, HEVC, protection and ClearKey from the manifest', async () => {
    const mpd = '<MPD><Period><AdaptationSet><ContentProtection schemeIdUri="urn:uuid:1077EFEC-C0B2-4D02-ACE3-3C1E52E2FB4B"/><Representation codecs="hvc1.1.6.L93.B0"/></AdaptationSet><AdaptationSet><Representation codecs="mp4a.40.2"/></AdaptationSet></Period></MPD>';
    route = () => ({ status: 200, headers: { 'content-type': 'application/dash+xml' }, body: mpd });
    const r = await diagnoseStream('http://cdn.test/x/manifest.mpd?token=1');
    expect(r.dash).toMatchObject({ ok: true, status: 200, videoCodecs: ['hvc1.1.6.L93.B0', 'mp4a.40.2'], hevc: true, encrypted: true, clearKey: true });
    expect(summarizeReport(r, false).verdict).toBe('warn');
    expect(summarizeReport(r, true).reason).toBe('MPEG-DASH with ClearKey encryption - plays in the built-in player.');
  });

  it('skips the web view probe for a URL with credentials, and calls a refused one blocked', async () => {
    route = () => ({ status: 200, headers: { 'content-type': 'video/mp2t' } });
    const withUser = await diagnoseStream('http://alice:pw@cdn.test/1.ts');
    expect(withUser.webviewProbe).toEqual({ skipped: true, target: 'http://alice:pw@cdn.test/1.ts' });
    webview = () => new TypeError('Origin tamo://localhost is not allowed by Access-Control-Allow-Origin.');
    const blocked = await diagnoseStream('http://cdn.test/1.ts');
    expect(blocked.webviewProbe).toMatchObject({ ok: false, blocked: true });
    expect(summarizeReport(blocked, true).verdict).toBe('warn');
  });

  it.each([['rtsp://cam.test/stream', 'rtsp'], ['rtmp://x/live', 'rtmp']])('%s is not probed', async (url, scheme) => {
    const r = await diagnoseStream(url);
    expect(requests).toEqual([]);
    expect(r).toMatchObject({ nonHttp: true, scheme });
    expect(summarizeReport(r, true)).toMatchObject({ verdict: 'info', reason: `${scheme}:// streams can't be probed from the browser. Play in MPV or VLC to verify.` });
  });

  it('probeStreamHead answers {ok, status}, and aborted for an aborted signal', async () => {
    route = (method) => (method === 'HEAD' ? { status: 200 } : { status: 500 });
    await expect(probeStreamHead('http://cdn.test/1.ts')).resolves.toEqual({ ok: true, status: 200 });
    const ctl = new AbortController();
    ctl.abort();
    await expect(probeStreamHead('http://cdn.test/1.ts', ctl.signal)).resolves.toEqual({ ok: false, status: null, aborted: true });
  });
});

describe('verdict table', () => {
  const base: StreamReport = { url: 'http://x/a.m3u8', startedAt: 0, finishedAt: 1, appOrigin: 'tamo://localhost', secureContext: true, mixedContent: false };
  const head = { ok: true, status: 200, method: 'HEAD' as const };
  const playlist = { ok: true, isMaster: false, topVariant: null };
  const seg = { ok: true, status: 200, method: 'HEAD' as const, url: 'http://x/s.ts', declaredDuration: 4 };
  const wvOk = { ok: true, status: 200, acao: '*', finalUrl: null, latencyMs: 3, target: 'http://x/a.m3u8' };
  it.each<[string, StreamReport | null, boolean, string, string]>([
    ['no report', null, true, 'unknown', ''],
    ['not http', { ...base, nonHttp: true, scheme: 'udp' }, true, 'info', "udp:// streams can't be probed from the browser. Play in MPV or VLC to verify."],
    ['head error', { ...base, head: { ok: false, status: null, method: 'HEAD+GET', error: 'Load failed' } }, true, 'fail', "Couldn't reach the stream: Load failed"],
    ['head status', { ...base, head: { ok: false, status: 403, method: 'GET (range)' } }, true, 'fail', 'Provider responded 403.'],
    ['playlist error', { ...base, head, playlist: { ok: false, error: 'Playlist GET timed out after 12000ms' } }, true, 'fail', "Couldn't fetch the HLS playlist: Playlist GET timed out after 12000ms"],
    ['playlist status', { ...base, head, playlist: { ok: false, status: 500 } }, true, 'fail', 'Playlist responded 500.'],
    ['dash status', { ...base, head, dash: { ok: false, status: 410 } }, true, 'fail', 'Playlist responded 410.'],
    ['dash hevc without hevc', { ...base, head, dash: { ok: true, hevc: true } }, false, 'warn', "The DASH stream uses HEVC (H.265), which this device can't decode in the built-in player."],
    ['dash hevc with hevc', { ...base, head, dash: { ok: true, hevc: true } }, true, 'ok', 'MPEG-DASH stream reachable.'],
    ['dash clearkey', { ...base, head, dash: { ok: true, clearKey: true } }, true, 'info', 'MPEG-DASH with ClearKey encryption - plays in the built-in player.'],
    ['hevc top variant', { ...base, head, playlist: { ...playlist, isMaster: true, topVariant: { bandwidth: 1, resolution: null, codecs: 'hvc1.1.6.L93.B0,mp4a.40.2' } } }, false, 'fail', "The stream uses HEVC (H.265), which this device can't decode in the built-in player."],
    ['segment error', { ...base, head, playlist, firstSegment: { ...seg, ok: false, error: 'HEAD timed out' } }, true, 'warn', 'First segment HEAD failed: HEAD timed out'],
    ['segment status', { ...base, head, playlist, firstSegment: { ...seg, ok: false, status: 404 } }, true, 'warn', 'First segment responded 404.'],
    ['web view blocked', { ...base, head, playlist, firstSegment: seg, webviewProbe: { ok: false, blocked: true, latencyMs: 1, error: 'x', target: '' } }, true, 'warn', "The built-in player can't load this stream. Try an external player."],
    ['mixed content', { ...base, head, playlist, firstSegment: seg, webviewProbe: wvOk, mixedContent: true }, true, 'warn', 'The stream is http:// and the page is secure, so the built-in player may block it.'],
    ['master ok', { ...base, head, playlist: { ...playlist, isMaster: true }, firstSegment: seg, webviewProbe: wvOk }, true, 'ok', 'Master playlist OK; first segment reachable.'],
    ['media ok', { ...base, head, playlist, firstSegment: seg, webviewProbe: wvOk }, true, 'ok', 'Media playlist OK; first segment reachable.'],
    ['endpoint ok', { ...base, head, webviewProbe: { skipped: true, target: '' } }, true, 'ok', 'Endpoint reachable.'],
  ])('%s', (_name, report, hevc, verdict, reason) => {
    expect(summarizeReport(report, hevc)).toMatchObject({ verdict, reason });
  });
});

describe('the dialog', () => {
  it('puts the server\'s answers, headers and errors in as text and never as markup', async () => {
    const evil = '<img src=x onerror="window.__hit=1">';
    route = (method) =>
      method === 'HEAD'
        ? new TypeError(`refused ${evil}`)
        : { status: 206, headers: { 'content-type': `video/mp2t${evil}`, 'access-control-allow-origin': evil, 'content-range': 'bytes 0-0/2048' } };
    webview = () => new TypeError(`blocked ${evil}`);
    const h = openStreamDiagnostic({ url: `http://cdn.test/${encodeURIComponent(evil)}.ts`, title: `News ${evil}` });
    await h.done;
    const d = h.dialog;
    expect(d.querySelector('img')).toBeNull();
    expect(d.querySelector('.stream-test__title')!.textContent).toBe(`News ${evil}`);
    const text = d.textContent!;
    expect(text).toContain(`HEAD rejected (refused ${evil}) - used range GET fallback.`);
    expect(text).toContain(`video/mp2t${evil}`);
    expect(text).toContain(`Access-Control-Allow-Origin: ${evil}`);
    expect(text).toContain(`blocked ${evil}`);
    expect(text).toContain('Length 2.0 KB');
    expect(d.querySelector('.stream-test__headline')!.textContent).toBe('Reachable, with caveats.');
    expect(d.querySelector('.stream-test__reason')!.textContent).toBe("The built-in player can't load this stream. Try an external player.");
    h.close();
    expect(document.querySelector('dialog.stream-test')).toBeNull();
  });

  it('shows "Probing the stream…" while running, and the URL with credentials masked', async () => {
    route = () => 'hang';
    const h = openStreamDiagnostic({ url: 'http://host.test/live/alice/s3cret/7.ts', title: null });
    expect(h.dialog.querySelector('.stream-test__headline')!.textContent).toBe('Probing the stream…');
    expect(h.dialog.querySelector('.stream-test__title')!.textContent).toBe('Stream test');
    expect(h.dialog.querySelector('.stream-test__url')!.textContent).not.toContain('s3cret');
    h.close();
  });
});
