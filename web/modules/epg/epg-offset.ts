// The guide's time offset when the feed's times carry none: the shift that puts the most sampled
// channels on air now, kept steady against small swings.
import { lastStartedBy } from './epg-programmes';
import type { EpgProgramme, ProgrammeMap } from './epg-xmltv';

const MIN_OFFSET = -720;
const MAX_OFFSET = 840;
const STEP = 30;
const SAMPLE_CHANNELS = 50;
const HYSTERESIS = 2;

/** Whether a programme of the sorted list covers `t`. */
function covers(list: EpgProgramme[], t: number): boolean {
  const i = lastStartedBy(list, t);
  return i >= 0 && list[i]!.stop > t;
}

export function inferTimezoneOffsetMin(map: ProgrammeMap, storedInferred: number | null, nowMs = Date.now()): number {
  const sample: EpgProgramme[][] = [];
  for (const list of map.values()) {
    if (list.length) sample.push(list);
    if (sample.length >= SAMPLE_CHANNELS) break;
  }
  if (!sample.length) return 0;
  // Moving the programmes by +offset and asking "on air now" is asking about now − offset unmoved.
  const countAt = (offset: number) => sample.reduce((n, list) => n + (covers(list, nowMs - offset * 60_000) ? 1 : 0), 0);
  let best = 0;
  let bestCount = 0;
  for (let off = MIN_OFFSET; off <= MAX_OFFSET; off += STEP) {
    const c = countAt(off);
    if (c > bestCount || (c === bestCount && c > 0 && Math.abs(off) < Math.abs(best))) {
      best = off;
      bestCount = c;
    }
  }
  if (bestCount === 0) best = 0;
  if (storedInferred === null || !Number.isFinite(storedInferred) || best === storedInferred) return best;
  const onGrid = storedInferred >= MIN_OFFSET && storedInferred <= MAX_OFFSET && storedInferred % STEP === 0;
  const storedCount = onGrid ? countAt(storedInferred) : -1;
  return bestCount >= storedCount + HYSTERESIS ? best : storedInferred;
}

export function resolveAutoOffsetMin(
  hasExplicitTimezones: boolean,
  map: ProgrammeMap,
  storedInferred: number | null,
  nowMs = Date.now(),
): number {
  return hasExplicitTimezones ? 0 : inferTimezoneOffsetMin(map, storedInferred, nowMs);
}
