// The cast sender's entry points. This build has no casting: callers hide their Play on TV
// actions behind `CASTING_AVAILABLE`, and one that asks anyway is told why.

import type { PlayRequest } from './tv-cast-descriptor';

export const CASTING_AVAILABLE = false;

export interface VodCastContext {
  playlistId: string;
  vodId: number;
}

export interface SeriesCastContext {
  playlistId: string;
  seriesId: number;
  episodeId: string | number;
}

export interface PlayOnTvOptions {
  buildDescriptor(): Promise<PlayRequest | null> | PlayRequest | null;
  /** Stops local playback once the TV takes over. */
  stopLocal?(): void;
  contentTitle: string;
  vodContext?: VodCastContext;
  seriesContext?: SeriesCastContext;
}

/** Why a Play on TV request for `what` cannot be served. */
export function castingUnavailable(what: string): Error {
  return new Error(`Play on TV is unavailable for ${what}: this build has no casting`);
}

/** Opens the device choice and plays the descriptor there; here it always fails with the reason. */
export function playOnTv(o: PlayOnTvOptions): Promise<never> {
  const ctx = o.vodContext ? `vod ${o.vodContext.vodId}` : o.seriesContext ? `episode ${o.seriesContext.episodeId}` : JSON.stringify(o.contentTitle);
  return Promise.reject(castingUnavailable(ctx));
}
