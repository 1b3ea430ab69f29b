import { describe, expect, it, vi } from 'vitest';
import { audioNeedsTranscode, createVodAudioProxy, remuxContainerFor, type VodAudioProxyDeps } from '../../../web/modules/player/vod-audio-proxy';

function setup(over: Partial<VodAudioProxyDeps> = {}, answers: Record<string, unknown | ((args: any) => unknown)> = {}) {
  const calls: [string, any][] = [];
  const listeners = new Map<string, (p: unknown) => void>();
  let settingsCb: ((d: { key?: string } | undefined) => void) | null = null;
  let path = '';
  const deps: VodAudioProxyDeps = {
    desktop: true,
    invoke: vi.fn(async (cmd: string, args: object) => {
      calls.push([cmd, args]);
      const a = answers[cmd];
      const v = typeof a === 'function' ? (a as (x: unknown) => unknown)(args) : a;
      if (v instanceof Error) throw v;
      return v;
    }) as VodAudioProxyDeps['invoke'],
    listen: vi.fn(async (event: string, cb: (p: unknown) => void) => {
      listeners.set(event, cb);
      return () => listeners.delete(event);
    }),
    ffmpegPath: () => path,
    onSettingsChanged: (cb) => ((settingsCb = cb), () => (settingsCb = null)),
    userAgent: () => 'WebKit UA',
    log: { warn: vi.fn() },
    warnToast: vi.fn(),
    t: (k) => `«${k}»`,
    ...over,
  };
  const client = createVodAudioProxy(deps);
  return {
    client, deps, calls, listeners,
    setPath: (p: string) => (path = p),
    changeSetting: (key: string) => settingsCb?.({ key }),
  };
}

describe('vod audio remux client', () => {
  it('two checks started together make one native call and give the same answer', async () => {
    const s = setup({}, { vod_audio_remux_available: { available: true, customPathIgnored: false } });
    expect(s.client.lastAvailability()).toBe(null);
    const [a, b] = await Promise.all([s.client.checkAvailable(), s.client.checkAvailable()]);
    expect([a, b]).toEqual([true, true]);
    expect(await s.client.checkAvailable()).toBe(true);
    expect(s.calls).toEqual([['vod_audio_remux_available', { ffmpegPath: null }]]);
    expect(s.client.lastAvailability()).toBe(true);
  });

  it('a failing check answers false and logs it', async () => {
    const s = setup({}, { vod_audio_remux_available: new Error('OTHER:boom') });
    expect(await s.client.checkAvailable()).toBe(false);
    expect(s.client.lastAvailability()).toBe(false);
    expect(s.deps.log.warn).toHaveBeenCalledWith('[xt:vod-audio-proxy] availability check failed:', 'OTHER:boom');
  });

  it('a passed-over custom path warns once per value, again after the setting changed away and back', async () => {
    const s = setup({}, { vod_audio_remux_available: { available: 1, customPathIgnored: 'yes' } });
    s.setPath('  /opt/broken/ffmpeg ');
    expect(await s.client.checkAvailable()).toBe(true);
    expect(s.calls[0]).toEqual(['vod_audio_remux_available', { ffmpegPath: '/opt/broken/ffmpeg' }]);
    s.changeSetting('language');
    await s.client.checkAvailable();
    expect(s.deps.warnToast).toHaveBeenCalledTimes(1);
    expect(s.deps.warnToast).toHaveBeenCalledWith({ variant: 'warn', title: '«settings.playback.ffmpegCustomPathIgnored»' });
    for (const p of ['/other/ffmpeg', '/opt/broken/ffmpeg']) {
      s.setPath(p);
      s.changeSetting('ffmpegPath');
      expect(s.client.lastAvailability()).toBe(null);
      await s.client.checkAvailable();
    }
    expect(s.calls).toHaveLength(3);
    expect(s.deps.warnToast).toHaveBeenCalledTimes(3);
    expect(s.deps.log.warn).toHaveBeenCalledWith('[xt:vod-audio-proxy] custom ffmpeg path is not usable, using bundled ffmpeg instead');
  });

  it('registration fills the user agent and path and rejects an answer of the wrong shape', async () => {
    let answer: unknown = { sessionId: 'a1', playbackUrl: 'http://127.0.0.1:5/live/a1' };
    const s = setup({}, { register_vod_audio_remux: () => answer });
    s.setPath('/usr/bin/ffmpeg');
    const req = { url: 'http://h/1.mkv', audioStreamIndex: 1, startSeconds: 30, transcodeAudio: true };
    expect(await s.client.register(req)).toEqual({ sessionId: 'a1', playbackUrl: 'http://127.0.0.1:5/live/a1', contentType: 'video/mp2t' });
    expect(s.calls[0]).toEqual(['register_vod_audio_remux', { ...req, container: 'mpegts', userAgent: 'WebKit UA', authorization: null, ffmpegPath: '/usr/bin/ffmpeg' }]);
    for (const bad of [{ sessionId: 'b', playbackUrl: '' }, { playbackUrl: 'x' }, null, new Error('NOT_FOUND:ffmpeg with Matroska/MOV demuxers and H.264/HEVC decoders not found')]) {
      answer = bad;
      expect(await s.client.register({ ...req, userAgent: 'Mine', authorization: 'Basic eA==' })).toBe(null);
    }
    expect(s.calls[1]![1]).toMatchObject({ userAgent: 'Mine', authorization: 'Basic eA==' });
    expect(s.deps.log.warn).toHaveBeenCalledWith('[xt:vod-audio-proxy] register_vod_audio_remux failed:', 'register_vod_audio_remux returned an unexpected shape');
    expect(s.deps.log.warn).toHaveBeenLastCalledWith('[xt:vod-audio-proxy] register_vod_audio_remux failed:', expect.stringMatching(/^NOT_FOUND:/));
  });

  it('a WebM registration asks for WebM and plays what the proxy says it serves', async () => {
    let answer: Record<string, unknown> = { sessionId: 'w1', playbackUrl: 'http://127.0.0.1:5/live/w1', contentType: 'video/webm' };
    const s = setup({}, { register_vod_audio_remux: () => answer });
    const req = { container: 'webm' as const, url: 'http://h/1.webm', audioStreamIndex: 1, startSeconds: 4, transcodeAudio: false };
    expect(await s.client.register(req)).toMatchObject({ sessionId: 'w1', contentType: 'video/webm' });
    expect(s.calls[0]![1]).toMatchObject({ container: 'webm', audioStreamIndex: 1, transcodeAudio: false });
    // A proxy that does not say what it serves serves what was asked for.
    answer = { sessionId: 'w2', playbackUrl: 'http://127.0.0.1:5/live/w2' };
    expect((await s.client.register(req))?.contentType).toBe('video/webm');
    expect((await s.client.register({ ...req, container: undefined }))?.contentType).toBe('video/mp2t');
  });

  it('unregistering another id keeps the last registered one for the argument-less call', async () => {
    const s = setup({}, { register_vod_audio_remux: { sessionId: 'last', playbackUrl: 'u' }, unregister_vod_audio_remux: null });
    await s.client.unregister();
    expect(s.calls).toEqual([]);
    await s.client.register({ url: 'http://h/1.mkv', audioStreamIndex: 0, startSeconds: 0, transcodeAudio: false });
    await s.client.unregister('other');
    await s.client.unregister();
    await s.client.unregister();
    expect(s.calls.slice(1)).toEqual([
      ['unregister_vod_audio_remux', { sessionId: 'other' }],
      ['unregister_vod_audio_remux', { sessionId: 'last' }],
    ]);
  });

  it('an unregistration failure is logged, never thrown', async () => {
    const s = setup({}, { unregister_vod_audio_remux: new Error('gone') });
    await expect(s.client.unregister('x')).resolves.toBeUndefined();
    expect(s.deps.log.warn).toHaveBeenCalledWith('[xt:vod-audio-proxy] unregister_vod_audio_remux failed:', 'gone');
  });

  it('error events of any session reach the callback; a stop right after subscribing leaves no listener', async () => {
    const s = setup();
    const got: unknown[] = [];
    const stop = s.client.onError((p) => got.push(p));
    await vi.waitFor(() => expect(s.listeners.has('xt:vodaudio-error')).toBe(true));
    s.listeners.get('xt:vodaudio-error')!({ sessionId: 's9', detail: 'TIMEOUT:no output from ffmpeg within 10s' });
    s.listeners.get('xt:vodaudio-error')!(null);
    expect(got).toEqual([{ sessionId: 's9', detail: 'TIMEOUT:no output from ffmpeg within 10s' }]);
    stop();
    expect(s.listeners.size).toBe(0);

    const early = s.client.onError(() => got.push('late'));
    early();
    await new Promise((r) => setTimeout(r, 0));
    expect(s.listeners.size).toBe(0);
  });

  it('outside the desktop program nothing is asked of the native side', async () => {
    const s = setup({ desktop: false });
    expect(await s.client.checkAvailable()).toBe(false);
    expect(s.client.lastAvailability()).toBe(false);
    expect(await s.client.register({ url: 'http://h/1.mkv', audioStreamIndex: 0, startSeconds: 0, transcodeAudio: false })).toBe(null);
    s.client.onError(() => {})();
    expect(s.calls).toEqual([]);
    expect(s.deps.listen).not.toHaveBeenCalled();
  });

  it.each([
    ['', true], ['opus', true], ['AC-3', true], ['ac3', true], ['E-AC-3', true], ['A_DTS', true],
    ['AAC', false], [' mp3 ', false], ['A_AAC/MPEG4/LC', false], ['mp4a.40.2', false], ['A_MPEG/L3', false],
  ])('the codec %j needs re-encoding: %s', (codec, want) => {
    expect(audioNeedsTranscode(codec)).toBe(want);
  });

  it.each([
    ['opus', false], ['A_OPUS', false], [' vorbis ', false], ['A_VORBIS', false],
    ['', true], ['aac', true], ['A_AAC/MPEG4/LC', true], ['mp3', true], ['AC-3', true], ['A_FLAC', true],
  ])('into WebM the codec %j needs re-encoding: %s', (codec, want) => {
    expect(audioNeedsTranscode(codec, 'webm')).toBe(want);
  });

  it.each([
    [{ videoCodec: 'V_VP8' }, 'webm'], [{ videoCodec: 'V_VP9' }, 'webm'], [{ videoCodec: 'V_AV1' }, 'webm'],
    [{ videoCodec: 'vp09.00.10.08' }, 'webm'], [{ videoCodec: 'av01.0.05M.08' }, 'webm'], [{ videoCodec: 'VP8' }, 'webm'],
    [{ videoCodec: 'V_MPEG4/ISO/AVC' }, 'mpegts'], [{ videoCodec: 'V_MPEGH/ISO/HEVC' }, 'mpegts'], [{ videoCodec: 'avc1.64001f' }, 'mpegts'],
    [{ videoCodec: 'V_VP80' }, 'mpegts'],
    // Without a codec, the container says it: WebM holds only VP8, VP9 and AV1.
    [{ mime: 'video/webm' }, 'webm'], [{ mime: 'video/webm; codecs="vp9"' }, 'webm'], [{ mime: 'video/x-matroska' }, 'mpegts'],
    [{ mime: 'video/mp4' }, 'mpegts'], [{}, 'mpegts'], [{ mime: 'video/webm', videoCodec: 'V_MPEG4/ISO/AVC' }, 'mpegts'],
  ])('the remux of %j writes %s', (source, want) => {
    expect(remuxContainerFor(source)).toBe(want);
  });
});
