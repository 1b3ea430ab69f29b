// Where search finds people (actors and directors) and the titles of one person. The page asks
// through this narrow seam; without a source installed there are no people and no titles, and
// the person filter from the address still shows.

export interface Person {
  name: string;
  tmdbId: number | null;
  profileUrl: string | null;
  knownFor: string;
  source: string;
}

export interface CatalogueTitle {
  id: number;
  name: string;
  year: string;
}

export interface PeopleSource {
  search(playlistId: string, query: string, limit: number, signal: AbortSignal): Promise<Person[]>;
  titles(
    kind: 'vod' | 'series',
    playlistId: string,
    name: string,
    tmdbId: number | null,
    entries: readonly CatalogueTitle[],
  ): Promise<Set<number>>;
}

export const noPeople: PeopleSource = {
  search: async () => [],
  titles: async () => new Set<number>(),
};

let current: PeopleSource = noPeople;

export function setPeopleSource(source: PeopleSource | null): void {
  current = source ?? noPeople;
}

export function peopleSource(): PeopleSource {
  return current;
}
