// The decisions of replay and timeshift on the live page that depend on nothing but their
// arguments: where a seek to an absolute time goes, which keys seek and by how much, and what
// the replay strip says.

import {
  DAY_MS,
  isNearLive,
  resolveSeekTarget,
  trimToCompleteSegment,
  type CatchupWindow,
} from './tv-cast-catchup';
import type { CatchupSeekProfile } from './catchup';

export type ReplayKind = 'programme' | 'timeshift';

export interface SeekPlanInput {
  targetUtcMs: number;
  nowUtcMs: number;
  /** The absolute position: the replay's, else now. */
  positionUtcMs: number;
  /** The replay of the same channel, when one runs. */
  replay: { kind: ReplayKind; stopUtcMs: number } | null;
  profile: CatchupSeekProfile | null;
  archiveDays: number;
  forceRemount?: boolean;
  /** Whether the absolute time lies in the player's buffer (±1 s). */
  inBuffer(targetUtcMs: number): boolean;
  /** The guide's programme at an absolute time. */
  programmeAt(t: number): CatchupWindow | null;
}

export type SeekPlan =
  | { action: 'none' }
  | { action: 'live' }
  | { action: 'buffer'; targetUtcMs: number }
  | { action: 'programme'; targetUtcMs: number }
  | { action: 'timeshift'; targetUtcMs: number; stopUtcMs: number };

const MINUTE_MS = 60_000;

/** Where a seek to an absolute time goes. */
export function planTimeshiftSeek(p: SeekPlanInput): SeekPlan {
  if (isNearLive(p.targetUtcMs - p.positionUtcMs, { lastSeekWasLive: !p.replay, profile: p.profile })) return { action: 'none' };
  const shifted = resolveSeekTarget(p.targetUtcMs, { nowUtcMs: p.nowUtcMs, catchupWindowMs: p.archiveDays * DAY_MS, profile: p.profile });
  if (shifted.kind === 'live') return { action: 'live' };
  let target = shifted.targetUtcMs;
  if (!p.forceRemount && p.replay && p.inBuffer(target)) return { action: 'buffer', targetUtcMs: target };
  // A minute the archive is still writing would end the stream early: start in a written one.
  if (p.profile?.granularitySeconds === 60) target = trimToCompleteSegment(target, p.nowUtcMs, MINUTE_MS);
  if (p.replay?.kind === 'programme' && p.replay.stopUtcMs > target) return { action: 'programme', targetUtcMs: target };
  const programme = p.programmeAt(target);
  const open = p.profile ? !p.profile.terminates : false;
  const stop = open && programme && programme.stopUtcMs > p.nowUtcMs ? programme.stopUtcMs : p.nowUtcMs;
  return { action: 'timeshift', targetUtcMs: target, stopUtcMs: stop };
}

export const KEYBOARD_SEEK_MS = 10_000;

/** The seek step of a key ("j"/"l", the media rewind and fast-forward keys); 0 for others. */
export function seekKeyDelta(key: string): number {
  if (key === 'j' || key === 'J' || key === 'MediaRewind') return -KEYBOARD_SEEK_MS;
  if (key === 'l' || key === 'L' || key === 'MediaFastForward') return KEYBOARD_SEEK_MS;
  return 0;
}

/** The strip's line after the badge: title (else the channel), the channel, then the times. */
export function replayStripText(
  r: { kind: ReplayKind; title: string; channelName: string; startUtcMs: number; stopUtcMs: number },
  hhmm: (ms: number) => string,
): string {
  const parts = [r.title || r.channelName];
  if (r.title && r.channelName) parts.push(r.channelName);
  parts.push(r.kind === 'programme' ? `${hhmm(r.startUtcMs)}-${hhmm(r.stopUtcMs)}` : hhmm(r.startUtcMs));
  return parts.join(' · ');
}
