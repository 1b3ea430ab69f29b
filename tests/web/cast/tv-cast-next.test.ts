import { describe, expect, it } from 'vitest';
import { createSeriesNextUp, flattenSeriesEpisodes, neighborEpisode, type SeriesProgressSummary } from '../../../web/modules/cast/tv-cast-next';

const ep = (id: string, season: number | string | undefined, n: unknown, extra: Record<string, unknown> = {}) => ({ id, season, episode_num: n, container_extension: 'mkv', title: `E${id}`, ...extra });

// Seasons listed out of order, one entry without a number: S1E1..S1E3, S2E1.
const INFO = {
  episodes: {
    '2': [ep('21', 2, 1)],
    '1': [ep('13', 1, 3), ep('11', 1, 1), ep('12', 1, '2'), ep('1x', 1, 'x')],
  },
};

describe('flattenSeriesEpisodes', () => {
  it.each([
    ['seasons keyed (numeric keys in order), a non-numeric episode left out', INFO, ['13', '11', '12', '21']],
    ['a flat list, season "1" by default', { episodes: [ep('a', undefined, 1), ep('b', 3, 2)] }, ['a', 'b']],
    ['season from the key when the entry has none', { episodes: { '4': [{ id: 7, episode_num: 1 }] } }, ['7']],
    ['no episodes', { episodes: 'none' }, []],
    ['not an answer', null, []],
  ])('%s', (_, info, ids) => {
    expect(flattenSeriesEpisodes(info).map((e) => e.id)).toEqual(ids);
  });

  it('keeps the season of the key and a missing title as null', () => {
    expect(flattenSeriesEpisodes({ episodes: { '4': [{ id: 7, episode_num: 1 }] } })).toEqual([{ season: 4, episodeNum: 1, id: '7', containerExt: null, title: null }]);
  });
});

describe('neighborEpisode', () => {
  const list = flattenSeriesEpisodes(INFO);
  it.each([
    ['next in the season', { season: 1, episodeNum: 1 }, 1, { season: 1, episodeNum: 2 }],
    ['S1E3 to S2E1', { season: 1, episodeNum: 3 }, 1, { season: 2, episodeNum: 1 }],
    ['back over the season', { season: 2, episodeNum: 1 }, -1, { season: 1, episodeNum: 3 }],
    ['past the last', { season: 2, episodeNum: 1 }, 1, null],
    ['before the first', { season: 1, episodeNum: 1 }, -1, null],
    ['unknown episode', { season: 5, episodeNum: 1 }, 1, null],
  ])('%s', (_, current, step, want) => {
    expect(neighborEpisode(list, current, step)).toEqual(want);
  });
});

describe('resolveSeriesNextUp', () => {
  const resolve = (summary: SeriesProgressSummary | null, info: unknown = INFO) =>
    createSeriesNextUp({ loadInfo: async () => info, summary: () => summary })('p', 9);
  const at = (season: number, n: number, position: unknown, completed: boolean): SeriesProgressSummary => ({
    lastSeason: season, lastEpisodeNum: n, lastWatched: { position, completed },
  });

  it.each([
    ['nothing watched: the first', null, '11', 0],
    ['no numbers in the summary: the first', { lastSeason: null, lastEpisodeNum: 2, lastWatched: { position: 50 } }, '11', 0],
    ['S1E3 left at 600 s: S1E3 at 600', at(1, 3, 600, false), '13', 600],
    ['left without a position: from the start', at(1, 2, undefined, false), '12', 0],
    ['an unfinished episode gone from the list: the first', at(3, 1, 100, false), '11', 0],
    ['S1E2 completed: S1E3', at(1, 2, 1400, true), '13', 0],
    ['the last of a season completed: the next season', at(1, 3, 1400, true), '21', 0],
    ['the very last completed: that one again', at(2, 1, 1400, true), '21', 0],
    ['a completed episode gone from the list: the first', at(7, 7, 1400, true), '11', 0],
  ])('%s', async (_, summary, id, resume) => {
    const next = await resolve(summary);
    expect(next?.episodeId).toBe(id);
    expect(next?.resumeSeconds).toBe(resume);
  });

  it('gives the whole record of the episode', async () => {
    expect(await resolve(at(1, 2, 1400, true))).toEqual({ episodeId: '13', containerExt: 'mkv', season: 1, episodeNum: 3, title: 'E13', resumeSeconds: 0 });
  });

  it('a series without episodes has nothing next; one whose information fails is an error', async () => {
    expect(await resolve(null, { episodes: {} })).toBeNull();
    await expect(resolve(null, null)).rejects.toThrow(/no series information/);
  });
});
