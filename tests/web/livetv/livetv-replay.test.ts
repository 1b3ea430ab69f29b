import { describe, expect, it } from 'vitest';
import { replayActions, resolveReplaySource, type ReplayChannel } from '../../../web/modules/livetv/livetv-replay';
import type { Creds } from '../../../web/modules/playlists/playlist-entry';

const NOW = Date.UTC(2026, 2, 10, 20, 30);
const HOUR = 3_600_000;
const creds: Creds = { host: 'http://tv.example', port: '8080', user: 'u@x', pass: 'p%40ss', liveContainer: 'ts' };
const xtream: ReplayChannel = { id: 103, tvArchive: 1, tvArchiveDuration: 3 };

describe('resolveReplaySource', () => {
  const window = { startUtcMs: NOW - 2 * HOUR, stopUtcMs: NOW - HOUR, nowUtcMs: NOW };
  it.each([
    ['an Xtream channel: the timeshift path in the provider clock', xtream, window, creds,
      'http://tv.example:8080/timeshift/u%40x/p%2540ss/60/2026-03-10:18-30/103.ts'],
    ['a provider an hour ahead', xtream, { ...window, serverOffsetMs: HOUR }, creds,
      'http://tv.example:8080/timeshift/u%40x/p%2540ss/60/2026-03-10:19-30/103.ts'],
    ['the running programme from its start lasts up to now', xtream, { startUtcMs: NOW - 30 * 60_000, stopUtcMs: NOW + HOUR, nowUtcMs: NOW }, creds,
      'http://tv.example:8080/timeshift/u%40x/p%2540ss/30/2026-03-10:20-00/103.ts'],
    ['an "xc" M3U channel takes its login from its own URL', { id: 1, catchup: 'xc', catchupDays: 2, url: 'http://m.example/live/a/p%40ss/77.ts' }, window, null,
      'http://m.example/timeshift/a/p%40ss/60/2026-03-10:18-30/77.ts'],
    ['an M3U channel with a template', { id: 2, catchup: 'default', catchupSource: 'http://c.example/{utc}-{utcend}.ts', url: 'http://c.example/live.ts' }, window, null,
      `http://c.example/${(NOW - 2 * HOUR) / 1000}-${(NOW - HOUR) / 1000}.ts`],
  ])('%s', (_name, ch, r, c, url) => {
    expect(resolveReplaySource(ch as ReplayChannel, c as Creds | null, r)).toBe(url);
  });

  it.each([
    ['a channel without an archive', { id: 101, tvArchive: 0 }, window, creds],
    ['a start older than the archive', xtream, { ...window, startUtcMs: NOW - 4 * 24 * HOUR }, creds],
    ['a start in the future', xtream, { startUtcMs: NOW + HOUR, stopUtcMs: NOW + 2 * HOUR, nowUtcMs: NOW }, creds],
    ['a stop before the start', xtream, { ...window, stopUtcMs: window.startUtcMs }, creds],
    ['an Xtream channel without a login', xtream, window, null],
    ['an "xc" M3U channel whose URL is not an Xtream one', { id: 1, catchup: 'xc', url: 'http://m.example/feed.m3u8' }, window, null],
  ])('nothing for %s', (_name, ch, r, c) => {
    expect(resolveReplaySource(ch as ReplayChannel, c as Creds | null, r)).toBeNull();
  });
});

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
    ['a channel without catch-up', { id: 101 }, { ...past, hasArchive: true }, { replay: false, fromStart: false }],
  ])('%s', (_name, ch, e, want) => {
    expect(replayActions(ch, e, NOW)).toEqual(want);
  });
});
