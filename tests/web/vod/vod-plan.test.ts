import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  AlternativeCache,
  alternativeCandidates,
  endedAccepted,
  findAlternative,
  guessVodMime,
  hedgedAlternative,
  itemContainer,
  planContainer,
  probeSourceHealth,
  resumePosition,
  seeksToResume,
  sniffContainer,
  sniffMagic,
  wantsVodProxy,
  type SniffDeps,
} from '../../../web/modules/vod/vod-plan';

const bytes = (...parts: (string | number[])[]) =>
  new Uint8Array(parts.flatMap((p) => (typeof p === 'string' ? [...p].map((c) => c.charCodeAt(0)) : p)));
const pad = (b: Uint8Array, n = 16) => {
  const out = new Uint8Array(Math.max(n, b.length));
  out.set(b);
  return out;
};

describe('container of an item', () => {
  it.each([
    [{ url: 'http://h/movie/u/p/1.mkv' }, 'mkv'],
    [{ url: 'https://h/movie/u/p/1.MKV?token=a.avi' }, 'mkv'],
    [{ url: 'http://h/movie/u/p/1.avi' }, 'avi'],
    [{ url: 'http://h/movie/u/p/1.mp4?x=.mkv' }, null],
    [{ url: 'http://h/movie/u/p/1.webm' }, null],
    [{ url: 'file:///m/1.mkv' }, null],
    [{ url: 'relative/1.mkv' }, null],
    [{ url: 'http://h/1.mp4', localPath: '/home/u/Movies/A.MKV' }, 'mkv'],
    [{ url: 'http://h/1.mkv', localPath: '/home/u/Movies/a.mp4' }, null],
  ])('%j → %s', (input, want) => expect(itemContainer(input)).toBe(want));
});

describe('container plan', () => {
  it.each([
    [null, true, true, { mode: 'direct' }],
    ['mkv', false, true, { mode: 'direct' }],
    ['avi', false, false, { mode: 'direct' }],
    ['avi', true, true, { mode: 'unsupported', container: 'avi' }],
    ['mkv', true, true, { mode: 'remux' }],
    ['mkv', true, false, { mode: 'unsupported', container: 'mkv' }],
  ] as const)('%s desktop=%s remux=%s', (container, desktop, remuxAvailable, want) => {
    expect(planContainer({ container, desktop, remuxAvailable })).toEqual(want);
  });

  it.each([
    ['http://h/1.webm', true],
    ['https://h/1.MKV', true],
    ['http://h/1.mp4?f=.webm', false],
    ['file:///1.webm', false],
  ])('VOD proxy for %s: %s', (url, want) => expect(wantsVodProxy(url)).toBe(want));
});

describe('guessVodMime', () => {
  it.each([
    ['http://h/a.m3u8', 'application/x-mpegURL'],
    ['http://h/a.MPD?x=1', 'application/dash+xml'],
    ['http://h/a.webm', 'video/webm'],
    ['http://h/a.mkv#t=3', 'video/x-matroska'],
    ['http://h/a.ts', 'video/MP2T'],
    ['http://h/a.avi', 'video/x-msvideo'],
    ['http://h/a.mp4', 'video/mp4'],
    ['http://h/a.mp4?name=b.webm', 'video/mp4'],
    ['/local/a.webm?x', 'video/webm'],
    ['', 'video/mp4'],
    [null, 'video/mp4'],
  ])('%s → %s', (url, want) => expect(guessVodMime(url)).toBe(want));
});

describe('magic numbers', () => {
  it.each([
    [pad(bytes([0x1a, 0x45, 0xdf, 0xa3])), 'mkv'],
    [bytes([0, 0, 0, 0x20], 'ftypisom', [0, 0, 2, 0]), 'mp4'],
    [bytes('RIFF', [1, 2, 3, 4], 'AVI LIST'), 'avi'],
    [bytes('RIFF', [1, 2, 3, 4], 'WAVEfmt '), null],
    [pad(bytes([0x47, 0x40, 0x00])), 'ts'],
    [bytes('<html><body>x'), null],
    [bytes([0x1a, 0x45, 0xdf, 0xa3, 0, 0, 0, 0, 0, 0, 0]), null],
  ])('%j → %s', (b, want) => expect(sniffMagic(b)).toBe(want));
});

function fakeDeps(routes: Record<string, { status?: number; chunks?: Uint8Array[]; hang?: boolean; fail?: boolean }>) {
  const seen: { url: string; range: string | null }[] = [];
  const log = { info: vi.fn(), warn: vi.fn() };
  const deps: SniffDeps = {
    log,
    redact: (u) => u.replace(/pass/g, '***'),
    fetch: (url, init) => {
      seen.push({ url, range: init.headers.Range ?? null });
      const r = routes[url] ?? { status: 404 };
      if (r.fail) return Promise.reject(new TypeError('connection refused'));
      if (r.hang)
        return new Promise((_, reject) => init.signal.addEventListener('abort', () => reject(init.signal.reason), { once: true }));
      const chunks = r.chunks ?? [];
      const body = new ReadableStream<Uint8Array>({
        start(c) {
          for (const ch of chunks) c.enqueue(ch);
          c.close();
        },
      });
      return Promise.resolve(new Response(body, { status: r.status ?? 206 }));
    },
  };
  return { deps, seen, log };
}

describe('container sniff', () => {
  const mp4 = bytes([0, 0, 0, 0x20], 'ftypisom', [0, 0, 2, 0]);
  it('asks for the first 128 bytes and reads across small chunks', async () => {
    const { deps, seen } = fakeDeps({ 'http://h/a': { chunks: [mp4.slice(0, 5), mp4.slice(5, 9), mp4.slice(9)] } });
    expect(await sniffContainer('http://h/a', deps)).toBe('mp4');
    expect(seen).toEqual([{ url: 'http://h/a', range: 'bytes=0-127' }]);
  });

  it.each([
    ['not ok', { status: 404 }, '[xt:vod-probe] non-ok response'],
    ['empty body', { chunks: [] }, '[xt:vod-probe] empty body'],
  ])('%s: no answer, logged', async (_n, route, line) => {
    const { deps, log } = fakeDeps({ 'http://h/pass': route });
    expect(await sniffContainer('http://h/pass', deps)).toBeNull();
    expect(log.info.mock.calls[0]?.[0]).toBe(line);
    expect(JSON.stringify(log.info.mock.calls)).not.toContain('pass');
  });

  it('a failed request is logged with the redacted URL', async () => {
    const { deps, log } = fakeDeps({ 'http://h/pass': { fail: true } });
    expect(await sniffContainer('http://h/pass', deps)).toBeNull();
    expect(log.warn).toHaveBeenCalledWith('[xt:vod-probe] fetch failed', 'http://h/***', 'connection refused');
  });

  it('a request that hangs is aborted after 8 s', async () => {
    vi.useFakeTimers();
    try {
      const { deps, log } = fakeDeps({ 'http://h/a': { hang: true } });
      const p = sniffContainer('http://h/a', deps);
      await vi.advanceTimersByTimeAsync(7999);
      expect(log.warn).not.toHaveBeenCalled();
      await vi.advanceTimersByTimeAsync(1);
      expect(await p).toBeNull();
      expect(log.warn.mock.calls[0]?.[0]).toBe('[xt:vod-probe] fetch failed');
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    [{ fail: true }, 'unreachable'],
    [{ status: 404 }, 'unreachable'],
    [{ status: 500 }, 'unreachable'],
    [{ chunks: [mp4] }, 'media'],
    [{ chunks: [bytes('<html><body>gone</body></html>')] }, 'not-media'],
    [{ chunks: [] }, 'not-media'],
  ])('source health %j → %s', async (route, want) => {
    const { deps } = fakeDeps({ 'http://h/a': route });
    expect(await probeSourceHealth('http://h/a', deps)).toBe(want);
  });
});

describe('AVI alternatives', () => {
  it.each([
    ['http://h/movie/u/p/7.avi', ['http://h/movie/u/p/7.mp4', 'http://h/movie/u/p/7.mkv']],
    ['http://h/movie/u/p/7.avi?token=a.b#t', ['http://h/movie/u/p/7.mp4?token=a.b#t', 'http://h/movie/u/p/7.mkv?token=a.b#t']],
    ['movies/a.b.avi', ['movies/a.b.mp4', 'movies/a.b.mkv']],
    ['http://h/movie/.avi', []],
    ['http://h/movie/7', []],
    ['http://h.x/dir.d/7', []],
  ])('%s', (url, want) => expect(alternativeCandidates(url).map((c) => c.url)).toEqual(want));

  const cands = alternativeCandidates('http://h/7.avi');
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  type Plan = Record<string, { after: number; answer: string | null }>;
  function timedSniff(plan: Plan) {
    const started: [string, number][] = [];
    const t0 = Date.now();
    const sniff = (url: string) => {
      started.push([url, Date.now() - t0]);
      const p = plan[url]!;
      return new Promise<any>((resolve) => setTimeout(() => resolve(p.answer), p.after));
    };
    return { sniff, started };
  }

  it.each([
    ['first matches fast: the second is never asked', { 'http://h/7.mp4': { after: 300, answer: 'mp4' }, 'http://h/7.mkv': { after: 10, answer: 'mkv' } }, 'http://h/7.mp4', [0]],
    ['first answers fast without a match: the second starts then', { 'http://h/7.mp4': { after: 300, answer: null }, 'http://h/7.mkv': { after: 10, answer: 'mkv' } }, 'http://h/7.mkv', [0, 300]],
    ['first slow: the second starts at 1800 ms and candidate order wins', { 'http://h/7.mp4': { after: 5000, answer: 'mp4' }, 'http://h/7.mkv': { after: 10, answer: 'mkv' } }, 'http://h/7.mp4', [0, 1800]],
    ['first slow and wrong: the hedged second wins', { 'http://h/7.mp4': { after: 5000, answer: 'avi' }, 'http://h/7.mkv': { after: 10, answer: 'mkv' } }, 'http://h/7.mkv', [0, 1800]],
    ['a sibling with the wrong magic does not count', { 'http://h/7.mp4': { after: 10, answer: 'mkv' }, 'http://h/7.mkv': { after: 10, answer: 'mp4' } }, null, [0, 10]],
  ])('%s', async (_n, plan, want, startTimes) => {
    const { sniff, started } = timedSniff(plan as Plan);
    const p = hedgedAlternative(cands, sniff);
    await vi.advanceTimersByTimeAsync(6000);
    expect((await p)?.url ?? null).toBe(want);
    expect(started.map(([, t]) => t)).toEqual(startTimes);
  });

  it('one candidate: only it is sniffed', async () => {
    const sniff = vi.fn(async () => 'mp4' as const);
    expect(await hedgedAlternative(cands.slice(0, 1), sniff)).toEqual(cands[0]);
    expect(sniff).toHaveBeenCalledTimes(1);
  });
});

describe('findAlternative', () => {
  const mkv = pad(bytes([0x1a, 0x45, 0xdf, 0xa3]));
  const avi = bytes('RIFF', [1, 2, 3, 4], 'AVI LIST');
  const mp4 = bytes([0, 0, 0, 0x20], 'ftypisom', [0, 0, 2, 0]);

  it.each([
    ['mislabelled Matroska plays from the same URL', { 'http://h/7.avi': { chunks: [mkv] } }, { url: 'http://h/7.avi', container: 'mkv' }, 1],
    ['a real AVI with an MP4 sibling', { 'http://h/7.avi': { chunks: [avi] }, 'http://h/7.mp4': { chunks: [mp4] } }, { url: 'http://h/7.mp4', container: 'mp4' }, 2],
    ['only the Matroska sibling answers', { 'http://h/7.avi': { chunks: [avi] }, 'http://h/7.mkv': { chunks: [mkv] } }, { url: 'http://h/7.mkv', container: 'mkv' }, 3],
    ['nothing answers', { 'http://h/7.avi': { chunks: [avi] } }, null, 3],
  ])('%s', async (_n, routes, want, requests) => {
    const { deps, seen } = fakeDeps(routes);
    const cache = new AlternativeCache();
    expect(await findAlternative('http://h/7.avi', cache, deps)).toEqual(want);
    expect(seen).toHaveLength(requests);
    expect(await findAlternative('http://h/7.avi', cache, deps)).toEqual(want);
    expect(seen).toHaveLength(requests);
  });

  it('the cache drops its oldest answer past its limit', () => {
    const cache = new AlternativeCache(2);
    cache.set('a', null);
    cache.set('b', { url: 'b', container: 'mp4' });
    cache.set('a', null);
    cache.set('c', null);
    expect([cache.has('a'), cache.has('b'), cache.has('c')]).toEqual([true, false, true]);
  });
});

describe('resume and ended thresholds', () => {
  it.each([
    [null, 0],
    [{ position: 30, duration: 100 }, 0],
    [{ position: 31, duration: 100 }, 31],
    [{ position: 45, duration: 0 }, 45],
    [{ position: 94.9, duration: 100 }, 94.9],
    [{ position: 95, duration: 100 }, 0],
    [{ position: 96, duration: 100 }, 0],
    [{ position: 50, duration: 100, completed: true }, 0],
    [{ position: Number.NaN, duration: 100 }, 0],
  ])('resume from %j → %s', (p, want) => expect(resumePosition(p)).toBe(want));

  it.each([
    [0, 100, false],
    [45, 0, true],
    [45, Number.NaN, true],
    [94, 100, true],
    [95, 100, false],
  ])('seek to %s of %s: %s', (pos, dur, want) => expect(seeksToResume(pos, dur)).toBe(want));

  it.each([
    [50, 100, false],
    [96.9, 100, false],
    [97, 100, true],
    [10, 0, true],
  ])('ended at %s of %s accepted: %s', (pos, dur, want) => expect(endedAccepted(pos, dur)).toBe(want));
});
