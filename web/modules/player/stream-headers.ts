// Hands a stream's user agent to a host web view that can send it with media requests (the
// Android host's settings bridge). The desktop web view has no such bridge: nothing happens.

import { log } from '../core/log';

type SettingsBridge = { setUserAgent?: (ua: string) => void };

export function applyStreamUserAgent(userAgent: string | null | undefined): void {
  const bridge = (globalThis as { AndroidWebSettings?: SettingsBridge }).AndroidWebSettings;
  if (!userAgent || typeof bridge?.setUserAgent !== 'function') return;
  try {
    bridge.setUserAgent(userAgent);
  } catch (e) {
    log.warn('[xt:stream-headers] setUserAgent bridge call failed:', e instanceof Error ? e.message : String(e));
  }
}
