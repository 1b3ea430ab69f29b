// Desktop notifications: through the native notification module inside the program, through
// the web view's Notification interface elsewhere. Never rejects; each failure is one warning.
import { log } from '../core/log';
import { invoke, isNativeHost } from './native';

export interface NotificationOptions {
  title: string;
  body?: string;
  icon?: string;
  /** Passed to the native module only. */
  id?: number;
}

let permission: 'granted' | 'denied' | undefined;

/** Forgets the remembered answer (tests; a page load starts without one). */
export function resetNotifyPermission(): void {
  permission = undefined;
}

async function allowed(): Promise<boolean> {
  if (permission) return permission === 'granted';
  if (isNativeHost()) {
    try {
      if (await invoke<boolean>('notification:is_permission_granted')) {
        permission = 'granted';
        return true;
      }
      const answer = await invoke<string>('notification:request_permission');
      permission = answer === 'granted' ? 'granted' : 'denied';
      return permission === 'granted';
    } catch (e) {
      // Not remembered: the next call asks again.
      log.warn('[xt:notify] native permission check failed:', e);
      return false;
    }
  }
  const N = globalThis.Notification;
  if (typeof N === 'undefined') return false;
  if (N.permission === 'granted' || N.permission === 'denied') {
    permission = N.permission;
    return permission === 'granted';
  }
  try {
    permission = (await N.requestPermission()) === 'granted' ? 'granted' : 'denied';
    return permission === 'granted';
  } catch (e) {
    log.warn('[xt:notify] web permission request failed:', e);
    return false;
  }
}

export async function sendSystemNotification(options: NotificationOptions): Promise<void> {
  try {
    if (!(await allowed())) return;
    if (isNativeHost()) {
      try {
        const args: Record<string, unknown> = { title: options.title, body: options.body };
        if (options.icon) args.icon = options.icon;
        if (options.id !== undefined) args.id = options.id;
        await invoke('notification:notify', args);
        return;
      } catch (e) {
        log.warn('[xt:notify] native send failed:', e);
      }
    }
    const N = globalThis.Notification;
    if (typeof N === 'undefined') return;
    try {
      new N(options.title, { body: options.body, icon: options.icon });
    } catch (e) {
      log.warn('[xt:notify] web Notification failed:', e);
    }
  } catch {
    // Never rejects.
  }
}
