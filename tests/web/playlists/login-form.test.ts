import { describe, expect, it } from 'vitest';
import {
  bestStatus,
  checkPlaylistText,
  collectMirrors,
  fieldsFromLink,
  inputBringsLink,
  isPrivateHost,
  LOCAL_PLAYLIST_MAX_BYTES,
  readPastedLinks,
  validateGuideUrls,
  wantsTsSwitch,
  xtreamMessage,
} from '../../../web/modules/playlists/login-form';
import en from '../../../web/i18n/en.json';

describe('collectMirrors', () => {
  it('skips rows without a server and fills blank credentials from the primary', () => {
    const rows = [
      { serverUrl: ' http://a.example ', username: '', password: '' },
      { serverUrl: '', username: 'x', password: 'y' },
      { serverUrl: 'http://b.example', username: 'bob', password: ' pw ' },
    ];
    expect(collectMirrors(rows, { username: 'alice', password: 'secret' })).toEqual([
      { serverUrl: 'http://a.example', username: 'alice', password: 'secret' },
      { serverUrl: 'http://b.example', username: 'bob', password: 'pw' },
    ]);
  });

  it('drops a row that still lacks a credential', () => {
    expect(collectMirrors([{ serverUrl: 'http://a.example', username: 'bob', password: '' }], { username: 'alice', password: '' })).toEqual([]);
  });
});

describe('validateGuideUrls', () => {
  it.each([
    ['empty everywhere', '', ['', ' '], { ok: true, primary: null, additional: [null, null] }],
    ['a primary without a scheme', 'guide.example/a.xml', [], { ok: false, primary: 'invalid', additional: [] }],
    ['white space inside', 'https://guide.example/a b.xml', [], { ok: false, primary: 'invalid', additional: [] }],
    ['nothing after the scheme', 'HTTPS://', [], { ok: false, primary: 'invalid', additional: [] }],
    ['the primary repeated in a row', 'https://g.example/a.xml', ['https://g.example/a.xml'], { ok: false, primary: null, additional: ['duplicate'] }],
    ['a row repeating an earlier row', '', ['http://g/a', 'http://g/b', 'http://g/a'], { ok: false, primary: null, additional: [null, null, 'duplicate'] }],
    ['an upper-case scheme is fine', 'HTTP://g.example/a.xml', ['ftp://g/x'], { ok: false, primary: null, additional: ['invalid'] }],
  ])('%s', (_n, primary, rows, expected) => {
    expect(validateGuideUrls(primary, rows)).toEqual(expected);
  });
});

describe('connection results', () => {
  it('the best status wins: active over expired over inactive over unavailable', () => {
    expect(bestStatus(['unavailable', 'inactive', 'expired'])).toBe('expired');
    expect(bestStatus(['unavailable', 'inactive'])).toBe('inactive');
    expect(bestStatus(['unavailable'])).toBe('unavailable');
  });

  it.each([
    [{ status: 'unavailable', reason: 'server_error', httpStatus: 503 }, en['login.status.httpError'].replace('{status}', '503')],
    [{ status: 'unavailable', reason: 'auth_rejected' }, en['login.status.badCredentials']],
    [{ status: 'unavailable', reason: 'something new' }, en['login.status.serverUnreachable']],
    [{ status: 'inactive', expDate: null }, en['login.status.inactive']],
  ] as const)('%j', (result, text) => {
    expect(xtreamMessage(result)).toBe(text);
  });

  it.each([
    [['ts'], false, 'm3u8', true],
    [['ts', 'rtmp'], false, 'm3u8', true],
    [['m3u8', 'ts'], false, 'm3u8', false],
    [['ts'], true, 'm3u8', false],
    [['ts'], false, 'ts', false],
    [[], false, 'm3u8', false],
    [null, false, 'm3u8', false],
  ])('formats %j, touched %s, current %s: switch %s', (formats, touched, current, expected) => {
    expect(wantsTsSwitch(formats, touched, current)).toBe(expected);
  });

  it.each([
    ['192.168.1.20:8080', true],
    ['http://10.0.0.5', true],
    ['http://172.31.0.1', true],
    ['http://172.32.0.1', false],
    ['http://tv.local:80', true],
    ['localhost:8000', true],
    ['http://tv.example', false],
  ])('%s is private: %s', (url, expected) => {
    expect(isPrivateHost(url)).toBe(expected);
  });
});

describe('checkPlaylistText', () => {
  it.each([
    ['a channel list', '#EXTM3U\n#EXTINF:-1,One\nhttp://x/1.ts\n', null],
    ['EXTINF without a header', '#EXTINF : -1,One\nhttp://x/1.ts\n', null],
    ['only white space', ' \n\n', 'login.status.localEmpty'],
    ['a web page', '<html><body>hi</body></html>', 'login.status.localNotM3u'],
    ['an HLS media playlist', '#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXTINF:6.0,\nseg1.ts\n', 'login.status.localNotM3u'],
  ])('%s', (_n, text, key) => {
    const r = checkPlaylistText(text);
    expect(r.ok ? null : r.key).toBe(key);
  });

  it('a text over the limit is refused with its size', () => {
    const r = checkPlaylistText('#EXTM3U\n'.padEnd(LOCAL_PLAYLIST_MAX_BYTES + 1, 'x'));
    expect(r).toEqual({ ok: false, key: 'login.status.localTooLarge', params: { size: LOCAL_PLAYLIST_MAX_BYTES + 1 } });
  });
});

describe('readPastedLinks', () => {
  const x = (host: string, user = 'u', pass = 'p') => `http://${host}/player_api.php?username=${user}&password=${pass}`;
  it('two Xtream links give one account with one backup', () => {
    expect(readPastedLinks(`${x('a.example:8080')}  ${x('b.example', 'v', 'q')}`)).toEqual({
      first: { kind: 'xtream', serverUrl: 'http://a.example:8080', username: 'u', password: 'p' },
      mirrors: [{ serverUrl: 'http://b.example', username: 'v', password: 'q' }],
    });
  });

  it('an Xtream link followed by an M3U link gives only the Xtream account', () => {
    expect(readPastedLinks(`${x('a.example')}\nhttps://c.example/list.m3u`)).toEqual({
      first: { kind: 'xtream', serverUrl: 'http://a.example', username: 'u', password: 'p' },
      mirrors: [],
    });
  });

  it.each([
    ['no scheme means http', 'tv.example/list.M3U8', { kind: 'm3u', url: 'http://tv.example/list.M3U8' }],
    ['type=m3u in the query', 'https://tv.example/get.php?TYPE=M3U_plus', { kind: 'm3u', url: 'https://tv.example/get.php?TYPE=M3U_plus' }],
    ['another scheme is dropped', 'ftp://tv.example/list.m3u', null],
    ['an ordinary page is dropped', 'https://tv.example/about', null],
  ])('%s', (_n, text, first) => {
    expect(readPastedLinks(text).first).toEqual(first);
  });
});

describe('a player API link in a server field', () => {
  const LINK = 'http://tv.example:8080/player_api.php?username=al%20ice&password=p%40ss%3Aw%2Frd&action=get_live_streams';

  it.each([
    ['a paste', 'insertFromPaste', true],
    ['a paste as quotation', 'insertFromPasteAsQuotation', true],
    ['a drop', 'insertFromDrop', true],
    ['a replacement (autofill, correction)', 'insertReplacementText', true],
    ['a typed character', 'insertText', false],
    ['a composed character', 'insertCompositionText', false],
    ['a deletion', 'deleteContentBackward', false],
    ['an input event without a type', undefined, false],
  ])('%s %s read', (_what, type, reads) => {
    expect(inputBringsLink(type)).toBe(reads);
  });

  it.each([
    ['decodes and fills empty fields', { server: LINK, user: ' ', pass: '' }, { server: 'http://tv.example:8080', user: 'al ice', pass: 'p@ss:w/rd' }],
    ['keeps what the user typed', { server: LINK, user: 'bob', pass: 'own' }, { server: 'http://tv.example:8080', user: 'bob', pass: 'own' }],
    ['a server without a scheme is http', { server: ' tv.example/get.php?username=u&password=p ', user: '', pass: '' }, { server: 'http://tv.example', user: 'u', pass: 'p' }],
    ['a plain server is no link', { server: 'http://tv.example:8080', user: '', pass: '' }, null],
    ['a link without a password is no link', { server: 'http://tv.example/player_api.php?username=u', user: '', pass: '' }, null],
    ['another scheme is no link', { server: 'ftp://tv.example/?username=u&password=p', user: '', pass: '' }, null],
  ])('%s', (_what, fields, want) => {
    expect(fieldsFromLink(fields)).toEqual(want);
  });
});
