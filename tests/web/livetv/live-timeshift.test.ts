// The replay's bookkeeping against a stand-in supervisor whose media element the test moves:
// the seek budget, the continuation budget and the strikes of segments that end too soon.
import { describe, expect, it } from 'vitest';
import { createLiveTimeshift, type TimeshiftClock } from '../../../web/modules/livetv/live-timeshift';
import type { LivePlayback, LivePlaySession, ReplaySource } from '../../../web/modules/livetv/live-playback';
import type { PlayerHandle } from '../../../web/modules/player/player-runtime';

const HOUR = 3_600_000;
const NOW = Date.UTC(2026, 2, 10, 20, 30);

interface Media {
  currentTime: number;
  duration: number;
  readyState: number;
  ended: boolean;
  ranges: [number, number][];
  buffered: { length: number; start(i: number): number; end(i: number): number };
}

function media(): Media {
  const m: Media = {
    currentTime: 0,
    duration: 30,
    readyState: 4,
    ended: false,
    ranges: [[0, 30]],
    buffered: { get length() { return m.ranges.length; }, start: (i) => m.ranges[i][0], end: (i) => m.ranges[i][1] },
  };
  return m;
}

function setup() {
  const el = media();
  let seq = 0;
  let session: LivePlaySession | null = null;
  const events: string[] = [];
  const h = {
    getMediaElement: () => el as unknown as HTMLVideoElement,
    one: () => {},
    pause: () => events.push('pause'),
    currentTime: (t?: number) => (t === undefined ? el.currentTime : (el.currentTime = t)),
  } as unknown as PlayerHandle;
  const playback = {
    handle: () => h,
    externalActive: () => false,
    showFailurePanel: () => events.push('panel'),
    showTuning: () => {},
    hideTuning: () => {},
    async playReplay(ch: { id: number | string; name: string }, r: ReplaySource) {
      session = { streamId: String(ch.id), name: ch.name, src: r.src, seq: ++seq, started: true, replay: true, isLive: false } as LivePlaySession;
      el.currentTime = 0;
      r.prepare?.(h, session);
      events.push(`mount:${r.src}`);
      return { session, handle: h };
    },
  } as unknown as LivePlayback;
  let t = NOW;
  const clock: TimeshiftClock = { now: () => t, setTimeout: () => 0, clearTimeout: () => {}, setInterval: () => 0, clearInterval: () => {} };
  const ch = { id: 103, name: 'Arte', tvArchive: 1, tvArchiveDuration: 3 };
  const container = document.createElement('div');
  const shift = createLiveTimeshift({
    container,
    strip: document.createElement('div'),
    playback: () => playback,
    playlistId: () => 'p1',
    creds: async () => null,
    currentChannel: () => ch,
    channelById: () => ch,
    programmeAt: (_c, at) => ({ startUtcMs: Math.floor(at / HOUR) * HOUR, stopUtcMs: Math.floor(at / HOUR) * HOUR + HOUR, title: 'Hour' }),
    tuneLive: () => {
      events.push('live');
      shift.hooks.onTune();
    },
    replayStarted: () => {},
    resolveSource: async (_p, _c, r) => ({ src: `archive@${r.startUtcMs}`, kindHint: 'ts', effectiveStartUtcMs: r.startUtcMs, profile: { granularitySeconds: 60, terminates: true } }),
    clock,
  });
  const s = () => session!;
  const settle = () => new Promise((r) => setTimeout(r, 0));
  const later = (ms: number) => (t += ms);
  return { el, h, s, shift, ch, events, settle, later };
}

describe('the replay on a stand-in supervisor', () => {
  it('seeks out of the buffer remount three times; the fourth shows the panel parked at the buffer end', async () => {
    const { el, h, s, shift, ch, events, settle, later } = setup();
    await shift.playCatchup(ch, { kind: 'timeshift', startUtcMs: NOW - 2 * HOUR, stopUtcMs: NOW });
    for (let i = 0; i < 4; i++) {
      later(2000); // out of the grace window
      el.currentTime = 600;
      shift.hooks.media('seeking', s(), h);
      await settle();
    }
    expect(events.filter((e) => e.startsWith('mount:'))).toHaveLength(4);
    expect(events.slice(-2)).toEqual(['pause', 'panel']);
    expect(el.currentTime).toBe(29);
    // Inside the buffer a seek plays from it.
    later(2000);
    el.currentTime = 10;
    shift.hooks.media('seeking', s(), h);
    await settle();
    expect(events.filter((e) => e.startsWith('mount:'))).toHaveLength(4);
  });

  it('two automatic continuations, then the supervisor gives up; a manual Retry always continues', async () => {
    const { s, shift, ch, settle } = setup();
    await shift.playCatchup(ch, { startUtcMs: NOW - 3 * HOUR, stopUtcMs: NOW - 2 * HOUR, title: 'Old' });
    const got: boolean[] = [];
    for (let i = 0; i < 3; i++) {
      got.push(shift.hooks.continueReplay(s(), true));
      await settle();
    }
    got.push(shift.hooks.continueReplay(s(), false));
    expect(got).toEqual([true, true, false, true]);
  });

  it('short segments count strikes: the fourth in a row goes back to live', async () => {
    const { el, h, s, shift, ch, events, settle, later } = setup();
    await shift.playCatchup(ch, { kind: 'timeshift', startUtcMs: NOW - 2 * HOUR, stopUtcMs: NOW });
    for (let i = 0; i < 4; i++) {
      later(10_000);
      el.duration = 3;
      shift.hooks.media('ended', s(), h);
      await settle();
    }
    expect(events.filter((e) => e.startsWith('mount:'))).toHaveLength(4);
    expect(events.at(-1)).toBe('live');
  });
});
