import { describe, expect, it } from 'vitest';
import { selectGridChannels } from '../../../web/modules/epg/epg-grid-view';
import { mapRowHeight, mapRowPasses, type MapFilter } from '../../../web/modules/epg/epg-map-dialog';
import { FAVORITES_CATEGORY, RECENTS_CATEGORY } from '../../../web/modules/livetv/livetv-filter';
import type { LiveChannel } from '../../../web/modules/catalog/catalog-records';
import type { TvgIdSource } from '../../../web/modules/epg/epg-data';

const ch = (id: number, name: string, category: string, tvgId = ''): LiveChannel =>
  ({ id, name, category, categories: [category], tvgId, logo: null, chno: id }) as unknown as LiveChannel;

describe('the grid channels', () => {
  const list = [ch(1, 'Alpha', 'News', 'a.uk'), ch(2, 'Beta', 'Sport'), ch(3, 'Gamma', 'News', 'g.uk'), ch(4, 'Delta', 'Kids', 'd.uk'), ch(5, 'Eps', 'Sport', 'e.uk')];
  const base = { category: '', favorites: new Set<unknown>(), recents: [] as unknown[], categoryPasses: () => true, sort: 'default', tvgIdOf: (c: LiveChannel) => c.tvgId ?? '' };
  it.each([
    ['every category, only channels with a guide id', {}, [1, 3, 4, 5]],
    ['a category', { category: 'News' }, [1, 3]],
    ['no category: the hidden ones left out', { categoryPasses: (c: string) => c !== 'Kids' }, [1, 3, 5]],
    ['favourites', { category: FAVORITES_CATEGORY, favorites: new Set(['5', '2', '1']) }, [1, 5]],
    ['recents in recents order', { category: RECENTS_CATEGORY, recents: ['4', '2', '1'] }, [4, 1]],
    ['a guide id found by name counts', { tvgIdOf: (c: LiveChannel) => c.tvgId || (c.name === 'Beta' ? 'beta.de' : '') }, [1, 2, 3, 4, 5]],
  ])('%s', (_what, o, ids) => {
    expect(selectGridChannels(list, { ...base, ...o }).channels.map((c) => c.id)).toEqual(ids);
  });

  it('keeps the first 150 and says so', () => {
    const many = Array.from({ length: 400 }, (_, i) => ch(i + 1, `C${i}`, 'All', i % 2 ? `c${i}` : ''));
    const r = selectGridChannels(many, base);
    expect(r.channels).toHaveLength(150);
    expect(r.channels[0].id).toBe(2);
    expect(r.capped).toBe(true);
    expect(selectGridChannels(many.slice(0, 20), base).capped).toBe(false);
  });
});

describe('the mapping list', () => {
  const c = { name: 'BBC One HD', tvgId: 'bbcone.uk' };
  it.each<[string, TvgIdSource, string[], MapFilter, boolean]>([
    ['no tokens', 'tvg-id', [], 'all', true],
    ['name and id tokens in any order', 'tvg-id', ['uk', 'bbc'], 'all', true],
    ['a token found nowhere', 'tvg-id', ['itv'], 'all', false],
    ['unmapped keeps channels without a source', 'none', [], 'unmapped', true],
    ['unmapped drops matched ones', 'tvg-id', [], 'unmapped', false],
    ['auto is the tvg id only', 'name', [], 'auto', false],
    ['overridden takes overrides', 'override', [], 'overridden', true],
    ['overridden takes name matches', 'name', [], 'overridden', true],
    ['overridden drops tvg-id matches', 'tvg-id', [], 'overridden', false],
  ])('%s', (_what, source, tokens, filter, kept) => expect(mapRowPasses(c, source, tokens, filter)).toBe(kept));

  it.each([
    [0.75, 45],
    [1, 60],
    [1.3, 78],
    [0.5, 44],
  ])('rows at density %d are %i px', (density, px) => expect(mapRowHeight(density)).toBe(px));
});
