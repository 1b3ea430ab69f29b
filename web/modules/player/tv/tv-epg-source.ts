// Where a TV view takes its programme lines from: the full XMLTV guide, the provider's short
// guide, or the XMLTV guide for now and next only. A provider whose short guide answers empty for
// nearly every channel is marked for a week, and its views fall back to the XMLTV guide.

import { emit, TV_EPG_SOURCE_CHANGED_EVENT } from '../../core/events';
import { isLikelyM3USource } from '../../playlists/playlist-entry';
import { isLiteTier } from '../../ui/motion';

export type TvEpgSource = 'xmltv-full' | 'short-epg' | 'xmltv-now-next';

/** The connection view the short guide is asked with. */
export interface TvCredsView {
  host: string;
  port: string;
  user: string;
  pass: string;
  entryId: string;
}

export const SHORT_EPG_DEAD_PREFIX = 'xt_short_epg_dead:';
export const SHORT_EPG_DEAD_TTL_MS = 604_800_000;
/** Channels seen before a playlist can be judged, and the share of empty ones that condemns it. */
export const DEAD_MIN_CHANNELS = 8;
export const DEAD_EMPTY_SHARE = 0.9;

export function tvCredsView(playlistId: string, c: { host: string; port: string; user: string; pass: string }): TvCredsView {
  return { host: c.host, port: c.port, user: c.user, pass: c.pass, entryId: playlistId };
}

/** Only an Xtream login has a short guide. */
export function shortEpgEligible(v: TvCredsView | null | undefined): v is TvCredsView {
  return !!v?.host && !!v.user && !!v.pass && !isLikelyM3USource(v.host, v.user, v.pass);
}

export interface DeadMarkDeps {
  storage(): Storage | null;
  now(): number;
  /** Told when a playlist was just marked. */
  onMarked(playlistId: string): void;
}

export function createDeadShortEpg(d: DeadMarkDeps) {
  const seen = new Map<string, { empty: Set<string>; full: Set<string> }>();
  const key = (pid: string) => SHORT_EPG_DEAD_PREFIX + pid;

  /** When the playlist was marked, or null. */
  function markedAt(pid: string): number | null {
    const s = d.storage();
    let raw: string | null = null;
    try {
      raw = s?.getItem(key(pid)) ?? null;
    } catch {
      return null;
    }
    if (raw === null) return null;
    const at = Number(raw);
    // A mark a week old (or one that is no time at all) is dropped: the provider is asked again.
    if (!Number.isFinite(at) || d.now() - at > SHORT_EPG_DEAD_TTL_MS) {
      try {
        s?.removeItem(key(pid));
      } catch {
        // storage refused: the mark reads as gone all the same
      }
      return null;
    }
    return at;
  }
  const isDead = (pid: string) => markedAt(pid) !== null;

  function clearMark(pid: string): void {
    try {
      d.storage()?.removeItem(key(pid));
    } catch {
      // storage refused
    }
  }

  /**
   * One channel's short guide came back with programmes or empty. A full answer asked for before
   * the playlist was marked leaves the mark: the rows still in flight when a view gives up would
   * otherwise lift it at once, and every visit would ask and give up again.
   */
  function record(pid: string, channelId: string | number, hadProgrammes: boolean, askedAt?: number): void {
    if (!pid) return;
    let counts = seen.get(pid);
    if (!counts) seen.set(pid, (counts = { empty: new Set(), full: new Set() }));
    const id = String(channelId);
    if (hadProgrammes) {
      counts.empty.delete(id);
      counts.full.add(id);
      const at = askedAt === undefined ? null : markedAt(pid);
      if (at === null || at <= askedAt!) clearMark(pid);
      return;
    }
    counts.full.delete(id);
    counts.empty.add(id);
    const total = counts.empty.size + counts.full.size;
    if (total < DEAD_MIN_CHANNELS || counts.empty.size / total < DEAD_EMPTY_SHARE || isDead(pid)) return;
    try {
      d.storage()?.setItem(key(pid), String(d.now()));
    } catch {
      // storage full: the page still switches; the next page judges again
    }
    seen.delete(pid);
    d.onMarked(pid);
  }

  return { isDead, record, clearMark };
}

export type DeadShortEpg = ReturnType<typeof createDeadShortEpg>;

// The page's marks.
export const deadShortEpg: DeadShortEpg = createDeadShortEpg({
  storage: () => {
    try {
      return globalThis.localStorage ?? null;
    } catch {
      return null;
    }
  },
  now: () => Date.now(),
  onMarked: (playlistId) => emit(TV_EPG_SOURCE_CHANGED_EVENT, { playlistId, source: 'xmltv-now-next' }),
});

/** The guide source of a TV view: the short guide only on a lite device with a live one. */
export function chooseTvEpgSource(v: TvCredsView | null | undefined, marks: DeadShortEpg = deadShortEpg, lite = isLiteTier()): TvEpgSource {
  if (!lite) return 'xmltv-full';
  return shortEpgEligible(v) && !marks.isDead(v.entryId) ? 'short-epg' : 'xmltv-now-next';
}
