import { afterEach, describe, expect, it, vi } from 'vitest';
import { createVideoScaleController, letterboxRect, normalizeVideoScale } from '../../../web/modules/player/video-scale';

describe('letterbox', () => {
  it.each([
    [1600, 900, 4 / 3, { left: 200, top: 0, width: 1200, height: 900 }],
    [1000, 1000, 16 / 9, { left: 0, top: 218.75, width: 1000, height: 562.5 }],
    [0, 500, 16 / 9, { left: 0, top: 0, width: 0, height: 500 }],
    [Number.NaN, 500, 16 / 9, { left: 0, top: 0, width: 0, height: 500 }],
    [800, 600, 0, { left: 0, top: 0, width: 800, height: 600 }],
  ])('%i x %i at ratio %d', (w, h, r, box) => {
    expect(letterboxRect(w, h, r)).toEqual(box);
  });

  it.each([
    ['zoom', 'zoom'],
    ['4:3', '4:3'],
    ['stretch', 'fit'],
    [null, 'fit'],
  ])('normalises %j to %s', (m, want) => {
    expect(normalizeVideoScale(m)).toBe(want);
  });
});

describe('controller', () => {
  const observers: { observed: Element[]; disconnected: boolean; cb: () => void }[] = [];
  class FakeResizeObserver {
    rec: { observed: Element[]; disconnected: boolean; cb: () => void };
    constructor(cb: () => void) {
      this.rec = { observed: [], disconnected: false, cb };
      observers.push(this.rec);
    }
    observe(el: Element) {
      this.rec.observed.push(el);
    }
    unobserve(el: Element) {
      this.rec.observed = this.rec.observed.filter((e) => e !== el);
    }
    disconnect() {
      this.rec.disconnected = true;
    }
  }
  afterEach(() => {
    vi.unstubAllGlobals();
    document.body.innerHTML = '';
    observers.length = 0;
  });

  function container(w: number, h: number) {
    const el = document.createElement('div');
    el.appendChild(document.createElement('video'));
    Object.defineProperty(el, 'clientWidth', { value: w });
    Object.defineProperty(el, 'clientHeight', { value: h });
    document.body.appendChild(el);
    return el;
  }

  it('letterboxes to a ratio, then "fit" removes every trace and stops watching', () => {
    vi.stubGlobal('ResizeObserver', FakeResizeObserver);
    const el = container(1600, 900);
    const ctl = createVideoScaleController(() => el);
    const removed = vi.spyOn(window, 'removeEventListener');

    ctl.apply('4:3');
    expect(el.getAttribute('data-xt-video-scale')).toBe('ratio');
    expect(el.style.getPropertyValue('--xt-video-scale-left')).toBe('200px');
    expect(el.style.getPropertyValue('--xt-video-scale-width')).toBe('1200px');
    expect(document.getElementById('xt-video-scale-style')).not.toBeNull();

    ctl.apply('fit');
    expect(el.hasAttribute('data-xt-video-scale')).toBe(false);
    for (const p of ['left', 'top', 'width', 'height']) {
      expect(el.style.getPropertyValue(`--xt-video-scale-${p}`)).toBe('');
    }
    expect(observers[0].disconnected).toBe(true);
    expect(removed).toHaveBeenCalledWith('resize', expect.any(Function));
  });

  it('marks fill and zoom, puts the style in once, and does nothing without a container', () => {
    const el = container(100, 100);
    const ctl = createVideoScaleController(() => el);
    ctl.apply('fill');
    ctl.apply('zoom');
    expect(el.getAttribute('data-xt-video-scale')).toBe('zoom');
    expect(document.querySelectorAll('#xt-video-scale-style')).toHaveLength(1);
    expect(() => createVideoScaleController(() => null).apply('4:3')).not.toThrow();
  });
});
