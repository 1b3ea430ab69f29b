// Where a replay of a past programme (or of the running one from its start) plays from: the
// Xtream timeshift URL for provider channels and "xc" M3U channels, the M3U catch-up URL by mode
// and template for the rest. The Live TV page hands the result to the live playback supervisor.

import {
  buildM3uCatchupUrl,
  buildXtreamTimeshiftUrl,
  catchupDurationMinutes,
  hasCatchup,
  isInCatchupWindow,
  parseXtreamLiveUrl,
  type CatchupChannel,
} from './catchup';
import { fmtBase, type Creds } from '../playlists/playlist-entry';

export interface ReplayRequest {
  startUtcMs: number;
  stopUtcMs: number;
  nowUtcMs: number;
  catchupId?: string | null;
  serverOffsetMs?: number;
}

export interface ReplayChannel extends CatchupChannel {
  id: number | string;
}

const XTREAM_TIMESHIFT_EXTENSION = 'ts';

/** The replay URL of a channel, or null when it keeps no archive or the span is not a past one. */
export function resolveReplaySource(ch: ReplayChannel, creds: Creds | null, r: ReplayRequest): string | null {
  if (!hasCatchup(ch)) return null;
  if (!Number.isFinite(r.startUtcMs) || !Number.isFinite(r.stopUtcMs) || r.stopUtcMs <= r.startUtcMs) return null;
  if (!isInCatchupWindow(ch, r.startUtcMs, r.nowUtcMs)) return null;
  const durationMinutes = catchupDurationMinutes(r.startUtcMs, r.stopUtcMs, r.nowUtcMs);
  const correctionMs = ch.catchupCorrection ? ch.catchupCorrection * 3_600_000 : null;
  const timeshift = (baseUrl: string, username: string, password: string, streamId: string | number) =>
    buildXtreamTimeshiftUrl({
      baseUrl,
      username,
      password,
      streamId,
      startUtcMs: r.startUtcMs,
      durationMinutes,
      serverOffsetMs: r.serverOffsetMs ?? 0,
      extension: XTREAM_TIMESHIFT_EXTENSION,
      form: 'rest',
      catchupCorrectionMs: correctionMs,
    });
  if (ch.url) {
    if (String(ch.catchup ?? '').trim().toLowerCase() === 'xc') {
      const live = parseXtreamLiveUrl(ch.url);
      return live ? timeshift(live.baseUrl, live.username, live.password, live.streamId) : null;
    }
    return buildM3uCatchupUrl(ch, {
      startUtcMs: r.startUtcMs,
      stopUtcMs: r.stopUtcMs,
      nowUtcMs: r.nowUtcMs,
      catchupCorrectionHours: ch.catchupCorrection ?? null,
      catchupId: r.catchupId ?? null,
    });
  }
  if (!creds?.host || !creds.user) return null;
  return timeshift(fmtBase(creds.host, creds.port), creds.user, creds.pass, ch.id);
}

/** Which replay actions a guide entry offers: replay when it has ended with an archive, watch from
 * start while it runs; both only inside the channel's catch-up window. */
export function replayActions(
  ch: CatchupChannel,
  e: { startUtcMs: number; stopUtcMs: number; hasArchive: boolean | null },
  now: number,
): { replay: boolean; fromStart: boolean } {
  const inWindow = isInCatchupWindow(ch, e.startUtcMs, now);
  return {
    replay: inWindow && e.stopUtcMs <= now && e.hasArchive !== false,
    fromStart: inWindow && e.startUtcMs <= now && now < e.stopUtcMs,
  };
}
