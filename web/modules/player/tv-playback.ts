// The TV layout's playback: the four entry points of the page's one controller (made on first
// use, so a page that never plays builds no player), and the short-guide helpers of the TV views.

import {
  createTvPlaybackController,
  type TvCatchupRequest,
  type TvChannelRequest,
  type TvEpisodeRequest,
  type TvMovieRequest,
  type TvPlaybackController,
  type TvPlaybackEvents,
} from './tv/tv-controller';

export type { TvCatchupRequest, TvChannelRequest, TvEpisodeRequest, TvMovieRequest, TvPlaybackEvents };
export { chooseTvEpgSource, tvCredsView, type TvCredsView, type TvEpgSource } from './tv/tv-epg-source';
export {
  getShortEpgCache,
  nowNextFromProgrammes,
  nowNextFromShortEpg,
  shortEpgToGuideRows,
  type GuideRow,
  type NowNextRecord,
  type ShortEpgProgramme,
} from './tv/tv-short-epg';

let controller: TvPlaybackController | null = null;
const tv = () => (controller ??= createTvPlaybackController());

export function playTvChannel(r: TvChannelRequest, events?: TvPlaybackEvents): Promise<boolean> {
  return tv().playTvChannel(r, events);
}

export function playTvMovie(r: TvMovieRequest, events?: TvPlaybackEvents): Promise<boolean> {
  return tv().playTvMovie(r, events);
}

export function playTvEpisode(r: TvEpisodeRequest, events?: TvPlaybackEvents): Promise<boolean> {
  return tv().playTvEpisode(r, events);
}

export function playTvCatchup(r: TvCatchupRequest, events?: TvPlaybackEvents): Promise<boolean> {
  return tv().playTvCatchup(r, events);
}
