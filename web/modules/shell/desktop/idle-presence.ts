// The idle presence of a desktop page: the active playlist and the page's area, told to the
// presence client when the page starts, when the active playlist changes and, in the program,
// when an external player closes (the user is back in the app and watches nothing).

import { ACTIVE_CHANGED_EVENT, on } from '../../core/events';
import { log } from '../../core/log';
import { isNativeDesktop } from '../../native/native';
import { onExternalPlayerExited } from '../../player/external-launch';
import { setIdleRichPresence, type IdlePresence } from '../../system/discord-rpc';

/** The area a path belongs to: its first segment, "home" for the start page. */
export function pageArea(path: string): string {
  const first = path.split('/').find((p) => p !== '');
  if (!first) return 'home';
  try {
    return decodeURIComponent(first).toLowerCase();
  } catch {
    return first.toLowerCase();
  }
}

async function idlePresence(path: string): Promise<IdlePresence> {
  const { playlistStore } = await import('../../playlists/playlist-store');
  const active = await playlistStore.getActiveEntry();
  return { playlistId: active?._id ?? null, playlistTitle: active?.title ?? null, area: pageArea(path) };
}

/** Starts the refreshes; returns the function that stops them. Nothing on the login pages. */
export function installIdlePresence(path = location.pathname): () => void {
  if (path === '/login' || path.startsWith('/login/')) return () => {};
  const refresh = () =>
    void idlePresence(path)
      .then(setIdleRichPresence)
      .catch((e) => log.warn('[xt:shell] idle presence refresh failed:', e));
  refresh();
  const offs = [on(ACTIVE_CHANGED_EVENT, refresh)];
  if (isNativeDesktop()) offs.push(onExternalPlayerExited(refresh));
  return () => offs.forEach((off) => off());
}
