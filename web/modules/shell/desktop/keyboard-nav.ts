// Arrow-key navigation of the desktop pages: one "main" section over every control, started
// when the page is idle, or at once by the first arrow key.
import { whenIdle } from '../../core/idle';
import { isCandidateVisible, MAIN_SECTION_ID, MAIN_SELECTOR, setMainSection } from '../../ui/focus';
import { sn } from '../../ui/spatial-navigation';
import { loadSpatialNavigation } from '../page-guards';

const ARROWS = new Set(['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight']);
// Video.js hides its controls by opacity; they stay in the layout and must not take focus.
const FADED_CONTROLS = '.vjs-control-bar, .vjs-volume-vertical, .vjs-menu';
const IDLE_TIMEOUT_MS = 2000;
const NO_IDLE_DELAY_MS = 500;

export function desktopNavigable(el: HTMLElement): boolean {
  if (!isCandidateVisible(el)) return false;
  for (let c = el.closest<HTMLElement>(FADED_CONTROLS); c; c = c.parentElement?.closest<HTMLElement>(FADED_CONTROLS) ?? null) {
    if (getComputedStyle(c).opacity === '0') return false;
  }
  return true;
}

let started = false;
function start(): boolean {
  if (started) return true;
  const lib = sn();
  if (!lib) return false;
  started = true;
  // A page control that handled the key itself (a list, a menu, a slider) keeps it: the
  // library listens last, on the window, and would move the focus as well.
  let lastKeydown: KeyboardEvent | null = null;
  window.addEventListener('keydown', (e) => (lastKeydown = e), true);
  document.addEventListener('sn:willmove', (e) => {
    if ((e as CustomEvent<{ cause?: string }>).detail?.cause === 'keydown' && lastKeydown?.defaultPrevented) e.preventDefault();
  });
  lib.init();
  setMainSection({ selector: MAIN_SELECTOR, navigableFilter: desktopNavigable });
  lib.makeFocusable();
  return true;
}

let installed = false;
export function installDesktopKeyboardNav(): void {
  if (installed || typeof document === 'undefined') return;
  installed = true;
  const firstArrow = (e: KeyboardEvent) => {
    if (!ARROWS.has(e.key)) return;
    document.removeEventListener('keydown', firstArrow, true);
    const nothingFocused = !document.activeElement || document.activeElement === document.body;
    // Nothing to move from: the key picks the first control instead of scrolling the page.
    if (nothingFocused) e.preventDefault();
    const begin = () => {
      if (start() && nothingFocused) sn()?.focus(MAIN_SECTION_ID);
    };
    if (sn()) begin();
    else void loadSpatialNavigation().then(begin);
  };
  document.addEventListener('keydown', firstArrow, true);
  const later = () => whenIdle(() => void loadSpatialNavigation().then(() => start()), IDLE_TIMEOUT_MS, NO_IDLE_DELAY_MS);
  if (document.readyState === 'complete') later();
  else window.addEventListener('load', later, { once: true });
}
