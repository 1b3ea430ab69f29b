// The TV layout's playback controller: full-screen playback of channels, movies, episodes and
// catch-up in the shell's persistent player host. Until the controller lands every entry point
// fails with its reason logged and answers false, so callers take their fallback (the home rail
// opens the detail page with autoplay, for one).

import type { LiveChannel } from '../catalog/catalog-records';
import { createLogger } from '../core/log';

const logger = createLogger('tv-playback');

export interface TvPlaybackEvents {
  onEnded?(): void;
  onLiveChannelChanged?(channelId: number, name: string): void;
}

export interface TvChannelRequest {
  playlistId: string;
  channel: LiveChannel;
  siblings?: readonly LiveChannel[];
}

export interface TvMovieRequest {
  playlistId: string;
  movieId: number;
  containerExt?: string | null;
  title: string;
  logo?: string | null;
  resumeSeconds?: number;
  durationSeconds?: number;
}

export interface TvEpisodeRequest {
  playlistId: string;
  seriesId: number;
  season: number;
  episodeNum: number;
  episodeId: string | number;
  containerExt?: string | null;
  title: string;
  seriesName?: string;
  logo?: string | null;
  resumeSeconds?: number;
}

export interface TvCatchupRequest {
  playlistId: string;
  channel: LiveChannel;
  startUtcMs: number;
  stopUtcMs: number;
  catchupId?: string | null;
  kind?: string | null;
  timelineStartUtcMs?: number;
  timelineStopUtcMs?: number;
  timeshiftAnchorWindow?: unknown;
  seekSeconds?: number;
  title?: string;
  logo?: string | null;
  headers?: Record<string, string>;
}

function unavailable(what: string): Promise<boolean> {
  logger.warn(`${what}: the TV playback controller is not part of this build yet`);
  return Promise.resolve(false);
}

export function playTvChannel(r: TvChannelRequest, _events?: TvPlaybackEvents): Promise<boolean> {
  return unavailable(`channel ${r.channel.id}`);
}

export function playTvMovie(r: TvMovieRequest, _events?: TvPlaybackEvents): Promise<boolean> {
  return unavailable(`movie ${r.movieId}`);
}

export function playTvEpisode(r: TvEpisodeRequest, _events?: TvPlaybackEvents): Promise<boolean> {
  return unavailable(`episode ${r.episodeId}`);
}

export function playTvCatchup(r: TvCatchupRequest, _events?: TvPlaybackEvents): Promise<boolean> {
  return unavailable(`catch-up of channel ${r.channel.id}`);
}
