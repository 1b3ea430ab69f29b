// Short vibrations for touch devices; the Linux desktop normally has none.
import { FAVORITES_CHANGED_EVENT, on, WATCHLIST_CHANGED_EVENT } from '../core/events';
import { log } from '../core/log';
import { getHapticsEnabled } from '../shell/shell-settings';

export type HapticKind = 'confirm' | 'tick' | string;

interface AndroidHaptics {
  perform(kind: string): void;
}

function bridge(): AndroidHaptics | undefined {
  const b = (globalThis as { AndroidHaptics?: AndroidHaptics }).AndroidHaptics;
  return b && typeof b.perform === 'function' ? b : undefined;
}

export function hapticsSupported(): boolean {
  if (bridge()) return true;
  const nav = globalThis.navigator as Navigator | undefined;
  if (typeof nav?.vibrate !== 'function') return false;
  return 'ontouchstart' in globalThis || !!globalThis.matchMedia?.('(pointer: coarse)').matches;
}

export function performHaptic(kind: HapticKind): void {
  if (!getHapticsEnabled() || !hapticsSupported()) return;
  const b = bridge();
  if (b) {
    try {
      b.perform(kind);
      return;
    } catch {
      log.warn('[xt:haptics] AndroidHaptics.perform failed');
    }
  }
  navigator.vibrate?.(kind === 'confirm' ? 20 : 10);
}

let installed = false;
export function installHaptics(): void {
  if (installed || typeof document === 'undefined') return;
  installed = true;
  let touchAt = -Infinity;
  const mark = (e: PointerEvent) => {
    if (e.pointerType === 'touch') touchAt = performance.now();
  };
  document.addEventListener('pointerdown', mark, { passive: true, capture: true });
  document.addEventListener('pointerup', mark, { passive: true, capture: true });
  const recent = () => performance.now() - touchAt < 200;
  on(FAVORITES_CHANGED_EVENT, (d) => {
    if (d?.isFav === true && recent()) performHaptic('confirm');
  });
  on(WATCHLIST_CHANGED_EVENT, (d) => {
    if (d?.onWatchlist === true && recent()) performHaptic('tick');
  });
}
