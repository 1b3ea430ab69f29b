// Which replay actions a guide entry offers. The archive source itself is found by
// tv-cast-catchup.

import { isInCatchupWindow, type CatchupChannel } from './catchup';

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
