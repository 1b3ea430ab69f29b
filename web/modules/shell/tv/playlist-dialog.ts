// The rail's playlist switch dialog: one row per playlist, the active one marked; picking one
// switches and loads the current address again in place.
import { navigate } from 'astro:transitions/client';
import { applyTranslations, translate } from '../../../i18n/i18n';
import { playlistStore } from '../../playlists/playlist-store';
import type { PlaylistEntry } from '../../playlists/playlist-entry';
import { playlistMark, rowBadge } from '../../playlists/playlist-switcher';
import { closeDialog as closeModal, openDialog } from '../../ui/dialog';
import { bindDialogSpatialNav } from '../../ui/dialog-spatial-nav';
import { el } from '../../ui/dom';
import { checkIcon, ICONS, xIcon } from '../../ui/icons';

export const DIALOG_ID = 'tv-playlist-dialog';
const LIST_ID = 'tv-playlist-dialog-list';

let dialog: HTMLDialogElement | null = null;

function build(): HTMLDialogElement {
  const d = el('dialog', { className: 'xt-dialog tv-playlist-dialog' });
  d.id = DIALOG_ID;
  d.setAttribute('aria-labelledby', `${DIALOG_ID}-title`);
  const head = el('header', { className: 'tv-playlist-dialog__head' });
  const title = el('h2', { className: 'tv-playlist-dialog__title', text: translate('tv.playlist.switchTitle') });
  title.id = `${DIALOG_ID}-title`;
  title.dataset.i18n = 'tv.playlist.switchTitle';
  const close = el('button', { className: 'tv-playlist-dialog__close' });
  close.type = 'button';
  close.innerHTML = xIcon;
  close.dataset.i18nAttr = 'aria-label:common.close';
  close.setAttribute('aria-label', translate('common.close'));
  close.addEventListener('click', () => closeDialog());
  head.append(title, close);
  const list = el('div', { className: 'tv-playlist-dialog__list' });
  list.id = LIST_ID;
  list.setAttribute('role', 'list');
  const add = el('a', { className: 'tv-playlist-dialog__add' });
  add.href = '/tv/login';
  add.innerHTML = ICONS.plus;
  const addText = el('span', { text: translate('playlist.addCta') });
  addText.dataset.i18n = 'playlist.addCta';
  add.append(addText);
  add.addEventListener('click', () => closeDialog());
  d.append(head, list, add);
  d.addEventListener('close', () => document.getElementById('tv-nav-playlist-btn')?.focus());
  document.body.append(d);
  applyTranslations(d);
  bindDialogSpatialNav(d, { defaultElement: `#${LIST_ID} [aria-current="true"]` });
  return d;
}

function row(entry: PlaylistEntry, active: boolean): HTMLButtonElement {
  const b = el('button', { className: 'tv-playlist-dialog__row' });
  b.type = 'button';
  b.dataset.playlistId = entry._id;
  b.setAttribute('role', 'listitem');
  if (active) b.setAttribute('aria-current', 'true');
  const mark = el('span', { className: 'tv-playlist-dialog__mark', text: playlistMark(entry) });
  const name = el('span', { className: 'tv-playlist-dialog__name', text: entry.title?.trim() || translate('tv.nav.playlist') });
  const badge = el('span', { className: 'tv-playlist-dialog__badge', text: rowBadge(entry) });
  b.append(mark, name, badge);
  if (active) {
    const check = el('span', { className: 'tv-playlist-dialog__check' });
    check.innerHTML = checkIcon;
    b.append(check);
  }
  b.addEventListener('click', () => void pick(entry._id, active));
  return b;
}

async function fill(d: HTMLDialogElement): Promise<void> {
  const list = d.querySelector<HTMLElement>(`#${LIST_ID}`);
  if (!list) return;
  const [entries, active] = await Promise.all([playlistStore.getEntries(), playlistStore.getActiveEntry()]);
  list.replaceChildren();
  if (!entries.length) {
    const empty = el('p', { className: 'tv-playlist-dialog__empty', text: translate('list.noPlaylistsCta') });
    empty.dataset.i18n = 'list.noPlaylistsCta';
    list.append(empty);
    return;
  }
  for (const e of entries) list.append(row(e, e._id === active?._id));
}

async function pick(id: string, alreadyActive: boolean): Promise<void> {
  closeDialog();
  if (alreadyActive) return;
  await playlistStore.selectEntry(id);
  try {
    await navigate(location.pathname + location.search, { history: 'replace' });
  } catch {
    location.reload();
  }
}

export function closeDialog(): void {
  if (dialog) closeModal(dialog);
}

export async function openPlaylistDialog(): Promise<void> {
  if (!dialog || !dialog.isConnected) dialog = build();
  await fill(dialog);
  if (dialog.open) return;
  openDialog(dialog);
  // The modal focuses its first control, the close button; the list starts at the active row.
  const start = dialog.querySelector<HTMLElement>(`#${LIST_ID} [aria-current="true"]`) ?? dialog.querySelector<HTMLElement>(`#${LIST_ID} button`);
  (start as (HTMLElement & { focus(o?: { focusVisible?: boolean }): void }) | null)?.focus({ focusVisible: true });
}
