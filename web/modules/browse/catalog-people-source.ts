// Search's people from the catalogue's person search: names in the cached details, and the
// metadata service's people when a key is set.
import { searchPeople, titlesOfPerson } from '../catalog/person-search';
import type { PeopleSource } from './people-source';

export const cataloguePeople: PeopleSource = {
  async search(playlistId, query, limit, signal) {
    const found = await searchPeople(playlistId, query, limit);
    if (signal.aborted) return [];
    return found.map((p) => ({ name: p.name, tmdbId: p.tmdbId, profileUrl: p.profileUrl, knownFor: p.knownFor.join(', '), source: p.source }));
  },
  async titles(kind, playlistId, name, tmdbId, entries) {
    const ids = await titlesOfPerson({ kind, playlistId, personName: name, tmdbPersonId: tmdbId, catalogEntries: entries });
    const out = new Set<number>();
    for (const id of ids) if (/^\d+$/.test(id)) out.add(Number(id));
    return out;
  },
};
