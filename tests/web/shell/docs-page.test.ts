// The documentation page: the framed address from the query and the stored theme and accent, and
// the messages that keep the site in step, which only ever go to the documentation origin.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { buildSrc, DOCS_OFFLINE_AFTER_MS, resolveAccent, resolveTheme, sanitizePath, startDocsPage } from '../../../web/modules/shell/docs-page';
import { DOCS_BASE, DOCS_ORIGIN } from '../../../web/modules/core/services';

describe('the framed address', () => {
  it.each([
    ['', `${DOCS_BASE}/?embed=1&theme=dark`],
    ['?p=getting-started', `${DOCS_BASE}/getting-started/?embed=1&theme=dark`],
    ['?p=../../x', `${DOCS_BASE}/x/?embed=1&theme=dark`],
    ['?p=https://evil.example/steal', `${DOCS_BASE}/https//evilexample/steal/?embed=1&theme=dark`],
    ['?p=//evil.example', `${DOCS_BASE}/evilexample/?embed=1&theme=dark`],
    ['?p=guides/casting/', `${DOCS_BASE}/guides/casting/?embed=1&theme=dark`],
    ['?p=a%20b%3Fc%23d', `${DOCS_BASE}/abcd/?embed=1&theme=dark`],
  ])('%s frames %s', (search, src) => {
    const url = buildSrc(search, 'dark', 'fuchsia');
    expect(url).toBe(src);
    expect(new URL(url).origin).toBe(DOCS_ORIGIN);
  });

  it('cleans paths down to the site', () => {
    expect([null, '', '/', '///a', 'a/', 'a.b', 'é-x_y'].map(sanitizePath)).toEqual(['', '', '', 'a/', 'a/', 'ab/', '-x_y/']);
  });

  it('carries the accent only when it is not the default', () => {
    expect(new URL(buildSrc('', 'light', 'violet')).searchParams.get('accent')).toBe('violet');
    expect(new URL(buildSrc('', 'light', 'fuchsia')).searchParams.has('accent')).toBe(false);
  });

  it.each([
    [null, false, 'dark'],
    ['light', true, 'light'],
    ['dark', false, 'dark'],
    ['system', true, 'dark'],
    ['system', false, 'light'],
  ] as const)('theme %s with a dark system %s is %s', (stored, dark, theme) => {
    expect(resolveTheme(stored, dark)).toBe(theme);
  });

  it.each([
    [null, 'fuchsia'],
    ['violet', 'violet'],
    ['emerald', 'emerald'],
    ['random', 'fuchsia'],
    ['', 'fuchsia'],
    ['gold', 'fuchsia'],
  ])('accent %s resolves to %s', (stored, accent) => {
    expect(resolveAccent(stored)).toBe(accent);
  });
});

describe('the page', () => {
  afterEach(() => {
    document.body.innerHTML = '';
    document.head.querySelectorAll('link[rel=preconnect]').forEach((l) => l.remove());
  });

  function mount(stored: Record<string, string>, search = '') {
    document.body.innerHTML = '<div id="s">Loading</div><div id="o" hidden>Offline</div><iframe id="f" hidden></iframe>';
    const frame = document.getElementById('f') as HTMLIFrameElement;
    const skeleton = document.getElementById('s')!;
    const offline = document.getElementById('o')!;
    const storage = { getItem: (k: string) => stored[k] ?? null };
    const listeners = new Set<() => void>();
    const darkQuery = {
      matches: false,
      addEventListener: (_: string, fn: () => void) => listeners.add(fn),
      removeEventListener: (_: string, fn: () => void) => listeners.delete(fn),
    } as unknown as MediaQueryList;
    const post = vi.fn();
    Object.defineProperty(frame, 'contentWindow', { value: { postMessage: post } });
    const stop = startDocsPage(frame, skeleton, { storage, darkQuery, search }, offline);
    const flipScheme = (dark: boolean) => {
      (darkQuery as { matches: boolean }).matches = dark;
      listeners.forEach((fn) => fn());
    };
    return { frame, skeleton, offline, post, stop, stored, flipScheme };
  }

  // What shows: the placeholder, the offline notice, the frame.
  const shown = (m: ReturnType<typeof mount>) => [!m.skeleton.hidden, !m.offline.hidden, !m.frame.hidden];

  it('a site that does not load within the wait gives the offline notice; a load after it still shows the frame', () => {
    vi.useFakeTimers();
    try {
      const m = mount({});
      vi.advanceTimersByTime(DOCS_OFFLINE_AFTER_MS - 1);
      expect(shown(m)).toEqual([true, false, false]);
      vi.advanceTimersByTime(1);
      expect(shown(m)).toEqual([false, true, false]);
      m.frame.dispatchEvent(new Event('load'));
      expect(shown(m)).toEqual([false, false, true]);
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    ['a site that loads in time', (m: ReturnType<typeof mount>) => m.frame.dispatchEvent(new Event('load')), [false, false, true]],
    ['a page left before the wait ends', (m: ReturnType<typeof mount>) => m.stop(), [true, false, false]],
  ])('%s never shows the offline notice', (_what, act, want) => {
    vi.useFakeTimers();
    try {
      const m = mount({});
      act(m);
      vi.advanceTimersByTime(DOCS_OFFLINE_AFTER_MS * 2);
      expect(shown(m)).toEqual(want);
    } finally {
      vi.useRealTimers();
    }
  });

  it('frames the site, preconnects, and shows the frame once it loads', () => {
    const { frame, skeleton, post } = mount({ xt_theme: 'light', xt_accent: 'cyan' }, '?p=getting-started');
    expect(frame.getAttribute('src')).toBe(`${DOCS_BASE}/getting-started/?embed=1&theme=light&accent=cyan`);
    expect(document.head.querySelector('link[rel=preconnect]')?.getAttribute('href')).toBe(DOCS_ORIGIN);
    expect(post).not.toHaveBeenCalled();
    expect(frame.hidden).toBe(true);
    frame.dispatchEvent(new Event('load'));
    expect([frame.hidden, skeleton.hidden]).toEqual([false, true]);
  });

  it('posts theme and accent changes to the documentation origin only', () => {
    const { post, stored, flipScheme, stop } = mount({ xt_theme: 'system' });
    stored.xt_accent = 'fuchsia';
    window.dispatchEvent(new StorageEvent('storage', { key: 'xt_accent' }));
    stored.xt_theme = 'light';
    window.dispatchEvent(new StorageEvent('storage', { key: 'xt_theme' }));
    window.dispatchEvent(new StorageEvent('storage', { key: 'xt_locale' }));
    stored.xt_theme = 'system';
    flipScheme(true);
    expect(post.mock.calls).toEqual([
      [{ type: 'xt-docs:accent', accent: 'fuchsia' }, DOCS_ORIGIN],
      [{ type: 'xt-docs:theme', theme: 'light' }, DOCS_ORIGIN],
      [{ type: 'xt-docs:theme', theme: 'dark' }, DOCS_ORIGIN],
    ]);
    stop();
    window.dispatchEvent(new StorageEvent('storage', { key: 'xt_theme' }));
    expect(post).toHaveBeenCalledTimes(3);
  });

  it('ignores a failing post and anything that is not a frame', () => {
    const { frame, post } = mount({});
    post.mockImplementation(() => {
      throw new Error('gone');
    });
    expect(() => window.dispatchEvent(new StorageEvent('storage', { key: 'xt_theme' }))).not.toThrow();
    expect(startDocsPage(document.createElement('div'), null)).toBeTypeOf('function');
    expect(frame).toBeTruthy();
  });
});
