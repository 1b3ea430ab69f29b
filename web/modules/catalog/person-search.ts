// People: the cast and directors of the provider details already cached, and the metadata
// service's people; and the catalogue titles of one person.

import { log as pageLog } from '../core/log';
import { normalizeSearchText } from '../core/text';
import { isTmdbActive } from '../stores/app-settings';
import { catalogCache } from './catalog-cache';
import { peopleFromInfo } from './similar-local';
import { tmdb, tmdbImageUrl, type TmdbClient } from './tmdb';
import { fetchPersonTitles as tmdbPersonTitles, type CatalogKind, type PersonTitle } from './tmdb-enrich';
import { sameTitle } from './tmdb-match';

export interface PersonCandidate {
  name: string;
  tmdbId: number | null;
  profileUrl: string | null;
  knownFor: string[];
  source: 'both' | 'local' | 'tmdb';
}
export interface RemotePerson {
  id: number;
  name: string;
  profile_path?: string | null;
  popularity?: number;
  known_for?: { title?: string; name?: string }[];
}

const SOURCE_ORDER = { both: 0, local: 1, tmdb: 2 } as const;

/** Local and remote people whose folded name contains the query, each name once. */
export function mergePeople(query: string, localNames: Iterable<string>, remote: readonly RemotePerson[], limit = 8): PersonCandidate[] {
  const q = normalizeSearchText(query);
  if (!q) return [];
  const byName = new Map<string, PersonCandidate & { popularity: number; at: number }>();
  for (const name of localNames) {
    const key = normalizeSearchText(name);
    const at = key.indexOf(q);
    if (at < 0 || byName.has(key)) continue;
    byName.set(key, { name: name.trim(), tmdbId: null, profileUrl: null, knownFor: [], source: 'local', popularity: 0, at });
  }
  for (const p of remote) {
    const key = normalizeSearchText(p.name);
    const at = key.indexOf(q);
    if (at < 0 || typeof p.id !== 'number') continue;
    const remoteFields = {
      tmdbId: p.id,
      profileUrl: tmdbImageUrl(p.profile_path, 'w185'),
      knownFor: (p.known_for ?? []).map((k) => String(k.title ?? k.name ?? '')).filter(Boolean),
      popularity: Number(p.popularity) || 0,
    };
    const known = byName.get(key);
    if (known?.source === 'local') byName.set(key, { ...known, ...remoteFields, source: 'both', at: Math.min(known.at, at) });
    else if (!known) byName.set(key, { name: p.name, ...remoteFields, source: 'tmdb', at });
  }
  return [...byName.values()]
    .sort((a, b) => SOURCE_ORDER[a.source] - SOURCE_ORDER[b.source] || b.popularity - a.popularity || a.at - b.at)
    .slice(0, limit)
    .map(({ name, tmdbId, profileUrl, knownFor, source }) => ({ name, tmdbId, profileUrl, knownFor, source }));
}

type InfoRow = { kind: string; data: unknown };
const infoOf = (row: InfoRow) => ((row.data as { info?: unknown } | null)?.info ?? null);

export function createPersonSearch(deps: { client?: TmdbClient; active?: () => boolean; cache?: typeof catalogCache; log?: typeof pageLog; personTitles?: typeof tmdbPersonTitles } = {}) {
  const client = deps.client ?? tmdb;
  const active = deps.active ?? isTmdbActive;
  const cache = deps.cache ?? catalogCache;
  const log = deps.log ?? pageLog;
  const personTitles = deps.personTitles ?? tmdbPersonTitles;
  const namesByPlaylist = new Map<string, Promise<Set<string>>>();

  const infoRows = (playlistId: string, kind: CatalogKind) => cache.getCachedByKindPrefix(playlistId, kind === 'vod' ? 'vod_info_' : 'series_info_');

  function localNames(playlistId: string): Promise<Set<string>> {
    let p = namesByPlaylist.get(playlistId);
    if (!p) {
      p = Promise.all([infoRows(playlistId, 'vod'), infoRows(playlistId, 'series')]).then(([a, b]) => {
        const names = new Set<string>();
        for (const row of [...a, ...b]) {
          const people = peopleFromInfo(infoOf(row));
          for (const n of people.castNames) names.add(n);
          if (people.directorName) names.add(people.directorName);
        }
        return names;
      });
      namesByPlaylist.set(playlistId, p);
    }
    return p;
  }

  /** People whose name contains the query: locally known first, then by popularity. */
  async function searchPeople(playlistId: string, query: string, limit = 8): Promise<PersonCandidate[]> {
    if (!normalizeSearchText(query)) return [];
    const [names, remote] = await Promise.all([
      localNames(playlistId),
      active()
        ? client.get<{ results?: RemotePerson[] }>('/search/person', { query }).then(
            (d) => (Array.isArray(d?.results) ? d.results : []),
            (e) => {
              log.warn('[xt:tmdb] tmdbSearchPerson failed:', e);
              return [] as RemotePerson[];
            },
          )
        : Promise.resolve([] as RemotePerson[]),
    ]);
    return mergePeople(query, names, remote, limit);
  }

  /** The catalogue ids of one person's titles: local details naming them, and their filmography matched. */
  async function titlesOfPerson(q: {
    kind: CatalogKind;
    playlistId: string;
    personName: string;
    tmdbPersonId?: number | null;
    catalogEntries: readonly { id: unknown; name: string; year?: unknown }[];
  }): Promise<Set<string>> {
    const ids = new Set<string>();
    const wanted = q.personName.trim().toLowerCase();
    for (const row of await infoRows(q.playlistId, q.kind)) {
      const people = peopleFromInfo(infoOf(row));
      const id = /(\d+)$/.exec(row.kind)?.[1];
      if (!id) continue;
      if (people.castNames.some((n) => n.toLowerCase() === wanted) || people.directorName?.toLowerCase() === wanted) ids.add(id);
    }
    if (active() && q.tmdbPersonId) {
      try {
        const titles: PersonTitle[] = await personTitles(q.kind, q.tmdbPersonId);
        for (const e of q.catalogEntries) {
          if (titles.some((t) => sameTitle({ name: e.name, year: e.year as number }, t))) ids.add(String(e.id));
        }
      } catch (e) {
        log.warn('[xt:person-filter] tmdb filmography merge failed:', e);
      }
    }
    return ids;
  }

  return { searchPeople, titlesOfPerson };
}

export const personSearch = createPersonSearch();
export const { searchPeople, titlesOfPerson } = personSearch;
