import { describe, expect, it } from 'vitest';
import { countSeasons, extractEpisodeIds } from '../../../web/modules/catalog/series-seasons';

describe('countSeasons and extractEpisodeIds', () => {
  it.each([
    ['season object', { episodes: { '1': [{ id: 1 }, { id: '2' }], '2': [{ id: 3 }], '3': [] } }, 2, [1, 2, 3]],
    ['flat list with seasons', { episodes: [{ id: 1, season: 1 }, { id: 2, season: '2' }, { id: 3, season: 2 }] }, 2, [1, 2, 3]],
    ['flat list without season', { episodes: [{ id: 5 }, { id: 6 }] }, 1, [5, 6]],
    ['empty object: the seasons list', { episodes: {}, seasons: [{}, {}, {}] }, 3, []],
    ['odd ids are left out', { episodes: { '1': [{ id: 'x' }, { id: null }, { id: 4 }, 'junk'] } }, 1, [4]],
    ['episodes not a list or object', { episodes: 'none', seasons: 'none' }, 0, []],
    ['not an object', [1, 2], 0, []],
    ['nothing', null, 0, []],
  ])('%s', (_, answer, seasons, ids) => {
    expect(countSeasons(answer)).toBe(seasons);
    expect(extractEpisodeIds(answer)).toEqual(ids);
  });
});
