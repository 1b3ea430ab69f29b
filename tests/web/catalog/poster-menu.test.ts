import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { attachPosterContextMenu } from '../../../web/modules/catalog/poster-menu-facade';
import { openPosterMenu } from '../../../web/modules/catalog/poster-menu';

const touch = (type: string, x: number, y: number) => {
  const e = new Event(type, { bubbles: true, cancelable: true }) as Event & { touches: { clientX: number; clientY: number }[] };
  Object.defineProperty(e, 'touches', { value: type === 'touchend' ? [] : [{ clientX: x, clientY: y }] });
  return e;
};

describe('the poster context gesture', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    ['held still', 0, 0, 1],
    ['moved 8 px', 8, 8, 1],
    ['moved 9 px across', 9, 0, 0],
    ['moved 9 px down', 0, 9, 0],
  ])('a touch %s opens %i menus', (_, dx, dy, opened) => {
    const el = document.createElement('div');
    document.body.append(el);
    const open = vi.fn();
    attachPosterContextMenu(el, open);
    el.dispatchEvent(touch('touchstart', 100, 100));
    el.dispatchEvent(touch('touchmove', 100 + dx, 100 + dy));
    vi.advanceTimersByTime(500);
    expect(open).toHaveBeenCalledTimes(opened);
    if (opened) expect(open).toHaveBeenCalledWith(el, { x: 100, y: 100 });
  });

  it('a right click opens at the pointer, and the click ending a long press is swallowed', () => {
    const el = document.createElement('a');
    document.body.append(el);
    const open = vi.fn();
    attachPosterContextMenu(el, open);
    el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 5, clientY: 6 }));
    expect(open).toHaveBeenLastCalledWith(el, { x: 5, y: 6 });
    el.dispatchEvent(touch('touchstart', 1, 1));
    vi.advanceTimersByTime(500);
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    el.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
  });
});

describe('the poster menu', () => {
  it.each([
    ['vod', ['open', 'favorite', 'watchlist', 'watched', 'download', 'copy-url']],
    ['series', ['open', 'favorite', 'watchlist', 'watched']],
    ['live', ['open', 'favorite', 'copy-url']],
  ] as const)('of kind %s offers %j, one menu at a time, labelled with the name as text', (kind, actions) => {
    const anchor = document.createElement('button');
    document.body.append(anchor);
    const o = {
      kind, entry: { id: 1, name: '<b>Heat</b>' }, activePlaylistId: 'p', anchor, onOpen: () => {},
      onToggleFavorite: () => {}, onToggleWatchlist: () => {}, onToggleWatched: () => {}, onDownload: () => {}, buildStreamUrl: () => 'u',
    };
    openPosterMenu(o);
    const menu = openPosterMenu(o);
    expect(document.querySelectorAll('.poster-menu')).toHaveLength(1);
    expect([...menu.querySelectorAll<HTMLElement>('[data-action]')].map((b) => b.dataset.action)).toEqual(actions);
    expect(menu.getAttribute('aria-label')).toBe('Actions for <b>Heat</b>');
    expect(menu.querySelector('b')).toBeNull();
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(document.querySelectorAll('.poster-menu')).toHaveLength(0);
  });
});
