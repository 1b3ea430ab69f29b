import { describe, expect, it } from 'vitest';
import { isGenericEpisodeTitle } from '../../../web/modules/vod/episode-title';
import {
  defaultTvEpisode,
  episodeDisplayTitle,
  episodeDownloadTitle,
  episodeUrl,
  groupSeasons,
  nextEpisode,
  progressExtras,
  seasonsFromDownloads,
  type SeasonModel,
} from '../../../web/modules/vod/series-episodes';
import type { Creds } from '../../../web/modules/playlists/playlist-entry';
import type { DownloadItem } from '../../../web/modules/downloads/download-engine';

describe('isGenericEpisodeTitle', () => {
  const opts = { seriesName: 'Show', fallbackTitle: 'Episode 3' };
  it.each([
    ['S01E03', true],
    ['Show S01E03', true],
    ['EN - Show S01E03', true],
    ['3', true],
    ['1x03', true],
    ['1.03', true],
    ['s1 - e03', true],
    ['Folge 3', true],
    ['Ep 12', true],
    ['E07', true],
    ['Episode 3', true],
    ['', true],
    ['   ', true],
    ['Show', true],
    ['The Return', false],
    ['Show: The Return', false],
    ['1984', false],
    ['Season Finale 3', false],
  ])('%j → %j', (title, want) => expect(isGenericEpisodeTitle(title, opts)).toBe(want));

  it('removes the series name even behind its language tag', () => {
    expect(isGenericEpisodeTitle('Les Revenants 2x01', { seriesName: 'FR - Les Revenants' })).toBe(true);
    expect(isGenericEpisodeTitle('Les Revenants – Camille', { seriesName: 'FR - Les Revenants' })).toBe(false);
  });
});

const ep = (id: number, num: number | string, title = `T${id}`) => ({ id, episode_num: num, title, container_extension: 'mp4' });
const ids = (m: SeasonModel) => Object.fromEntries(m.seasons.map((s) => [s, m.bySeason.get(s)!.map((e) => e.id)]));

describe('groupSeasons', () => {
  it.each([
    ['seasons keyed "10", "2", "1" come in numeric order', { episodes: { '10': [ep(10, 1)], '2': [ep(2, 1)], '1': [ep(1, 1)] } }, { '1': [1], '2': [2], '10': [10] }],
    ['a flat list without season is season 1', { episodes: [ep(1, 1), ep(2, 2)] }, { '1': [1, 2] }],
    ['a flat list with seasons', { episodes: [{ ...ep(3, 1), season: 2 }, ep(1, 1), { ...ep(2, 2), season: '1' }] }, { '1': [1, 2], '2': [3] }],
    ['odd entries are skipped', { episodes: { '1': [null, 'x', { id: 'nope' }, ep(5, 1)], '2': 'not a list' } }, { '1': [5] }],
    ['no episodes', { episodes: {} }, {}],
    ['not an answer', null, {}],
  ])('%s', (_, answer, want) => expect(ids(groupSeasons(answer))).toEqual(want));

  it('reads the episode number, title and extension', () => {
    const m = groupSeasons({ episodes: { '1': [{ id: '4001', episode_num: '1', title: '<i>Camille</i>', container_extension: 'mp4', info: { duration: '00:00:03' } }, { id: 4002 }] } });
    expect(m.bySeason.get('1')).toEqual([
      { id: 4001, episodeNum: 1, title: '<i>Camille</i>', season: '1', containerExtension: 'mp4', info: { duration: '00:00:03' } },
      { id: 4002, episodeNum: null, title: '', season: '1', containerExtension: '', info: {} },
    ]);
  });
});

describe('next and default episodes', () => {
  const m = groupSeasons({ episodes: { '1': [ep(11, 1), ep(12, 2)], '2': [], '3': [ep(31, 1)], '4': [ep(41, 1)] } });
  const get = (id: number) => [...m.bySeason.values()].flat().find((e) => e.id === id)!;
  it.each([
    [11, 12],
    [12, 31], // season 2 is empty
    [31, 41],
    [41, null], // after the last season
  ])('after %j comes %j', (id, want) => expect(nextEpisode(m, get(id))?.id ?? null).toBe(want));

  it.each([
    ['nothing watched: the first episode of the first season with episodes', null, 11],
    ['the last one watched, not completed', { lastEpisodeId: '12', lastWatched: { completed: false } }, 12],
    ['the last one completed: the next one', { lastEpisodeId: '12', lastWatched: { completed: true } }, 31],
    ['the last of the series completed: itself', { lastEpisodeId: '41', lastWatched: { completed: true } }, 41],
    ['an episode no longer listed', { lastEpisodeId: '99', lastWatched: { completed: false } }, 11],
  ])('%s', (_, summary, want) => expect(defaultTvEpisode(m, summary)?.id).toBe(want));

  it('a series without episodes has no default', () => expect(defaultTvEpisode(groupSeasons({ episodes: {} }), null)).toBeNull());
});

describe('display title, URL and progress extras', () => {
  it.each([
    ['Les Revenants', { season: '1', episodeNum: 2, title: 'Simon' }, 'Les Revenants · S1E2 · Simon'],
    ['Les Revenants', { season: '1', episodeNum: null, title: 'Simon' }, 'Les Revenants · Simon'],
    ['', { season: '2', episodeNum: 1, title: '' }, 'S2E1'],
    [' ', { season: '', episodeNum: 4, title: ' Milan ' }, 'Milan'],
  ])('%j %j → %j', (name, e, want) => expect(episodeDisplayTitle(name, e)).toBe(want));

  const creds: Creds = { host: '127.0.0.1', port: '8080', user: 'a b', pass: 'p/w' } as Creds;
  const one = groupSeasons({ episodes: [{ id: 7, episode_num: 3, title: 'X', container_extension: '../../x?y' }] }).bySeason.get('1')![0]!;
  it('the extension only builds the URL, and cannot change its path', () => {
    expect(episodeUrl(one, creds)).toBe('http://127.0.0.1:8080/series/a%20b/p%2Fw/7.mp4');
    expect(episodeUrl(one, { ...creds, pass: '' })).toBe('');
    expect(episodeUrl({ ...one, directUrl: 'file:///d/x.mkv' }, null)).toBe('file:///d/x.mkv');
  });
  it('progress extras carry the series and the episode', () =>
    expect(progressExtras(301, one, { name: 'Les Revenants', logo: null })).toEqual({
      seriesId: 301, season: 1, episodeNum: 3, episodeTitle: 'X', seriesName: 'Les Revenants', seriesLogo: null,
    }));
});

describe('episode downloads', () => {
  it.each([
    ['Les Revenants', { season: '1', episodeNum: 2, title: 'Simon' }, 'Les Revenants - S1E2 - Simon'],
    ['', { season: '2', episodeNum: 1, title: 'Milan' }, 'S2E1 - Milan'],
    ['Les Revenants', { season: '', episodeNum: null, title: '' }, 'Les Revenants - S?E?'],
  ])('%j %j is saved as %j', (name, e, want) => expect(episodeDownloadTitle(name, e)).toBe(want));

  const dl = (over: Partial<DownloadItem> & { source: DownloadItem['source'] }): DownloadItem => ({
    id: 'x', url: 'http://p/series/u/p/1.mkv', title: '', path: '/d/x.mkv', ext: 'mkv', bytesDone: 1, bytesTotal: 1,
    status: 'done', startedAt: 0, error: '', nfo: null, userPaused: false, ...over,
  });
  const ep = (id: number, season: number | undefined, episode: number | undefined, title: string, over: Partial<DownloadItem> = {}) =>
    dl({ title, url: `http://p/series/u/p/${id}.mkv?t=1`, source: { kind: 'episode', playlistId: 'pl', id, seriesId: 301, seriesName: 'Les Revenants', season, episode }, ...over });

  it('rebuilds the seasons of this series from queued and finished downloads, each sorted by number', () => {
    const model = seasonsFromDownloads([
      ep(4005, 2, 2, 'Les Revenants - S2E2 - Milan'),
      ep(4002, 1, 2, 'Les Revenants - S1E2 - Simon', { status: 'queued' }),
      ep(4001, 1, 1, 'Les Revenants - S1E1'),
      ep(4003, 1, 3, 'Les Revenants - S1E3 - Julie', { status: 'paused' }),
      ep(4009, undefined, 9, 'Other - S1E9 - Kept whole'),
      dl({ source: { kind: 'episode', playlistId: 'pl', id: 5001, seriesId: 302, seriesName: 'Planet', season: 1, episode: 1 } }),
      dl({ source: { kind: 'episode', playlistId: 'other', id: 5002, seriesId: 301, season: 1, episode: 1 } }),
      dl({ source: { kind: 'vod', playlistId: 'pl', id: 301 } }),
    ], 'pl', 301);
    expect(model.seasons).toEqual(['1', '2']);
    const s1 = model.bySeason.get('1')!.map((e) => [e.id, e.episodeNum, e.title, e.containerExtension, e.directUrl]);
    expect(s1).toEqual([
      [4001, 1, '', 'mkv', 'http://p/series/u/p/4001.mkv?t=1'],
      [4002, 2, 'Simon', 'mkv', 'http://p/series/u/p/4002.mkv?t=1'],
      [4009, 9, 'Other - S1E9 - Kept whole', 'mkv', 'http://p/series/u/p/4009.mkv?t=1'],
    ]);
    expect(model.bySeason.get('2')!.map((e) => e.title)).toEqual(['Milan']);
  });
});
