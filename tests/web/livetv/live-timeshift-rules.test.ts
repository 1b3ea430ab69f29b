import { describe, expect, it } from 'vitest';
import { planTimeshiftSeek, replayStripText, seekKeyDelta, type SeekPlanInput } from '../../../web/modules/livetv/live-timeshift-rules';
import { XC_SEEK_PROFILE } from '../../../web/modules/livetv/catchup';

const S = 1000;
const MIN = 60 * S;
const DAY = 86_400_000;
const NOW = Date.UTC(2026, 2, 10, 20, 30, 30);
const OPEN = { granularitySeconds: 1 as const, terminates: false };

const base: SeekPlanInput = {
  targetUtcMs: NOW,
  nowUtcMs: NOW,
  positionUtcMs: NOW,
  replay: null,
  profile: { ...XC_SEEK_PROFILE },
  archiveDays: 3,
  inBuffer: () => false,
  programmeAt: () => null,
};

describe('planTimeshiftSeek', () => {
  it.each([
    ['a 5 s seek back from live does nothing', { targetUtcMs: NOW - 5 * S }, { action: 'none' }],
    ['inside the Xtream live tolerance (115 s) nothing either', { targetUtcMs: NOW - 100 * S }, { action: 'none' }],
    ['without a profile the tolerance is 10 s', { targetUtcMs: NOW - 12 * S, profile: null }, { action: 'timeshift', targetUtcMs: NOW - 45 * S, stopUtcMs: NOW }],
    ['2 minutes back on a minute-granular archive starts a timeshift there', { targetUtcMs: NOW - 2 * MIN },
      { action: 'timeshift', targetUtcMs: NOW - 2 * MIN, stopUtcMs: NOW }],
    ['a target older than the archive is clamped to its oldest usable minute', { targetUtcMs: NOW - 5 * DAY },
      { action: 'timeshift', targetUtcMs: NOW - 3 * DAY + MIN, stopUtcMs: NOW }],
    ['an archive window too short for the live edge gives live', { targetUtcMs: NOW - 5 * MIN, archiveDays: 0.001 }, { action: 'live' }],
    ['a seek out of a timeshift\'s buffer mounts a new timeshift to now', { targetUtcMs: NOW - 10 * MIN, replay: { kind: 'timeshift' as const, stopUtcMs: NOW }, positionUtcMs: NOW - 20 * MIN },
      { action: 'timeshift', targetUtcMs: NOW - 10 * MIN, stopUtcMs: NOW }],
    ['in a replay, a target in the buffer is reached there', { targetUtcMs: NOW - 30 * MIN, positionUtcMs: NOW - 31 * MIN, replay: { kind: 'programme' as const, stopUtcMs: NOW - 10 * MIN }, inBuffer: (): boolean => true },
      { action: 'buffer', targetUtcMs: NOW - 30 * MIN }],
    ['a forced remount ignores the buffer', { targetUtcMs: NOW - 30 * MIN, positionUtcMs: NOW - 31 * MIN, replay: { kind: 'programme' as const, stopUtcMs: NOW - 10 * MIN }, inBuffer: (): boolean => true, forceRemount: true },
      { action: 'programme', targetUtcMs: NOW - 30 * MIN }],
    ['past the programme replayed, a timeshift', { targetUtcMs: NOW - 5 * MIN, positionUtcMs: NOW - 31 * MIN, replay: { kind: 'programme' as const, stopUtcMs: NOW - 10 * MIN } },
      { action: 'timeshift', targetUtcMs: NOW - 5 * MIN, stopUtcMs: NOW }],
    ['an open-ended archive runs to the end of the programme still on', { targetUtcMs: NOW - 5 * MIN, profile: OPEN, programmeAt: () => ({ startUtcMs: NOW - 20 * MIN, stopUtcMs: NOW + 10 * MIN }) },
      { action: 'timeshift', targetUtcMs: NOW - 5 * MIN, stopUtcMs: NOW + 10 * MIN }],
  ])('%s', (_n, input, want) => {
    expect(planTimeshiftSeek({ ...base, ...input })).toEqual(want);
  });

  it('the minute-granular trim: target 10:03:20 with now 10:03:50 starts at 10:03:09', () => {
    const now = Date.UTC(2026, 2, 10, 10, 3, 50);
    const plan = planTimeshiftSeek({ ...base, nowUtcMs: now, positionUtcMs: now - 60 * MIN, targetUtcMs: Date.UTC(2026, 2, 10, 10, 3, 20), replay: { kind: 'timeshift', stopUtcMs: now }, profile: { granularitySeconds: 60, terminates: false } });
    // The live edge of a non-terminating archive is 10 s: the target stays, then is trimmed.
    expect(plan).toEqual({ action: 'timeshift', targetUtcMs: Date.UTC(2026, 2, 10, 10, 3, 9), stopUtcMs: now });
  });
});

describe('seekKeyDelta', () => {
  it.each([
    ['j', -10_000], ['l', 10_000], ['MediaRewind', -10_000], ['MediaFastForward', 10_000], ['k', 0], ['ArrowLeft', 0],
  ])('%s', (key, want) => expect(seekKeyDelta(key)).toBe(want));
});

describe('replayStripText', () => {
  const hhmm = (ms: number) => new Date(ms).toISOString().slice(11, 16);
  it.each([
    ['a programme names title, channel and its times', { kind: 'programme' as const, title: 'News', channelName: 'Arte' }, 'News · Arte · 20:00-21:00'],
    ['a timeshift without a title gives the channel and its start', { kind: 'timeshift' as const, title: '', channelName: 'Arte' }, 'Arte · 20:00'],
  ])('%s', (_n, r, want) => {
    expect(replayStripText({ ...r, startUtcMs: Date.UTC(2026, 2, 10, 20), stopUtcMs: Date.UTC(2026, 2, 10, 21) }, hhmm)).toBe(want);
  });
});
