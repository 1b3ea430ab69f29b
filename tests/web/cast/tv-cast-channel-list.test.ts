import { describe, expect, it } from 'vitest';
import { groupChannels, searchChannels, type GroupingOptions, type ListChannel } from '../../../web/modules/cast/tv-cast-channel-list';

const ch = (id: number, name: string, category: string, extra: Partial<ListChannel> = {}): ListChannel => ({ id, name, category, ...extra });
const CHANNELS = [
  ch(1, 'ZDF HD', 'News'),
  ch(2, 'Arte', 'Culture', { categories: ['Culture', ' News ', 'Culture'] }),
  ch(3, 'Adult One', 'Adult'),
  ch(4, 'Mystery', '  '),
  ch(5, 'BBC One', 'News', { chno: 101 }),
];
const base: GroupingOptions = { uncategorizedLabel: 'Uncategorized', favoritesLabel: 'Favorites', allLabel: 'All channels' };
const shape = (o: Partial<GroupingOptions>) =>
  groupChannels(CHANNELS, { ...base, ...o }).map((g) => `${g.key}:${g.channels.map((c) => c.id).join(',')}`);

describe('channel grouping', () => {
  it.each<[string, Partial<GroupingOptions>, string[]]>([
    ['favourites and all first, categories in first-seen order, blank category uncategorised', { favorites: new Set([5, 2]) },
      ['__favorites__:2,5', '__all__:1,2,3,4,5', 'News:1,2,5', 'Culture:2', 'Adult:3', 'Uncategorized:4']],
    ['no favourites group without favourites', {}, ['__all__:1,2,3,4,5', 'News:1,2,5', 'Culture:2', 'Adult:3', 'Uncategorized:4']],
    ['a hidden category leaves its only channel out of every group, favourites too', { hiddenCategories: new Set(['Adult']), favorites: new Set([3]) },
      ['__all__:1,2,4,5', 'News:1,2,5', 'Culture:2', 'Uncategorized:4']],
    ['hidden is ignored in select mode, where only allowed ones show', { categoryMode: 'select', allowedCategories: new Set(['Culture']), hiddenCategories: new Set(['Culture']) },
      ['__all__:2', 'Culture:2']],
    ['select mode with nothing allowed shows all', { categoryMode: 'select', allowedCategories: new Set() },
      ['__all__:1,2,3,4,5', 'News:1,2,5', 'Culture:2', 'Adult:3', 'Uncategorized:4']],
    ['category and channel sorts', { categorySort: 'az', channelSort: 'az' },
      ['__all__:3,2,5,4,1', 'Adult:3', 'Culture:2', 'News:2,5,1', 'Uncategorized:4']],
    ['channel number sort puts unnumbered last', { categorySort: 'za', channelSort: 'number' },
      ['__all__:5,1,2,3,4', 'Uncategorized:4', 'News:5,1,2', 'Culture:2', 'Adult:3']],
  ])('%s', (_name, o, want) => {
    expect(shape(o)).toEqual(want);
  });

  it('keeps the labels it is given', () => {
    const g = groupChannels(CHANNELS, { ...base, favorites: new Set([1]), favoritesLabel: 'Favoriten', allLabel: 'Alle Sender' });
    expect(g.slice(0, 2).map((x) => x.label)).toEqual(['Favoriten', 'Alle Sender']);
  });
});

describe('channel search', () => {
  const list = [
    ch(7, 'Das Erste HD', 'a'), ch(101, 'ZDF', 'a', { chno: 5 }), ch(2, 'Channel 101', 'a'), ch(1010, 'Kanal', 'a'),
    ch(3, 'Télé Française', 'a'), ch(4, 'Sport 1', 'a', { chno: 1015 }), ch(5, 'Erste Reihe', 'a'),
  ];
  it.each<[string, string, number[]]>([
    ['an exact id comes before names that contain the digits and ids that begin with them', '101', [101, 1010, 4, 2]],
    ['a channel number counts as well as an id', '5', [101, 5]],
    ['accents and case do not matter', 'tele FRANCAISE', [3]],
    ['every word must match; earlier matches rank higher', 'erste', [5, 7]],
    ['separators are no words', ' - | ', []],
    ['nothing', 'zzz', []],
  ])('%s', (_name, q, want) => {
    expect(searchChannels(list, q).map((c) => c.id)).toEqual(want);
  });
  it('ties keep the list order', () => {
    const same = [ch(1, 'News A', 'x'), ch(2, 'News B', 'x'), ch(3, 'News C', 'x')];
    expect(searchChannels(same, 'news').map((c) => c.id)).toEqual([1, 2, 3]);
  });
});
