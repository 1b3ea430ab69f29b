// The dialog that adds one or several channels or streams to a custom playlist, chosen from
// the list of custom playlists or created on the spot.

import { translate } from '../../i18n/i18n';
import { emit, ENTRIES_UPDATED_EVENT } from '../core/events';
import { log } from '../core/log';
import { catalogCache } from '../catalog/catalog-cache';
import { closeDialog, closeOnBackdrop, openDialog } from '../ui/dialog';
import { el } from '../ui/dom';
import { toastError, toastSuccess } from '../ui/toast';
import { addChannel, loadCustomDoc, saveCustomDoc, type AddChannelOptions, type ChannelSource, type CustomPlaylistDoc } from './custom-playlist';
import { playlistStore } from './playlist-store';
import type { PlaylistEntry } from './playlist-entry';

export const DIALOG_ID = 'add-to-custom-dialog';

export interface CustomItem {
  source: ChannelSource;
  init: AddChannelOptions & { name?: string | null };
}

/** What the dialog needs from the stores; tests give their own. */
export interface AddToCustomDeps {
  getEntries: () => Promise<PlaylistEntry[]>;
  getActiveEntry: () => Promise<PlaylistEntry | null>;
  addEntry: (partial: Partial<PlaylistEntry>) => Promise<PlaylistEntry>;
  removeEntry: (id: string) => Promise<void>;
  selectEntry: (id: string) => Promise<void>;
  loadDoc: (id: string) => Promise<CustomPlaylistDoc>;
  saveDoc: (id: string, doc: CustomPlaylistDoc) => Promise<boolean>;
  invalidateEntry: (id: string) => Promise<void>;
}

const defaultDeps = (): AddToCustomDeps => ({
  getEntries: () => playlistStore.getEntries(),
  getActiveEntry: () => playlistStore.getActiveEntry(),
  addEntry: (p) => playlistStore.addEntry(p),
  removeEntry: (id) => playlistStore.removeEntry(id),
  selectEntry: (id) => playlistStore.selectEntry(id),
  loadDoc: loadCustomDoc,
  saveDoc: saveCustomDoc,
  invalidateEntry: (id) => catalogCache.invalidateEntry(id),
});

/** Adds the items to the stored document of `entryId`, in order; throws on any failure. */
export async function addItemsToCustom(deps: AddToCustomDeps, entryId: string, items: readonly CustomItem[]): Promise<void> {
  let doc = await deps.loadDoc(entryId);
  for (const it of items) doc = addChannel(doc, it.source, it.init).doc;
  if (!(await deps.saveDoc(entryId, doc))) throw new Error('saveCustomDoc returned false');
  await deps.invalidateEntry(entryId).catch(() => {});
  emit(ENTRIES_UPDATED_EVENT);
}

/** Creates a custom playlist and adds the items. When the add fails the new playlist is removed
 *  again and the playlist that was active before is made active again, so a failure leaves no
 *  empty playlist and no switched playlist behind. */
export async function createCustomWithItems(deps: AddToCustomDeps, title: string, items: readonly CustomItem[]): Promise<PlaylistEntry> {
  const before = await deps.getActiveEntry().catch(() => null);
  const name = title.trim();
  const entry = await deps.addEntry(name ? { type: 'custom', title: name } : { type: 'custom' });
  try {
    await addItemsToCustom(deps, entry._id, items);
    return entry;
  } catch (e) {
    try {
      await deps.removeEntry(entry._id);
      if (before && before._id !== entry._id) await deps.selectEntry(before._id);
    } catch (r) {
      log.warn('[xt:add-to-custom] rollback of empty playlist failed:', r instanceof Error ? r.message : String(r));
    }
    throw e;
  }
}

let busyOpen = false;

export function addToCustomPlaylist(source: ChannelSource, init: CustomItem['init'] = {}, deps?: AddToCustomDeps): Promise<boolean> {
  return addManyToCustomPlaylist([{ source, init }], deps);
}

export function addManyToCustomPlaylist(items: readonly CustomItem[], deps: AddToCustomDeps = defaultDeps()): Promise<boolean> {
  const doc = globalThis.document;
  if (!doc || busyOpen || !items.length || doc.getElementById(DIALOG_ID)) return Promise.resolve(false);
  busyOpen = true;
  return new Promise<boolean>((resolve) => {
    let settled = false;
    let saving = false;
    const finish = (v: boolean) => {
      if (settled) return;
      settled = true;
      busyOpen = false;
      closeDialog(dialog);
      dialog.remove();
      resolve(v);
    };
    const subtitle = items.length === 1 ? String(items[0].init.name ?? '') : translate('addToCustom.itemsSelected', { count: items.length });
    const list = el('div', { className: 'add-to-custom-list flex flex-col gap-1.5', attrs: { role: 'list' } });
    const nameInput = el('input', {
      className: 'field-input w-full',
      attrs: { type: 'text', placeholder: translate('addToCustom.newPlaylistPlaceholder'), 'aria-label': translate('addToCustom.newPlaylistPlaceholder'), maxlength: '200' },
      data: { addToCustomName: '' },
    });
    const createBtn = el('button', { className: 'btn-primary', text: translate('addToCustom.createBtn'), data: { addToCustomCreate: '' } });
    const backBtn = el('button', { className: 'btn', text: translate('common.back'), data: { addToCustomBack: '' } });
    const createStep = el('form', { className: 'add-to-custom-create flex flex-col gap-3', hidden: true }, nameInput, el('div', { className: 'flex justify-end gap-2' }, backBtn, createBtn));
    const cancelBtn = el('button', { className: 'btn', text: translate('common.cancel'), data: { addToCustomCancel: '' } });
    const listStep = el('div', { className: 'add-to-custom-pick flex flex-col gap-3' }, list, el('div', { className: 'flex justify-end' }, cancelBtn));
    const dialog = el(
      'dialog',
      { id: DIALOG_ID, className: 'xt-dialog add-to-custom-dialog', attrs: { 'aria-labelledby': `${DIALOG_ID}-title` } },
      el('h2', { id: `${DIALOG_ID}-title`, className: 'text-base font-semibold', text: translate('addToCustom.dialogTitle') }),
      el('p', { className: 'add-to-custom-subtitle mt-1 mb-4 text-sm text-fg-2 truncate', text: subtitle }),
      listStep,
      createStep,
    );

    // Room for playlist titles; the shared dialog style only sets the frame.
    dialog.style.width = 'min(24rem, calc(100vw - 2rem))';
    const added = () => {
      toastSuccess(items.length === 1 ? translate('addToCustom.toastAdded') : translate('addToCustom.toastAddedMany', { count: items.length }));
      finish(true);
    };
    const run = async (what: string, work: () => Promise<unknown>) => {
      if (saving) return;
      saving = true;
      dialog.setAttribute('aria-busy', 'true');
      try {
        await work();
        added();
      } catch (e) {
        log.warn(what, e instanceof Error ? e.message : String(e));
        toastError(translate('addToCustom.toastFailed'));
      } finally {
        saving = false;
        dialog.removeAttribute('aria-busy');
      }
    };
    const row = (label: string, onClick: () => void, data: Record<string, string>) => {
      const b = el('button', { className: 'add-to-custom-row btn w-full justify-start text-left truncate', text: label, data, attrs: { role: 'listitem' } });
      b.addEventListener('click', onClick);
      list.append(b);
      return b;
    };
    const showList = () => {
      createStep.hidden = true;
      listStep.hidden = false;
      list.querySelector<HTMLElement>('button')?.focus();
    };

    cancelBtn.addEventListener('click', () => finish(false));
    backBtn.addEventListener('click', showList);
    createStep.addEventListener('submit', (e) => {
      e.preventDefault();
      void run('[xt:add-to-custom] create playlist failed:', () => createCustomWithItems(deps, nameInput.value, items));
    });
    createBtn.type = 'submit';
    closeOnBackdrop(dialog, () => finish(false));
    dialog.addEventListener('cancel', (e) => {
      e.preventDefault();
      finish(false);
    });
    dialog.addEventListener('close', () => finish(false));

    doc.body.append(dialog);
    void (async () => {
      let customs: PlaylistEntry[] = [];
      try {
        customs = (await deps.getEntries()).filter((e) => e.type === 'custom');
      } catch (e) {
        log.warn('[xt:add-to-custom] getEntries failed:', e instanceof Error ? e.message : String(e));
      }
      if (settled) return;
      customs.sort((a, b) => String(a.title ?? '').localeCompare(String(b.title ?? ''), undefined, { sensitivity: 'base' }));
      for (const c of customs) {
        row(String(c.title || c._id), () => void run('[xt:add-to-custom] add failed:', () => addItemsToCustom(deps, c._id, items)), { customId: c._id });
      }
      row(translate('addToCustom.newPlaylistRow'), () => {
        listStep.hidden = true;
        createStep.hidden = false;
        nameInput.focus();
      }, { addToCustomNew: '' });
      try {
        openDialog(dialog);
      } catch (e) {
        log.warn('[xt:add-to-custom] showModal failed:', e instanceof Error ? e.message : String(e));
        finish(false);
        return;
      }
      list.querySelector<HTMLElement>('button')?.focus();
    })();
  });
}
