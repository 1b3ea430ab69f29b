// What comes next in a series: its episodes flattened from the provider's answer, the neighbour
// of an episode, and the episode to play next from the saved progress (the unfinished one at its
// position, the one after the last finished, else the first).

import { requestSeriesInfo } from '../catalog/series-seasons';
import { prefs } from '../stores/preferences';

export interface SeriesEpisode {
  season: number;
  episodeNum: number;
  id: string;
  containerExt: string | null;
  title: string | null;
}

export interface NextUp {
  episodeId: string;
  containerExt: string | null;
  season: number;
  episodeNum: number;
  title: string | null;
  resumeSeconds: number;
}

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => !!v && typeof v === 'object' && !Array.isArray(v);
const finite = (v: unknown): number | null => {
  if (v === null || v === undefined || v === '' || typeof v === 'boolean') return null;
  const n = Number(v);
  return Number.isFinite(n) ? n : null;
};
const textOrNull = (v: unknown): string | null => (typeof v === 'string' && v.trim() ? v : typeof v === 'number' ? String(v) : null);

function episodeOf(raw: unknown, season: unknown): SeriesEpisode | null {
  if (!isObj(raw)) return null;
  const s = finite(raw.season ?? season);
  const n = finite(raw.episode_num);
  const id = textOrNull(raw.id);
  if (s === null || n === null || id === null) return null;
  return { season: s, episodeNum: n, id, containerExt: textOrNull(raw.container_extension), title: textOrNull(raw.title) };
}

/** The episodes of a provider answer in its order: `episodes` as one list (season "1" by default)
 * or as lists keyed by season; entries without a numeric season and episode number are left out. */
export function flattenSeriesEpisodes(info: unknown): SeriesEpisode[] {
  const eps = isObj(info) ? info.episodes : null;
  const pairs: [unknown, unknown][] = Array.isArray(eps)
    ? eps.map((e) => [e, '1'])
    : isObj(eps)
      ? Object.entries(eps).flatMap(([key, list]) => (Array.isArray(list) ? list.map((e): [unknown, unknown] => [e, key]) : []))
      : [];
  return pairs.map(([e, s]) => episodeOf(e, s)).filter((e): e is SeriesEpisode => !!e);
}

const bySeasonThenEpisode = (a: SeriesEpisode, b: SeriesEpisode) => a.season - b.season || a.episodeNum - b.episodeNum;

/** The episode `step` places from the current one in season and episode order, without wrapping. */
export function neighborEpisode(
  episodes: readonly SeriesEpisode[],
  current: { season: number; episodeNum: number },
  step: number,
): { season: number; episodeNum: number } | null {
  const list = [...episodes].sort(bySeasonThenEpisode);
  const at = list.findIndex((e) => e.season === current.season && e.episodeNum === current.episodeNum);
  const hit = at < 0 ? undefined : list[at + step];
  return hit ? { season: hit.season, episodeNum: hit.episodeNum } : null;
}

/** What the progress store says of a series. */
export interface SeriesProgressSummary {
  lastSeason?: unknown;
  lastEpisodeNum?: unknown;
  lastWatched?: { position?: unknown; completed?: unknown } | null;
}

export interface NextUpDeps {
  /** The provider's series information; null when it could not be had. */
  loadInfo: (playlistId: string, seriesId: number | string) => Promise<unknown>;
  summary: (playlistId: string, seriesId: number | string) => SeriesProgressSummary | null;
}

const nextUpOf = (e: SeriesEpisode, resumeSeconds: number): NextUp => ({
  episodeId: e.id, containerExt: e.containerExt, season: e.season, episodeNum: e.episodeNum, title: e.title, resumeSeconds,
});

export function createSeriesNextUp(deps: NextUpDeps) {
  /** The episode to play next; null for a series without episodes. A series whose information
   * cannot be loaded is an error for the caller to report. */
  return async function resolveSeriesNextUp(playlistId: string, seriesId: number | string): Promise<NextUp | null> {
    const info = await deps.loadInfo(playlistId, seriesId);
    if (!info) throw new Error(`series ${seriesId}: no series information`);
    const list = flattenSeriesEpisodes(info).sort(bySeasonThenEpisode);
    const first = list[0];
    if (!first) return null;
    const s = deps.summary(playlistId, seriesId);
    const season = finite(s?.lastSeason);
    const episodeNum = finite(s?.lastEpisodeNum);
    if (!s || season === null || episodeNum === null) return nextUpOf(first, 0);
    const find = (p: { season: number; episodeNum: number } | null) => (p ? list.find((e) => e.season === p.season && e.episodeNum === p.episodeNum) : undefined);
    const last = find({ season, episodeNum });
    if (s.lastWatched?.completed !== true) {
      const at = finite(s.lastWatched?.position);
      return last ? nextUpOf(last, at !== null && at > 0 ? at : 0) : nextUpOf(first, 0);
    }
    const after = find(neighborEpisode(list, { season, episodeNum }, 1));
    return nextUpOf(after ?? last ?? first, 0);
  };
}

export const resolveSeriesNextUp = createSeriesNextUp({
  loadInfo: requestSeriesInfo,
  summary: (pid, sid) => prefs.getSeriesProgressSummary(pid, sid),
});
