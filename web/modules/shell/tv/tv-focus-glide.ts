// The TV focus glide: one outline that eases after the focus from box to box.
import { motionEnabled } from '../../ui/motion';
import { applyAmbient, clearAmbient } from '../../ambient/ambient-color';

const SETTLE_PX = 0.3;
const SETTLED_FRAMES = 3;
const SNAP_PX = 0.75;
const TAU_MIN_MS = 22;
const TAU_MAX_MS = 45;
const PILL_RATIO = 0.4;
const HIDE_DELAY_MS = 80;
const RESHOW_DELAY_MS = 120;

interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
  r: number;
}

/** One frame of easing from `cur` towards `to` after `dt` ms; the radius jumps for pills. */
export function glideStep(cur: Box, to: Box, dt: number): Box {
  const dist = Math.hypot(to.x - cur.x, to.y - cur.y);
  if (dist < SNAP_PX) return { ...to };
  const tau = Math.min(TAU_MAX_MS, Math.max(TAU_MIN_MS, dist / 25));
  const k = 1 - Math.exp(-dt / tau);
  const pill = cur.r >= PILL_RATIO * cur.h || to.r >= PILL_RATIO * to.h;
  return {
    x: cur.x + (to.x - cur.x) * k,
    y: cur.y + (to.y - cur.y) * k,
    w: cur.w + (to.w - cur.w) * k,
    h: cur.h + (to.h - cur.h) * k,
    r: pill ? to.r : cur.r + (to.r - cur.r) * k,
  };
}

function eligible(el: Element | null): el is HTMLElement {
  if (!(el instanceof HTMLElement) || el === document.body) return false;
  if (el.closest('#tv-nav, dialog[open], [data-focus-glide="off"], select, [contenteditable="true"]')) return false;
  return !(el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT');
}

// The soft tone carries the shadow under the card, the faint one the halo around it.
const GLOW: readonly ['--tv-ambient-soft', '--tv-ambient-glow'] = ['--tv-ambient-soft', '--tv-ambient-glow'];

/** The artwork of a focused card: its own address, else the picture in its poster frame. */
function cardArtwork(el: HTMLElement): { url: string; kind: 'logo' | 'poster' } | null {
  const card = el.closest<HTMLElement>('.tv-focus-card');
  if (!card) return null;
  const url = card.dataset.prefetchUrl || card.querySelector<HTMLImageElement>('[data-poster-wrap] img')?.getAttribute('src') || '';
  if (!url) return null;
  return { url, kind: card.dataset.entryKey?.startsWith('live:') ? 'logo' : 'poster' };
}

function boxElement(el: HTMLElement): HTMLElement | null {
  const card = el.closest<HTMLElement>('.tv-focus-card');
  const poster = card?.querySelector<HTMLElement>('[data-poster-wrap]');
  return poster ?? el.closest<HTMLElement>('.tv-focus-inset, .tv-focus-ring');
}

let remove: (() => void) | null = null;

function install(): () => void {
  const root = document.documentElement;
  const glide = document.createElement('div');
  glide.className = 'tv-focus-glide';
  glide.setAttribute('aria-hidden', 'true');
  glide.dataset.visible = 'false';
  document.body.appendChild(glide);
  const radii = new WeakMap<HTMLElement, number>();
  let target: HTMLElement | null = null;
  let viewRoot: Element | null = null;
  let cur: Box | null = null;
  let frame = 0;
  let lastT = 0;
  let settled = 0;
  let hideTimer: ReturnType<typeof setTimeout> | undefined;
  let showTimer: ReturnType<typeof setTimeout> | undefined;

  const measure = (el: HTMLElement): Box => {
    const b = el.getBoundingClientRect();
    let r = radii.get(el);
    if (r === undefined) {
      r = parseFloat(getComputedStyle(el).borderTopLeftRadius) || 0;
      radii.set(el, r);
    }
    return { x: b.left, y: b.top, w: b.width, h: b.height, r };
  };
  const apply = (b: Box) => {
    glide.style.transform = `translate(${Math.round(b.x)}px, ${Math.round(b.y)}px)`;
    glide.style.width = `${Math.round(b.w)}px`;
    glide.style.height = `${Math.round(b.h)}px`;
    glide.style.borderRadius = `${Math.round(b.r)}px`;
  };
  const stopLoop = () => {
    cancelAnimationFrame(frame);
    frame = 0;
  };
  const hide = () => {
    target = null;
    cur = null;
    stopLoop();
    clearTimeout(hideTimer);
    clearTimeout(showTimer);
    glide.dataset.visible = 'false';
    root.removeAttribute('data-tv-glide');
    clearAmbient(glide, { vars: GLOW });
  };
  const show = (b: Box) => {
    cur = b;
    apply(b);
    root.setAttribute('data-tv-glide', '1');
    glide.dataset.visible = 'true';
  };
  const tick = (t: number) => {
    frame = 0;
    if (!target || !cur || !target.isConnected) return;
    const dt = lastT ? t - lastT : 16;
    lastT = t;
    const to = measure(target);
    cur = glideStep(cur, to, dt);
    apply(cur);
    const near = [cur.x - to.x, cur.y - to.y, cur.w - to.w, cur.h - to.h].every((d) => Math.abs(d) <= SETTLE_PX);
    settled = near ? settled + 1 : 0;
    if (settled < SETTLED_FRAMES) frame = requestAnimationFrame(tick);
  };
  const run = () => {
    settled = 0;
    lastT = 0;
    if (!frame) frame = requestAnimationFrame(tick);
  };
  const follow = (focusEl: Element | null) => {
    const box = eligible(focusEl) ? boxElement(focusEl) : null;
    if (!box) {
      clearTimeout(hideTimer);
      hideTimer = setTimeout(hide, HIDE_DELAY_MS);
      return;
    }
    clearTimeout(hideTimer);
    const art = cardArtwork(focusEl as HTMLElement);
    if (art) void applyAmbient(glide, art.url, { kind: art.kind, vars: GLOW });
    else clearAmbient(glide, { vars: GLOW });
    const inRoot = box.closest('[data-tv-view-root]');
    const previous = target;
    target = box;
    if (!cur || !previous) {
      viewRoot = inRoot;
      show(measure(box));
    } else if (inRoot !== viewRoot || !previous.isConnected) {
      viewRoot = inRoot;
      const landed = measure(box);
      stopLoop();
      glide.dataset.visible = 'false';
      clearTimeout(showTimer);
      const again = () => target === box && show(landed);
      if (motionEnabled()) showTimer = setTimeout(again, RESHOW_DELAY_MS);
      else again();
    } else run();
  };
  const onFocusIn = (e: FocusEvent) => follow(e.target as Element);
  const onFocusOut = (e: FocusEvent) => {
    if (!e.relatedTarget) follow(null);
  };
  const onResize = () => target && cur && run();
  const onBeforeSwap = () => hide();
  const onPageLoad = () => follow(document.activeElement);
  const listening = new AbortController();
  const { signal } = listening;
  document.addEventListener('focusin', onFocusIn, { signal });
  document.addEventListener('focusout', onFocusOut, { signal });
  window.addEventListener('resize', onResize, { signal });
  document.addEventListener('astro:before-swap', onBeforeSwap, { signal });
  document.addEventListener('astro:page-load', onPageLoad, { signal });
  // A swap replaces the body; the outline moves into the new one.
  const reattach = () => !glide.isConnected && document.body.appendChild(glide);
  document.addEventListener('astro:after-swap', reattach, { signal });
  follow(document.activeElement);
  return () => {
    hide();
    listening.abort();
    glide.remove();
  };
}

/** On while motion is allowed; performance mode or reduced motion take it away again. */
export function installTvFocusGlide(): void {
  const sync = () => {
    if (motionEnabled()) remove ??= install();
    else {
      remove?.();
      remove = null;
    }
  };
  sync();
  matchMedia('(prefers-reduced-motion: reduce)').addEventListener?.('change', sync);
  new MutationObserver(sync).observe(document.documentElement, { attributes: true, attributeFilter: ['data-perf-mode'] });
}
