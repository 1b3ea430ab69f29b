// A custom playlist's guide comes from the entries its channels are picked from; one guide
// named twice in different spellings is one source.
import { IDBFactory, IDBKeyRange } from 'fake-indexeddb';
import { describe, expect, it } from 'vitest';
import { buildEpgUrlsFromEntry, guideUrlForm } from '../../../web/modules/epg/epg-sources';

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

describe('one guide in two spellings', () => {
  const xtream = { host: 'http://Prov.test:80', port: '', user: 'u', pass: 'p@ss:w/rd', liveContainer: 'm3u8' };

  it('the provider feed named again with its password unescaped is fetched once, under the first URL', () => {
    const entry = { type: 'xtream', additionalEpgUrls: ['http://prov.test/xmltv.php?username=u&password=p@ss:w/rd#now', 'http://other.test/e.xml'] };
    expect(buildEpgUrlsFromEntry(entry as never, xtream).map((s) => [s.url, s.source])).toEqual([
      ['http://Prov.test:80/xmltv.php?username=u&password=p%40ss%3Aw%2Frd', 'xtream-default'],
      ['http://other.test/e.xml', 'additional'],
    ]);
  });

  it.each([
    ['scheme, host case and the default port', 'HTTP://EPG.test:80/e.xml', 'http://epg.test/e.xml', true],
    ['an escaped unreserved character in the path', 'http://e.test/%7Euser/%41.xml', 'http://e.test/~user/A.xml', true],
    ['escapes in lower and upper case', 'http://e.test/a%2fb', 'http://e.test/a%2Fb', true],
    ['"/" and "%2F" in the query', 'http://e.test/x.php?password=a%2Fb', 'http://e.test/x.php?password=a/b', true],
    ['escapes in lower and upper case in the query', 'http://e.test/x.php?password=a%2fb%3a', 'http://e.test/x.php?password=a%2Fb%3A', true],
    ['the default port of https', 'https://E.test:443/x?u=1', 'https://e.test/x?u=1', true],
    ['"!" escaped and not in the query', 'http://e.test/x?p=s3cret%21', 'http://e.test/x?p=s3cret!', true],
    ['a blank as "+" and as "%20" in the query', 'http://e.test/x?n=a+b', 'http://e.test/x?n=a%20b', true],
    ['a fragment', 'http://e.test/e.xml#x', 'http://e.test/e.xml', true],
    ['"/" and "%2F" in the path', 'http://e.test/a%2Fb', 'http://e.test/a/b', false],
    ['"+" and "%2B" in the query', 'http://e.test/x?p=a+b', 'http://e.test/x?p=a%2Bb', false],
    ['another port', 'http://e.test:8080/e.xml', 'http://e.test/e.xml', false],
    ['another scheme', 'https://e.test/e.xml', 'http://e.test/e.xml', false],
    ['a value of another case', 'http://e.test/x?p=Secret', 'http://e.test/x?p=secret', false],
    ['the order of the query', 'http://e.test/x?a=1&b=2', 'http://e.test/x?b=2&a=1', false],
    ['a stray "%" in the query', 'http://e.test/x?p=100%', 'http://e.test/x?p=100%25', false],
  ])('%s', (_, a, b, same) => {
    expect(guideUrlForm(a) === guideUrlForm(b)).toBe(same);
  });

  it('text that is no http URL is compared as written', () => {
    expect(guideUrlForm('//b.test/e.xml')).toBe('//b.test/e.xml');
    expect(guideUrlForm('file:///e.xml')).toBe('file:///e.xml');
  });
});
