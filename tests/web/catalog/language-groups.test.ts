import { describe, expect, it } from 'vitest';
import { cleanTitle } from '../../../web/modules/catalog/tmdb-match';
import {
  buildLanguageIndex,
  buildLanguageIndexSliced,
  groupVisibleEntries,
  memoLanguageIndex,
  peekLanguageIndex,
  pickDisplayEntry,
  tagMatches,
  type GroupableEntry,
} from '../../../web/modules/catalog/language-groups';

describe('title cleaning', () => {
  it.each([
    ['[MULTI-SUB] FR: Title (2014) 1080p MULTI', 'Title', 2014],
    ['EN - Das Boot (1981)', 'Das Boot', 1981],
    ['The Movie 2019-05-12', 'The Movie 2019-05-12', null],
    ['Blade Runner 2049 (2017) 4K HDR', 'Blade Runner 2049', 2017],
    ['Le Dîner de cons', 'Le Dîner de cons', null],
    ['1917', '1917', 1917],
    ['DE - Titel.2014.WEB-DL.x264', 'Titel', 2014],
    ['english: Heat - 1995', 'Heat', 1995],
  ])('%s → first variant %s, year %s', (name, first, year) => {
    const r = cleanTitle(name);
    expect(r.variants[0]).toBe(first);
    expect(r.year).toBe(year);
    expect(r.variants.at(-1)).toBe(name.trim());
    expect(new Set(r.variants).size).toBe(r.variants.length);
  });

  it('a year that is part of a date is no year, an earlier standalone year still is', () => {
    expect(cleanTitle('News 2019-05-12').year).toBeNull();
    expect(cleanTitle('Show (2012) 2019-05-12').year).toBe(2012);
  });
});

const rec = (id: number, name: string, tmdb: number | null = null, year = ''): GroupableEntry => ({ id, name, tmdb, year });

describe('language index', () => {
  it.each([
    {
      what: 'three languages of one title without tmdb ids make one "n:" group',
      list: [rec(1, 'EN - Movie (2014)'), rec(2, 'DE - Movie (2014)'), rec(3, 'FR - Movie (2014)')],
      groups: [{ ids: [1, 2, 3], tags: ['EN', 'DE', 'FR'], prefix: 'n:' }],
    },
    {
      what: 'one language twice stays apart',
      list: [rec(1, 'EN - Movie'), rec(2, 'EN - Movie')],
      groups: [{ ids: [1], tags: ['EN'], prefix: 'e:' }, { ids: [2], tags: ['EN'], prefix: 'e:' }],
    },
    {
      what: 'different years are different titles',
      list: [rec(1, 'EN - Movie (2014)'), rec(2, 'DE - Movie (1999)')],
      groups: [{ ids: [1], tags: ['EN'], prefix: 'e:' }, { ids: [2], tags: ['DE'], prefix: 'e:' }],
    },
    {
      what: '4K and plain with one tmdb id share the "t:" group',
      list: [rec(1, 'EN 4K - Movie', 77), rec(2, 'EN - Movie', 77)],
      groups: [{ ids: [1, 2], tags: ['EN'], prefix: 't:77' }],
    },
    {
      what: 'a quality token in the prefix keeps the language tag',
      list: [rec(1, 'EN-4K - Movie', 77), rec(2, 'EN - Movie', 77)],
      groups: [{ ids: [1, 2], tags: ['EN'], prefix: 't:77' }],
    },
    {
      what: 'a record without tmdb id joins the single tmdb group of its title',
      list: [rec(1, 'EN - Movie', 77), rec(2, 'DE - Movie')],
      groups: [{ ids: [1, 2], tags: ['EN', 'DE'], prefix: 't:77' }],
    },
    {
      what: 'a title seen with two tmdb ids ties nobody',
      list: [rec(1, 'EN - Movie', 77), rec(2, 'FR - Movie', 78), rec(3, 'DE - Movie')],
      groups: [{ ids: [1], tags: ['EN'], prefix: 't:77' }, { ids: [2], tags: ['FR'], prefix: 't:78' }, { ids: [3], tags: ['DE'], prefix: 'e:' }],
    },
    {
      what: 'untagged records stay single and tagless',
      list: [rec(1, 'Movie'), rec(2, 'Movie')],
      groups: [{ ids: [1], tags: [], prefix: 'e:' }, { ids: [2], tags: [], prefix: 'e:' }],
    },
  ])('$what', async ({ list, groups }) => {
    for (const index of [buildLanguageIndex(list), await buildLanguageIndexSliced([...list], { sliceMs: 0 })]) {
      const got = [...index!.groupsByKey.values()].map((g) => ({ ids: g.entryIds, tags: g.tags, key: g.key }));
      expect(got).toHaveLength(groups.length);
      groups.forEach((want, i) => {
        expect(got[i].ids).toEqual(want.ids);
        expect(got[i].tags).toEqual(want.tags);
        expect(got[i].key.startsWith(want.prefix)).toBe(true);
      });
    }
  });

  it('is built once per list object', () => {
    const list = [rec(1, 'EN - A')];
    expect(buildLanguageIndex(list)).toBe(buildLanguageIndex(list));
    const memo = memoLanguageIndex();
    const a = memo('p1', list);
    expect(memo('p1', list)).toBe(a);
    expect(memo('p1', [...list])).not.toBe(a);
  });

  it('a large list built in slices gives the index of a build in one piece', async () => {
    // Tied by tmdb id, untied in two languages, one language only, untagged: past many pauses.
    const list = Array.from({ length: 6000 }, (_, i) => {
      const t = Math.floor(i / 4);
      return [rec(i + 1, `EN - Film ${t}`, 1000 + t), rec(i + 1, `DE - Film ${t}`), rec(i + 1, `FR - Other ${t}`), rec(i + 1, `Plain ${t}`)][i % 4];
    });
    const whole = buildLanguageIndex(list);
    const sliced = await buildLanguageIndexSliced([...list], { sliceMs: 0 });
    expect(sliced).toEqual(whole);
    expect(whole.groupsByKey.get('t:1000')).toMatchObject({ entryIds: [1, 2], tags: ['EN', 'DE'], multiVariant: true });
    expect(whole.keyByEntryId.get(3)).toBe('e:3');
  });

  it('a sliced build called off while its index is assembled leaves no index behind', async () => {
    const list = Array.from({ length: 6000 }, (_, i) => rec(i + 1, `${i % 2 ? 'EN' : 'DE'} - Title ${i >> 1}`));
    let turns = 0;
    // The records' facts take a pause every 64 records: the call-off comes after them.
    const got = await buildLanguageIndexSliced(list, { sliceMs: 0, cancelled: () => ++turns > list.length / 64 + 2 });
    expect(got).toBeNull();
    expect(peekLanguageIndex(list)).toBeNull();
  });

  it('a sliced build yields to the page between slices and can be called off', async () => {
    const list = Array.from({ length: 3000 }, (_, i) => rec(i + 1, `EN - Title ${i}`));
    let stop = false;
    const pending = buildLanguageIndexSliced(list, { sliceMs: 0, cancelled: () => stop });
    stop = true;
    expect(await pending).toBeNull();
  });
});

describe('shown variant', () => {
  const list = [rec(1, 'EN - Movie (2014)'), rec(2, 'DE - Movie (2014)'), rec(3, 'FR - Movie (2014)'), rec(4, 'EN-4K - Movie (2014)')];
  it.each([
    [['DE', 'EN'], 2],
    [['EN'], 1],
    [['IT'], 1],
    [['FR', 'EN'], 3],
  ])('preferred %j shows %i', (tags, id) => {
    const index = buildLanguageIndex(list);
    const [g] = groupVisibleEntries(list, index, tags);
    expect(g.displayEntry.id).toBe(id);
    expect(g.globalEntryIds).toEqual([1, 2, 3, 4]);
  });

  it('of 4K and plain with one tmdb id, the plain one shows', () => {
    for (const list of [[rec(1, 'EN 4K - Movie', 77), rec(2, 'EN - Movie', 77)], [rec(1, 'EN-4K - Movie', 77), rec(2, 'EN - Movie', 77)]]) {
      const [g] = groupVisibleEntries(list, buildLanguageIndex(list), ['EN']);
      expect(g.displayEntry.id).toBe(2);
    }
  });

  it('with no preferred tag present, untagged entries win, then the lowest quality rank', () => {
    const tags = new Map<number, string | null>([[1, 'EN'], [2, null], [3, null]]);
    const ranks = new Map([[1, 0], [2, 2], [3, 1]]);
    expect(pickDisplayEntry([1, 2, 3], tags, ['DE'], ranks)).toBe(3);
    expect(pickDisplayEntry([1], tags, ['DE'], ranks)).toBe(1);
  });

  it('a visible subset keeps the whole group ids', () => {
    const index = buildLanguageIndex(list);
    const [g] = groupVisibleEntries([list[2]], index, ['EN']);
    expect(g.entries.map((e) => e.id)).toEqual([3]);
    expect(g.displayEntry.id).toBe(3);
    expect(g.globalEntryIds).toEqual([1, 2, 3, 4]);
  });

  it.each([
    [[], 'EN', true],
    [['DE'], '', true],
    [['DE', 'FR'], 'FR', true],
    [['DE'], 'EN', false],
  ])('tagMatches(%j, %s) is %s', (tags, tag, want) => {
    expect(tagMatches(tags, tag)).toBe(want);
  });
});
