// The few app settings the page frame reads, behind one helper so that they can move to the
// settings store without touching the frame. Keys and defaults are the settings store's.
import { invoke, isNativeDesktop } from './native';

function read(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

const optIn = (key: string) => read(key) === '1';
const optOut = (key: string) => read(key) !== '0';

export const getPerfMode = () => optIn('xt_perf_mode');
export const getReceiverModeEnabled = () => optIn('xt_receiver_mode');
export const getCloseToTray = () => optOut('xt_close_to_tray');
export const getHapticsEnabled = () => optOut('xt_haptics');

export function getUiSoundsEnabled(): boolean {
  const v = read('xt_ui_sounds');
  if (v === '1') return true;
  if (v === '0') return false;
  // Unset: off for users who asked the system for reduced motion.
  return !globalThis.matchMedia?.('(prefers-reduced-motion: reduce)').matches;
}

export function getEffectiveReceiverDeviceName(): string {
  return (read('xt_receiver_name') ?? '').trim();
}

/** Pushes the stored close-to-tray choice to the native flag, which starts on; never fails. */
export function syncCloseToTrayToBackend(): void {
  if (!isNativeDesktop()) return;
  invoke('set_close_to_tray', { enabled: getCloseToTray() }).catch(() => {});
}
