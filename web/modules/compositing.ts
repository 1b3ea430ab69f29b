// Page side of the rendering mode: the state of this run, storing a new choice, and the
// restart that applies it.
import { log } from './log';
import { invoke, isNativeHost } from './native';

export type CompositingSetting = 'auto' | 'fast' | 'safe' | 'fast-trial';

export interface CompositingState {
  active: 'fast' | 'safe';
  detection: 'raspberry-pi' | 'nvidia' | 'vm' | null;
  envOverride: boolean;
  platformSupported: boolean;
  setting: CompositingSetting;
  trialActive: boolean;
}

function nativeLinux(): boolean {
  const ua = typeof navigator === 'undefined' ? '' : navigator.userAgent;
  return isNativeHost() && /linux/i.test(ua) && !/android/i.test(ua);
}

/** The state reply, or null outside the program on Linux or when the command fails. */
export async function getCompositingState(): Promise<CompositingState | null> {
  if (!nativeLinux()) return null;
  try {
    return await invoke<CompositingState>('compositing_state');
  } catch (e) {
    log.error('[compositing] state fetch failed:', e);
    return null;
  }
}

/** Stores the choice for the next start; rejects with the command's error. */
export async function setCompositingSetting(setting: CompositingSetting): Promise<void> {
  await invoke('compositing_set', { setting });
}

export async function relaunchApp(): Promise<void> {
  await invoke('process:restart');
}
