// The home page's decisions that need no page: which items continue watching, the greeting of
// the hour, the because-you-watched rotation and the random tile posters.

import { nextAnchor, type WatchAnchor, anchorKey } from '../catalog/because-watched';

/** Live channels watched within the last 48 hours continue watching. */
export const LIVE_RECENT_WINDOW_MS = 172_800_000;
export const CONTINUE_MAX = 8;
export const STRIP_MAX = 12;
export const TILE_POSTERS = 6;

export interface ProgressItem {
  kind: 'vod' | 'episode';
  id: string;
  updatedAt?: unknown;
  [extra: string]: unknown;
}
export interface LiveRecentItem {
  id: unknown;
  name?: string;
  logo?: string | null;
  ts: number;
}

export type ContinueEntry =
  | { type: 'progress'; ts: number; item: ProgressItem }
  | { type: 'live'; ts: number; item: LiveRecentItem };

const num = (v: unknown) => (Number.isFinite(Number(v)) ? Number(v) : 0);

export interface ContinueLimits {
  /** How old a watched channel may be. */
  liveWindowMs: number;
  /** Channels at most (the newest). */
  liveMax: number;
  max: number;
}

/** The desktop home: channels of the last 48 hours, eight items in all. */
export const HUB_CONTINUE: ContinueLimits = { liveWindowMs: LIVE_RECENT_WINDOW_MS, liveMax: Infinity, max: CONTINUE_MAX };

/** Unfinished items and the recently watched channels, newest first. */
export function mergeContinueWatching(
  progress: readonly ProgressItem[],
  liveRecents: readonly LiveRecentItem[],
  now: number,
  limits: ContinueLimits = HUB_CONTINUE,
): ContinueEntry[] {
  const out: ContinueEntry[] = progress.map((item) => ({ type: 'progress' as const, ts: num(item.updatedAt), item }));
  const live: ContinueEntry[] = [];
  for (const r of liveRecents) {
    const ts = num(r?.ts);
    if (r && ts > 0 && now - ts <= limits.liveWindowMs) live.push({ type: 'live', ts, item: r });
  }
  live.sort((a, b) => b.ts - a.ts);
  out.push(...live.slice(0, limits.liveMax));
  return out.sort((a, b) => b.ts - a.ts).slice(0, limits.max);
}

export type GreetingKey = 'morning' | 'afternoon' | 'evening' | 'night';

export function greetingKey(hour: number): GreetingKey {
  if (hour < 5) return 'night';
  if (hour < 12) return 'morning';
  if (hour < 18) return 'afternoon';
  if (hour < 22) return 'evening';
  return 'night';
}

/**
 * Every anchor once, starting after the stored seed (from the first when the seed is unknown);
 * `atSeed` starts at the seed itself, for the anchor a page already chose.
 */
export function anchorRotation(anchors: readonly WatchAnchor[], seed: string | null | undefined, atSeed = false): WatchAnchor[] {
  const first = atSeed ? (anchors.find((a) => anchorKey(a) === seed) ?? anchors[0]) : nextAnchor(anchors, seed);
  if (!first) return [];
  const at = anchors.findIndex((a) => anchorKey(a) === anchorKey(first));
  return [...anchors.slice(at), ...anchors.slice(0, at)];
}

/** Up to `count` distinct items, chosen at random (all of them, shuffled, when there are fewer). */
export function pickRandom<T>(items: readonly T[], count: number, random: () => number = Math.random): T[] {
  const pool = [...items];
  for (let i = pool.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [pool[i], pool[j]] = [pool[j], pool[i]];
  }
  return pool.slice(0, count);
}

/** "S2E5", "S2", "E5", or "" when neither is known. */
export function episodeCode(season: unknown, episode: unknown): string {
  const known = (v: unknown) => v !== undefined && v !== null && v !== '' && Number.isFinite(Number(v));
  return `${known(season) ? `S${Number(season)}` : ''}${known(episode) ? `E${Number(episode)}` : ''}`;
}
