// The TV routes' focus memory: the item focused when a page is left is kept for that page,
// whatever address the browser already shows (on Back it names the page gone back to).
import { beforeEach, describe, expect, it } from 'vitest';
import { installFocusMemory } from '../../../../web/modules/shell/tv/focus-memory';

const KEY = 'xt_tv_focus:';

function pageWithFocus(key: string): void {
  document.body.innerHTML = `<main id="tv-main"><button data-focus-key="${key}">x</button></main>`;
  document.querySelector<HTMLElement>('button')!.focus();
}

function leave(from: string | null, direction: 'forward' | 'back'): void {
  const e = Object.assign(new Event('astro:before-swap'), { direction, ...(from ? { from: new URL(from, location.href) } : {}) });
  document.dispatchEvent(e);
}

describe('TV focus memory', () => {
  beforeEach(() => sessionStorage.clear());
  installFocusMemory();

  it.each([
    // [what, address shown while leaving, the event's page left, direction, where the key is kept]
    ['a forward move keeps the item for the page left', '/tv/movies', '/tv/movies', 'forward', '/tv/movies'],
    ['Back keeps it for the page left, not the page the address already names', '/tv/movies', '/tv/movies/detail', 'back', '/tv/movies/detail'],
    ['without the page left in the event, the address', '/tv/live', null, 'forward', '/tv/live'],
  ] as const)('%s', (_what, shown, from, direction, kept) => {
    history.replaceState(null, '', shown);
    sessionStorage.setItem(KEY + '/tv/movies', 'tv-grid-t:387');
    pageWithFocus('tv-detail-action-play');
    leave(from, direction);
    expect(sessionStorage.getItem(KEY + kept)).toBe('tv-detail-action-play');
    if (kept !== '/tv/movies') expect(sessionStorage.getItem(KEY + '/tv/movies'), "the grid's card").toBe('tv-grid-t:387');
  });
});
