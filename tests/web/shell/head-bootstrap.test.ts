import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { bootstrapScript, headScripts, TV_REDIRECT_SCRIPT } from '../../../web/modules/shell/head-scripts';

const DESKTOP_UA = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Safari/605.1.15';

interface Run {
  replaced: string[];
  win: Record<string, unknown>;
}

// Runs a head script against the real document and storage, with the address, user agent and
// native globals of a fake window.
function run(script: string, opts: { path?: string; search?: string; ua?: string; native?: boolean; win?: Record<string, unknown> } = {}): Run {
  const replaced: string[] = [];
  const win: Record<string, unknown> = opts.win ?? {};
  Object.assign(win, {
    location: { pathname: opts.path ?? '/', search: opts.search ?? '', replace: (u: string) => replaced.push(u) },
    navigator: { userAgent: opts.ua ?? DESKTOP_UA, languages: ['en-US'], language: 'en-US' },
    localStorage,
    sessionStorage,
    matchMedia: window.matchMedia.bind(window),
    __XT_NATIVE__: opts.native ? { invoke: () => Promise.resolve() } : undefined,
  });
  new Function('window', 'document', script)(win, document);
  return { replaced, win };
}

const root = () => document.documentElement;
const prop = (name: string) => root().style.getPropertyValue(name);

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  for (const a of Array.from(root().attributes)) root().removeAttribute(a.name);
});
afterEach(() => {
  // Ends any pre-paint translation observer, as the parser's end would.
  document.dispatchEvent(new Event('DOMContentLoaded'));
  localStorage.clear();
  sessionStorage.clear();
});

describe('desktop head bootstrap', () => {
  const desktop = bootstrapScript('desktop');

  it.each([
    [null, '1'],
    ['0.5', '1'],
    ['abc', '1'],
    ['0.75', '0.75'],
    ['2', '2'],
    ['2.01', '1'],
    ['Infinity', '1'],
  ])('font scale %s gives %s', (stored, expected) => {
    if (stored !== null) localStorage.setItem('xt_font_scale', stored);
    run(desktop);
    expect(prop('--xt-font-scale')).toBe(expected);
  });

  it.each([
    ['17', ''],
    ['18', '18rem'],
    ['60', '60rem'],
    ['61', ''],
    ['x', ''],
  ])('channel width %s gives "%s"', (stored, expected) => {
    localStorage.setItem('xt_channels_w', stored);
    run(desktop);
    expect(prop('--xt-channels-w')).toBe(expected);
  });

  it.each([
    ['9', null, '', false],
    ['8', null, '8', true],
    ['0', null, '', false],
    ['-1', null, '', false],
    ['4', '1', '', false], // the automatic 4 of older builds is dropped
    ['6', '1', '6', true], // only the marker goes
  ])('overscan %s (auto marker %s) gives "%s"', (stored, auto, expected, attr) => {
    localStorage.setItem('xt_tv_overscan', stored);
    if (auto) localStorage.setItem('xt_tv_overscan_auto', auto);
    run(desktop);
    expect(prop('--xt-tv-overscan')).toBe(expected);
    expect(root().hasAttribute('data-tv-overscan')).toBe(attr);
    expect(localStorage.getItem('xt_tv_overscan_auto')).toBeNull();
  });

  it.each([
    ['compact', '0.75'],
    ['comfortable', '1.3'],
    ['cozy', ''],
    ['huge', ''],
  ])('density %s sets factor "%s"', (stored, factor) => {
    localStorage.setItem('xt_density', stored);
    run(desktop);
    expect(prop('--xt-density')).toBe(factor);
    expect(root().getAttribute('data-density')).toBe(factor ? stored : null);
  });

  it('detects a TV on a fresh profile and switches its modes on, but not the receiver boot', () => {
    run(desktop, { ua: 'Mozilla/5.0 (Linux; SmartTV) AppleWebKit/537.36' });
    expect(root().getAttribute('data-tv')).toBe('1');
    expect(root().getAttribute('data-perf-mode')).toBe('on');
    for (const k of ['xt_is_tv', 'xt_perf_mode', 'xt_perf_mode_auto', 'xt_receiver_mode', 'xt_receiver_mode_auto'])
      expect(localStorage.getItem(k), k).toBe('1');
    expect(localStorage.getItem('xt_receiver_boot')).toBeNull();
  });

  it.each([
    ['Mozilla/5.0 (Web0S; Linux) Safari', true],
    ['Mozilla/5.0 (X11) HbbTV/1.5', true],
    ['Mozilla/5.0 (X11; Linux) Tvheadend Safari', false],
    ['Mozilla/5.0 (Linux; Android 13; TV Box) Chrome', true],
  ])('user agent %s is a TV: %s', (ua, tv) => {
    run(desktop, { ua });
    expect(localStorage.getItem('xt_is_tv')).toBe(tv ? '1' : null);
  });

  it('no longer examines the user agent once the three mode keys exist', () => {
    for (const k of ['xt_perf_mode', 'xt_receiver_mode', 'xt_receiver_boot']) localStorage.setItem(k, '');
    run(desktop, { ua: 'smarttv' });
    expect(root().hasAttribute('data-tv')).toBe(false);
  });

  it('boots into the receiver until the user left it in this session', () => {
    localStorage.setItem('xt_receiver_mode', '1');
    localStorage.setItem('xt_receiver_boot', '1');
    const first = run(desktop, { path: '/movies' });
    expect(first.replaced).toEqual(['/receiver']);
    expect(first.win.__xtReceiverBooting).toBe(true);
    // The TV redirect yields to the receiver boot.
    root().setAttribute('data-tv', '1');
    expect(run(TV_REDIRECT_SCRIPT, { path: '/movies', win: first.win }).replaced).toEqual([]);
    sessionStorage.setItem('xt_receiver_exited', '1');
    expect(run(desktop, { path: '/movies' }).replaced).toEqual([]);
  });

  it('drops the receiver boot that older builds switched on by themselves', () => {
    localStorage.setItem('xt_receiver_mode', '1');
    localStorage.setItem('xt_receiver_boot', '1');
    localStorage.setItem('xt_receiver_boot_auto', '1');
    expect(run(desktop, { path: '/' }).replaced).toEqual([]);
    expect(localStorage.getItem('xt_receiver_boot')).toBe('');
    expect(localStorage.getItem('xt_receiver_boot_auto')).toBeNull();
  });

  it.each([
    [{}, 'dark', null],
    [{ xt_theme: 'light' }, 'light', null],
    [{ xt_theme: 'system' }, '', null],
    [{ xt_accent: 'blue' }, 'dark', 'blue'],
    [{ xt_accent: 'fuchsia' }, 'dark', null],
    [{ xt_accent: 'nope' }, 'dark', null],
    [{ xt_accent: 'blue', xt_accent_active: 'teal' }, 'dark', 'teal'],
    [{ xt_accent: 'blue', xt_accent_active: 'fuchsia' }, 'dark', null],
  ])('storage %j paints scheme "%s" and accent %s', (stored, scheme, accent) => {
    for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
    run(desktop);
    expect(root().style.colorScheme).toBe(scheme);
    expect(root().getAttribute('data-accent')).toBe(accent);
  });

  it('keeps one random accent for the whole session and replaces an unknown roll', () => {
    localStorage.setItem('xt_accent', 'random');
    sessionStorage.setItem('xt_accent_roll', 'plaid');
    run(desktop);
    const roll = sessionStorage.getItem('xt_accent_roll');
    expect(roll).not.toBe('plaid');
    run(desktop);
    expect(sessionStorage.getItem('xt_accent_roll')).toBe(roll);
    expect(root().getAttribute('data-accent')).toBe(roll === 'fuchsia' ? null : roll);
  });

  it('marks the native desktop and carries the fullscreen state over', () => {
    sessionStorage.setItem('xt_fullscreen', '1');
    run(desktop, { native: true });
    expect(root().getAttribute('data-native-desktop')).toBe('1');
    expect(root().hasAttribute('data-fullscreen')).toBe(true);
  });

  it('survives storage that throws and leaves the defaults', () => {
    const broken = { getItem: () => { throw new Error('denied'); }, setItem() {}, removeItem() {} };
    const win: Record<string, unknown> = {};
    expect(() =>
      new Function('window', 'document', desktop)(
        Object.assign(win, { location: { pathname: '/', search: '', replace() {} }, navigator: { userAgent: DESKTOP_UA }, localStorage: broken, sessionStorage: broken }),
        document,
      ),
    ).not.toThrow();
    expect(root().style.colorScheme).toBe('');
    expect(typeof win.__applyAndroidStatusBar).toBe('function');
  });

  it.each([
    ['de', '{"code":"de","messages":{"nav.home":"Startseite"}}', 'Startseite', 'de'],
    ['de', '{"code":"fr","messages":{"nav.home":"Accueil"}}', 'Home', 'de'],
    ['en', '{"code":"en","messages":{"nav.home":"X"}}', 'Home', 'en'],
    ['ar', '{"code":"ar","messages":{}}', 'Home', 'ar'],
  ])('locale %s with cache %s shows "%s" in parsed markup', async (locale, cache, text, lang) => {
    localStorage.setItem('xt_locale', locale);
    localStorage.setItem('xt_locale_messages_v3', cache);
    localStorage.setItem('xt_locale_messages_v1', 'old');
    run(desktop);
    const el = document.createElement('span');
    el.setAttribute('data-i18n', 'nav.home');
    el.setAttribute('data-i18n-attr', ' title : nav.home ; aria-label: ');
    el.textContent = 'Home';
    document.body.appendChild(el);
    await Promise.resolve();
    await new Promise((r) => setTimeout(r, 0));
    expect(el.textContent).toBe(text);
    expect(root().getAttribute('lang')).toBe(lang);
    expect(root().getAttribute('dir')).toBe(lang === 'ar' ? 'rtl' : 'ltr');
    if (text !== 'Home') expect(el.getAttribute('title')).toBe(text);
    expect(el.hasAttribute('aria-label')).toBe(false);
    expect(localStorage.getItem('xt_locale_messages_v1')).toBe(locale === 'en' ? 'old' : null);
    el.remove();
  });
});

describe('TV redirect', () => {
  it.each([
    ['/movies/detail', '?id=5', ['/tv/movies/detail?id=5']],
    ['/favorites', '?x=1', ['/tv']],
    ['/livetv/', '', ['/tv/live']],
    ['/docs', '', []],
  ])('%s%s on a TV goes to %j', (path, search, expected) => {
    root().setAttribute('data-tv', '1');
    expect(run(TV_REDIRECT_SCRIPT, { path, search }).replaced).toEqual(expected);
  });

  it('leaves a desktop device alone', () => {
    expect(run(TV_REDIRECT_SCRIPT, { path: '/movies' }).replaced).toEqual([]);
  });
});

describe('TV shell head', () => {
  it.each([
    ['/tv/movies/detail', '?id=3', '/movies/detail?id=3'],
    ['/tv/plans', '?a=1', '/'],
    ['/tv/live', '?a=1', '/livetv'],
  ])('sends a desktop device from %s%s to %s', (path, search, target) => {
    expect(run(bootstrapScript('tv'), { path, search }).replaced).toEqual([target]);
    expect(root().getAttribute('data-tv-ui')).toBe('1');
  });

  it('stays on a TV forced by the query and removes any automatic overscan', () => {
    localStorage.setItem('xt_tv_overscan', '6');
    localStorage.setItem('xt_tv_overscan_auto', '1');
    expect(run(bootstrapScript('tv'), { path: '/tv', search: '?tv=1' }).replaced).toEqual([]);
    expect(localStorage.getItem('xt_force_tv')).toBe('1');
    expect(root().getAttribute('data-tv')).toBe('1');
    expect(localStorage.getItem('xt_tv_overscan')).toBeNull();
  });
});

// The built pages: every page of a layout carries the same inline scripts, first in its head.
describe('built pages', () => {
  const dist = join(__dirname, '../../../web/dist');
  const pages: string[] = [];
  const walk = (dir: string) => {
    for (const name of readdirSync(dir)) {
      const p = join(dir, name);
      if (statSync(p).isDirectory()) walk(p);
      else if (name === 'index.html') pages.push(p);
    }
  };
  walk(dist);

  const inlineHeadScripts = (html: string) => {
    const head = html.slice(0, html.indexOf('</head>'));
    const beforeStyles = head.slice(0, head.search(/<link rel="stylesheet"|<style/) >>> 0);
    return Array.from(beforeStyles.matchAll(/<script>([\s\S]*?)<\/script>/g), (m) => m[1]);
  };

  it('holds the 28 pages', () => {
    expect(pages).toHaveLength(28);
  });

  it('gives every page the scripts of its layout, ahead of every stylesheet', () => {
    for (const p of pages) {
      const route = '/' + relative(dist, p).replace(/\/?index\.html$/, '');
      const mode = route === '/receiver' ? 'receiver' : route === '/tv' || route.startsWith('/tv/') ? 'tv' : 'desktop';
      expect(inlineHeadScripts(readFileSync(p, 'utf8')), route).toEqual(headScripts(mode));
    }
  });
});
