import { describe, expect, it, vi } from 'vitest';
import { mountVod, unavailableRemuxClient, type VodMountContext, type VodMountDeps } from '../../../web/modules/vod/vod-mount';
import { AlternativeCache } from '../../../web/modules/vod/vod-plan';
import type { PlayerHandle, SourceOptions } from '../../../web/modules/player/source';

const MP4 = new Uint8Array([0, 0, 0, 0x20, ...[...'ftypisom'].map((c) => c.charCodeAt(0)), 0, 0, 2, 0]);
const AVI = new Uint8Array([...'RIFF'].map((c) => c.charCodeAt(0)).concat([1, 2, 3, 4], [...'AVI LIST'].map((c) => c.charCodeAt(0))));

function fakeHandle() {
  const video = document.createElement('video');
  const sources: SourceOptions[] = [];
  let err: { code: number; message: string } | null = null;
  let time = 0;
  const h = {
    src: vi.fn(async (o: SourceOptions) => void sources.push(o)),
    play: vi.fn(async () => {}),
    pause: vi.fn(),
    reset: vi.fn(),
    dispose: vi.fn(),
    duration: () => 100,
    currentTime: (t?: number) => (t === undefined ? time : (time = t)),
    getMediaElement: () => video,
    error: () => err,
    codecInfo: () => ({ videoCodec: null, audioCodec: null, errorDetail: null }),
  } as unknown as PlayerHandle;
  const fail = (code: number, message = '') => {
    err = { code, message };
    video.dispatchEvent(new Event('error'));
  };
  return { h, video, sources, fail, time: () => time };
}

function setup(over: Partial<VodMountContext> = {}, deps: Partial<VodMountDeps> = {}, routes: Record<string, Uint8Array | number> = {}) {
  const player = fakeHandle();
  const toasts = {
    showContainerUnsupportedToast: vi.fn(),
    showFormatUnsupportedToast: vi.fn(),
    showSourceUnavailableToast: vi.fn(),
    showHevcUnsupportedToast: vi.fn(),
    showAudioUnsupportedToast: vi.fn(),
  };
  const invoked: [string, object][] = [];
  const ctx: VodMountContext = {
    playSrc: 'http://h/movie/u/p/1.mp4',
    mimeFallbackSrc: 'http://h/movie/u/p/1.mp4',
    remuxContentKind: 'movie',
    contentId: 1,
    playlistId: 'pl',
    resumePos: 0,
    savedProgress: null,
    nameHintSource: 'A movie',
    logTag: '[xt:movie-detail]',
    prematureEndedLogTag: '[xt:movies-detail]',
    posterEl: document.createElement('div'),
    playerWrap: document.createElement('div'),
    videoEl: player.video,
    ensureEmbeddedPlayer: vi.fn(async () => player.h),
    isStale: () => false,
    toasts,
    setActiveSession: vi.fn(),
    replaceStallWatchdog: vi.fn(),
    getKnownDurationSeconds: () => 0,
    hasActiveContent: () => true,
    writeProgress: vi.fn(),
    markContentCompleted: vi.fn(),
    ...over,
  };
  const log = { info: vi.fn(), warn: vi.fn(), error: vi.fn() };
  const d: VodMountDeps = {
    desktop: true,
    remux: unavailableRemuxClient,
    invoke: vi.fn(async (cmd: string, args: object) => {
      invoked.push([cmd, args]);
      if (cmd === 'register_vod_proxy') return { proxyUrl: 'http://127.0.0.1:9/vod/s1', sessionId: 's1' };
      return null;
    }) as VodMountDeps['invoke'],
    sniff: {
      log,
      redact: (u) => u,
      fetch: async (url) => {
        const r = routes[url] ?? 404;
        return typeof r === 'number' ? new Response('gone', { status: r }) : new Response(r as unknown as BodyInit, { status: 206 });
      },
    },
    alternatives: new AlternativeCache(),
    userAgent: () => 'UA/1',
    downloadDir: () => null,
    log,
    errorToast: vi.fn(),
    t: (k) => k,
    ...deps,
  };
  return { ctx, d, player, toasts, invoked, log };
}

describe('mountVod', () => {
  it('a Matroska item without remux gets the container toast and mounts nothing', async () => {
    const s = setup({ playSrc: 'http://h/movie/u/p/2.mkv', mimeFallbackSrc: 'http://h/movie/u/p/2.mkv' });
    await mountVod(s.ctx, s.d);
    expect(s.toasts.showContainerUnsupportedToast).toHaveBeenCalledWith('mkv');
    expect(s.ctx.ensureEmbeddedPlayer).not.toHaveBeenCalled();
    expect(s.invoked).toEqual([]);
  });

  it('an MP4 plays directly and seeks to its resume point at the first metadata', async () => {
    const s = setup({ resumePos: 45 });
    await mountVod(s.ctx, s.d);
    expect(s.player.sources).toEqual([expect.objectContaining({ src: 'http://h/movie/u/p/1.mp4', type: 'video/mp4', isLive: false })]);
    expect(s.invoked).toEqual([]);
    s.player.video.dispatchEvent(new Event('loadedmetadata'));
    expect(s.player.time()).toBe(45);
    expect(s.ctx.posterEl.hidden).toBe(true);
  });

  it('a WebM plays from a VOD proxy session that ends when the page leaves', async () => {
    const s = setup({ playSrc: 'http://h/movie/u/p/3.webm', mimeFallbackSrc: 'http://h/movie/u/p/3.webm' });
    await mountVod(s.ctx, s.d);
    expect(s.invoked[0]).toEqual(['register_vod_proxy', { url: 'http://h/movie/u/p/3.webm', userAgent: 'UA/1' }]);
    expect(s.player.sources[0]).toMatchObject({ src: 'http://127.0.0.1:9/vod/s1', type: 'video/webm' });
    const session = vi.mocked(s.ctx.setActiveSession).mock.calls[0]![0]!;
    session.stop();
    session.stop();
    expect(s.invoked.filter(([c]) => c === 'unregister_vod_proxy')).toEqual([['unregister_vod_proxy', { sessionId: 's1' }]]);
  });

  it('a proxy that does not register leaves the direct URL', async () => {
    const s = setup(
      { playSrc: 'http://h/3.webm', mimeFallbackSrc: 'http://h/3.webm' },
      { invoke: (async () => ({ proxyUrl: '' })) as VodMountDeps['invoke'] },
    );
    await mountVod(s.ctx, s.d);
    expect(s.player.sources[0]?.src).toBe('http://h/3.webm');
    expect(s.log.warn).toHaveBeenCalledWith('[xt:vod-proxy] falling back to direct playback');
  });

  it('a proxy session registered after the page moved on is stopped, never mounted', async () => {
    let stale = false;
    const s = setup({ playSrc: 'http://h/3.webm', mimeFallbackSrc: 'http://h/3.webm', isStale: () => stale });
    const inner = s.d.invoke;
    s.d.invoke = (async (cmd: string, args: object) => {
      const r = await inner(cmd, args);
      if (cmd === 'register_vod_proxy') stale = true;
      return r;
    }) as VodMountDeps['invoke'];
    await mountVod(s.ctx, s.d);
    expect(s.player.sources).toEqual([]);
    expect(s.invoked.map(([c]) => c)).toEqual(['register_vod_proxy', 'unregister_vod_proxy']);
  });

  it('an ".avi" whose ".mp4" sibling is MP4 plays the sibling', async () => {
    const s = setup({ playSrc: 'http://h/4.avi', mimeFallbackSrc: 'http://h/4.avi' }, {}, { 'http://h/4.avi': AVI, 'http://h/4.mp4': MP4 });
    await mountVod(s.ctx, s.d);
    expect(s.player.sources[0]).toMatchObject({ src: 'http://h/4.mp4', type: 'video/mp4' });
    expect(s.toasts.showContainerUnsupportedToast).not.toHaveBeenCalled();
  });

  it('an ".avi" without a playable sibling gets the AVI toast', async () => {
    const s = setup({ playSrc: 'http://h/4.avi', mimeFallbackSrc: 'http://h/4.avi' }, {}, { 'http://h/4.avi': AVI });
    await mountVod(s.ctx, s.d);
    expect(s.toasts.showContainerUnsupportedToast).toHaveBeenCalledWith('avi');
    expect(s.player.sources).toEqual([]);
  });

  it.each([
    [404, 'showSourceUnavailableToast', 'source-unavailable'],
    [MP4, 'showFormatUnsupportedToast', 'format-unsupported'],
  ] as const)('a source error on a plain URL asks the source (%s), shows %s and logs the give-up %s', async (route, toast, kind) => {
    const health = { begin: vi.fn(), recordGiveUp: vi.fn(), end: vi.fn() };
    const s = setup({}, { health }, { 'http://h/movie/u/p/1.mp4': route });
    await mountVod(s.ctx, s.d);
    expect(health.begin).toHaveBeenCalledTimes(1);
    s.player.fail(4, 'MEDIA_ERR_SRC_NOT_SUPPORTED');
    await vi.waitFor(() => expect(s.toasts[toast]).toHaveBeenCalledTimes(1));
    expect(health.recordGiveUp.mock.calls).toEqual([[kind]]);
    expect(health.end).toHaveBeenCalledTimes(1);
    expect(s.ctx.posterEl.hidden).toBe(false);
    expect(s.ctx.playerWrap.hidden).toBe(true);
    s.player.fail(4);
    await new Promise((r) => setTimeout(r, 10));
    expect(s.toasts[toast]).toHaveBeenCalledTimes(1);
  });

  it('an "ended" short of the known length is not taken as the end', async () => {
    const s = setup({ getKnownDurationSeconds: () => 100 });
    await mountVod(s.ctx, s.d);
    Object.defineProperty(s.player.video, 'currentTime', { value: 50, configurable: true });
    s.player.video.dispatchEvent(new Event('ended'));
    expect(s.ctx.markContentCompleted).not.toHaveBeenCalled();
    Object.defineProperty(s.player.video, 'currentTime', { value: 99, configurable: true });
    s.player.video.dispatchEvent(new Event('ended'));
    expect(s.ctx.markContentCompleted).toHaveBeenCalledWith(100);
  });

  it('a Matroska item with remux available plays a remux session fed from its VOD proxy URL at the resume point', async () => {
    const registered: object[] = [];
    const remux = {
      ...unavailableRemuxClient,
      checkAvailable: async () => true,
      register: async (req: object) => (registered.push(req), { sessionId: 'r1', playbackUrl: 'http://127.0.0.1:7/live/r1' }),
    };
    const s = setup(
      { playSrc: 'http://h/movie/u/p/7.mkv', mimeFallbackSrc: 'http://h/movie/u/p/7.mkv', resumePos: 120, getKnownDurationSeconds: () => 900 },
      { remux },
    );
    await mountVod(s.ctx, s.d);
    await vi.waitFor(() => expect(s.player.sources).toHaveLength(1));
    expect(s.invoked[0]).toEqual(['register_vod_proxy', { url: 'http://h/movie/u/p/7.mkv', userAgent: 'UA/1' }]);
    expect(registered).toEqual([{ container: 'mpegts', url: 'http://127.0.0.1:9/vod/s1', userAgent: null, authorization: null, audioStreamIndex: 0, startSeconds: 120, transcodeAudio: true }]);
    expect(s.player.sources[0]).toMatchObject({ src: 'http://127.0.0.1:7/live/r1', type: 'video/mp2t', durationSeconds: 900, timelineOffsetSeconds: 120 });
    expect(s.toasts.showContainerUnsupportedToast).not.toHaveBeenCalled();
  });
});
