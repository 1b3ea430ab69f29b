// The stream sniffer's page side: which hosts the manifest probe may be asked about (against
// Node's URL parser and ipaddr.js), manifest summaries (against m3u8-parser), classification,
// ranking and labels, the sniffing session over a fake bridge, and saving a stream.
import { afterEach, describe, expect, it, vi } from 'vitest';
import ipaddr from '@upstream/ipaddr.js';
import m3u8 from '@upstream/m3u8-parser';
import {
  classifyCandidate,
  isPublicHost,
  isPublicProbeUrl,
  parseHlsManifest,
  rankCandidates,
  saveSniffedStream,
  sniffPage,
  stopSniffing,
  variantLabel,
  type SniffCandidate,
} from '../../../web/modules/playlists/stream-sniffer';
import type { PlaylistEntry } from '../../../web/modules/playlists/playlist-entry';

// A small deterministic generator, so a failing form can be reproduced.
function rng(seed: number) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// ipaddr.js files the documentation networks under "reserved" together with 198.18.0.0/15 and
// 240.0.0.0/4; only the latter two are refused by the probe.
const REFUSED_V4_RANGES = new Set(['unspecified', 'broadcast', 'multicast', 'linkLocal', 'loopback', 'carrierGradeNat', 'private']);
const RESERVED_REFUSED = ['198.18.0.0/15', '240.0.0.0/4'].map((c) => ipaddr.IPv4.parseCIDR(c));
function refusedV4(a: any): boolean {
  const range = a.range();
  if (REFUSED_V4_RANGES.has(range)) return true;
  return range === 'reserved' && RESERVED_REFUSED.some((c: any) => a.match(c));
}

function refusedV6(a: any): boolean {
  const b: number[] = a.toByteArray();
  const zero12 = b.slice(0, 12).every((x) => x === 0);
  if (zero12 && b.slice(12, 15).every((x) => x === 0) && b[15] <= 1) return true;
  const embedded =
    zero12 || a.isIPv4MappedAddress() || a.match(ipaddr.IPv6.parseCIDR('64:ff9b::/96'));
  if (embedded) return refusedV4(new ipaddr.IPv4(b.slice(12)));
  return ['linkLocal', 'multicast', 'uniqueLocal'].includes(a.range());
}

// First bytes that fall into, next to and outside the refused ranges.
const FIRST = [0, 1, 9, 10, 11, 100, 126, 127, 128, 169, 172, 191, 192, 198, 199, 203, 223, 224, 239, 240, 255];

function writePart(n: number, how: number, r: () => number): string {
  if (how === 0) return String(n);
  if (how === 1) return (r() < 0.5 ? '0x' : '0X') + (r() < 0.5 ? n.toString(16) : n.toString(16).toUpperCase());
  return `0${n.toString(8)}`;
}

function ipv4Form(r: () => number): string {
  const first = r() < 0.8 ? FIRST[Math.floor(r() * FIRST.length)] : Math.floor(r() * 256);
  const bytes = [first, ...Array.from({ length: 3 }, () => (r() < 0.2 ? [0, 255, 254, 64, 168, 18, 19][Math.floor(r() * 7)] : Math.floor(r() * 256)))];
  const parts = 1 + Math.floor(r() * 4);
  const lead = bytes.slice(0, parts - 1);
  const rest = bytes.slice(parts - 1).reduce((acc, x) => acc * 256 + x, 0);
  return [...lead, rest].map((n) => writePart(n, Math.floor(r() * 3), r)).join('.');
}

describe('public host test, IPv4 written in every form', () => {
  it('agrees with the URL parser and ipaddr.js on generated forms', () => {
    const r = rng(20261217);
    const seen = { refused: 0, routable: 0 };
    for (let i = 0; i < 4000; i++) {
      const form = ipv4Form(r);
      const hostname = new URL(`http://${form}/`).hostname;
      const expected = !refusedV4(ipaddr.IPv4.parse(hostname));
      seen[expected ? 'routable' : 'refused']++;
      expect([form, isPublicHost(form)]).toEqual([form, expected]);
      expect([form, isPublicProbeUrl(`http://${form}/x.m3u8`)]).toEqual([form, expected]);
    }
    // Both sides of the table were exercised.
    expect(Math.min(seen.refused, seen.routable)).toBeGreaterThan(500);
  });

  it.each([
    ['0x7f.1', false],
    ['0x7f000001', false],
    ['017700000001', false],
    ['127.1', false],
    ['10.0x10203', false],
    ['100.63.255.255', true],
    ['100.128.0.0', true],
    ['172.15.0.1', true],
    ['172.32.0.1', true],
    ['198.20.0.1', true],
    ['192.0.2.1', true],
    ['8.8.8.8.', true],
    ['255.255.255.255', false],
  ])('%s is public: %s', (host, expected) => {
    expect(isPublicHost(host)).toBe(expected);
  });

  // The shape of an address that makes none: URL parsers refuse these hosts outright.
  it.each(['256.1.1.1', '1.2.3.256', '1.2.65536', '1.16777216', '4294967296', '08.1.1.1', '1..1', '1.2.3.4.5', '0x1g.1'])(
    '%s is refused as a broken address',
    (host) => {
      expect(() => new URL(`http://${host}/`)).toThrow();
      expect(isPublicHost(host)).toBe(false);
    },
  );
});

describe('public host test, IPv6 and names', () => {
  const v4s = ['192.168.1.1', '10.1.2.3', '127.0.0.1', '8.8.8.8', '100.64.0.1', '1.2.3.4', '240.1.1.1', '203.0.113.9'];
  const forms = [
    '::', '::1', '::2', 'fe80::1', 'febf:ffff::1', 'fec0::1', 'fc00::1', 'fdff:1:2::3', 'ff02::1', '2001:db8::1', '2a00:1450:4001::200e',
    '1:2:3:4:5:6:7:8', '64:ff9b:1::1',
    ...v4s.flatMap((v) => [`::ffff:${v}`, `64:ff9b::${v}`, `::${v}`, `0:0:0:0:0:ffff:${v}`]),
  ];
  it.each(forms)('[%s] agrees with ipaddr.js, as written and as the URL parser writes it', (form) => {
    const expected = !refusedV6(ipaddr.IPv6.parse(form));
    expect(isPublicHost(`[${form}]`)).toBe(expected);
    expect(isPublicProbeUrl(`https://[${form}]:8443/a.m3u8`)).toBe(expected);
  });

  it.each(['[1::2::3]', '[1:2:3:4:5:6:7:8:9]', '[::ffff:1.2.3]', '[::ffff:01.2.3.4]', '[12345::]', '[::1'])('%s is no address', (host) => {
    expect(isPublicHost(host)).toBe(false);
  });

  it.each([
    ['http://localhost/a.m3u8', false],
    ['http://LOCALHOST./a.m3u8', false],
    ['http://tv.localhost/a.m3u8', false],
    ['http://box.local/a.m3u8', false],
    ['http://box.local./a.m3u8', false],
    ['http://localhost.example.com/a.m3u8', true],
    ['http://cdn.example/a.m3u8', true],
    ['ftp://cdn.example/a.m3u8', false],
    ['not a url', false],
  ])('%s is public: %s', (url, expected) => {
    expect(isPublicProbeUrl(url)).toBe(expected);
  });
});

const MASTER = `#EXTM3U
#EXT-X-VERSION:4
#EXT-X-INDEPENDENT-SEGMENTS
#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="aud",LANGUAGE="en",NAME="English",DEFAULT=YES,AUTOSELECT=YES,URI="audio/en/index.m3u8"
#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="aud",LANGUAGE="und",NAME="Commentary",URI="audio/cm.m3u8?t=1"
#EXT-X-STREAM-INF:BANDWIDTH=2800000,AVERAGE-BANDWIDTH=2500000,RESOLUTION=1280x720,CODECS="avc1.4d401f,mp4a.40.2",AUDIO="aud"
video/720.m3u8?token=abc

#EXT-X-STREAM-INF:AVERAGE-BANDWIDTH=5000000,BANDWIDTH=6200000,RESOLUTION=1920x1080,FRAME-RATE=25.000,AUDIO="aud"
https://cdn.example/abs/1080.m3u8
#EXT-X-STREAM-INF:BANDWIDTH=128000,CODECS="mp4a.40.2"
audio-only.m3u8
`;

const MASTER_CRLF = '#EXTM3U\r\n#EXT-X-STREAM-INF:RESOLUTION=640x360,BANDWIDTH=800000\r\nlow.m3u8\r\n#EXT-X-STREAM-INF:BANDWIDTH=1500000,RESOLUTION=960x540\r\nmid.m3u8\r\n';

function referenceSummary(text: string) {
  const p = new m3u8.Parser();
  p.push(text);
  p.end();
  const m = p.manifest;
  const variants = (m.playlists ?? []).map((pl: any) => ({
    width: pl.attributes?.RESOLUTION?.width ?? null,
    height: pl.attributes?.RESOLUTION?.height ?? null,
    bandwidth: pl.attributes?.BANDWIDTH ?? null,
    uri: pl.uri ?? null,
  }));
  const media: { type: string; uri: string | null; language: string | null; name: string }[] = [];
  for (const [type, groups] of Object.entries(m.mediaGroups ?? {}))
    for (const group of Object.values(groups as Record<string, Record<string, any>>))
      for (const [name, r] of Object.entries(group)) media.push({ type, uri: r.uri ?? null, language: r.language ?? null, name });
  return { variants, media };
}

describe('manifest summary', () => {
  it.each([['master with media', MASTER], ['CRLF lines, attributes in another order', MASTER_CRLF]])('%s matches m3u8-parser', (_n, text) => {
    const ours = parseHlsManifest(text);
    const ref = referenceSummary(text);
    expect(ours.variants).toEqual(ref.variants);
    expect(ours.media.map(({ type, uri, language, name }) => ({ type, uri, language, name }))).toEqual(ref.media);
    expect(ours.isMaster).toBe(true);
  });

  it('a media playlist, and no text at all, are no master', () => {
    const media = '#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXTINF:6,\nseg1.ts\n';
    expect(parseHlsManifest(media)).toEqual({ isMaster: false, variants: [], media: [] });
    expect(referenceSummary(media).variants).toEqual([]);
    expect(parseHlsManifest(undefined)).toEqual({ isMaster: false, variants: [], media: [] });
    expect(parseHlsManifest(42)).toEqual({ isMaster: false, variants: [], media: [] });
  });

  it('a variant followed by a tag instead of its URI has none', () => {
    const s = parseHlsManifest('#EXTM3U\n#ext-x-stream-inf:BANDWIDTH=1\n#EXT-X-MEDIA:TYPE=subtitles,NAME="x"\nv.m3u8\n');
    expect(s.variants).toEqual([{ width: null, height: null, bandwidth: 1, uri: null }]);
    expect(s.media).toEqual([{ type: 'SUBTITLES', uri: null, language: null, name: 'x' }]);
  });
});

describe('variant label', () => {
  const v = (height: number | null, bandwidth: number | null) => ({ width: height ? Math.round((height * 16) / 9) : null, height, bandwidth, uri: null });
  it.each([
    [[v(720, 2_500_000), v(1080, 6_200_000)], '1080p · 6.2 Mbps'],
    [[v(1080, 6_200_000), v(720, 2_500_000)], '1080p · 6.2 Mbps'],
    [[v(720, 2_800_000)], '720p · 2.8 Mbps'],
    [[v(720, null)], '720p'],
    [[v(1080, 8_000_000), v(1080, 5_000_000)], '1080p · 8.0 Mbps'],
    [[v(null, 128_000)], 'Audio'],
    [[], null],
  ])('%j gives %s', (variants, label) => {
    expect(variantLabel({ isMaster: variants.length > 0, variants, media: [] }, 'Audio')).toBe(label);
  });
});

describe('classification and ranking', () => {
  it.each([
    ['https://cdn.example/live/index.m3u8', { kind: 'hls', isMaster: false }],
    ['https://cdn.example/live/INDEX.M3U8?token=1', { kind: 'hls', isMaster: false }],
    ['https://cdn.example/live/master.m3u8', { kind: 'hls', isMaster: true }],
    ['https://cdn.example/live/master_720.m3u8', { kind: 'hls', isMaster: true }],
    ['https://cdn.example/live/ch1-master-v2.m3u8', { kind: 'hls', isMaster: true }],
    ['https://cdn.example/master/chunks.m3u8', { kind: 'hls', isMaster: true }],
    ['https://cdn.example/live/remaster.m3u8', { kind: 'hls', isMaster: false }],
    ['https://cdn.example/live/mastering.m3u8', { kind: 'hls', isMaster: false }],
    ['https://cdn.example/master.mpd', { kind: 'dash', isMaster: false }],
    ['/relative/stream.mpd', { kind: 'dash', isMaster: false }],
    ['https://cdn.example/api/mpegurl?id=3', null],
    ['https://cdn.example/get?file=a.m3u8', null],
    ['blob:https://cdn.example/1234', null],
    ['ftp://cdn.example/a.m3u8', null],
  ])('%s', (url, expected) => {
    expect(classifyCandidate(url)).toEqual(expected);
  });

  it.each([
    ['application/vnd.apple.mpegurl; charset=utf-8', 'hls'],
    [' Audio/X-MpegURL ', 'hls'],
    ['application/dash+xml', 'dash'],
    ['video/mp2t', null],
  ])('a path without an extension, content type %s', (type, kind) => {
    expect(classifyCandidate('https://cdn.example/play?id=1', type)?.kind ?? null).toBe(kind);
  });

  it('drops duplicates and puts masters, then other HLS, then DASH first, keeping arrival order', () => {
    const c = (url: string): SniffCandidate => ({ url, ...classifyCandidate(url)!, userAgent: null, referer: null });
    const list = ['a.mpd', 'b.m3u8', 'master.m3u8', 'b.m3u8', 'c.m3u8', 'x/master/d.m3u8', 'e.mpd'].map((p) => c(`https://h.example/${p}`));
    expect(rankCandidates(list).map((x) => x.url.slice(18))).toEqual(['master.m3u8', 'x/master/d.m3u8', 'b.m3u8', 'c.m3u8', 'a.mpd', 'e.mpd']);
  });
});

// A bridge that records calls and lets the test send native events.
function fakeBridge(opts: { sniffFails?: boolean } = {}) {
  const handlers = new Map<string, Set<(p: unknown) => void>>();
  const calls: [string, unknown][] = [];
  const bridge = {
    invoke: vi.fn(async (cmd: string, args?: object) => {
      calls.push([cmd, args]);
      if (cmd === 'sniff_page' && opts.sniffFails) throw 'Command sniff_page not found';
      return null;
    }),
    listen: vi.fn(async (event: string, cb: (p: unknown) => void) => {
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event)!.add(cb);
      return () => handlers.get(event)!.delete(cb);
    }),
  };
  globalThis.__XT_NATIVE__ = bridge;
  const send = (event: string, payload: unknown) => handlers.get(event)?.forEach((h) => h(payload));
  const listeners = () => [...handlers.values()].reduce((n, s) => n + s.size, 0);
  const started = async () => {
    for (let i = 0; i < 100 && !calls.some(([c]) => c === 'sniff_page'); i++) await Promise.resolve();
    await Promise.resolve();
  };
  return { bridge, calls, send, listeners, started };
}

describe('sniffing a page', () => {
  afterEach(() => {
    delete globalThis.__XT_NATIVE__;
    vi.useRealTimers();
  });

  it('outside the native program gives an empty result at once', async () => {
    expect(await sniffPage('https://site.example/')).toEqual({ candidates: [], drmSeen: false, favicon: null });
  });

  it('collects the classified candidates, ranked, with DRM and the favicon, and lets go of the listeners', async () => {
    const f = fakeBridge();
    const stages: string[] = [];
    const p = sniffPage('https://site.example/live', { onProgress: ({ stage }) => stages.push(stage) });
    await f.started();
    expect(f.calls[0]).toEqual(['sniff_page', { url: 'https://site.example/live', timeoutMs: 25_000 }]);
    f.send('xt:sniff-candidate', { url: 'https://cdn.example/a.m3u8', userAgent: 'UA/1', referer: 'https://site.example/live' });
    f.send('xt:sniff-candidate', { url: 'https://cdn.example/api/dash?x=1', userAgent: null, referer: null });
    f.send('xt:sniff-candidate', { url: 42 });
    f.send('xt:sniff-candidate', { url: 'https://cdn.example/master.m3u8' });
    f.send('xt:sniff-drm', null);
    f.send('xt:sniff-done', { favicon: 'https://site.example/favicon.ico' });
    const r = await p;
    expect(r.candidates).toEqual([
      { url: 'https://cdn.example/master.m3u8', kind: 'hls', isMaster: true, userAgent: null, referer: null },
      { url: 'https://cdn.example/a.m3u8', kind: 'hls', isMaster: false, userAgent: 'UA/1', referer: 'https://site.example/live' },
    ]);
    expect(r.drmSeen).toBe(true);
    expect(r.favicon).toBe('https://site.example/favicon.ico');
    expect(stages).toEqual(['loading', 'waiting', 'waiting']);
    expect(f.listeners()).toBe(0);
  });

  it('a refused sniff_page rejects with the refusal, so it is not taken for a page without streams', async () => {
    const f = fakeBridge({ sniffFails: true });
    await expect(sniffPage('https://site.example/')).rejects.toBe('Command sniff_page not found');
    expect(f.listeners()).toBe(0);
  });

  it('stopSniffing settles the running call with what it has and cancels natively', async () => {
    const f = fakeBridge();
    const p = sniffPage('https://site.example/');
    await f.started();
    f.send('xt:sniff-candidate', { url: 'https://cdn.example/a.mpd' });
    stopSniffing();
    const r = await p;
    expect(r.candidates.map((c) => c.kind)).toEqual(['dash']);
    expect(f.calls.map(([c]) => c)).toEqual(['sniff_page', 'cancel_sniff']);
    f.send('xt:sniff-candidate', { url: 'https://cdn.example/late.m3u8' });
    expect(r.candidates).toHaveLength(1);
  });

  it('the page-side timer ends a session that never hears its end', async () => {
    vi.useFakeTimers();
    const f = fakeBridge();
    const p = sniffPage('https://site.example/', { timeoutMs: 3000 });
    await f.started();
    f.send('xt:sniff-candidate', { url: 'https://cdn.example/a.m3u8' });
    await vi.advanceTimersByTimeAsync(3000);
    expect((await p).candidates).toHaveLength(1);
    expect(f.calls.map(([c]) => c)).toContain('cancel_sniff');
  });
});

describe('saving a stream', () => {
  const add = () => vi.fn(async (p: Partial<PlaylistEntry>) => ({ _id: 'n1', ...p }) as PlaylistEntry);
  it('an HLS stream with its headers and the favicon as logo', async () => {
    const addEntry = add();
    const c: SniffCandidate = { url: 'https://cdn.example/a.m3u8', kind: 'hls', isMaster: false, userAgent: 'UA/1', referer: '' };
    await saveSniffedStream(c, { title: 'Site', favicon: 'https://site.example/f.ico', sourcePageUrl: 'https://site.example/live' }, addEntry);
    expect(addEntry).toHaveBeenCalledWith({
      type: 'm3u', url: c.url, title: 'Site', manifestType: null, logo: 'https://site.example/f.ico',
      streamHeaders: { userAgent: 'UA/1' }, sourcePageUrl: 'https://site.example/live',
    });
  });

  it('a DASH stream without headers, an unusable logo and favicon', async () => {
    const addEntry = add();
    const c: SniffCandidate = { url: 'https://cdn.example/a.mpd', kind: 'dash', isMaster: false, userAgent: null, referer: null };
    await saveSniffedStream(c, { title: 'T', logo: 'javascript:alert(1)', favicon: 'data:image/png;base64,AA' }, addEntry);
    expect(addEntry).toHaveBeenCalledWith({ type: 'm3u', url: c.url, title: 'T', manifestType: 'mpd' });
  });
});
