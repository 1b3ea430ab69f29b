// The poster menu loaded on first use: grids of thousands of cards pay for it only when a menu
// actually opens. The gesture that opens it is small and lives here.

import type { PosterMenuOptions } from './poster-menu';

export type { PosterMenuOptions } from './poster-menu';

export async function openPosterMenu(o: PosterMenuOptions): Promise<void> {
  (await import('./poster-menu')).openPosterMenu(o);
}

const LONG_PRESS_MS = 500;
const MOVE_SLOP_PX = 8;

/** Right click, and a touch held for half a second, call `open` with the point. */
export function attachPosterContextMenu(el: HTMLElement, open: (el: HTMLElement, point: { x: number; y: number }) => void): () => void {
  const ac = new AbortController();
  let timer: ReturnType<typeof setTimeout> | null = null;
  let start: { x: number; y: number } | null = null;
  let swallow = false;
  const cancel = () => {
    if (timer) clearTimeout(timer);
    timer = null;
    start = null;
  };
  const o = { signal: ac.signal };
  el.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    open(el, { x: e.clientX, y: e.clientY });
  }, o);
  el.addEventListener('touchstart', (e) => {
    const t = e.touches[0];
    if (!t) return;
    start = { x: t.clientX, y: t.clientY };
    const at = start;
    timer = setTimeout(() => {
      timer = null;
      swallow = true;
      open(el, at);
    }, LONG_PRESS_MS);
  }, { ...o, passive: true });
  el.addEventListener('touchmove', (e) => {
    const t = e.touches[0];
    if (!t || !start) return;
    if (Math.abs(t.clientX - start.x) > MOVE_SLOP_PX || Math.abs(t.clientY - start.y) > MOVE_SLOP_PX) cancel();
  }, { ...o, passive: true });
  el.addEventListener('touchend', cancel, o);
  el.addEventListener('touchcancel', cancel, o);
  el.addEventListener('click', (e) => {
    if (!swallow) return;
    swallow = false;
    e.preventDefault();
    e.stopPropagation();
  }, { ...o, capture: true });
  return () => {
    cancel();
    ac.abort();
  };
}
