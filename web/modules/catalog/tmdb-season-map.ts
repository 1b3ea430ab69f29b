// Provider seasons onto the metadata service's seasons: a provider often splits or joins seasons
// differently, and the service's episode groups describe the other orders of a series.

export interface ProviderSeason {
  season: number;
  episodeNumbers: number[];
}

/** An episode's place in the service's own numbering. */
export interface EpisodeRef {
  season: number;
  episode: number;
}

/** provider season → provider episode number → the service's episode. */
export type SeasonMap = Record<number, Record<number, EpisodeRef>>;

export interface GroupEpisode {
  season_number?: number;
  episode_number?: number;
}
export interface GroupPart {
  order?: number;
  episodes?: GroupEpisode[];
}

/** From a provider's series details `episodes` object, each season's episode numbers
 * (`episode_num`, else the 1-based position). */
export function providerSeasonsFromEpisodeMap(episodes: unknown): ProviderSeason[] {
  if (!episodes || typeof episodes !== 'object') return [];
  const out: ProviderSeason[] = [];
  for (const [key, list] of Object.entries(episodes as Record<string, unknown>)) {
    const season = Number(key);
    if (!Number.isInteger(season) || !Array.isArray(list)) continue;
    const episodeNumbers = list.map((ep, i) => {
      const n = Number((ep as { episode_num?: unknown } | null)?.episode_num);
      return Number.isInteger(n) && n > 0 ? n : i + 1;
    });
    out.push({ season, episodeNumbers });
  }
  return out.sort((a, b) => a.season - b.season);
}

/** The seasons that take part in a mapping: numbered above 0, not empty, in order. */
export function providerShape(seasons: readonly ProviderSeason[]): ProviderSeason[] {
  return seasons.filter((s) => s.season > 0 && s.episodeNumbers.length > 0).sort((a, b) => a.season - b.season);
}

/** The cache key part for a shape: "1x10-2x8". */
export function shapeFingerprint(seasons: readonly ProviderSeason[]): string {
  return providerShape(seasons)
    .map((s) => `${s.season}x${s.episodeNumbers.length}`)
    .join('-');
}

/** The map from the provider shape onto one episode group's parts, or null when they do not fit:
 * every season but the last needs exactly its part's episode count, the last at most as many. */
export function mapOntoGroup(seasons: readonly ProviderSeason[], parts: readonly GroupPart[]): SeasonMap | null {
  const shape = providerShape(seasons);
  const usable = parts
    .map((p, i) => ({ order: typeof p.order === 'number' ? p.order : i, episodes: Array.isArray(p.episodes) ? p.episodes : [] }))
    .sort((a, b) => a.order - b.order)
    .filter((p) => p.episodes.length > 0 && !p.episodes.every((e) => (e.season_number ?? 0) === 0));
  if (!shape.length || usable.length < shape.length) return null;
  const map: SeasonMap = {};
  for (let i = 0; i < shape.length; i++) {
    const count = shape[i].episodeNumbers.length;
    const part = usable[i].episodes;
    const last = i === shape.length - 1;
    if (last ? count > part.length : count !== part.length) return null;
    const refs: Record<number, EpisodeRef> = {};
    shape[i].episodeNumbers.forEach((n, at) => {
      const e = part[at];
      refs[n] = { season: Number(e.season_number ?? 0), episode: Number(e.episode_number ?? at + 1) };
    });
    map[shape[i].season] = refs;
  }
  return map;
}
