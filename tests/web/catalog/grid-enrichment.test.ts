import { beforeEach, describe, expect, it, vi } from 'vitest';

const sets = new Map<string, Set<string>>([
  ['drama', new Set(['1', '2'])],
  ['horror', new Set()],
]);
const boosts: unknown[] = [];
vi.mock('../../../web/modules/catalog/genre-index', async (orig) => ({
  ...(await orig<object>()),
  getGenreIndex: vi.fn(async () => ({ sets, classifiedCount: 2, totalCount: 3, classifiedIds: new Set(['1', '2']) })),
  boostGenre: vi.fn(async (...a: unknown[]) => {
    boosts.push(a);
    return 0;
  }),
}));
const personQueries: unknown[] = [];
vi.mock('../../../web/modules/catalog/person-search', () => ({
  titlesOfPerson: vi.fn(async (q: unknown) => {
    personQueries.push(q);
    return new Set(['2']);
  }),
}));

const { createGridEnrichment } = await import('../../../web/modules/catalog/grid-enrichment');

function grid(search: string) {
  history.replaceState(null, '', `/movies${search}`);
  document.body.innerHTML = `<div id="row" hidden><span id="label"></span><button id="clear"></button></div>`;
  const rerun = vi.fn();
  const g = createGridEnrichment({
    kind: 'vod',
    playlistId: () => 'p1',
    entries: () => [{ id: 1, name: 'One' }, { id: 2, name: 'Two' }],
    rerun,
    personRow: document.getElementById('row'),
    personLabel: document.getElementById('label'),
    personClear: document.getElementById('clear'),
  });
  return { g, rerun };
}

const until = async (ok: () => boolean) => {
  for (let i = 0; i < 200 && !ok(); i++) await new Promise((r) => setTimeout(r, 5));
};

describe('grid enrichment', () => {
  beforeEach(() => {
    boosts.length = 0;
    personQueries.length = 0;
  });

  it('lists the genres that have titles and filters by the chosen one', async () => {
    const { g, rerun } = grid('');
    g.loaded();
    await until(() => rerun.mock.calls.length > 0);
    expect(g.genreOptions()).toEqual([{ value: '__genre__:drama', label: 'Drama', count: 2 }]);
    expect([...g.genreIds('__genre__:drama')!]).toEqual([1, 2]);
    expect(g.genreIds('Action Movies')).toBeNull();
    expect(g.genreRows()).toEqual({ options: g.genreOptions(), classified: 2, total: 3, enriched: false });
    g.onCategory('__genre__:drama');
    g.onCategory('Action Movies');
    expect(boosts).toEqual([['p1', 'vod', 'drama']]);
  });

  it('with the metadata service on, the empty genres are offered too (a sweep can fill them)', async () => {
    localStorage.setItem('xt_tmdb_key', 'k3y-value');
    try {
      const { g, rerun } = grid('');
      g.loaded();
      await until(() => rerun.mock.calls.length > 0);
      const options = g.genreOptions();
      expect(options).toHaveLength(18);
      expect(options.find((o) => o.value === '__genre__:horror')).toEqual({ value: '__genre__:horror', label: 'Horror', count: 0 });
      g.destroy();
    } finally {
      localStorage.removeItem('xt_tmdb_key');
    }
  });

  it('a person in the address shows the chip and narrows the grid; the chip clears it', async () => {
    const { g, rerun } = grid('?person=Ann%20%3Cb%3E&personId=12');
    g.loaded();
    await until(() => g.personIds()?.size === 1);
    expect(document.getElementById('label')!.textContent).toBe('With Ann <b>');
    expect(document.getElementById('label')!.querySelector('b')).toBeNull();
    expect(document.getElementById('row')!.hidden).toBe(false);
    expect(personQueries[0]).toMatchObject({ kind: 'vod', playlistId: 'p1', personName: 'Ann <b>', tmdbPersonId: 12 });
    expect([...g.personIds()!]).toEqual([2]);
    document.getElementById('clear')!.click();
    expect(g.personIds()).toBeNull();
    expect(document.getElementById('row')!.hidden).toBe(true);
    expect(location.search).toBe('');
    expect(rerun).toHaveBeenCalled();
  });
});
