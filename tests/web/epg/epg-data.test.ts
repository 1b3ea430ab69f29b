// The guide of a playlist: its sources, conditional loads and the parsed rows, offsets, the
// events, and which guide channel a catalogue channel lands on.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { playlistStore } from '../../../web/modules/playlists/playlist-store';
import type { Creds } from '../../../web/modules/playlists/playlist-entry';
import {
  buildEpgUrlsFromEntry,
  classifyTvgIdSource,
  detectGzip,
  displayedToUtcMs,
  effectiveTvgId,
  feedHash,
  getAvailableEpgChannels,
  getNowNextForChannel,
  getOffsetSetting,
  getProgrammesSync,
  invalidateEpgPlaylist,
  loadProgrammes,
  setOffsetSetting,
  testEpgSource,
  utcToDisplayedMs,
  GUIDE_TOO_LARGE,
} from '../../../web/modules/epg/epg-data';
import { readGuideText } from '../../../web/modules/epg/epg-body';
import { CROSS_ORIGIN_BLOCKED } from '../../../web/modules/epg/epg-sources';
import { setEpgWorkerFactory } from '../../../web/modules/epg/epg-worker-client';
import { xmltvTime } from '../support/xmltv-gen';

const H = 3_600_000;
const creds = (host: string, user = 'u', pass = 'p'): Creds => ({ host, port: '', user, pass, liveContainer: 'm3u8' });

describe('buildEpgUrlsFromEntry', () => {
  const xt = creds('http://prov.example:8080/', 'us er', 'p&ss');
  it.each([
    ['an Xtream entry', { type: 'xtream' }, xt, '', [['http://prov.example:8080/xmltv.php?username=us%20er&password=p%26ss', 'xtream-default', 'primary']]],
    [
      'an override with provider guides off, plus additional URLs',
      { type: 'xtream', epgUrl: ' http://mine.example/g.xml ', disableProviderEpg: true, additionalEpgUrls: ['http://x.example/a.xml', 'http://mine.example/g.xml', ' '] },
      xt,
      '',
      [['http://mine.example/g.xml', 'override', 'primary'], ['http://x.example/a.xml', 'additional', 'additional']],
    ],
    ['provider guides off', { type: 'xtream', disableProviderEpg: true, additionalEpgUrls: ['http://x.example/a.xml'] }, xt, '', [['http://x.example/a.xml', 'additional', 'additional']]],
    [
      'an M3U header with two URLs, the second gzip',
      { type: 'm3u' },
      creds('http://list.example/get.m3u', '', ''),
      'http://a.example/epg.xml , http://b.example/epg.xml.gz,notaurl',
      [['http://a.example/epg.xml', 'm3u-header', 'primary'], ['http://b.example/epg.xml.gz,notaurl', 'm3u-header', 'additional']],
    ],
    ['an M3U header value with a comma inside a URL', { type: 'm3u' }, creds('http://l.example/x.m3u', '', ''), 'http://a.example/e.xml?c=1,2,,//b.example/e.xml', [['http://a.example/e.xml?c=1,2', 'm3u-header', 'primary'], ['//b.example/e.xml', 'm3u-header', 'additional']]],
    ['an M3U entry without a header', { type: 'm3u' }, creds('http://l.example/x.m3u', '', ''), null, []],
  ])('%s', (_, entry, c, header, expected) => {
    expect(buildEpgUrlsFromEntry(entry as never, c, header).map((s) => [s.url, s.source, s.kind])).toEqual(expected);
  });

  it('the second header URL is gzip by its path', () => {
    const [, second] = buildEpgUrlsFromEntry({ type: 'm3u' } as never, creds('http://l.example/x.m3u', '', ''), 'http://a.example/e.xml,http://b.example/e.xml.gz');
    expect(detectGzip(second!.url, new TextEncoder().encode('<?xml'))).toBe(true);
  });
});

describe('feedHash and detectGzip', () => {
  it.each([
    ['', '811c9dc5'],
    ['a', 'e40c292c'],
    ['foobar', 'bf9cf968'],
  ])('FNV-1a of %j', (s, h) => expect(feedHash(s)).toBe(h));

  const plain = new TextEncoder().encode('<?xml');
  it.each([
    ['magic bytes', 'http://x/e', new Uint8Array([0x1f, 0x8b, 8]), {}, true],
    ['.gz path', 'http://x/E.XML.GZ?x=1', plain, {}, true],
    ['.gzip path', 'http://x/e.gzip', plain, {}, true],
    ['.gz only in the query', 'http://x/e.php?f=a.gz', plain, {}, false],
    ['content type', 'http://x/e', plain, { contentType: 'Application/X-Gzip' }, true],
    ['gunzip content type', 'http://x/e', plain, { contentType: 'application/x-gunzip' }, true],
    ['attachment name', 'http://x/e', plain, { contentDisposition: 'attachment; filename="guide.xml.gz"' }, true],
    ['plain xml', 'http://x/e.xml', plain, { contentType: 'application/xml' }, false],
  ])('%s', (_, url, bytes, hints, expected) => expect(detectGzip(url, bytes, hints)).toBe(expected));
});

async function gzip(text: string): Promise<Uint8Array> {
  return new Uint8Array(await new Response(new Blob([text]).stream().pipeThrough(new CompressionStream('gzip'))).arrayBuffer());
}

describe('readGuideText', () => {
  it('inflates gzip bodies and refuses one that inflates past the limit', async () => {
    const body = await gzip('<tv>' + ' '.repeat(200_000) + '</tv>');
    expect((await readGuideText(new Response(body as BlobPart), 'http://x/e')).length).toBe(200_009);
    await expect(readGuideText(new Response(body as BlobPart), 'http://x/e', 100_000)).rejects.toThrow(GUIDE_TOO_LARGE);
  });
});

/** A guide server in this thread: ETag answers, a request log, switchable bodies. */
function fakeGuides() {
  const feeds = new Map<string, { xml: string; etag: string; status?: number }>();
  const seen: { url: string; ifNoneMatch: string | null }[] = [];
  const fetch = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = String(input);
    const headers = new Headers(init?.headers);
    seen.push({ url, ifNoneMatch: headers.get('if-none-match') });
    const f = feeds.get(url);
    if (!f) return new Response('nope', { status: 404, statusText: 'Not Found' });
    if (f.status) return new Response('down', { status: f.status, statusText: f.status === 404 ? 'Not Found' : 'Bad Gateway' });
    if (headers.get('if-none-match') === f.etag) return new Response(null, { status: 304, headers: { etag: f.etag } });
    return new Response(f.xml, { status: 200, headers: { etag: f.etag, 'content-type': 'application/xml' } });
  });
  return { feeds, seen, fetch };
}

const NOW = Date.now();
const feedXml = (ids: string[], zone: string, shiftMs = 0) =>
  '<tv>' +
  ids.map((id) => `<channel id="${id}"><display-name>${id.toUpperCase()} HD</display-name></channel>`).join('') +
  ids
    .map((id) => `<programme start="${xmltvTime(NOW - H + shiftMs, zone)}" stop="${xmltvTime(NOW + H + shiftMs, zone)}" channel="${id}"><title>${id} now</title></programme>`)
    .join('') +
  '</tv>';

describe('loadProgrammes', () => {
  let guides: ReturnType<typeof fakeGuides>;
  let pid: string;
  const events: { type: string; detail: unknown }[] = [];
  const onEvent = (e: Event) => events.push({ type: e.type, detail: (e as CustomEvent).detail });

  beforeEach(async () => {
    guides = fakeGuides();
    vi.stubGlobal('fetch', guides.fetch);
    setEpgWorkerFactory(() => {
      throw new Error('no worker in this test');
    });
    const e = await playlistStore.addEntry({ type: 'xtream', serverUrl: 'http://prov.test', username: 'u', password: 'p', additionalEpgUrls: ['http://extra.test/e.xml', 'http://down.test/e.xml'] });
    pid = e._id;
    guides.feeds.set('http://prov.test/xmltv.php?username=u&password=p', { xml: feedXml(['zdf.de', 'ard.de'], '+0000'), etag: '"v1"' });
    guides.feeds.set('http://extra.test/e.xml', { xml: feedXml(['zdf.de', 'arte.fr'], '+0000'), etag: '"x1"' });
    guides.feeds.set('http://down.test/e.xml', { xml: '', etag: '', status: 404 });
    for (const t of ['xt:epg-loaded', 'xt:epg-source-status', 'xt:epg-offset-changed']) document.addEventListener(t, onEvent);
    events.length = 0;
  });
  afterEach(async () => {
    for (const t of ['xt:epg-loaded', 'xt:epg-source-status', 'xt:epg-offset-changed']) document.removeEventListener(t, onEvent);
    await invalidateEpgPlaylist(pid);
    vi.unstubAllGlobals();
    setEpgWorkerFactory(null);
  });

  it('merges the feeds, reports each source and answers a reload from the parsed row after a 304', async () => {
    const c = creds('http://prov.test');
    const rec = await loadProgrammes(pid, c);
    expect([...rec!.programmes.keys()]).toEqual(['zdf.de', 'ard.de', 'arte.fr']);
    expect(rec!.programmes.get('zdf.de')![0]!.title).toBe('zdf.de now');
    const status = events.find((e) => e.type === 'xt:epg-source-status')!.detail as { sources: { url: string; status: string; cached?: boolean; error?: string }[] };
    expect(status.sources.map((s) => [s.status, s.cached ?? s.error])).toEqual([['ok', false], ['ok', false], ['error', 'EPG 404 Not Found']]);
    expect(events.some((e) => e.type === 'xt:epg-loaded')).toBe(true);
    expect(await loadProgrammes(pid, c)).toBe(rec);

    guides.seen.length = 0;
    events.length = 0;
    const again = await loadProgrammes(pid, c, { force: true });
    expect(guides.seen.find((s) => s.url.includes('xmltv.php'))!.ifNoneMatch).toBe('"v1"');
    const st = events.find((e) => e.type === 'xt:epg-source-status')!.detail as { sources: { cached?: boolean }[] };
    expect(st.sources.slice(0, 2).map((s) => s.cached)).toEqual([true, true]);
    expect(again!.programmes.get('zdf.de')).toEqual(rec!.programmes.get('zdf.de'));
  });

  it('asks again without conditions when the parsed row was for another window', async () => {
    const c = creds('http://prov.test');
    await loadProgrammes(pid, c);
    guides.seen.length = 0;
    const w = { fromMs: NOW - 2 * H, toMs: NOW + 2 * H };
    const rec = await loadProgrammes(pid, c, { window: w });
    const asks = guides.seen.filter((s) => s.url.includes('xmltv.php')).map((s) => s.ifNoneMatch);
    expect(asks).toEqual(['"v1"', null]);
    expect(rec!.window).toEqual(w);
  });

  it('infers and stores the offset of an unzoned feed, and a manual offset moves every programme', async () => {
    guides.feeds.set('http://prov.test/xmltv.php?username=u&password=p', { xml: feedXml(['a', 'b', 'c'], '', -3 * H), etag: '"z"' });
    guides.feeds.delete('http://extra.test/e.xml');
    const c = creds('http://prov.test');
    const rec = await loadProgrammes(pid, c);
    // on air for every shift from +150 to +240: the one closest to zero wins
    expect([rec!.offsetMin, rec!.offsetIsAuto]).toEqual([150, true]);
    expect(localStorage.getItem(`xt_epg_offset_inferred:${pid}`)).toBe('150');
    expect(displayedToUtcMs(pid, 1000 + 150 * 60_000)).toBe(1000);
    expect(utcToDisplayedMs(pid, 1000)).toBe(1000 + 150 * 60_000);

    setOffsetSetting(pid, 60);
    expect(getProgrammesSync(pid)).toBeNull();
    expect(events.find((e) => e.type === 'xt:epg-offset-changed')!.detail).toEqual({ playlistId: pid, value: 60 });
    expect(getOffsetSetting(pid)).toBe(60);
    const manual = await loadProgrammes(pid, c);
    expect([manual!.offsetMin, manual!.offsetIsAuto]).toEqual([60, false]);
    expect(manual!.programmes.get('a')![0]!.start).toBe(rec!.programmes.get('a')![0]!.start - 90 * 60_000);
    setOffsetSetting(pid, 'auto');
    expect([getOffsetSetting(pid), localStorage.getItem(`xt_epg_offset:${pid}`)]).toEqual(['auto', null]);
  });

  it('gives null and an empty status without sources or a host', async () => {
    expect(await loadProgrammes('', creds('http://prov.test'))).toBeNull();
    expect(await loadProgrammes(pid, creds(''))).toBeNull();
  });

  it('matches catalogue channels by id, then by a unique name, and memoises per record', async () => {
    await loadProgrammes(pid, creds('http://prov.test'));
    const table = [
      [{ id: '1', tvgId: 'ZDF.de', name: 'whatever' }, 'zdf.de', 'tvg-id'],
      [{ id: '2', tvgId: 'zdf.hd', name: 'ARTE.FR FHD' }, 'arte.fr', 'name'],
      [{ id: '3', tvgId: 'unknown', name: 'Nothing' }, 'unknown', 'tvg-id'],
      [{ id: '4', name: 'Nothing' }, '', 'none'],
      [{ id: '5', tvgId: 'Other' }, 'other', 'tvg-id'],
    ] as const;
    for (const [ch, id, source] of table) {
      expect([effectiveTvgId(ch, pid), classifyTvgIdSource(ch, pid)]).toEqual([id, source]);
    }
    const shifted = getNowNextForChannel(getProgrammesSync(pid)!.programmes, { id: '9', tvgId: 'ard.de', tvgShift: 1 }, pid, NOW + 1.5 * H);
    expect(shifted.current?.rawStart).toBe(Math.floor((NOW - H) / 1000) * 1000);
    const list = getAvailableEpgChannels(pid);
    expect(list.map((c) => c.tvgId)).toEqual(['ard.de', 'arte.fr', 'zdf.de']);
    expect(getAvailableEpgChannels(pid)).toBe(list);
  });
});

describe('testEpgSource', () => {
  afterEach(() => vi.unstubAllGlobals());
  it.each([
    ['', { ok: false, error: 'Empty URL' }],
    ['http://g.test/missing', { ok: false, error: 'HTTP 404 Not Found' }],
    ['http://g.test/ok', { ok: true, count: 2, channels: 2 }],
    ['http://g.test/html', { ok: false, error: 'XMLTV parse error: no <tv> root element' }],
    ['http://g.test/blocked', { ok: false, error: CROSS_ORIGIN_BLOCKED }],
  ])('%j', async (url, expected) => {
    setEpgWorkerFactory(() => {
      throw new Error('none');
    });
    const g = fakeGuides();
    g.feeds.set('http://g.test/ok', { xml: feedXml(['a', 'b'], '+0000'), etag: '"1"' });
    g.feeds.set('http://g.test/html', { xml: '<html><body>hi</body></html>', etag: '"2"' });
    vi.stubGlobal('fetch', async (u: string, init?: RequestInit) => {
      if (u.endsWith('/blocked')) throw new TypeError('Load failed');
      return g.fetch(u, init);
    });
    expect(await testEpgSource(url)).toEqual(expected);
    setEpgWorkerFactory(null);
  });
});
