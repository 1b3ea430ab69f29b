import { describe, expect, it, vi } from 'vitest';
import { createPlaybackToasts, isUpstreamHttpFailure, showVerdictToast, startFailureVerdict } from '../../../web/modules/vod/vod-failure';
import en from '../../../web/i18n/en.json';

const t = (key: string, params: Record<string, string> = {}) =>
  String((en as Record<string, unknown>)[key] ?? key).replace(/\{(\w+)\}/g, (_, k) => params[k] ?? `{${k}}`);

describe('start-failure verdict', () => {
  const accepts = (codec: string) => codec.startsWith('avc1');
  it.each([
    ['Server returned 404 Not Found', {}, 'upstream-http'],
    ['HTTP error 503 Service Unavailable', {}, 'upstream-http'],
    ['Server returned 4XX Client Error, but not one of 40{0,1,3,4}', {}, 'upstream-http'],
    ['Server returned 301 Moved', {}, 'container'],
    ['register_vod_audio_remux failed', {}, 'container'],
    ['decode error', { videoCodec: 'hvc1.1.6.L93.B0', deviceHevc: false }, 'hevc'],
    ['MEDIA_ERR_SRC_NOT_SUPPORTED', { nameHint: true, deviceHevc: false }, 'hevc'],
    ['audio decode failed', { videoCodec: 'avc1.64001f', audioCodec: 'ac-3', audioUndecodable: true }, 'audio'],
    ['audio decode failed', { videoCodec: 'avc1.64001f', audioCodec: null, audioUndecodable: true }, 'container'],
  ])('%s %j → %s', (detail, codecs, path) => {
    const v = startFailureVerdict(detail, { videoCodec: null, audioCodec: null, ...codecs }, accepts);
    expect(v.toastPath).toBe(path);
  });

  it.each([
    ['Server returned 404', true],
    ['Server returned 4041', false],
    ['HTTP error 200', false],
    ['got HTTP error 500', true],
    ['', false],
  ])('upstream %j: %s', (d, want) => expect(isUpstreamHttpFailure(d)).toBe(want));
});

describe('failure toasts', () => {
  function setup(hasExternalPlayer: boolean) {
    const shown: { title?: string; description?: string; variant?: string }[] = [];
    const after = vi.fn();
    const toasts = createPlaybackToasts(after, { t, toast: (o) => shown.push(o), hasExternalPlayer: () => hasExternalPlayer });
    return { shown, after, toasts };
  }

  it.each([
    [true, (x: any) => x.showContainerUnsupportedToast('mkv'), "The built-in player can't play MKV files on this platform.", 'Use the external player button to open it in MPV or VLC.'],
    [false, (x: any) => x.showContainerUnsupportedToast('avi'), "The built-in player can't play AVI files on this platform.", 'Set a default external player in Settings under Playback to play AVI files.'],
    [false, (x: any) => x.showFormatUnsupportedToast(), "The built-in player can't play this video on this platform.", 'Set a default external player in Settings under Playback to play AVI files.'],
    [true, (x: any) => x.showSourceUnavailableToast(), "The provider isn't serving this file right now (it may be temporarily unavailable).", undefined],
    [false, (x: any) => x.showHevcUnsupportedToast(), "This device can't decode HEVC (H.265) video.", 'Use the external player button to open it in MPV or VLC.'],
    [false, (x: any) => x.showAudioUnsupportedToast('ac-3'), "The built-in player can't decode Dolby Digital (AC-3) audio on this platform.", 'Use the external player button to open it in MPV or VLC.'],
  ])('external=%s %#', (ext, call, title, description) => {
    const { shown, after, toasts } = setup(ext);
    call(toasts);
    expect(shown).toEqual([{ variant: 'error', title, description }]);
    expect(after).toHaveBeenCalledTimes(1);
  });

  it('a verdict shows exactly its toast', () => {
    const { shown, toasts } = setup(false);
    showVerdictToast({ kind: null, codec: null, toastPath: 'upstream-http' }, toasts, 'mkv');
    showVerdictToast({ kind: 'unknown', codec: null, toastPath: 'container' }, toasts, null);
    expect(shown.map((s) => s.title)).toEqual([
      "The provider isn't serving this file right now (it may be temporarily unavailable).",
      "The built-in player can't play MKV files on this platform.",
    ]);
  });
});
