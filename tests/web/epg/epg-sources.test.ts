// A custom playlist's guide comes from the entries its channels are picked from.
import { IDBFactory, IDBKeyRange } from 'fake-indexeddb';
import { describe, expect, it } from 'vitest';

globalThis.indexedDB = new IDBFactory();
globalThis.IDBKeyRange = IDBKeyRange;

describe('buildEpgUrls for a custom entry', () => {
  it('takes the Xtream feed of one source entry and the header URLs of another', async () => {
    const { playlistStore } = await import('../../../web/modules/playlists/playlist-store');
    const { setLocalContent } = await import('../../../web/modules/playlists/local-content');
    const { buildEpgUrls } = await import('../../../web/modules/epg/epg-sources');
    const xt = await playlistStore.addEntry({ type: 'xtream', serverUrl: 'http://prov.test', username: 'u', password: 'p' });
    const m3u = await playlistStore.addEntry({ type: 'm3u', url: 'http://list.test/x.m3u' });
    localStorage.setItem(`xt_m3u_epg:${m3u._id}`, 'http://a.test/e.xml,http://b.test/e.xml.gz');
    const custom = await playlistStore.addEntry({ type: 'custom', additionalEpgUrls: ['http://extra.test/e.xml'] });
    const source = (kind: string, entryId: string) => ({ kind, entryId, streamId: 1 });
    const doc = {
      version: 1,
      nextId: 3,
      groups: ['G'],
      channels: [
        { key: 'a', id: 1, group: 'G', sources: [source('xtream', xt._id), source('m3u', m3u._id)], overrides: {}, catchup: null },
        { key: 'b', id: 2, group: 'G', sources: [{ kind: 'direct', url: 'http://s.test/1' }, source('xtream', xt._id)], overrides: {}, catchup: null },
      ],
    };
    expect(await setLocalContent(custom._id, JSON.stringify(doc))).toBe(true);
    const creds = { host: `xt-custom://${custom._id}`, port: '', user: '', pass: '', liveContainer: 'm3u8' };
    expect((await buildEpgUrls(creds, custom._id)).map((s) => [s.url, s.source, s.kind])).toEqual([
      ['http://prov.test/xmltv.php?username=u&password=p', 'custom-sources', 'primary'],
      ['http://a.test/e.xml', 'custom-sources', 'primary'],
      ['http://b.test/e.xml.gz', 'custom-sources', 'primary'],
      ['http://extra.test/e.xml', 'additional', 'additional'],
    ]);
  });
});
