// The provider's "get_vod_info" answer read into what the movie page shows and plays: name,
// artwork, facts, people and the play URL (as a URL, or as a builder over a server candidate).

import { createInfoQueue } from '../catalog/provider-info-queue';
import { fmtBase, type Creds } from '../playlists/playlist-entry';
import { buildMovieStreamUrl } from '../provider/stream-urls';
import { normaliseTrailerUrl, ratingText, runtimeText, yearText } from './detail-chrome';
import { pickBackdropUrl } from './morph-detail';

export const VOD_INFO_TTL_MS = 604_800_000;
export const vodInfoKind = (id: number | string) => `vod_info_${id}`;

const vodInfo = createInfoQueue({
  action: 'get_vod_info',
  params: (id) => ({ vod_id: id }),
  kindOf: vodInfoKind,
  ttlMs: VOD_INFO_TTL_MS,
  logTag: '[xt:vod-info]',
});

/** A movie's "get_vod_info" answer: the stored one, else asked for three at a time; null on failure. */
export const requestVodInfo = (pid: string, id: number | string): Promise<Record<string, unknown> | null> => vodInfo.request(pid, id);

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => !!v && typeof v === 'object' && !Array.isArray(v);
const text = (v: unknown): string => (typeof v === 'string' ? v.trim() : typeof v === 'number' && Number.isFinite(v) ? String(v) : '');
const first = (...vs: unknown[]): string => {
  for (const v of vs) {
    const t = text(v);
    if (t) return t;
  }
  return '';
};

export interface VodFacts {
  name: string;
  poster: string;
  backdrop: string | null;
  year: string;
  runtime: string;
  /** The length in seconds the provider gives (`duration_secs`, else a clock text), 0 when unknown. */
  durationSeconds: number;
  rating: string;
  genre: string;
  plot: string;
  trailer: string;
  cast: string;
  director: string;
  /** An absolute play URL the provider gave, used as it is. */
  playUrl: string;
  /** Otherwise the play URL over a server candidate, or null without a login. */
  builder: ((c: Creds) => string) | null;
}

/** Whole seconds from `duration_secs`, else from an "h:mm:ss" or "mm:ss" text; 0 when neither reads. */
export function lengthSeconds(secs: string, clock: string): number {
  const n = Number(secs);
  if (secs && Number.isFinite(n) && n > 0) return n;
  const parts = clock.split(':').map((p) => Number(p.trim()));
  if (parts.length < 2 || parts.length > 3 || parts.some((p) => !Number.isFinite(p) || p < 0)) return 0;
  const total = parts.reduce((acc, p) => acc * 60 + p, 0);
  return total > 0 ? total : 0;
}

export function readVodInfo(answer: unknown, id: number | string, creds: Creds | null): VodFacts {
  const whole = isObj(answer) ? answer : {};
  const primary = isObj(whole.movie_data) ? whole.movie_data : isObj(whole.info) ? whole.info : whole;
  const secondary = isObj(whole.info) ? whole.info : isObj(whole.movie_data) ? whole.movie_data : {};
  const poster = first(secondary.cover_big, secondary.movie_image, secondary.cover, primary.cover, primary.stream_icon);
  const streamUrl = first(primary.stream_url, secondary.stream_url);
  let playUrl = '';
  let builder: ((c: Creds) => string) | null = null;
  if (/^https?:\/\//i.test(streamUrl)) playUrl = streamUrl;
  else if (streamUrl) {
    const path = streamUrl.replace(/^\/+/, '');
    builder = (c) => `${fmtBase(c.host, c.port)}/${path}`;
  } else if (creds?.host && creds.user && creds.pass) {
    const ext = first(primary.container_extension, secondary.container_extension);
    builder = (c) => buildMovieStreamUrl(c, id, ext);
  }
  const pick = (k: string) => first(primary[k], secondary[k]);
  return {
    name: pick('name'),
    poster,
    backdrop: pickBackdropUrl(primary.backdrop_path ?? secondary.backdrop_path, poster),
    year: yearText(first(primary.releasedate, secondary.releasedate, primary.year, secondary.year)),
    runtime: runtimeText(first(primary.duration_secs, secondary.duration_secs), pick('duration')),
    durationSeconds: lengthSeconds(first(primary.duration_secs, secondary.duration_secs), pick('duration')),
    rating: ratingText(pick('rating'), pick('rating_5based')),
    genre: first(primary.genre, secondary.genre, primary.category, secondary.category),
    plot: first(primary.plot, secondary.plot, primary.description, secondary.description),
    trailer: normaliseTrailerUrl(first(primary.youtube_trailer, secondary.youtube_trailer)),
    cast: first(primary.cast, secondary.cast, primary.actors, secondary.actors),
    director: first(primary.director, secondary.director).split(',')[0]!.trim(),
    playUrl,
    builder,
  };
}
