// The page's playlist store and catalogue cache together: the store tells the cache which custom
// playlists draw on which entries, so a changed or removed entry also drops their rows.
import { IDBFactory, IDBKeyRange } from 'fake-indexeddb';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { PlaylistStore } from '../../../web/modules/playlists/playlist-store';

const DAY = 86_400_000;

async function page() {
  vi.resetModules();
  const [{ playlistStore: store }, { catalogCache: cache }, local] = await Promise.all([
    import('../../../web/modules/playlists/playlist-store'),
    import('../../../web/modules/catalog/catalog-cache'),
    import('../../../web/modules/playlists/local-content'),
  ]);
  return { store, cache, local };
}

const customDoc = (...sourceIds: string[]) =>
  JSON.stringify({
    version: 1,
    nextId: sourceIds.length + 1,
    groups: ['G'],
    channels: sourceIds.map((entryId, i) => ({ key: `k${i}`, id: i + 1, group: 'G', sources: [{ kind: 'm3u', entryId, streamId: 1 }], overrides: {}, catchup: null })),
  });

beforeEach(() => {
  globalThis.IDBKeyRange = IDBKeyRange;
  globalThis.indexedDB = new IDBFactory();
  localStorage.clear();
});

describe('the page store and the catalogue cache', () => {
  it.each([
    ['updating', (s: PlaylistStore, id: string) => s.updateEntry(id, { title: 'Renamed' })],
    ['removing', (s: PlaylistStore, id: string) => s.removeEntry(id)],
  ])('%s a source entry drops its rows and those of the custom playlists on it, through custom ones too', async (_n, change) => {
    const { store, cache, local } = await page();
    const src = await store.addEntry({ type: 'm3u', url: 'http://list.test/a.m3u' });
    const other = await store.addEntry({ type: 'm3u', url: 'http://list.test/b.m3u' });
    const direct = await store.addEntry({ type: 'custom', title: 'Direct' });
    const nested = await store.addEntry({ type: 'custom', title: 'Nested' });
    const unrelated = await store.addEntry({ type: 'custom', title: 'Unrelated' });
    expect(await local.setLocalContent(direct._id, customDoc(src._id))).toBe(true);
    expect(await local.setLocalContent(nested._id, customDoc(direct._id))).toBe(true);
    expect(await local.setLocalContent(unrelated._id, customDoc(other._id))).toBe(true);
    for (const e of [src, direct, nested, unrelated]) await cache.setCached(e._id, 'm3u', [], DAY);

    await change(store, src._id);

    const kept = [src, direct, nested, unrelated].map((e) => cache.getCached(e._id, 'm3u') !== null);
    expect(kept).toEqual([false, false, false, true]);
  });
});
