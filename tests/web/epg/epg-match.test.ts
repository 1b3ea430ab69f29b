// Matching catalogue channels to guide channels by id and by a name only one guide channel carries.
import { describe, expect, it } from 'vitest';
import {
  buildChannelNameIndex,
  buildChannelNameIndexInSlices,
  findBestEpgChannelByName,
  findInChannelNameIndex,
  normaliseChannelName,
  resolveTvgId,
} from '../../../web/modules/epg/epg-match';

describe('normaliseChannelName', () => {
  it.each([
    ['BBC One HD', 'bbcone'],
    ['ZDF.HD', 'zdf'],
    ['Sky_Sports-FHD', 'skysports'],
    ['Das Erste H.265', 'daserste'],
    ['Das Erste h264 HEVC', 'daserste'],
    ['Arte 4K UHD', 'arte'],
    ['RTL H.D', 'rtl'],
    ['Kanal 5 SD1', 'kanal5'],
    ['Kanal 5 HD1', 'kanal5'],
    ['ProSieben HQ', 'prosieben'],
    ['Canal+ Sport', 'canal+sport'],
    ['HDTV News', 'hdtvnews'],
    ['Channel 4HD', 'channel4hd'],
    ['SDR Sender', 'sdrsender'],
    ['Télé-Québec', 'telequebec'],
    ['Ñoño ÅÄÖ', 'nonoaao'],
    ['Россия 1 HD', 'россия1'],
    ['', ''],
    [null, ''],
  ])('%s', (name, expected) => expect(normaliseChannelName(name)).toBe(expected));
});

describe('the name index', () => {
  const names = new Map([
    ['bbc1.uk', 'BBC One'],
    ['bbc1hd.uk', 'BBC One HD'],
    ['zdf.de', 'ZDF'],
    ['arte.fr', 'Arte'],
  ]);
  const index = buildChannelNameIndex(names);

  it.each([
    ['ZDF HD', 'zdf.de'],
    ['zdf', 'zdf.de'],
    ['ARTE FHD', 'arte.fr'],
    ['BBC One', ''],
    ['BBC One FHD', ''],
    ['Unknown', ''],
    ['', ''],
  ])('%s', (name, id) => {
    expect(findInChannelNameIndex(name, index)).toBe(id);
    expect(findBestEpgChannelByName(name, names)).toBe(id);
  });

  it.each([1, 2, 3, 10])('is the same built %i names a task, a name shared across slices included', async (per) => {
    const shared = new Map([...names, ['news1', 'News'], ['x', 'Other'], ['news2', 'NEWS HD']]);
    let pauses = 0;
    const sliced = await buildChannelNameIndexInSlices(shared, async () => void pauses++, per);
    expect([...sliced]).toEqual([...buildChannelNameIndex(shared)]);
    expect(pauses).toBe(Math.floor(shared.size / per));
  });

  it('stays ambiguous whatever the order the names come in', () => {
    const three = new Map([['a', 'News'], ['b', 'News HD'], ['c', 'NEWS']]);
    expect(findBestEpgChannelByName('News', three)).toBe('');
  });
});

describe('resolveTvgId', () => {
  const names = new Map([['zdf.de', 'ZDF'], ['ard.de', 'Das Erste']]);
  const known = new Set(['zdf.de', 'ard.de']);
  it.each([
    ['an override wins', { id: '1', tvgId: 'zdf.de', name: 'ZDF' }, { '1': 'ARD.de' }, 'ard.de'],
    ['a known own id', { id: '2', tvgId: 'ZDF.de', name: 'Das Erste' }, {}, 'zdf.de'],
    ['an unknown own id gives way to the name', { id: '3', tvgId: 'zdf.hd', name: 'Das Erste HD' }, {}, 'ard.de'],
    ['no match keeps the own id', { id: '4', tvgId: 'Other.ID', name: 'Other' }, {}, 'other.id'],
    ['nothing at all', { id: '5', name: 'Other' }, {}, ''],
  ])('%s', (_, channel, overrides, expected) => {
    expect(resolveTvgId(channel, overrides, known, names)).toBe(expected);
  });
});
