import { describe, expect, it } from 'vitest';
import type { CatchupChannel } from '../../../web/modules/livetv/catchup';
import { replayActions } from '../../../web/modules/livetv/livetv-replay';

const NOW = Date.UTC(2026, 2, 10, 20, 30);
const HOUR = 3_600_000;
const xtream: CatchupChannel = { tvArchive: 1, tvArchiveDuration: 3 };

describe('replayActions', () => {
  const past = { startUtcMs: NOW - 2 * HOUR, stopUtcMs: NOW - HOUR };
  const running = { startUtcMs: NOW - HOUR, stopUtcMs: NOW + HOUR };
  it.each([
    ['an ended entry with an archive replays', xtream, { ...past, hasArchive: true }, { replay: true, fromStart: false }],
    ['an absent archive flag counts as yes', xtream, { ...past, hasArchive: null }, { replay: true, fromStart: false }],
    ['an ended entry the provider keeps no archive of', xtream, { ...past, hasArchive: false }, { replay: false, fromStart: false }],
    ['the running entry watches from its start', xtream, { ...running, hasArchive: null }, { replay: false, fromStart: true }],
    ['an upcoming entry offers neither', xtream, { startUtcMs: NOW + HOUR, stopUtcMs: NOW + 2 * HOUR, hasArchive: null }, { replay: false, fromStart: false }],
    ['an entry older than the archive window', xtream, { startUtcMs: NOW - 80 * HOUR, stopUtcMs: NOW - 79 * HOUR, hasArchive: true }, { replay: false, fromStart: false }],
    ['a channel without catch-up', { tvArchive: 0 }, { ...past, hasArchive: true }, { replay: false, fromStart: false }],
  ])('%s', (_name, ch, e, want) => {
    expect(replayActions(ch, e, NOW)).toEqual(want);
  });
});
