// The add-to-custom dialog against an in-memory playlist store and document store.
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  addManyToCustomPlaylist,
  addToCustomPlaylist,
  createCustomWithItems,
  DIALOG_ID,
  type AddToCustomDeps,
} from '../../../web/modules/playlists/add-to-custom-dialog';
import { emptyCustomDoc, type CustomPlaylistDoc } from '../../../web/modules/playlists/custom-playlist';
import type { PlaylistEntry } from '../../../web/modules/playlists/playlist-entry';

function fakeStores(opts: { saveOk?: boolean; loadFails?: boolean } = {}) {
  const entries: PlaylistEntry[] = [
    { _id: 'xt1', type: 'xtream', title: 'Provider' } as PlaylistEntry,
    { _id: 'c2', type: 'custom', title: 'Zeta mix' } as PlaylistEntry,
    { _id: 'c1', type: 'custom', title: 'alpha mix' } as PlaylistEntry,
  ];
  let active = 'xt1';
  const docs = new Map<string, CustomPlaylistDoc>();
  let n = 0;
  const deps: AddToCustomDeps = {
    getEntries: async () => [...entries],
    getActiveEntry: async () => entries.find((e) => e._id === active) ?? null,
    addEntry: async (p) => {
      const e = { _id: `new${++n}`, ...p } as PlaylistEntry;
      entries.push(e);
      active = e._id;
      return e;
    },
    removeEntry: async (id) => {
      entries.splice(entries.findIndex((e) => e._id === id), 1);
      if (active === id) active = entries[0]?._id ?? '';
    },
    selectEntry: async (id) => {
      active = id;
    },
    loadDoc: async (id) => {
      if (opts.loadFails) throw new Error('loadCustomDoc: storage read failed');
      return docs.get(id) ?? emptyCustomDoc();
    },
    saveDoc: async (id, d) => {
      if (opts.saveOk === false) return false;
      docs.set(id, d);
      return true;
    },
    invalidateEntry: vi.fn(async () => {}),
  };
  return { deps, entries, docs, active: () => active };
}

const item = (streamId: number, name: string) => ({ source: { kind: 'xtream' as const, entryId: 'xt1', streamId }, init: { name, group: 'News' } });
const dialog = () => document.getElementById(DIALOG_ID) as HTMLDialogElement | null;
const until = async (f: () => unknown) => {
  for (let i = 0; i < 500 && !f(); i++) await new Promise((r) => setTimeout(r, 5));
  expect(f()).toBeTruthy();
};

afterEach(() => {
  dialog()?.querySelector<HTMLButtonElement>('[data-add-to-custom-cancel]')?.click();
  document.body.innerHTML = '';
});

describe('create with items', () => {
  it('a refused save removes the new playlist again and gives the active one back', async () => {
    const s = fakeStores({ saveOk: false });
    await expect(createCustomWithItems(s.deps, '  Mine ', [item(1, 'One')])).rejects.toThrow('saveCustomDoc returned false');
    expect(s.entries.map((e) => e._id)).toEqual(['xt1', 'c2', 'c1']);
    expect(s.active()).toBe('xt1');
  });

  it('a stored save keeps the entry with the trimmed title and the items in order', async () => {
    const s = fakeStores();
    const e = await createCustomWithItems(s.deps, '  Mine ', [item(1, 'One'), item(2, 'Two')]);
    expect(e.title).toBe('Mine');
    const d = s.docs.get(e._id)!;
    expect(d.channels.map((c) => [c.id, c.overrides.name, c.group])).toEqual([[1, 'One', 'News'], [2, 'Two', 'News']]);
    expect(d.groups).toEqual(['News']);
    expect(s.deps.invalidateEntry).toHaveBeenCalledWith(e._id);
  });
});

describe('the dialog', () => {
  it('lists the custom playlists by title, then the new row; a pick appends to the stored document', async () => {
    const s = fakeStores();
    s.docs.set('c1', { version: 1, nextId: 5, groups: ['Old'], channels: [] });
    const done = addToCustomPlaylist(item(9, 'Nine').source, { name: 'Nine' }, s.deps);
    await until(() => dialog()?.open);
    const rows = [...dialog()!.querySelectorAll<HTMLButtonElement>('.add-to-custom-row')];
    expect(rows.map((r) => r.textContent)).toEqual(['alpha mix', 'Zeta mix', 'New custom playlist']);
    expect(document.activeElement).toBe(rows[0]);
    expect(dialog()!.querySelector('.add-to-custom-subtitle')!.textContent).toBe('Nine');
    rows[0].click();
    expect(await done).toBe(true);
    expect(s.docs.get('c1')!.channels.map((c) => [c.id, c.group])).toEqual([[5, 'Uncategorized']]);
    expect(s.docs.get('c1')!.groups).toEqual(['Old', 'Uncategorized']);
    expect(dialog()).toBeNull();
  });

  it('a failed create stays open for another try and leaves no playlist behind; cancel answers false', async () => {
    const s = fakeStores({ saveOk: false });
    const done = addManyToCustomPlaylist([item(1, 'One'), item(2, 'Two')], s.deps);
    await until(() => dialog()?.open);
    expect(dialog()!.querySelector('.add-to-custom-subtitle')!.textContent).toBe('2 streams selected');
    expect(await addToCustomPlaylist(item(3, 'x').source, {}, s.deps)).toBe(false);
    dialog()!.querySelector<HTMLButtonElement>('[data-add-to-custom-new]')!.click();
    const name = dialog()!.querySelector<HTMLInputElement>('[data-add-to-custom-name]')!;
    name.value = 'Broken';
    dialog()!.querySelector<HTMLButtonElement>('[data-add-to-custom-create]')!.click();
    await until(() => document.body.textContent?.includes("Couldn't add"));
    expect(dialog()?.open).toBe(true);
    expect(s.entries.some((e) => e.title === 'Broken')).toBe(false);
    expect(s.active()).toBe('xt1');
    dialog()!.querySelector<HTMLButtonElement>('[data-add-to-custom-back]')!.click();
    dialog()!.querySelector<HTMLButtonElement>('[data-add-to-custom-cancel]')!.click();
    expect(await done).toBe(false);
  });

  it('no items resolves false without a dialog', async () => {
    expect(await addManyToCustomPlaylist([], fakeStores().deps)).toBe(false);
    expect(dialog()).toBeNull();
  });
});
