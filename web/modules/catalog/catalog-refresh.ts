// The user's "Refresh playlist": a forced catalogue reload of the active entry. The catalogue
// module loads only when asked, so the sidebar's switcher stays light.

import { playlistStore } from '../playlists/playlist-store';
import { ACTIVE_CHANGED_EVENT, emit } from '../core/events';
import { log } from '../core/log';
import { translate } from '../../i18n/i18n';
import { toastError, toastSuccess } from '../ui/toast';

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

/** "Refresh playlist" as the buttons run it: the refresh, then a toast that says how it went. */
export async function refreshActiveWithToast(): Promise<void> {
  try {
    await refreshActive();
    toastSuccess(translate('settings.toast.refreshOk'));
  } catch (e) {
    const message = e instanceof Error && e.message ? e.message : translate('settings.toast.checkConnLogin');
    toastError(translate('settings.toast.refreshFail'), { description: message, duration: 6000 });
  }
}
