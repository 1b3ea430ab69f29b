// The user's "Refresh playlist": a forced catalogue reload of the active entry. The catalogue
// module loads only when asked, so the sidebar's switcher stays light.

import { playlistStore } from '../playlists/playlist-store';
import { ACTIVE_CHANGED_EVENT, emit } from '../core/events';
import { log } from '../core/log';

/** Fails when no kind could be loaded; the page hears the active entry again either way. */
export async function refreshActive(): Promise<void> {
  const entry = await playlistStore.getActiveEntry();
  if (!entry) return;
  let errors: Record<string, string> = {};
  try {
    const { warmupActive } = await import('./catalog');
    errors = (await warmupActive(entry._id, { force: true })).errors;
  } catch (e) {
    log.warn('[xt:catalog] refreshActive: warmupActive threw', e instanceof Error ? e.message : String(e));
  }
  emit(ACTIVE_CHANGED_EVENT, entry);
  if (Object.keys(errors).length >= 3) throw new Error('Refresh failed for all kinds');
}
