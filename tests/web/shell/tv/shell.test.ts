import { describe, expect, it } from 'vitest';
import { isBackKey, normalizeKey } from '../../../../web/modules/ui/tv-keys';
import { railTargetFor, carryRootAttributes } from '../../../../web/modules/shell/tv/shell';

const key = (k: string, keyCode = 0) => ({ key: k, keyCode });

describe('remote keys', () => {
  it.each([
    [key('Escape'), true],
    [key('GoBack'), true],
    [key('BrowserBack'), true],
    [key('XF86Back'), true],
    [key('', 10009), true],
    [key('Unidentified', 461), true],
    [key('Backspace', 8), false],
    [key('Enter', 13), false],
  ])('%j is Back: %s', (e, back) => expect(isBackKey(e)).toBe(back));

  it.each([
    [key('', 10252), 'MediaPlayPause'],
    [key('Unidentified', 415), 'MediaPlay'],
    [key('', 19), 'MediaPause'],
    [key('', 413), 'MediaStop'],
    [key('', 417), 'MediaFastForward'],
    [key('', 412), 'MediaRewind'],
    [key('', 427), 'ChannelUp'],
    [key('', 428), 'ChannelDown'],
    [key('', 999), ''],
    [key('ArrowUp', 38), 'ArrowUp'],
  ])('%j is named %s', (e, name) => expect(normalizeKey(e)).toBe(name));
});

describe('TV shell', () => {
  it.each([
    ['/tv', '/tv'],
    ['/tv/', '/tv'],
    ['/tv/movies/detail', '/tv/movies'],
    ['/tv/series/detail/', '/tv/series'],
    ['/tv/live', '/tv/live'],
    ['/tv/plans', null],
    ['/tv/login', null],
    ['/tv/moviesx', null],
  ])('the rail marks %s as %s', (path, target) => expect(railTargetFor(path)).toBe(target));

  it('carries appearance, markers and language to the next page but not the transition markers', () => {
    const from = document.createElement('html');
    for (const [n, v] of [['style', '--xt-font-scale: 1.3'], ['lang', 'ar'], ['dir', 'rtl'], ['data-tv', '1'], ['data-astro-transition', 'forward'], ['data-astro-transition-fallback', 'old'], ['class', 'x']]) from.setAttribute(n, v);
    const to = document.createElement('html');
    carryRootAttributes(from, to);
    expect(Object.fromEntries(Array.from(to.attributes).map((a) => [a.name, a.value]))).toEqual({
      style: '--xt-font-scale: 1.3',
      lang: 'ar',
      dir: 'rtl',
      'data-tv': '1',
    });
  });
});

describe('playlist button', () => {
  it.each([
    [{ emoji: '📺', title: 'home' }, '📺'],
    [{ emoji: '  ', title: 'école' }, 'É'],
    [{ title: '𝒳 tv' }, '𝒳'],
    [{ title: '' }, '?'],
    [null, '?'],
  ])('%j is marked %s', async (entry, mark) => {
    const { playlistMark } = await import('../../../../web/modules/playlists/playlist-switcher');
    expect(playlistMark(entry)).toBe(mark);
  });
});

describe('focus glide', () => {
  const box = (x: number, y: number, w = 100, h = 60, r = 8) => ({ x, y, w, h, r });
  it('snaps when within 0.75 px and otherwise eases a fraction of the way', async () => {
    const { glideStep } = await import('../../../../web/modules/shell/tv/tv-focus-glide');
    expect(glideStep(box(0, 0), box(0.5, 0.5, 120, 70, 12), 16)).toEqual(box(0.5, 0.5, 120, 70, 12));
    // The time constant is the distance / 25, kept between 22 ms and 45 ms.
    expect(glideStep(box(0, 0), box(2000, 0), 16).x).toBeCloseTo(2000 * (1 - Math.exp(-16 / 45)), 6);
    expect(glideStep(box(0, 0), box(800, 0), 16).x).toBeCloseTo(800 * (1 - Math.exp(-16 / 32)), 6);
    expect(glideStep(box(0, 0), box(100, 0), 16).x).toBeCloseTo(100 * (1 - Math.exp(-16 / 22)), 6);
  });
  it('takes the target radius at once when either box is a pill', async () => {
    const { glideStep } = await import('../../../../web/modules/shell/tv/tv-focus-glide');
    expect(glideStep(box(0, 0, 100, 40, 20), box(300, 0, 100, 60, 8), 16).r).toBe(8);
    expect(glideStep(box(0, 0, 100, 60, 8), box(300, 0, 100, 40, 20), 16).r).toBe(20);
    expect(glideStep(box(0, 0, 100, 60, 8), box(300, 0, 100, 60, 12), 16).r).toBeGreaterThan(8);
  });
});

describe('TV overscan card', () => {
  it('presses the stored inset and stores and applies a pressed one', async () => {
    localStorage.setItem('xt_tv_overscan', '4');
    const { createTvOverscanCard } = await import('../../../../web/modules/settings/tv-overscan-card');
    const card = createTvOverscanCard();
    const state = () => Array.from(card.el.querySelectorAll('button')).map((b) => `${b.textContent}:${b.getAttribute('aria-pressed')}`);
    expect(card.el.getAttribute('aria-label')).toBe('Edge inset');
    expect(state()).toEqual(['Off:false', '2%:false', '4%:true', '6%:false', '8%:false']);
    card.el.querySelector<HTMLButtonElement>('[data-value="8"]')!.click();
    expect(state()).toEqual(['Off:false', '2%:false', '4%:false', '6%:false', '8%:true']);
    expect(localStorage.getItem('xt_tv_overscan')).toBe('8');
    expect(document.documentElement.hasAttribute('data-tv-overscan')).toBe(true);
    card.el.querySelector<HTMLButtonElement>('[data-value="0"]')!.click();
    expect(document.documentElement.hasAttribute('data-tv-overscan')).toBe(false);
    card.destroy();
  });
});
