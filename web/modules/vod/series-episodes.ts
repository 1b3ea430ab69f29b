// The seasons and episodes of a "get_series_info" answer as the series page draws and plays them:
// seasons in numeric order, the next episode across seasons, the episode a TV play starts with,
// the display title and the extras stored with every episode's progress.

import { episodeIdOf } from '../catalog/series-seasons';
import type { DownloadItem } from '../downloads/download-engine';
import { urlExtension } from '../downloads/download-names';
import type { Creds } from '../playlists/playlist-entry';
import { buildSeriesStreamUrl } from '../provider/stream-urls';
import { normaliseTrailerUrl, ratingText, yearText } from './detail-chrome';
import { pickBackdropUrl } from './morph-detail';

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => !!v && typeof v === 'object' && !Array.isArray(v);
const text = (v: unknown): string => (typeof v === 'string' ? v.trim() : typeof v === 'number' && Number.isFinite(v) ? String(v) : '');

export interface Episode {
  id: number;
  /** null when the provider gave none. */
  episodeNum: number | null;
  title: string;
  season: string;
  containerExtension: string;
  info: Obj;
  /** A URL that plays as it is (a finished download), when there is one. */
  directUrl?: string;
}

export interface SeasonModel {
  /** Season keys in numeric order. */
  seasons: string[];
  bySeason: Map<string, Episode[]>;
}

function readEpisode(raw: unknown, seasonKey: string | null): Episode | null {
  if (!isObj(raw)) return null;
  const id = episodeIdOf(raw.id);
  if (id === null) return null;
  const num = Number(raw.episode_num);
  const season = seasonKey ?? (text(raw.season) || '1');
  return {
    id,
    episodeNum: text(raw.episode_num) !== '' && Number.isFinite(num) ? num : null,
    title: text(raw.title),
    season,
    containerExtension: text(raw.container_extension),
    info: isObj(raw.info) ? raw.info : {},
  };
}

const bySeasonNumber = (a: string, b: string) => {
  const x = Number(a);
  const y = Number(b);
  if (Number.isFinite(x) && Number.isFinite(y) && x !== y) return x - y;
  return a.localeCompare(b);
};

/** Episodes grouped by season: an object keyed by season, or a flat list whose items carry `season`. */
export function groupSeasons(answer: unknown): SeasonModel {
  const bySeason = new Map<string, Episode[]>();
  const add = (e: Episode | null) => {
    if (!e) return;
    const list = bySeason.get(e.season) ?? [];
    list.push(e);
    bySeason.set(e.season, list);
  };
  const eps = isObj(answer) ? answer.episodes : undefined;
  if (Array.isArray(eps)) for (const raw of eps) add(readEpisode(raw, null));
  else if (isObj(eps)) {
    for (const [key, list] of Object.entries(eps)) {
      if (!Array.isArray(list)) continue;
      for (const raw of list) add(readEpisode(raw, key));
    }
  }
  return { seasons: [...bySeason.keys()].sort(bySeasonNumber), bySeason };
}

export function findEpisode(model: SeasonModel, id: number): Episode | null {
  for (const list of model.bySeason.values()) {
    const hit = list.find((e) => e.id === id);
    if (hit) return hit;
  }
  return null;
}

/** The following episode of the season, else the first of the next season that has any; null after the last. */
export function nextEpisode(model: SeasonModel, current: Episode): Episode | null {
  const list = model.bySeason.get(current.season) ?? [];
  const at = list.findIndex((e) => e.id === current.id);
  if (at >= 0 && at + 1 < list.length) return list[at + 1]!;
  const s = model.seasons.indexOf(current.season);
  for (let i = s + 1; s >= 0 && i < model.seasons.length; i++) {
    const first = model.bySeason.get(model.seasons[i]!)?.[0];
    if (first) return first;
  }
  return null;
}

/** Where a TV play starts when nothing plays: the last episode watched, or the one after it once completed; else the first. */
export function defaultTvEpisode(
  model: SeasonModel,
  summary: { lastEpisodeId?: unknown; lastWatched?: { completed?: unknown } | null } | null,
): Episode | null {
  const last = summary ? findEpisode(model, Number(summary.lastEpisodeId)) : null;
  if (last) {
    if (summary?.lastWatched?.completed === true) return nextEpisode(model, last) ?? last;
    return last;
  }
  for (const s of model.seasons) {
    const first = model.bySeason.get(s)?.[0];
    if (first) return first;
  }
  return null;
}

/** "Series · S1E2 · Title", the present parts only. */
export function episodeDisplayTitle(seriesName: string, ep: Pick<Episode, 'season' | 'episodeNum' | 'title'>): string {
  const code = ep.season && ep.episodeNum !== null ? `S${ep.season}E${ep.episodeNum}` : '';
  return [seriesName.trim(), code, ep.title.trim()].filter(Boolean).join(' · ');
}

/** The episode's own URL: its direct one, else the series stream form with the login; "" without either. */
export function episodeUrl(ep: Episode, creds: Creds | null): string {
  if (ep.directUrl) return ep.directUrl;
  if (!creds?.host || !creds.user || !creds.pass) return '';
  return buildSeriesStreamUrl(creds, ep.id, ep.containerExtension);
}

/** The file title of an episode download: "Series - S1E2 - Title", the series and title when known. */
export function episodeDownloadTitle(seriesName: string, ep: Pick<Episode, 'season' | 'episodeNum' | 'title'>): string {
  const code = `S${ep.season || '?'}E${ep.episodeNum ?? '?'}`;
  return [seriesName.trim(), code, ep.title.trim()].filter(Boolean).join(' - ');
}

const CODE_PREFIX = /^S[\d?]+E[\d?]+(?: - |$)/;

/** The seasons of a series as its queued and finished episode downloads know them, for a page
 * that cannot reach the provider: each episode plays from the download's URL. */
export function seasonsFromDownloads(downloads: readonly DownloadItem[], playlistId: string, seriesId: number): SeasonModel {
  const bySeason = new Map<string, Episode[]>();
  for (const d of downloads) {
    const s = d.source;
    if (s?.kind !== 'episode' || s.playlistId !== playlistId || Number(s.seriesId) !== seriesId) continue;
    if (d.status !== 'done' && d.status !== 'queued') continue;
    const id = episodeIdOf(s.id);
    if (id === null || !d.url) continue;
    const season = s.season !== undefined && Number.isFinite(Number(s.season)) ? String(s.season) : '1';
    let title = d.title.trim();
    const prefix = s.seriesName ? `${s.seriesName.trim()} - ` : '';
    if (prefix && title.startsWith(prefix)) title = title.slice(prefix.length);
    title = title.replace(CODE_PREFIX, '');
    const list = bySeason.get(season) ?? [];
    if (list.some((e) => e.id === id)) continue;
    list.push({
      id,
      episodeNum: typeof s.episode === 'number' && Number.isFinite(s.episode) ? s.episode : null,
      title,
      season,
      containerExtension: urlExtension(d.url),
      info: {},
      directUrl: d.url,
    });
    bySeason.set(season, list);
  }
  for (const list of bySeason.values()) list.sort((a, b) => (a.episodeNum ?? Number.MAX_SAFE_INTEGER) - (b.episodeNum ?? Number.MAX_SAFE_INTEGER));
  return { seasons: [...bySeason.keys()].sort(bySeasonNumber), bySeason };
}

export interface ProgressExtras {
  seriesId: number;
  season: number | string;
  episodeNum: number | null;
  episodeTitle: string;
  seriesName: string;
  seriesLogo: string | null;
}

export function progressExtras(seriesId: number, ep: Episode, series: { name: string; logo: string | null }): ProgressExtras {
  const n = Number(ep.season);
  return {
    seriesId,
    season: Number.isFinite(n) ? n : ep.season,
    episodeNum: ep.episodeNum,
    episodeTitle: ep.title,
    seriesName: series.name,
    seriesLogo: series.logo,
  };
}

export interface SeriesFacts {
  name: string;
  poster: string;
  backdrop: string | null;
  year: string;
  seasonCount: number;
  rating: string;
  genre: string;
  plot: string;
  cast: string;
  director: string;
  /** The series' trailer address, "" without one. */
  trailer: string;
}

const first = (...vs: unknown[]): string => {
  for (const v of vs) {
    const t = text(v);
    if (t) return t;
  }
  return '';
};

/** The series' own facts from `info` (and the length of `seasons`). */
export function readSeriesFacts(answer: unknown): SeriesFacts {
  const whole = isObj(answer) ? answer : {};
  const info = isObj(whole.info) ? whole.info : {};
  const backdrops = Array.isArray(info.backdrop_path) ? info.backdrop_path : [info.backdrop_path];
  const poster = first(info.cover, info.cover_big, info.movie_image, backdrops[0]);
  return {
    name: first(info.name, info.title),
    poster,
    backdrop: pickBackdropUrl(info.backdrop_path, poster),
    year: yearText(first(info.releaseDate, info.releasedate, info.year)),
    seasonCount: Array.isArray(whole.seasons) ? whole.seasons.length : 0,
    rating: ratingText(info.rating, info.rating_5based),
    genre: first(info.genre, info.category),
    plot: first(info.plot, info.description),
    cast: first(info.cast),
    director: first(info.director).split(',')[0]!.trim(),
    trailer: normaliseTrailerUrl(first(info.youtube_trailer)),
  };
}
