import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { log } from '../../../web/modules/core/log';
import { createAmbientColor } from '../../../web/modules/ambient/ambient-color';
import { ambientFromRgb } from '../../../web/modules/ambient/ambient-dominant';

// The page side of the worker path: decoding and drawing stand in for the engine's.
class FakeOffscreenCanvas {
  constructor(
    public width: number,
    public height: number,
  ) {}
  getContext() {
    return { drawImage() {}, imageSmoothingEnabled: true, imageSmoothingQuality: 'low' };
  }
  transferToImageBitmap() {
    return { width: this.width, height: this.height, close() {} };
  }
}

class FakeWorker {
  static last: FakeWorker | null = null;
  posted: { requestId: number }[] = [];
  onmessage: ((e: MessageEvent) => void) | null = null;
  onerror: ((e: Event) => void) | null = null;
  terminated = false;
  constructor() {
    FakeWorker.last = this;
  }
  postMessage(m: { requestId: number }) {
    this.posted.push(m);
  }
  terminate() {
    this.terminated = true;
  }
  answer(i: number, rgb: unknown) {
    this.onmessage?.({ data: { requestId: this.posted[i]!.requestId, rgb } } as MessageEvent);
  }
}

const until = async (cond: () => boolean) => {
  for (let i = 0; i < 200 && !cond(); i++) await new Promise((r) => setTimeout(r, 5));
};

beforeAll(() => {
  localStorage.setItem('xt_tv_effects', 'full');
  document.documentElement.style.colorScheme = 'dark';
});
beforeEach(() => {
  FakeWorker.last = null;
  vi.stubGlobal('OffscreenCanvas', FakeOffscreenCanvas);
  vi.stubGlobal('createImageBitmap', async () => ({ width: 200, height: 300, close() {} }));
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  sessionStorage.clear();
});

function setup() {
  const ambient = createAmbientColor({ makeWorker: () => new FakeWorker() as never, loadBlob: async () => new Blob(['x']) });
  const el = document.createElement('div');
  document.body.append(el);
  return { ambient, el };
}

const blue = { r: 42, g: 111, b: 219 };
const orange = { r: 224, g: 122, b: 31 };

describe('applyAmbient', () => {
  it('sets the three properties from the worker answer and marks the element', async () => {
    const { ambient, el } = setup();
    const done = ambient.applyAmbient(el, 'https://img.test/a.png');
    await until(() => (FakeWorker.last?.posted.length ?? 0) > 0);
    FakeWorker.last!.answer(0, blue);
    await done;
    const want = ambientFromRgb(blue, false);
    expect([el.style.getPropertyValue('--tv-ambient'), el.style.getPropertyValue('--tv-ambient-soft'), el.style.getPropertyValue('--tv-ambient-glow')]).toEqual([want.css, want.soft, want.glow]);
    expect(el.dataset.tvAmbient).toBe('1');
    ambient.clearAmbient(el);
    expect(el.dataset.tvAmbient).toBeUndefined();
    expect(el.style.getPropertyValue('--tv-ambient')).toBe('');
  });

  it('a newer call on the element wins even when the older colour comes last', async () => {
    const { ambient, el } = setup();
    const first = ambient.applyAmbient(el, 'https://img.test/first.png');
    await until(() => (FakeWorker.last?.posted.length ?? 0) > 0);
    const w = FakeWorker.last!;
    const second = ambient.applyAmbient(el, 'https://img.test/second.png');
    await until(() => w.posted.length > 1);
    w.answer(1, orange);
    await second;
    w.answer(0, blue);
    await first;
    expect(el.style.getPropertyValue('--tv-ambient')).toBe(ambientFromRgb(orange, false).css);
  });

  it('a grey picture removes only the properties asked for', async () => {
    const { ambient, el } = setup();
    el.style.setProperty('--tv-ambient', 'red');
    el.style.setProperty('--tv-ambient-glow', 'red');
    const done = ambient.applyAmbient(el, 'https://img.test/grey.png', { vars: ['--tv-ambient-glow'] });
    await until(() => (FakeWorker.last?.posted.length ?? 0) > 0);
    FakeWorker.last!.answer(0, null);
    await done;
    expect(el.style.getPropertyValue('--tv-ambient-glow')).toBe('');
    expect(el.style.getPropertyValue('--tv-ambient')).toBe('red');
  });

  it('a failing worker leaves no request pending, and later pictures are read on the page', async () => {
    const warn = vi.spyOn(log, 'warn').mockImplementation(() => {});
    const { ambient, el } = setup();
    const other = document.createElement('div');
    document.body.append(other);
    const a = ambient.applyAmbient(el, 'https://img.test/a.png');
    const b = ambient.applyAmbient(other, 'https://img.test/b.png');
    await until(() => (FakeWorker.last?.posted.length ?? 0) > 1);
    const w = FakeWorker.last!;
    w.onerror?.({ message: 'boom' } as ErrorEvent);
    await Promise.all([a, b]);
    expect(w.terminated).toBe(true);
    expect(warn).toHaveBeenCalledWith('[xt:ambient] worker error:', 'boom');
    expect(el.dataset.tvAmbient).toBeUndefined();
    // No worker again: the page's own canvas reads the next picture.
    FakeWorker.last = null;
    const red = new Uint8ClampedArray([200, 40, 40, 255]);
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue({
      drawImage() {},
      getImageData: () => ({ data: red, width: 1, height: 1 }),
    } as never);
    await ambient.applyAmbient(el, 'https://img.test/c.png');
    expect(FakeWorker.last).toBeNull();
    expect(el.style.getPropertyValue('--tv-ambient')).toBe(ambientFromRgb({ r: 200, g: 40, b: 40 }, false).css);
  });

  it('one lookup serves every element waiting for the same picture; local addresses are never fetched', async () => {
    const loadBlob = vi.fn(async () => new Blob(['x']));
    const ambient = createAmbientColor({ makeWorker: () => new FakeWorker() as never, loadBlob });
    const [x, y] = [document.createElement('div'), document.createElement('div')];
    document.body.append(x, y);
    const both = Promise.all([ambient.applyAmbient(x, 'https://img.test/same.png'), ambient.applyAmbient(y, 'https://img.test/same.png')]);
    await until(() => (FakeWorker.last?.posted.length ?? 0) > 0);
    FakeWorker.last!.answer(0, blue);
    await both;
    expect(loadBlob).toHaveBeenCalledTimes(1);
    expect(y.style.getPropertyValue('--tv-ambient')).toBe(x.style.getPropertyValue('--tv-ambient'));
    await ambient.applyAmbient(x, 'http://127.0.0.1:9/p.png');
    expect(loadBlob).toHaveBeenCalledTimes(1);
    expect(x.dataset.tvAmbient).toBeUndefined();
  });
});
