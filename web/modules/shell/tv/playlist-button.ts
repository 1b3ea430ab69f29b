// The rail's playlist button: the active playlist's mark and title.
import { LOCALE_CHANGED_EVENT, translate } from '../../../i18n/i18n';
import { storedActiveEntry, type StoredEntry } from '../page-guards';

export function playlistMark(entry: StoredEntry | null): string {
  const emoji = typeof entry?.emoji === 'string' ? entry.emoji.trim() : '';
  if (emoji) return emoji;
  const title = typeof entry?.title === 'string' ? entry.title.trim() : '';
  return title ? Array.from(title)[0].toUpperCase() : '?';
}

function redraw(): void {
  const entry = storedActiveEntry();
  const mark = document.getElementById('tv-nav-playlist-mark');
  const title = document.getElementById('tv-nav-playlist-title');
  if (mark) mark.textContent = playlistMark(entry);
  if (!title) return;
  const own = typeof entry?.title === 'string' ? entry.title.trim() : '';
  title.removeAttribute('data-i18n');
  title.textContent = own || translate('tv.nav.playlist');
}

export function installPlaylistButton(): void {
  redraw();
  for (const ev of ['xt:active-changed', 'xt:entries-updated', LOCALE_CHANGED_EVENT]) document.addEventListener(ev, redraw);
}
