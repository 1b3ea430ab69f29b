import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createAudioSwitcher, type AudioSwitcherOptions } from '../../../web/modules/vod/vod-audio-switcher';
import { unavailableRemuxClient, type VodRemuxClient } from '../../../web/modules/vod/vod-mount';
import type { PlayerHandle, SourceOptions } from '../../../web/modules/player/source';

/** A remux client whose registrations the test answers, one deferred per call. */
function fakeRemux() {
  const calls: { req: Parameters<VodRemuxClient['register']>[0]; resolve: (v: { sessionId: string; playbackUrl: string; contentType?: string } | null) => void }[] = [];
  const unregistered: string[] = [];
  let onErr: ((p: { sessionId: string; detail: string }) => void) | null = null;
  const client: VodRemuxClient = {
    ...unavailableRemuxClient,
    checkAvailable: async () => true,
    register: (req) => new Promise((resolve) => calls.push({ req, resolve })),
    unregister: async (id) => void (id && unregistered.push(id)),
    onError: (cb) => ((onErr = cb), () => (onErr = null)),
  };
  const answer = async (i: number, id: string | null, contentType?: string) => {
    calls[i]!.resolve(id ? { sessionId: id, playbackUrl: `http://127.0.0.1:1/remux/${id}.ts`, contentType } : null);
    await vi.advanceTimersByTimeAsync(0);
  };
  return { client, calls, unregistered, answer, fail: (sessionId: string, detail = 'ffmpeg exited') => onErr?.({ sessionId, detail }) };
}

function fakeHandle() {
  const video = document.createElement('video');
  const sources: SourceOptions[] = [];
  const h = {
    src: vi.fn(async (o: SourceOptions) => void sources.push(o)),
    play: vi.fn(async () => {}),
    currentTime: (t?: number) => (t === undefined ? video.currentTime : (video.currentTime = t)),
    getMediaElement: () => video,
  } as unknown as PlayerHandle;
  return { h, video, sources };
}

const TRACKS = [
  { id: 'mkv:2', audioStreamIndex: 0, codec: 'A_AAC', language: 'eng', isDefault: true },
  { id: 'mkv:3', audioStreamIndex: 1, codec: 'A_AC3', language: 'fra', isDefault: false },
];

function setup(over: Partial<AudioSwitcherOptions> = {}) {
  const remux = fakeRemux();
  const player = fakeHandle();
  const opts: AudioSwitcherOptions = {
    handle: player.h,
    remux: remux.client,
    direct: { src: 'http://127.0.0.1:2/s/stream.webm', type: 'video/webm', isLive: false, subtitles: null },
    providerUrl: 'http://h/movie/u/p/1.webm',
    remuxInputUrl: 'http://127.0.0.1:2/s/stream.webm',
    userAgent: 'UA',
    splitAuth: (url) => ({ url, authorization: null }),
    knownDuration: () => 5400,
    tracks: TRACKS,
    mandatory: false,
    startPosition: 0,
    onUnrecoverable: vi.fn(),
    onSwitchFailed: vi.fn(),
    log: { info: vi.fn(), warn: vi.fn() },
    ...over,
  };
  return { s: createAudioSwitcher(opts), remux, player, opts };
}

describe('audio switcher', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('the second track starts a remux from the proxy URL at the current position, re-encoding AC-3', async () => {
    const { s, remux, player } = setup();
    player.video.currentTime = 600;
    s.source.select('mkv:3');
    expect(remux.calls[0]!.req).toEqual({
      container: 'mpegts', url: 'http://127.0.0.1:2/s/stream.webm', userAgent: null, authorization: null, audioStreamIndex: 1, startSeconds: 600, transcodeAudio: true,
    });
    await remux.answer(0, 'r1');
    expect(player.sources[0]).toMatchObject({ src: 'http://127.0.0.1:1/remux/r1.ts', type: 'video/mp2t', durationSeconds: 5400, timelineOffsetSeconds: 600 });
    expect(s.source.list().find((t) => t.active)?.id).toBe('mkv:3');
  });

  it('a WebM remux keeps Opus as it is and mounts the WebM stream on the same timeline', async () => {
    const tracks = [
      { id: 'mkv:2', audioStreamIndex: 0, codec: 'A_OPUS', language: 'deu', isDefault: true },
      { id: 'mkv:3', audioStreamIndex: 1, codec: 'A_OPUS', language: 'eng', isDefault: false },
      { id: 'mkv:4', audioStreamIndex: 2, codec: 'A_AAC', language: 'fra', isDefault: false },
    ];
    const { s, remux, player } = setup({ container: 'webm', tracks });
    player.video.currentTime = 42;
    s.source.select('mkv:3');
    expect(remux.calls[0]!.req).toMatchObject({ container: 'webm', audioStreamIndex: 1, startSeconds: 42, transcodeAudio: false });
    await remux.answer(0, 'w1', 'video/webm');
    expect(player.sources[0]).toMatchObject({ type: 'video/webm', progressive: true, durationSeconds: 5400, timelineOffsetSeconds: 42 });
    s.source.select('mkv:4');
    expect(remux.calls[1]!.req).toMatchObject({ container: 'webm', audioStreamIndex: 2, transcodeAudio: true });
  });

  it('a registration that returns after a newer choice is unregistered, never mounted', async () => {
    const { s, remux, player } = setup();
    s.source.select('mkv:3');
    s.source.select('mkv:2');
    await remux.answer(0, 'late');
    expect(remux.unregistered).toEqual(['late']);
    expect(player.sources).toEqual([expect.objectContaining({ src: 'http://127.0.0.1:2/s/stream.webm', type: 'video/webm' })]);
  });

  it('a failed registration keeps the current track', async () => {
    const { s, remux, player, opts } = setup();
    s.source.select('mkv:3');
    await remux.answer(0, null);
    expect(s.source.list().find((t) => t.active)?.id).toBe('mkv:2');
    expect(player.sources).toEqual([]);
    expect(opts.log.warn).toHaveBeenCalledWith('[xt:vod-audio-switch] register_vod_audio_remux failed, staying on the current mount');
  });

  it('a remux that dies mid-play on a direct mount reverts to the original audio once', async () => {
    const { s, remux, player, opts } = setup();
    s.source.select('mkv:3');
    await remux.answer(0, 'r1');
    remux.fail('other-session');
    expect(opts.onSwitchFailed).not.toHaveBeenCalled();
    remux.fail('r1');
    await vi.advanceTimersByTimeAsync(0);
    expect(opts.onSwitchFailed).toHaveBeenCalledTimes(1);
    expect(player.sources.at(-1)).toMatchObject({ src: 'http://127.0.0.1:2/s/stream.webm', type: 'video/webm' });
    expect(remux.unregistered).toEqual(['r1']);
    expect(s.source.list().find((t) => t.active)?.id).toBe('mkv:2');
  });

  it('a mandatory session is restarted twice at the current position, then the failure is reported once', async () => {
    const { remux, player, opts } = setup({ mandatory: true, startPosition: 30 });
    expect(remux.calls[0]!.req.startSeconds).toBe(30);
    await remux.answer(0, 'r1');
    player.video.currentTime = 100;
    remux.fail('r1');
    await vi.advanceTimersByTimeAsync(0);
    expect(remux.calls[1]!.req.startSeconds).toBe(100);
    await remux.answer(1, 'r2');
    remux.fail('r2');
    await vi.advanceTimersByTimeAsync(0);
    await remux.answer(2, 'r3');
    remux.fail('r3');
    await vi.advanceTimersByTimeAsync(0);
    expect(remux.calls).toHaveLength(3);
    expect(remux.unregistered).toEqual(['r1', 'r2', 'r3']);
    expect(opts.onUnrecoverable).toHaveBeenCalledTimes(1);
    expect(opts.onUnrecoverable).toHaveBeenCalledWith('ffmpeg exited');
  });

  it('60 s of a healthy session gives the restarts back', async () => {
    const { remux, opts } = setup({ mandatory: true });
    await remux.answer(0, 'r1');
    for (const [i, id] of [[1, 'r2'], [2, 'r3']] as const) {
      remux.fail(i === 1 ? 'r1' : 'r2');
      await vi.advanceTimersByTimeAsync(0);
      await remux.answer(i, id);
    }
    await vi.advanceTimersByTimeAsync(60_000);
    remux.fail('r3');
    await vi.advanceTimersByTimeAsync(0);
    expect(remux.calls).toHaveLength(4);
    expect(opts.onUnrecoverable).not.toHaveBeenCalled();
  });

  it('a seek inside the buffered range keeps the session; far ahead starts one there', async () => {
    const { s, remux, player } = setup();
    s.source.select('mkv:3');
    await remux.answer(0, 'r1');
    Object.defineProperty(player.video, 'buffered', { value: { length: 1, start: () => 0, end: () => 40 }, configurable: true });
    await vi.advanceTimersByTimeAsync(2000);
    player.video.currentTime = 41;
    player.video.dispatchEvent(new Event('seeking'));
    expect(remux.calls).toHaveLength(1);
    player.video.currentTime = 600;
    player.video.dispatchEvent(new Event('seeking'));
    expect(remux.calls[1]!.req).toMatchObject({ audioStreamIndex: 1, startSeconds: 600 });
  });

  it('dispose unregisters the session and ignores later events', async () => {
    const { s, remux, opts } = setup();
    s.source.select('mkv:3');
    await remux.answer(0, 'r1');
    s.dispose();
    expect(remux.unregistered).toEqual(['r1']);
    remux.fail('r1');
    s.source.select('mkv:2');
    expect(opts.onSwitchFailed).not.toHaveBeenCalled();
  });

  it.each([
    ['the start of the file', 0, 0, 0.186, 0.186],
    ['a seek position', 600, 0, 600.2, 600.2],
    ['data far from the position', 600, 0, 20, 0],
  ])('the playhead moves to the first frame after %s', async (_what, position, playhead, first, want) => {
    const { remux, player } = setup({ mandatory: true, startPosition: position });
    await remux.answer(0, 'r1');
    player.video.currentTime = playhead;
    Object.defineProperty(player.video, 'buffered', { value: { length: 1, start: () => first, end: () => first + 4 }, configurable: true });
    await vi.advanceTimersByTimeAsync(500);
    expect(player.video.currentTime).toBeCloseTo(want, 3);
  });
});
