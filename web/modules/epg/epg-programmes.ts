// Questions asked of a programme map: what is on now and next, a channel's shift, and merging
// the maps of several feeds.
import type { ChannelNames, EpgProgramme, ProgrammeMap } from './epg-xmltv';

export interface NowNext {
  current: EpgProgramme | null;
  next: EpgProgramme | null;
}

/** Index of the last programme of a start-sorted list starting at or before `t`, or -1. */
export function lastStartedBy(list: EpgProgramme[], t: number): number {
  let lo = 0;
  let hi = list.length - 1;
  let found = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (list[mid]!.start <= t) {
      found = mid;
      lo = mid + 1;
    } else hi = mid - 1;
  }
  return found;
}

export function nowNextOf(list: EpgProgramme[] | undefined, nowMs: number): NowNext {
  if (!list?.length) return { current: null, next: null };
  const i = lastStartedBy(list, nowMs);
  const current = i >= 0 && list[i]!.stop > nowMs ? list[i]! : null;
  return { current, next: list[i + 1] ?? null };
}

export function getNowNext(map: ProgrammeMap | null | undefined, tvgId: string | null | undefined, nowMs = Date.now()): NowNext {
  if (!map || !tvgId) return { current: null, next: null };
  return nowNextOf(map.get(tvgId.toLowerCase()), nowMs);
}

/** The moment a now/next answer stops being true: the current programme ends or the next begins. */
export function nowNextValidUntil({ current, next }: NowNext): number {
  return Math.min(current?.stop ?? Infinity, next?.start ?? Infinity);
}

/**
 * Now/next answers kept per key while they hold: a list asks again for every row it builds as it
 * scrolls, and an answer only changes when a programme ends or starts or another guide is given.
 * `clear` is for a change the memo cannot see (a channel's guide id was changed).
 */
export function createNowNextMemo<K, G extends object>(lookup: (key: K, guide: G, nowMs: number) => NowNext) {
  let guideOf: G | null = null;
  let kept = new Map<K, { answer: NowNext; from: number; until: number }>();
  return {
    get(key: K, guide: G, nowMs = Date.now()): NowNext {
      if (guide !== guideOf) {
        guideOf = guide;
        kept = new Map();
      }
      const hit = kept.get(key);
      if (hit && nowMs >= hit.from && nowMs < hit.until) return hit.answer;
      const answer = lookup(key, guide, nowMs);
      kept.set(key, { answer, from: nowMs, until: nowNextValidUntil(answer) });
      return answer;
    },
    clear(): void {
      kept = new Map();
    },
  };
}

/** A channel's programmes moved by its `tvg-shift` hours, keeping the feed's times as rawStart/rawStop. */
export function shiftChannelProgrammes(list: EpgProgramme[], tvgShiftHours: number | null | undefined): EpgProgramme[] {
  const hours = Number(tvgShiftHours);
  if (!hours || !Number.isFinite(hours)) return list;
  const ms = hours * 3_600_000;
  return list.map((p) => ({ ...p, start: p.start + ms, stop: p.stop + ms, rawStart: p.start, rawStop: p.stop }));
}

/** Moves every programme by `offsetMin` minutes in place. */
export function applyOffset(map: ProgrammeMap, offsetMin: number): void {
  if (!offsetMin) return;
  const ms = offsetMin * 60_000;
  for (const list of map.values()) {
    for (const p of list) {
      p.start += ms;
      p.stop += ms;
    }
  }
}

/** The first map that holds a channel wins it. */
export function mergeProgrammeMaps(maps: ProgrammeMap[]): ProgrammeMap {
  // One guide, the usual case, is its own merge: copying a hundred thousand channels is a long frame.
  if (maps.length === 1) return maps[0]!;
  const out: ProgrammeMap = new Map();
  for (const m of maps) for (const [id, list] of m) if (!out.has(id)) out.set(id, list);
  return out;
}

function allNamed(names: ChannelNames): boolean {
  for (const name of names.values()) if (!name) return false;
  return true;
}

export function mergeChannelNameMaps(maps: ChannelNames[]): ChannelNames {
  if (maps.length === 1 && allNamed(maps[0]!)) return maps[0]!;
  const out: ChannelNames = new Map();
  for (const m of maps) for (const [id, name] of m) if (name && !out.has(id)) out.set(id, name);
  return out;
}
