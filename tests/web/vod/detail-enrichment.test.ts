import { beforeEach, describe, expect, it, vi } from 'vitest';

const record = {
  tmdbId: 301, title: 'Show', overview: '<img src=x onerror=alert(1)>Told as text', overviewIsFallback: false,
  posterUrl: null, backdropUrl: 'https://image.test/t/p/w1280/b.jpg', logoUrl: 'https://image.test/t/p/w500/l.png', bannerUrl: null,
  director: 'Dee <b>', directorPersonId: 4,
  cast: [{ name: 'Ann <script>', character: 'Lead', profilePath: 'https://image.test/t/p/w185/a.jpg', tmdbPersonId: 12 }],
  trailerYoutubeKey: null, recommendations: [], voteAverage: 7, genres: ['Drama'], tagline: '', year: 2008,
};
let active = true;
const seasonCalls: unknown[] = [];

vi.mock('../../../web/modules/catalog/enrichment', () => ({
  getEnrichmentWithIds: vi.fn(async () => ({ enrichment: structuredClone(record), tmdbId: 301, tvdbId: null })),
}));
vi.mock('../../../web/modules/catalog/tmdb-enrich', async (orig) => ({
  ...(await orig<object>()),
  fetchSeasonEnrichment: vi.fn(async (...args: unknown[]) => {
    seasonCalls.push(args);
    return { episodes: [1, 2].map((n) => ({ episodeNumber: n, name: `Named ${n}`, overview: `About ${n}`, stillUrl: null })) };
  }),
}));
vi.mock('../../../web/modules/catalog/genre-index', () => ({ noteDetailGenres: vi.fn(async () => {}) }));
vi.mock('../../../web/modules/stores/app-settings', async (orig) => ({
  ...(await orig<object>()),
  isTmdbActive: () => active,
}));

const { createDetailEnrichment, providerTmdbIdOf } = await import('../../../web/modules/vod/detail-enrichment');
const { getEnrichmentWithIds } = await import('../../../web/modules/catalog/enrichment');
const { noteDetailGenres } = await import('../../../web/modules/catalog/genre-index');

function page() {
  document.body.innerHTML = `
    <div id="series-detail-ambient"></div><div id="series-detail-poster"></div>
    <p id="series-detail-plot"></p><p id="series-detail-director" hidden></p>
    <img id="series-detail-logo" hidden>
    <section id="series-detail-enrichment" hidden>
      <div id="series-detail-cast" hidden><div id="series-detail-cast-list"></div></div>
      <div id="series-detail-similar" hidden><div id="series-detail-similar-list"></div></div>
    </section>
    <ul id="list">
      <li class="series-episode" data-episode-num="1"><span class="series-episode__title">S01E01</span><span class="series-episode__overview" hidden></span></li>
      <li class="series-episode" data-episode-num="2"><span class="series-episode__title">The Real Name</span><span class="series-episode__overview" hidden></span></li>
    </ul>`;
  const $ = (id: string) => document.getElementById(id)!;
  const el = { plot: $('series-detail-plot'), director: $('series-detail-director'), poster: $('series-detail-poster'), ambient: $('series-detail-ambient') };
  return { el, $, d: createDetailEnrichment({ prefix: 'series', listPath: '/series', el }) };
}

const input = {
  playlistId: 'p1', itemId: 301, name: 'Show', genreText: 'Drama', providerPlot: '', providerDirector: '', poster: null,
  seriesAnswer: { episodes: { 1: [{ episode_num: 1 }, { episode_num: 2 }] } },
};

describe('detail enrichment', () => {
  beforeEach(() => {
    active = true;
    seasonCalls.length = 0;
  });

  it('draws the service texts as text, with cast links carrying the person id', async () => {
    const { el, $, d } = page();
    await d.apply(input);
    expect(el.plot.textContent).toBe(record.overview);
    expect(el.plot.querySelector('img')).toBeNull();
    expect(el.director.textContent).toContain('Dee <b>');
    expect($('series-detail-enrichment').hidden).toBe(false);
    const person = $('series-detail-cast-list').querySelector('a')!;
    expect(person.getAttribute('href')).toBe('/series?person=Ann+%3Cscript%3E&personId=12');
    expect(person.querySelector('script')).toBeNull();
    expect(($('series-detail-logo') as HTMLImageElement).src).toBe(record.logoUrl);
    expect(noteDetailGenres).toHaveBeenCalledWith('p1', 'series', 301, 'Drama');
  });

  it('a provider plot stays', async () => {
    const { el, d } = page();
    el.plot.textContent = 'Provider plot';
    await d.apply({ ...input, providerPlot: 'Provider plot' });
    expect(el.plot.textContent).toBe('Provider plot');
  });

  it('only generic episode titles take the service names; the provider seasons go along', async () => {
    const { $, d } = page();
    await d.apply(input);
    await d.decorateEpisodes($('list'), 1, 'Show');
    const titles = [...$('list').querySelectorAll('.series-episode__title')].map((t) => t.textContent);
    expect(titles).toEqual(['Named 1', 'The Real Name']);
    expect(($('list').querySelector('.series-episode__overview') as HTMLElement).hidden).toBe(false);
    expect(seasonCalls[0]).toEqual([301, 1, { providerSeasons: [{ season: 1, episodeNumbers: [1, 2] }] }]);
  });

  it('with the service off only the genres are noted', async () => {
    active = false;
    const { $, d } = page();
    await d.apply(input);
    await d.decorateEpisodes($('list'), 1, 'Show');
    expect($('series-detail-enrichment').hidden).toBe(true);
    expect(seasonCalls).toEqual([]);
  });

  it('asks with the id of the provider details when the catalogue record has none', async () => {
    const { d } = page();
    vi.mocked(getEnrichmentWithIds).mockClear();
    await d.apply({ ...input, providerTmdbId: null, seriesAnswer: { ...input.seriesAnswer, info: { tmdb: '44305' } } });
    expect(vi.mocked(getEnrichmentWithIds).mock.calls[0][0]).toMatchObject({ itemId: 301, providerTmdbId: 44305 });
  });
});

describe('the provider id of a title at the metadata service', () => {
  it.each([
    ['the catalogue record first', 194, { info: { tmdb_id: 7 } }, 194],
    ['else the details info tmdb_id', 0, { info: { tmdb_id: 194 } }, 194],
    ['or its tmdb text', '', { info: { tmdb: '44305' } }, 44305],
    ['or the movie data', null, { movie_data: { tmdb_id: 9 } }, 9],
    ['none anywhere', '', { info: { tmdb_id: 0, tmdb: 'x' } }, null],
    ['no details', undefined, null, null],
    ['not a whole number', '12.5', { info: { tmdb_id: -3 } }, null],
  ])('%s', (_name, recordId, details, want) => {
    expect(providerTmdbIdOf(recordId, details)).toBe(want);
  });
});
