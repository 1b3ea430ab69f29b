// Spatial-navigation sections of the TV layout: the rail, the page ("main") and per-view sections.
import { sn, type SectionConfig } from './spatial-navigation';
import { isRtl } from './tv-detect';

export const TV_NAV_SECTION_ID = 'tv-nav';
export const MAIN_SECTION_ID = 'main';
const MAIN_SELECTOR =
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
