// An accent ring that glides to the element focused from the keyboard.
import { on as onPageEvent, PERF_MODE_EVENT } from '../core/events';

const EXCLUDED = new Set(['BODY', 'HTML', 'MAIN', 'ASIDE', 'ARTICLE', 'SECTION', 'NAV', 'HEADER', 'FOOTER']);
const MAX_W = 720;
const MAX_H = 480;
const MOVE_MS = 220;
const FOLLOW_MS = 600;
const EASE = 'cubic-bezier(0.22, 1, 0.36, 1)';

let installed = false;

export function installFocusGlide(): void {
  if (installed || !matchMedia('(min-width: 48em)').matches) return;
  installed = true;
  const root = document.documentElement;
  let glide: HTMLDivElement | undefined;
  let target: HTMLElement | null = null;
  let visible = false;
  let pointerMode = false;
  let frame = 0;
  let followUntil = 0;
  let anim: Animation | undefined;
  let last = { x: 0, y: 0, w: 0, h: 0, r: 12 };
  let enabled = false;

  const ensure = () => {
    if (!glide) {
      glide = document.createElement('div');
      glide.className = 'xt-focus-glide';
      glide.setAttribute('aria-hidden', 'true');
      glide.dataset.visible = 'false';
      document.body.appendChild(glide);
    }
    return glide;
  };
  const hide = () => {
    root.classList.remove('xt-glide-tracking');
    anim?.cancel();
    followUntil = 0;
    visible = false;
    target = null;
    if (glide) {
      glide.dataset.visible = 'false';
      glide.style.opacity = '0';
    }
  };
  const place = (silent: boolean) => {
    const el = target;
    if (!el || !el.isConnected) return hide();
    const b = el.getBoundingClientRect();
    if (!b.width || !b.height || b.width > MAX_W || b.height > MAX_H) return hide();
    const x = Math.round(b.left);
    const y = Math.round(b.top);
    const w = Math.round(b.right) - x;
    const h = Math.round(b.bottom) - y;
    const r = Math.max(8, parseFloat(getComputedStyle(el).borderTopLeftRadius) || 12);
    const g = ensure();
    const reduced = matchMedia('(prefers-reduced-motion: reduce)').matches;
    if (visible && !silent && !reduced && g.animate) {
      anim?.cancel();
      anim = g.animate(
        [
          { transform: `translate(${last.x}px, ${last.y}px)`, width: `${last.w}px`, height: `${last.h}px`, borderRadius: `${last.r}px` },
          { transform: `translate(${x}px, ${y}px)`, width: `${w}px`, height: `${h}px`, borderRadius: `${r}px` },
        ],
        { duration: MOVE_MS, easing: EASE },
      );
    }
    Object.assign(g.style, { transform: `translate(${x}px, ${y}px)`, width: `${w}px`, height: `${h}px`, borderRadius: `${r}px`, opacity: '1' });
    g.dataset.visible = 'true';
    root.classList.add('xt-glide-tracking');
    visible = true;
    last = { x, y, w, h, r };
    if (!silent) {
      followUntil = performance.now() + MOVE_MS + FOLLOW_MS;
      const follow = () => {
        if (performance.now() > followUntil || target !== el || !el.isConnected) return;
        place(true);
        requestAnimationFrame(follow);
      };
      requestAnimationFrame(follow);
    }
  };
  const qualifies = (el: Element | null): el is HTMLElement => {
    if (!el || EXCLUDED.has(el.tagName)) return false;
    if (el.closest('[data-focus-glide="off"]')) return false;
    return !!el.closest('dialog[open]') || el.isConnected;
  };
  const onFocusIn = (e: Event) => {
    if (pointerMode) return hide();
    const el = e.target as Element;
    if (!qualifies(el)) return hide();
    cancelAnimationFrame(frame);
    frame = requestAnimationFrame(() => {
      target = el;
      place(false);
    });
  };
  const onFocusOut = () => {
    cancelAnimationFrame(frame);
    frame = requestAnimationFrame(() => {
      if (!document.activeElement || document.activeElement === document.body) hide();
    });
  };
  const onPointer = () => {
    pointerMode = true;
    hide();
  };
  const onKey = (e: KeyboardEvent) => {
    if (/^(Tab|Enter| |ArrowUp|ArrowDown|ArrowLeft|ArrowRight)$/.test(e.key)) pointerMode = false;
  };
  const onReflow = () => {
    if (visible) place(true);
  };
  let listening: AbortController | null = null;
  const on = () => {
    if (enabled) return;
    enabled = true;
    listening = new AbortController();
    const opts = { capture: true, signal: listening.signal };
    document.addEventListener('focusin', onFocusIn, opts);
    document.addEventListener('focusout', onFocusOut, opts);
    document.addEventListener('pointerdown', onPointer, opts);
    document.addEventListener('pointermove', onPointer, opts);
    document.addEventListener('keydown', onKey, opts);
    document.addEventListener('scroll', onReflow, opts);
    addEventListener('resize', onReflow, { signal: listening.signal });
  };
  const off = () => {
    if (!enabled) return;
    enabled = false;
    hide();
    listening?.abort();
    listening = null;
  };
  let perf = false;
  try {
    perf = localStorage.getItem('xt_perf_mode') === '1';
  } catch {
    /* off */
  }
  if (!perf) on();
  onPageEvent(PERF_MODE_EVENT, (d) => (d?.value ? off() : on()));
}
