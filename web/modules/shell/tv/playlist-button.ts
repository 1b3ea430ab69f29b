// The rail's playlist button: the active playlist's mark and title; pressing it opens the
// switch dialog.
import { translate } from '../../../i18n/i18n';
import { ACTIVE_CHANGED_EVENT, ENTRIES_UPDATED_EVENT, LOCALE_CHANGED_EVENT, on } from '../../core/events';
import { playlistStore } from '../../playlists/playlist-store';
import { playlistMark } from '../../playlists/playlist-switcher';

let drawn = 0;
async function redraw(): Promise<void> {
  const turn = ++drawn;
  const entry = await playlistStore.getActiveEntry().catch(() => null);
  // A later change may have answered first.
  if (turn !== drawn) return;
  const mark = document.getElementById('tv-nav-playlist-mark');
  const title = document.getElementById('tv-nav-playlist-title');
  if (mark) mark.textContent = playlistMark(entry);
  if (!title) return;
  const own = typeof entry?.title === 'string' ? entry.title.trim() : '';
  title.removeAttribute('data-i18n');
  title.textContent = own || translate('tv.nav.playlist');
}

export function installPlaylistButton(): void {
  void redraw();
  for (const ev of [ACTIVE_CHANGED_EVENT, ENTRIES_UPDATED_EVENT, LOCALE_CHANGED_EVENT] as const) on(ev, () => void redraw());
  // The button is kept across view swaps, so one listener serves the window.
  document.getElementById('tv-nav-playlist-btn')?.addEventListener('click', () => {
    void import('./playlist-dialog').then((m) => m.openPlaylistDialog());
  });
}
