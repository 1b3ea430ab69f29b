// The TV detail layout's data steps: the metadata service's facts fill only what the provider
// left empty, and a season from TheTVDB names only the episodes whose provider titles say nothing.
import { describe, expect, it } from 'vitest';
import type { EnrichmentRecord } from '../../../web/modules/catalog/tmdb-enrich';
import { mergeEpisodes, mergeHeroEnrichment, readSeasonEpisodes, seasonNeedsEnrichment, type HeroFacts, type TvEpisode } from '../../../web/modules/tv/detail';

const record = (over: Partial<EnrichmentRecord> = {}): EnrichmentRecord => ({
  tmdbId: 1,
  title: 'T',
  overview: 'Service overview',
  overviewIsFallback: false,
  posterUrl: null,
  backdropUrl: 'https://img.test/back.jpg',
  logoUrl: null,
  bannerUrl: null,
  director: null,
  directorPersonId: null,
  cast: [],
  trailerYoutubeKey: null,
  recommendations: [],
  voteAverage: 7.25,
  genres: ['Drama', 'Mystery'],
  tagline: '',
  year: 2012,
  ...over,
});
const empty: HeroFacts = { backdropUrl: null, description: '', genre: '', rating: '', year: '' };
const full: HeroFacts = { backdropUrl: 'http://p.test/b.jpg', description: 'Provider plot', genre: 'Drame', rating: '8.0', year: '2011' };

describe('enrichment merge', () => {
  it.each([
    ['the provider has everything', full, record(), full],
    ['the provider has nothing', empty, record(), { backdropUrl: 'https://img.test/back.jpg', description: 'Service overview', genre: 'Drama, Mystery', rating: '7.3', year: '2012' }],
    ['no record', empty, null, empty],
    ['a record without a vote or year', { ...empty, genre: 'Drame' }, record({ voteAverage: 0, year: null, genres: [], backdropUrl: null, overview: '' }), { ...empty, genre: 'Drame' }],
    ['a vote above ten', empty, record({ voteAverage: 11 }), { backdropUrl: 'https://img.test/back.jpg', description: 'Service overview', genre: 'Drama, Mystery', rating: '10.0', year: '2012' }],
  ])('%s', (_what, provider, rec, merged) => {
    expect(mergeHeroEnrichment(provider, rec)).toEqual(merged);
  });
});

const ep = (n: number | null, title: string, over: Partial<TvEpisode> = {}): TvEpisode => ({
  id: 100 + (n ?? 0),
  season: '1',
  episodeNum: n,
  title,
  containerExt: 'mp4',
  durationText: '',
  durationSeconds: 0,
  thumbnail: null,
  plot: '',
  ...over,
});

describe('episode merge', () => {
  const season = readSeasonEpisodes({
    episodes: [
      { episodeNumber: 1, name: 'Pilot', overview: 'It begins.', stillUrl: 'https://img.test/1.jpg' },
      { episodeNumber: 2, name: 'Second', overview: 'It goes on.', stillUrl: 'javascript:alert(1)' },
      { episodeNumber: 3, name: 'Third', overview: '', image: 'https://img.test/3.jpg' },
      { episodeNumber: 4, name: '', overview: 'Nameless.' },
      { episodeNumber: 'x', name: 'Broken' },
      'not an episode',
    ],
  });

  it('reads the season answer, keeping only web addresses for stills', () => {
    expect(season.map((e) => [e.episodeNumber, e.name, e.stillUrl])).toEqual([
      [1, 'Pilot', 'https://img.test/1.jpg'],
      [2, 'Second', null],
      [3, 'Third', 'https://img.test/3.jpg'],
      [4, '', null],
    ]);
    expect(readSeasonEpisodes(null)).toEqual([]);
  });

  it.each([
    ['a code', ep(1, 'S01E01'), { title: 'Pilot', thumbnail: 'https://img.test/1.jpg', plot: 'It begins.' }],
    ['the series name and a number', ep(2, 'Les Revenants 2'), { title: 'Second', thumbnail: null, plot: 'It goes on.' }],
    ['an empty title', ep(3, ''), { title: 'Third', thumbnail: 'https://img.test/3.jpg', plot: '' }],
    ['its own name', ep(1, 'Camille', { thumbnail: 'http://p.test/own.jpg', plot: 'Own plot.' }), { title: 'Camille', thumbnail: 'http://p.test/own.jpg', plot: 'Own plot.' }],
    ['a generic title but no name from the service', ep(4, 'Episode 4'), { title: 'Episode 4', thumbnail: null, plot: 'Nameless.' }],
    ['no episode number', ep(null, 'S01E01'), { title: 'S01E01', thumbnail: null, plot: '' }],
    ['a number the service lacks', ep(9, 'Folge 9'), { title: 'Folge 9', thumbnail: null, plot: '' }],
  ])('a provider title of %s', (_what, episode, want) => {
    const [merged] = mergeEpisodes([episode], season, 'Les Revenants');
    expect({ title: merged.title, thumbnail: merged.thumbnail, plot: merged.plot }).toEqual(want);
    expect(merged.id).toBe(episode.id);
  });

  it.each([
    [[ep(1, 'Camille', { thumbnail: 'http://t', plot: 'p' })], false],
    [[ep(1, 'Camille', { thumbnail: 'http://t', plot: 'p' }), ep(2, 'E02', { thumbnail: 'http://t', plot: 'p' })], true],
    [[ep(1, 'Camille', { plot: 'p' })], true],
    [[ep(1, 'Camille', { thumbnail: 'http://t' })], true],
  ])('a season needs the service: %#', (episodes, needs) => {
    expect(seasonNeedsEnrichment(episodes, 'Les Revenants')).toBe(needs);
  });
});
