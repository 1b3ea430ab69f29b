import { describe, expect, it } from 'vitest';
import { buildLogoIndex, matchLogo, reduceLogoList } from '../../../web/modules/catalog/logo-list';

describe('reducing the list', () => {
  it.each([
    ['a main feed beats a sub-feed', [
      { channel: 'A.uk', url: 'https://l/a-feed.png', feed: 'East', in_use: true, format: 'PNG', width: 512 },
      { channel: 'a.uk', url: 'https://l/a.jpg', feed: null, in_use: false, format: 'JPEG', width: 100 },
    ], [['a.uk', 'https://l/a.jpg']]],
    ['format and width order', [
      { channel: 'B.de', url: 'https://l/b.svg', format: 'svg', width: 512 },
      { channel: 'B.de', url: 'https://l/b.png', format: 'png', width: 10 },
    ], [['B.de', 'https://l/b.png']]],
    ['a tie goes to the URL that sorts first', [
      { channel: 'C.fr', url: 'https://l/z.png', format: 'png' },
      { channel: 'C.fr', url: 'https://l/a.png', format: 'png' },
    ], [['C.fr', 'https://l/a.png']]],
    ['entries without channel or http URL are dropped', [
      { channel: '', url: 'https://l/x.png' }, { channel: 'D', url: 'javascript:alert(1)' }, { channel: 'E', url: 'data:image/png;base64,' }, null, 'x',
    ], []],
  ])('%s', (_, raw, pairs) => expect(reduceLogoList(raw)).toEqual(pairs));
  it('not a list', () => expect(reduceLogoList({ channel: 'a' })).toEqual([]));
});

describe('matching a channel', () => {
  const index = buildLogoIndex([
    ['BBCOne.uk', 'https://l/bbc-uk.png'],
    ['BBCOne.us', 'https://l/bbc-us.png'],
    ['Arte.fr', 'https://l/arte.png'],
    ['Sky.de', 'https://l/sky-de.png'],
    ['Sky.it', 'https://l/sky-it.png'],
    ['Rai1.it', 'https://l/rai.png'],
  ]);
  it.each([
    ['the id before "@feed"', { name: 'whatever', tvgId: 'Arte.fr@HD' }, 'https://l/arte.png'],
    ['"UK: X HD" prefers the .uk entry', { name: 'UK: BBC One HD', tvgId: '' }, 'https://l/bbc-uk.png'],
    ['a three-letter alias in the tvg id', { name: 'BBC One', tvgId: 'bbcone.usa' }, 'https://l/bbc-us.png'],
    ['one candidate by name', { name: 'ARTE FHD', tvgId: null }, 'https://l/arte.png'],
    ['several, no country: none', { name: 'Sky', tvgId: '' }, null],
    ['a country prefix with " - "', { name: 'IT - Sky', tvgId: '' }, 'https://l/sky-it.png'],
    ['keys shorter than 3: none', { name: 'HD', tvgId: 'x' }, null],
    ['unknown', { name: 'Nothing Here', tvgId: 'none.xx' }, null],
  ])('%s', (_, ch, url) => expect(matchLogo(index, ch)).toBe(url));
});
