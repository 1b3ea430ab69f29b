// The stream health log: entries merged within two seconds, the session and entry bounds, the
// summary's counts, the offsets, the fallback event, and the dialog that shows it all as text.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import {
  beginHealthSession,
  endHealthSession,
  formatHealthOffset,
  hasActiveHealthSession,
  listHealthSessions,
  recordHealth,
  resetHealthForTests,
  subscribeHealth,
  summarizeHealthSession,
  type HealthKind,
} from '../../../web/modules/player/stream-health';
import { openStreamHealthDialog } from '../../../web/modules/player/stream-health-dialog';
import { emit, PLAYER_FALLBACK_EVENT } from '../../../web/modules/core/events';

let t = 0;
beforeEach(() => {
  t = 1_000_000;
  resetHealthForTests(() => t);
});
afterEach(() => document.querySelectorAll('dialog').forEach((d) => d.remove()));

const begin = (label = 'News') => beginHealthSession({ label, kind: 'live', backend: 'artplayer' });

describe('merging entries', () => {
  it.each<[string, [HealthKind, string, number][], { kind: string; detail: string; count: number }[]]>([
    ['three waits within 2 s are one entry of three', [['waiting', '', 0], ['waiting', '', 900], ['waiting', '', 1900]], [{ kind: 'waiting', detail: '', count: 3 }]],
    ['each wait counts from the last one, not the first', [['waiting', '', 0], ['waiting', '', 2000], ['waiting', '', 4000]], [{ kind: 'waiting', detail: '', count: 3 }]],
    ['a wait 2001 ms later is a new entry', [['waiting', '', 0], ['waiting', '', 2001]], [{ kind: 'waiting', detail: '', count: 1 }, { kind: 'waiting', detail: '', count: 1 }]],
    ['another detail is a new entry', [['variant', '720p', 0], ['variant', '1080p', 10]], [{ kind: 'variant', detail: '720p', count: 1 }, { kind: 'variant', detail: '1080p', count: 1 }]],
    ['another kind between breaks the run', [['waiting', '', 0], ['playing', '', 10], ['waiting', '', 20]], [{ kind: 'waiting', detail: '', count: 1 }, { kind: 'playing', detail: '', count: 1 }, { kind: 'waiting', detail: '', count: 1 }]],
  ])('%s', (_name, steps, want) => {
    begin();
    const start = t;
    for (const [kind, detail, at] of steps) {
      t = start + at;
      recordHealth(kind, detail);
    }
    const [s] = listHealthSessions();
    expect(s.entries.slice(1).map(({ kind, detail, count }) => ({ kind, detail, count }))).toEqual(want);
    // A merged entry takes the time of its last occurrence.
    expect(s.entries.at(-1)!.at).toBe(start + steps.at(-1)![2]);
  });
});

describe('bounds', () => {
  it('keeps eight sessions, newest first: a ninth drops the first', () => {
    for (let i = 1; i <= 9; i++) {
      t += 1000;
      begin(`Channel ${i}`);
    }
    const labels = listHealthSessions().map((s) => s.label);
    expect(labels).toEqual(['Channel 9', 'Channel 8', 'Channel 7', 'Channel 6', 'Channel 5', 'Channel 4', 'Channel 3', 'Channel 2']);
    // Beginning a session ended the one before it.
    expect(listHealthSessions().slice(1).every((s) => s.endedAt !== null)).toBe(true);
  });

  it('keeps the last 200 entries of a session', () => {
    begin();
    for (let i = 0; i < 250; i++) recordHealth('variant', `level ${i}`);
    const [s] = listHealthSessions();
    expect(s.entries).toHaveLength(200);
    expect(s.entries[0].detail).toBe('level 50');
    expect(s.entries.at(-1)!.detail).toBe('level 249');
  });

  it('records nothing without a running session, and a reason adds the end entry', () => {
    recordHealth('waiting');
    expect(listHealthSessions()).toEqual([]);
    begin();
    expect(hasActiveHealthSession()).toBe(true);
    endHealthSession('giveup');
    expect(hasActiveHealthSession()).toBe(false);
    recordHealth('waiting');
    expect(listHealthSessions()[0].entries.map((e) => [e.kind, e.detail])).toEqual([['start', ''], ['end', 'giveup']]);
  });

  it('hands out copies: changing one leaves the log as it was', () => {
    begin();
    listHealthSessions()[0].entries.length = 0;
    expect(listHealthSessions()[0].entries).toHaveLength(1);
  });
});

describe('summary', () => {
  it('counts each kind, dropped frames by their numbers, and the running time', () => {
    begin();
    const start = t;
    const steps: [HealthKind, string, number][] = [
      ['variant', 'a', 0], ['variant', 'a', 100], ['variant', 'b', 200],
      ['stalled', '', 3000], ['waiting', '', 6000], ['waiting', '', 6500],
      ['error', '3 decode', 9000], ['giveup', 'unknown', 12000],
      ['dropped', '12', 15000], ['dropped', '12', 15500], ['dropped', 'many', 18000],
    ];
    for (const [kind, detail, at] of steps) {
      t = start + at;
      recordHealth(kind, detail);
    }
    t = start + 65_000;
    const s = listHealthSessions()[0];
    expect(summarizeHealthSession(s)).toEqual({ variants: 3, stalls: 1, waits: 2, errors: 2, droppedFrames: 25, durationMs: 65_000 });
    endHealthSession();
    t += 10_000;
    expect(summarizeHealthSession(listHealthSessions()[0]).durationMs).toBe(65_000);
  });

  it.each([
    [0, '+00:00'],
    [999, '+00:00'],
    [7_000, '+00:07'],
    [725_000, '+12:05'],
    [3_599_000, '+59:59'],
    [3_723_000, '+1:02:03'],
    [-5_000, '+00:00'],
  ])('offset %i ms reads %s', (ms, want) => {
    expect(formatHealthOffset(500 + ms, 500)).toBe(want);
  });
});

describe('feeds and listeners', () => {
  it('records the page\'s back-end fallback as "requested -> used"', () => {
    begin();
    emit(PLAYER_FALLBACK_EVENT, { requested: 'mpv', used: 'artplayer' });
    emit(PLAYER_FALLBACK_EVENT, { requested: 'vlc', used: '' });
    expect(listHealthSessions()[0].entries.slice(1).map((e) => [e.kind, e.detail])).toEqual([
      ['fallback', 'mpv -> artplayer'],
      ['fallback', 'vlc -> ?'],
    ]);
  });

  it('calls a listener once per tick however many changes came', async () => {
    let calls = 0;
    const off = subscribeHealth(() => calls++);
    begin();
    recordHealth('waiting');
    recordHealth('stalled');
    await Promise.resolve();
    await Promise.resolve();
    expect(calls).toBe(1);
    off();
    recordHealth('waiting');
    await Promise.resolve();
    expect(calls).toBe(1);
  });

  it('masks credentials in labels and details', () => {
    beginHealthSession({ label: 'http://host/live/alice/s3cret/1.ts', kind: 'live', backend: 'artplayer' });
    recordHealth('error', 'GET http://host/live/alice/s3cret/1.ts failed');
    const text = JSON.stringify(listHealthSessions());
    expect(text).not.toContain('s3cret');
  });
});

describe('the dialog', () => {
  it('shows the newest session first, merged waits as "Buffering ×3", and outside text as text', () => {
    begin('<img src=x onerror="window.__hit=1">Old');
    t += 60_000;
    begin('News');
    const start = t;
    for (const at of [0, 500, 1000]) {
      t = start + 1000 + at;
      recordHealth('waiting');
    }
    const dialog = openStreamHealthDialog();
    const sessions = [...dialog.querySelectorAll('.stream-health__session')];
    expect(sessions.map((s) => s.querySelector('.stream-health__label')!.textContent)).toEqual(['News', '<img src=x onerror="window.__hit=1">Old']);
    expect(dialog.querySelector('img')).toBeNull();
    const rows = [...sessions[0].querySelectorAll('.stream-health__entry')].map((e) => e.textContent);
    expect(rows).toEqual(['+00:00Started', '+00:02Buffering×3']);
    expect(sessions[0].querySelector('.stream-health__meta')!.textContent).toBe('live, artplayer');
    expect(sessions[0].querySelector('.stream-health__counts')!.textContent).toBe('0 switches, 0 stalls, 3 waits, 0 dropped, 0 errors, 00:02');
  });

  it('says when nothing was recorded', () => {
    const dialog = openStreamHealthDialog();
    expect(dialog.querySelector('.stream-health__empty')!.textContent).toBe('Nothing recorded yet. Start playback and come back.');
  });
});
