import { afterEach, describe, expect, it, vi } from 'vitest';
import { log } from '../../../web/modules/core/log';
import { applyStreamUserAgent } from '../../../web/modules/player/stream-headers';
import { hasNativeVideoLauncher } from '../../../web/modules/player/android-video-launcher';
import { isAndroidFsActive } from '../../../web/modules/native/android-fs';
import { buildAmbientHandoff, isHandoffFresh, maybeRefreshAmbientHandoff, writeAmbientHandoff } from '../../../web/modules/ambient/ambient-handoff';
import { answerAmbientRequest } from '../../../web/modules/ambient/ambient-worker';

const g = globalThis as Record<string, unknown>;
afterEach(() => {
  delete g.AndroidWebSettings;
  delete g.AndroidVideo;
  vi.restoreAllMocks();
});

describe('platform bridges on the desktop', () => {
  it('report nothing native and do nothing', async () => {
    expect(hasNativeVideoLauncher()).toBe(false);
    expect(isAndroidFsActive()).toBe(false);
    expect(() => applyStreamUserAgent('VLC/3.0')).not.toThrow();
    expect(writeAmbientHandoff(buildAmbientHandoff([]))).toBe(false);
    const build = vi.fn(async () => []);
    await maybeRefreshAmbientHandoff(build);
    expect(build).not.toHaveBeenCalled();
  });

  it('a video bridge without launchVod is no launcher', () => {
    g.AndroidVideo = { play() {} };
    expect(hasNativeVideoLauncher()).toBe(false);
    g.AndroidVideo = { launchVod() {} };
    expect(hasNativeVideoLauncher()).toBe(true);
  });

  it('a throwing settings bridge is logged, not thrown', () => {
    const warn = vi.spyOn(log, 'warn').mockImplementation(() => {});
    g.AndroidWebSettings = {
      setUserAgent() {
        throw new Error('gone');
      },
    };
    applyStreamUserAgent('VLC/3.0');
    expect(warn).toHaveBeenCalledWith('[xt:stream-headers] setUserAgent bridge call failed:', 'gone');
  });

  it.each([
    [1000, 1000 + 60_000, true],
    [1000, 1000 + 6 * 3_600_000, false],
    [5000, 1000, false],
  ])('a hand-off written at %s is fresh at %s: %s', (at, now, want) => {
    expect(isHandoffFresh({ writtenAt: at }, now)).toBe(want);
  });
});

describe('ambient worker requests', () => {
  const red = new Uint8Array([200, 40, 40, 255, 200, 40, 40, 255]);
  it.each([
    ['bytes with their size', { requestId: 7, bytes: red.buffer, width: 2, height: 1 }, { requestId: 7, rgb: { r: 200, g: 40, b: 40 } }],
    ['a typed array', { requestId: 8, bytes: red, width: 2, height: 1 }, { requestId: 8, rgb: { r: 200, g: 40, b: 40 } }],
    ['no size', { requestId: 9, bytes: red.buffer }, { requestId: 9, rgb: null }],
    ['a fractional size', { requestId: 10, bytes: red.buffer, width: 1.5, height: 1 }, { requestId: 10, rgb: null }],
    ['nothing', null, { requestId: NaN, rgb: null }],
  ])('%s', (_n, msg, want) => expect(answerAmbientRequest(msg)).toEqual(want));

  it('reads a bitmap through the canvas and closes it', () => {
    const close = vi.fn();
    const reply = answerAmbientRequest({ requestId: 3, bitmap: { width: 2, height: 1, close } }, () => ({ data: red, width: 2, height: 1 }));
    expect(reply).toEqual({ requestId: 3, rgb: { r: 200, g: 40, b: 40 } });
    expect(close).toHaveBeenCalled();
  });
});
