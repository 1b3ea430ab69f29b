// Each TV route remembers its last focused item; Back returns to it, a forward visit starts fresh.
import { sn } from '../../ui/spatial-navigation';
import { on, TV_VIEW_MOUNTED_EVENT } from '../../core/events';

const KEY_PREFIX = 'xt_tv_focus:';
const RESTORE_WATCH_MS = 2500;

function focusVisible(el: HTMLElement): void {
  (el as HTMLElement & { focus(o?: { focusVisible?: boolean }): void }).focus({ focusVisible: true });
}

function firstFocus(): void {
  const main = document.getElementById('tv-main');
  const el =
    main?.querySelector<HTMLElement>('[data-tv-autofocus]') ??
    main?.querySelector<HTMLElement>('[data-focus-key]') ??
    document.querySelector<HTMLElement>('#tv-nav [data-tv-nav-active="true"]');
  if (el) focusVisible(el);
}

function byKey(key: string): HTMLElement | null {
  return document.getElementById('tv-main')?.querySelector<HTMLElement>(`[data-focus-key="${CSS.escape(key)}"]`) ?? null;
}

function read(path: string): string | null {
  try {
    return sessionStorage.getItem(KEY_PREFIX + path);
  } catch {
    return null;
  }
}

export function installFocusMemory(): void {
  let direction = 'forward';
  let stopWatch: (() => void) | null = null;

  document.addEventListener('astro:before-swap', (e) => {
    direction = (e as Event & { direction?: string }).direction === 'back' ? 'back' : 'forward';
    stopWatch?.();
    const holder = (document.activeElement as HTMLElement | null)?.closest<HTMLElement>('#tv-main [data-focus-key]');
    const key = holder?.dataset.focusKey;
    if (!key) return;
    // The page being left: on Back the address already names the page gone back to, whose
    // remembered item this would overwrite.
    const from = (e as Event & { from?: unknown }).from;
    const path = from instanceof URL ? from.pathname : location.pathname;
    try {
      sessionStorage.setItem(KEY_PREFIX + path, key);
    } catch {
      /* first focus next time */
    }
  });

  on(TV_VIEW_MOUNTED_EVENT, (d) => {
    const path = d?.path ?? location.pathname;
    const dir = direction;
    direction = 'forward';
    if (dir !== 'back') {
      try {
        sessionStorage.removeItem(KEY_PREFIX + path);
      } catch {
        /* nothing stored */
      }
      firstFocus();
    } else restore(path);
    const active = document.activeElement;
    if (!active || active === document.body) {
      try {
        sn()?.makeFocusable();
        sn()?.focus();
      } catch {
        /* nothing focusable */
      }
    }
  });

  function restore(path: string): void {
    const key = read(path);
    const now = key ? byKey(key) : null;
    if (now) return focusVisible(now);
    const main = document.getElementById('tv-main');
    if (!key || !main || main.querySelector('[data-tv-autofocus]')) return firstFocus();
    // The keyed item may render a moment later (a grid filling in).
    let touched = false;
    const onInput = () => (touched = true);
    const observer = new MutationObserver(() => {
      const el = byKey(key);
      if (!el) return;
      const moved = touched && document.activeElement !== document.body && main.contains(document.activeElement);
      stop();
      if (!moved) focusVisible(el);
    });
    const timer = setTimeout(() => {
      stop();
      if (!main.contains(document.activeElement)) firstFocus();
    }, RESTORE_WATCH_MS);
    function stop() {
      observer.disconnect();
      clearTimeout(timer);
      document.removeEventListener('keydown', onInput, true);
      document.removeEventListener('pointerdown', onInput, true);
      stopWatch = null;
    }
    observer.observe(main, { childList: true, subtree: true });
    document.addEventListener('keydown', onInput, true);
    document.addEventListener('pointerdown', onInput, true);
    stopWatch = stop;
  }
}
