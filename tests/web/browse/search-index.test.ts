import { describe, expect, it } from 'vitest';
import {
  channelEntry, guideEntries, initialsOf, matchEntries, programmeWhen, readAddress, resultRows, titleEntry, writeAddress,
  type SearchEntry,
} from '../../../web/modules/browse/search-index';

const ch = (id: number, name: string, extra: Record<string, unknown> = {}) => channelEntry({ id, name, category: 'News', ...extra });
const movie = (id: number, name: string) => titleEntry('vod', { id, name, year: '2001', category: 'Drama' });

describe('matching', () => {
  it.each([
    ['both words, one order', 'news one', ['News One HD']],
    ['both words, other order', 'one news', ['News One HD']],
    ['accents fold both ways', 'ete', ['TV5Monde Été']],
    ['a c-cedilla is a c', 'canal', ['Çanal Plus']],
    ['a missing word excludes', 'news three', []],
    ['empty query finds nothing', '   ', []],
  ])('%s', (_, q, names) => {
    const entries = [ch(1, 'News One HD'), ch(2, 'News Two'), ch(3, 'TV5Monde Été', { category: 'FR' }), ch(4, 'Çanal Plus', { category: 'FR' })];
    expect(matchEntries(entries, q).kept.all.map((m) => m.entry.name)).toEqual(names);
  });

  it('scores do not depend on the order of the words', () => {
    const entries = [ch(1, 'News One HD')];
    expect(matchEntries(entries, 'news one').kept.all[0]!.score).toBe(matchEntries(entries, 'one news').kept.all[0]!.score);
  });

  it('sorts by score, ties in entry order', () => {
    const entries = [ch(1, 'Big News'), ch(2, 'News Alpha'), ch(3, 'Old News'), ch(4, 'News Beta')];
    expect(matchEntries(entries, 'news').kept.all.map((m) => m.entry.id)).toEqual(['2', '4', '1', '3']);
  });

  it('keeps matches per kind, so every chip lists what it counts', () => {
    const entries: SearchEntry[] = [];
    for (let i = 0; i < 800; i++) entries.push(ch(i, `Star channel ${i}`));
    for (let i = 0; i < 50; i++) entries.push(movie(i, `Star film ${i}`));
    const r = matchEntries(entries, 'star');
    expect(r.counts).toEqual({ all: 850, live: 800, vod: 50, series: 0, epg: 0 });
    expect(r.kept.all).toHaveLength(500);
    expect(r.kept.all.every((m) => m.entry.kind === 'live')).toBe(true);
    expect(r.kept.live).toHaveLength(500);
    expect(r.kept.vod.map((m) => m.entry.name)).toEqual(Array.from({ length: 50 }, (_, i) => `Star film ${i}`));
    expect(resultRows(r, 'vod', [], 'star')).toHaveLength(50);
    expect(resultRows(r, 'all', [], 'star')).toHaveLength(200);
  });

  it('people come first for "all" and "actors", never for another kind', () => {
    const r = matchEntries([movie(1, 'Heat')], 'heat');
    const people = [{ name: 'Al Pacino' }];
    expect(resultRows(r, 'all', people, 'heat').map((x) => x.type)).toEqual(['person', 'entry']);
    expect(resultRows(r, 'actors', people, 'heat').map((x) => x.type)).toEqual(['person']);
    expect(resultRows(r, 'vod', people, 'heat').map((x) => x.type)).toEqual(['entry']);
  });
});

describe('entries', () => {
  it('channel and title rows', () => {
    expect(ch(7, 'Arte', { chno: 12, category: '' })).toMatchObject({ subtitle: 'Ch 12 (#7) · Live', link: '/livetv?channel=7' });
    expect(movie(5, 'Heat')).toMatchObject({ subtitle: 'Movie · 2001', link: '/movies/detail?id=5', text: 'heat drama' });
    expect(titleEntry('series', { id: 9, name: 'Dark', year: '', category: 'Drama' })).toMatchObject({ subtitle: 'Series', link: '/series/detail?id=9', genre: 'Drama' });
  });

  it('guide entries: running and upcoming within 36 h, capped', () => {
    const now = new Date(2026, 5, 10, 14, 0).getTime();
    const h = 3_600_000;
    const progs = new Map([
      ['one.uk', [
        { start: now - 2 * h, stop: now - h, title: 'Ended' },
        { start: now - h / 2, stop: now + h / 2, title: 'Running' },
        { start: now + 35 * h, stop: now + 36 * h, title: 'Late' },
        { start: now + 36 * h, stop: now + 37 * h, title: 'Too late' },
      ]],
    ]);
    const list = guideEntries([{ id: 3, name: 'One', tvgId: 'One.UK' }, { id: 4, name: 'No id' }], progs, now);
    expect(list.map((e) => [e.name, e.subtitle])).toEqual([['Running', 'One · Live now'], ['Late', 'One · Fri 01:00']]);
    const many = new Map([['x', Array.from({ length: 6000 }, (_, i) => ({ start: now + i, stop: now + i + 1, title: 't' }))]]);
    expect(guideEntries([{ id: 1, name: 'X', tvgId: 'x' }], many, now)).toHaveLength(5000);
  });

  it.each([
    ['today', 2, 'Today 16:00'],
    ['tomorrow', 20, 'Tomorrow 10:00'],
  ])('programme time %s', (_, hours, text) => {
    const now = new Date(2026, 5, 10, 14, 0).getTime();
    expect(programmeWhen(now + hours * 3_600_000, now + (hours + 1) * 3_600_000, now, 'en')).toBe(text);
  });

  it.each([
    ['Al Pacino', 'AP'], ['madonna', 'M'], ['  ', '?'], ['Jean Claude Van Damme', 'JD'],
  ])('initials of %j', (name, want) => expect(initialsOf(name)).toBe(want));
});

describe('address', () => {
  it.each([
    ['?q=heat', { query: 'heat', person: null }],
    ['?person=Al%20Pacino&personId=123', { query: '', person: { name: 'Al Pacino', tmdbId: 123 } }],
    ['?person=Al&personId=-4&q=x', { query: '', person: { name: 'Al', tmdbId: null } }],
    ['?person=Al&personId=1.5', { query: '', person: { name: 'Al', tmdbId: null } }],
  ])('%s', (search, state) => expect(readAddress(search)).toEqual(state));

  it('writes the query or the person, never both', () => {
    expect(writeAddress('?q=a', { query: '', person: { name: 'Al', tmdbId: 123 } })).toBe('?person=Al&personId=123');
    expect(writeAddress('?person=Al', { query: 'news', person: null })).toBe('?q=news');
    expect(writeAddress('?q=a', { query: '', person: null })).toBe('');
  });
});
