// The guide grid's geometry: the time window, day steps, where a programme cell sits, the now
// line, the virtualised row range and the guide-channel picker's ranking. Pure functions of
// their inputs (the clock is passed in).

import { normalizeSearchText } from '../core/text';

export const HOUR_MS = 3_600_000;
export const HALF_HOUR_MS = 1_800_000;
export const DAY_MS = 86_400_000;
export const PX_PER_HOUR = 200;
export const WINDOW_HOURS = 6;
export const WINDOW_MS = WINDOW_HOURS * HOUR_MS;
export const WINDOW_PX = WINDOW_HOURS * PX_PER_HOUR;
export const CHANNEL_COL_PX = 240;
export const MAX_CHANNELS = 150;
export const ROW_OVERSCAN = 4;
export const PICKER_MAX = 200;

const pxOf = (ms: number) => (ms / HOUR_MS) * PX_PER_HOUR;

/** Half an hour before now, rounded down to a multiple of 30 minutes. */
export function windowStartFor(now: number): number {
  return Math.floor((now - HALF_HOUR_MS) / HALF_HOUR_MS) * HALF_HOUR_MS;
}

/** The bounds a day step keeps the window start in: now − 7 days (on the hour) to now + 12 h. */
export function dayBounds(now: number): { min: number; max: number } {
  return { min: Math.floor((now - 7 * DAY_MS) / HOUR_MS) * HOUR_MS, max: now + 12 * HOUR_MS };
}

export function stepDay(start: number, days: number, now: number): number {
  const { min, max } = dayBounds(now);
  return Math.min(max, Math.max(min, start + days * DAY_MS));
}

/** A programme's cell in the window, or null when it does not overlap it. */
export function cellGeometry(start: number, stop: number, windowStart: number): { left: number; width: number } | null {
  if (!(stop > windowStart) || !(start < windowStart + WINDOW_MS)) return null;
  const left = Math.max(0, pxOf(start - windowStart));
  const right = Math.min(pxOf(stop - windowStart), WINDOW_PX);
  return { left, width: Math.max(2, right - left) };
}

/** The now line's distance from the grid's left edge, or null when now is outside the window. */
export function nowLineX(now: number, windowStart: number): number | null {
  const x = pxOf(now - windowStart);
  return x >= 0 && x <= WINDOW_PX ? CHANNEL_COL_PX + x : null;
}

/** The moment whose day labels a window: now while the window holds the now line (also when it began before midnight), else its start. */
export function windowDay(now: number, windowStart: number): number {
  return nowLineX(now, windowStart) === null ? windowStart : now;
}

export function rowHeightFor(density: number): number {
  return Math.max(44, Math.round(64 * (Number.isFinite(density) && density > 0 ? density : 1)));
}

/** Rows to build for a scroll position: the visible ones plus the overscan on both sides. */
export function visibleRows(scrollTop: number, viewport: number, rowHeight: number, count: number, overscan = ROW_OVERSCAN) {
  if (count <= 0 || rowHeight <= 0) return { first: 0, last: -1 };
  const first = Math.max(0, Math.floor(Math.max(0, scrollTop) / rowHeight) - overscan);
  const last = Math.min(count - 1, Math.ceil((Math.max(0, scrollTop) + Math.max(0, viewport)) / rowHeight) - 1 + overscan);
  return { first, last };
}

/** Rows a Page Down moves: one less than a screenful, at least one. */
export function pageRows(gridHeight: number, rowHeight: number): number {
  return Math.max(1, Math.floor(gridHeight / rowHeight) - 1);
}

/** Of a row's cells (left, width), the one whose extent is nearest to x. */
export function nearestCell(cells: readonly { left: number; width: number }[], x: number): number {
  let best = -1;
  let bestD = Infinity;
  cells.forEach((c, i) => {
    const d = x < c.left ? c.left - x : x > c.left + c.width ? x - (c.left + c.width) : 0;
    if (d < bestD) {
      bestD = d;
      best = i;
    }
  });
  return best;
}

export type CellState = 'current' | 'replay' | 'past' | 'upcoming';
export function cellState(start: number, stop: number, now: number, replayable: (start: number) => boolean): CellState {
  if (start <= now && now < stop) return 'current';
  if (stop <= now) return replayable(start) ? 'replay' : 'past';
  return 'upcoming';
}

/** The live page's replay address; start and stop in UTC milliseconds. */
export function replayHref(channelId: number | string, startUtc: number, stopUtc: number, title: string, catchupId?: string | null): string {
  const cid = catchupId ? `&cid=${encodeURIComponent(catchupId)}` : '';
  return `/livetv?channel=${encodeURIComponent(String(channelId))}&cstart=${Math.round(startUtc)}&cstop=${Math.round(stopUtc)}&ctitle=${encodeURIComponent(title)}${cid}`;
}

export interface GuideChannel {
  tvgId: string;
  name: string;
  count: number;
}

/** The picker's ranking of guide channels against a search text: +3 equal, +2 prefix, +1
 * contained, per token (a token found nowhere excludes), plus a small weight for the count. */
export function rankGuideChannels(channels: readonly GuideChannel[], search: string, max = PICKER_MAX): GuideChannel[] {
  const q = normalizeSearchText(search);
  const tokens = q ? q.split(' ') : [];
  const scored: { c: GuideChannel; score: number; i: number }[] = [];
  channels.forEach((c, i) => {
    const name = normalizeSearchText(c.name);
    const id = normalizeSearchText(c.tvgId);
    let score = 0;
    for (const t of tokens) {
      if (name === t || id === t) score += 3;
      else if (name.startsWith(t) || id.startsWith(t)) score += 2;
      else if (name.includes(t) || id.includes(t)) score += 1;
      else return;
    }
    score += Math.min(Math.max(0, Number(c.count) || 0), 200) / 200;
    scored.push({ c, score, i });
  });
  scored.sort((a, b) => b.score - a.score || a.i - b.i);
  return scored.slice(0, max).map((s) => s.c);
}
