// Spatial-navigation sections of the TV layout: the rail, the page ("main") and per-view sections.
import { sn, type SectionConfig } from './spatial-navigation';
import { isRtl } from './tv-detect';

export const TV_NAV_SECTION_ID = 'tv-nav';
export const MAIN_SECTION_ID = 'main';
export const MAIN_SELECTOR =
  "a, button, summary, input, textarea, [contenteditable='true'], select, [tabindex]:not([tabindex='-1'])";
const VIEW_SELECTOR = "a, button, input, select, textarea, [tabindex]:not([tabindex='-1'])";
const VERTICAL_KEYS = new Set(['ArrowUp', 'ArrowDown', 'PageUp', 'PageDown']);

let mainConfig: SectionConfig | null = null;

/** Stores main's configuration and (re)adds it, so it stays the last section registered. */
export function setMainSection(config: SectionConfig): void {
  mainConfig = { ...config, id: MAIN_SECTION_ID };
  readdMain();
}

function readdMain(): void {
  const lib = sn();
  if (!lib || !mainConfig) return;
  try {
    lib.remove(MAIN_SECTION_ID);
  } catch {
    /* not there yet */
  }
  try {
    lib.add({ ...mainConfig });
  } catch {
    /* refused */
  }
}

function makeAllFocusable(): void {
  try {
    sn()?.makeFocusable();
  } catch {
    /* nothing to do */
  }
}

export interface FocusSectionOptions {
  selector?: string;
  enterTo?: SectionConfig['enterTo'];
  restrict?: SectionConfig['restrict'];
  leaveFor?: SectionConfig['leaveFor'];
  defaultElement?: string;
}

/** A view's own section inside `el`; the returned remover takes it away again. */
export function registerFocusSection(id: string, el: HTMLElement, options: FocusSectionOptions = {}): () => void {
  const lib = sn();
  if (!lib) return () => {};
  if (!el.id) el.id = `tv-focus-section-${Math.random().toString(36).slice(2, 9).padEnd(7, '0')}`;
  const scoped = VIEW_SELECTOR.split(',').map((s) => `#${CSS.escape(el.id)} ${s.trim()}`).join(', ');
  const selector = options.selector ?? scoped;
  const config: SectionConfig = {
    id,
    selector,
    enterTo: options.enterTo ?? 'last-focused',
    restrict: options.restrict ?? 'self-first',
    leaveFor: { [isRtl() ? 'right' : 'left']: `@${TV_NAV_SECTION_ID}`, ...(options.leaveFor ?? {}) },
    defaultElement: options.defaultElement ?? selector,
  };
  try {
    lib.add(config);
  } catch {
    return () => {};
  }
  readdMain();
  makeAllFocusable();
  return () => {
    try {
      lib.remove(id);
    } catch {
      /* already gone */
    }
  };
}

export function remToPx(rem: number): number {
  const size = parseFloat(getComputedStyle(document.documentElement).fontSize);
  return rem * (Number.isFinite(size) && size > 0 ? size : 16);
}

/** Cheap visibility test run before the library's geometry. */
export function isCandidateVisible(el: HTMLElement): boolean {
  const fs = document.fullscreenElement;
  if (fs && !fs.contains(el)) return false;
  if (el.closest('[inert]')) return false;
  const box = el.getBoundingClientRect();
  if (box.right <= 0 || box.bottom <= 0) return false;
  return getComputedStyle(el).visibility === 'visible';
}

let lastKey = '';
let lastPageFocus: HTMLElement | null = null;

/** The rail, the page and the two trackers; once per window. */
export function setupShellSections(): void {
  const lib = sn();
  if (!lib) return;
  lib.init();
  // Vertical moves in the page never jump into the rail, even when a rail item is nearest.
  document.addEventListener('keydown', (e) => (lastKey = e.key), true);
  document.addEventListener('pointerdown', () => (lastKey = ''), true);
  document.addEventListener('focusin', (e) => {
    const t = e.target as HTMLElement;
    if (t.closest?.('#tv-main') && !t.closest('#tv-nav')) lastPageFocus = t;
  });
  const rtl = isRtl();
  const out = rtl ? 'left' : 'right';
  const back = rtl ? 'right' : 'left';
  lib.add({
    id: TV_NAV_SECTION_ID,
    selector: '#tv-nav [data-tv-nav-item]',
    restrict: 'self-only',
    enterTo: 'last-focused',
    leaveFor: { [out]: `@${MAIN_SECTION_ID}`, [back]: '', up: '', down: '' } as SectionConfig['leaveFor'],
    navigableFilter: (el) => {
      if (!isCandidateVisible(el)) return false;
      const inRail = !!document.activeElement?.closest('#tv-nav');
      return inRail || !VERTICAL_KEYS.has(lastKey);
    },
  });
  setMainSection({
    selector: MAIN_SELECTOR,
    leaveFor: { [back]: `@${TV_NAV_SECTION_ID}`, up: '', down: '' },
    navigableFilter: (el) => !el.closest('#tv-nav') && isCandidateVisible(el),
  });
  makeAllFocusable();
  // Out of the rail (and Right in either direction) returns to where the user was in the page.
  document.addEventListener('sn:willmove', (e) => {
    const d = (e as CustomEvent<{ direction: string; sectionId: string }>).detail;
    if (d?.sectionId !== TV_NAV_SECTION_ID || (d.direction !== 'right' && d.direction !== out)) return;
    const el = lastPageFocus;
    if (!el || !el.isConnected) return;
    const box = el.getBoundingClientRect();
    if (!box.width && !box.height) return;
    e.preventDefault();
    el.focus();
  });
}

// Keep in view: rails and lists move their track with a transform instead of scrolling.
type Axis = 'x' | 'y';
type Offset = number | ((el: HTMLElement) => number);
const tracked = new WeakMap<HTMLElement, { axis: Axis; offset: Offset }>();

function quietMotion(): boolean {
  return (
    document.documentElement.getAttribute('data-perf-mode') === 'on' || matchMedia('(prefers-reduced-motion: reduce)').matches
  );
}

function offsetWithin(el: HTMLElement, track: HTMLElement, axis: Axis): number {
  let sum = 0;
  let node: HTMLElement | null = el;
  while (node && node !== track) {
    sum += axis === 'x' ? node.offsetLeft : node.offsetTop;
    const parent = node.offsetParent as HTMLElement | null;
    if (parent && parent !== track && !track.contains(parent)) {
      // The track is not an offset parent: measure from the boxes instead.
      const a = el.getBoundingClientRect();
      const b = track.getBoundingClientRect();
      return axis === 'x' ? a.left - b.left : a.top - b.top;
    }
    node = parent;
  }
  return sum;
}

function place(container: HTMLElement, el: HTMLElement, animate: boolean): void {
  const cfg = tracked.get(container);
  const track = container.firstElementChild as HTMLElement | null;
  if (!cfg || !track || !track.contains(el) || track === el) return;
  const { axis } = cfg;
  const cs = getComputedStyle(container);
  const ts = getComputedStyle(track);
  const pad = (s: CSSStyleDeclaration, side: 'Left' | 'Top' | 'Right' | 'Bottom') => parseFloat(s[`padding${side}`]) || 0;
  const start = pad(ts, axis === 'x' ? 'Left' : 'Top');
  const offset = typeof cfg.offset === 'function' ? cfg.offset(el) : cfg.offset;
  const inner =
    axis === 'x'
      ? container.clientWidth - pad(cs, 'Left') - pad(cs, 'Right')
      : container.clientHeight - pad(cs, 'Top') - pad(cs, 'Bottom');
  const size = axis === 'x' ? track.scrollWidth : track.scrollHeight;
  const overflow = Math.max(0, size - inner);
  const shift = Math.min(Math.max(offsetWithin(el, track, axis) - start - offset, 0), overflow);
  if (axis === 'x') container.scrollLeft = 0;
  else container.scrollTop = 0;
  track.classList.toggle('tv-keep-in-view-animated', animate && !quietMotion());
  track.style.transform = axis === 'x' ? `translate3d(${-shift}px, 0, 0)` : `translate3d(0, ${-shift}px, 0)`;
}

/** Keeps the focused item of `container`'s track in view along `axis`; returns the remover. */
export function keepInView(container: HTMLElement, axis: Axis, offset: Offset = 0): () => void {
  const track = container.firstElementChild as HTMLElement | null;
  if (!track) return () => {};
  const position = getComputedStyle(track).position;
  if (!position || position === 'static') track.classList.add('tv-keep-in-view-track');
  tracked.set(container, { axis, offset });
  const onFocus = (e: FocusEvent) => place(container, e.target as HTMLElement, true);
  container.addEventListener('focusin', onFocus);
  return () => {
    container.removeEventListener('focusin', onFocus);
    tracked.delete(container);
  };
}

/** Re-applies the shift without animation, to `el` or to the focused element. */
export function refreshKeepInView(container: HTMLElement, el?: HTMLElement): void {
  const target = el ?? (document.activeElement as HTMLElement | null);
  if (target) place(container, target, false);
}

export function resetKeepInView(container: HTMLElement): void {
  const track = container.firstElementChild as HTMLElement | null;
  if (track) {
    track.classList.remove('tv-keep-in-view-animated');
    track.style.transform = '';
  }
  container.scrollLeft = 0;
  container.scrollTop = 0;
}
