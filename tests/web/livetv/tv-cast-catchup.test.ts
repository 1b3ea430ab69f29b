import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createLogger, onLogLine } from '../../../web/modules/core/log';
import { XC_SEEK_PROFILE, type CatchupSeekProfile } from '../../../web/modules/livetv/catchup';
import {
  catchupMimeForKind,
  clampTimeshiftSeek,
  computeCatchupTimeline,
  createCatchupSources,
  decideResumeAfterPause,
  decideTimeshiftRecovery,
  isNearLive,
  liveEdgeLagMs,
  resolveSeekTarget,
  trimToCompleteSegment,
  type CatchupSourceChannel,
  type CatchupSourceDeps,
  type TimelineInput,
} from '../../../web/modules/livetv/tv-cast-catchup';
import type { Creds } from '../../../web/modules/playlists/playlist-entry';
import { MapStorage } from '../support/fakes';

const S = 1000;
const MIN = 60 * S;
const HOUR = 60 * MIN;
const DAY = 24 * HOUR;
const NOW = Date.UTC(2026, 2, 10, 20, 30);
const at = (h: number, m: number, s = 0) => Date.UTC(2026, 2, 10, h, m, s);

const XC = XC_SEEK_PROFILE;
const SECOND_TERMINATING: CatchupSeekProfile = { granularitySeconds: 1, terminates: true };
const OPEN_ENDED: CatchupSeekProfile = { granularitySeconds: 1, terminates: false };

describe('liveEdgeLagMs', () => {
  it.each([
    ['no profile', null, 45_000],
    ['the Xtream profile', XC, 115_000],
    ['a terminating second-granular source', SECOND_TERMINATING, 55_000],
    ['an open-ended source', OPEN_ENDED, 10_000],
    ['an open-ended minute-granular source', { granularitySeconds: 60, terminates: false } as CatchupSeekProfile, 10_000],
  ])('%s', (_n, profile, lag) => {
    expect(liveEdgeLagMs(profile)).toBe(lag);
  });
});

describe('resolveSeekTarget', () => {
  const ctx = { nowUtcMs: NOW, catchupWindowMs: 3 * DAY, profile: XC };
  it.each([
    ['two minutes back starts a timeshift there', NOW - 2 * MIN, ctx, { kind: 'shifted', targetUtcMs: NOW - 2 * MIN }],
    ['a target past the live edge lands on the edge', NOW - 5 * S, ctx, { kind: 'shifted', targetUtcMs: NOW - 115_000 }],
    ['a target older than the archive is clamped to its oldest minute', NOW - 5 * DAY, ctx, { kind: 'shifted', targetUtcMs: NOW - 3 * DAY + MIN }],
    ['an archive shorter than the lag and the head margin leaves only live', NOW - MIN, { ...ctx, catchupWindowMs: 2 * MIN }, { kind: 'live' }],
    ['without a profile the lag is 45 s', NOW - 10 * S, { ...ctx, profile: null }, { kind: 'shifted', targetUtcMs: NOW - 45_000 }],
  ])('%s', (_n, target, c, want) => {
    expect(resolveSeekTarget(target, c)).toEqual(want);
  });
});

describe('trimToCompleteSegment', () => {
  it.each([
    ['a target in the minute still being written moves back 11 s', at(10, 3, 20), at(10, 3, 50), MIN, at(10, 3, 9)],
    ['a target in a finished minute stays', at(10, 2, 20), at(10, 3, 50), MIN, at(10, 2, 20)],
    ['a minute ending exactly now is complete', at(10, 2, 20), at(10, 3), MIN, at(10, 2, 20)],
    ['second-granular archives are not trimmed', at(10, 3, 49), at(10, 3, 50), S, at(10, 3, 49)],
  ])('%s', (_n, target, now, step, want) => {
    expect(trimToCompleteSegment(target, now, step)).toBe(want);
  });
});

describe('isNearLive', () => {
  it.each([
    ['a 5 s seek back from live does nothing', -5 * S, true, XC, true],
    ['inside the Xtream lag does nothing', -100 * S, true, XC, true],
    ['two minutes back from live is a seek', -2 * MIN, true, XC, false],
    ['any seek counts once the last one left live', -5 * S, false, XC, false],
    ['without profile the tolerance is 10 s', -20 * S, true, null, false],
    ['an open-ended source keeps 10 s', 9 * S, true, OPEN_ENDED, true],
  ])('%s', (_n, delta, lastSeekWasLive, profile, want) => {
    expect(isNearLive(delta, { lastSeekWasLive, profile })).toBe(want);
  });
});

describe('clampTimeshiftSeek', () => {
  const ctx = { nowUtcMs: NOW, catchupWindowMs: 3 * DAY, profile: XC };
  it.each([
    ['one step back from live lands behind the live edge', null, NOW, -10 * S, NOW - 116 * S],
    ['a further step moves the pending target', NOW - 116 * S, NOW, -10 * S, NOW - 126 * S],
    ['forward from the archive', null, NOW - HOUR, 10 * S, NOW - HOUR + 10 * S],
    ['the oldest minute of the window holds', null, NOW - 3 * DAY + 65 * S, -10 * S, NOW - 3 * DAY + MIN],
  ])('%s', (_n, pending, current, delta, want) => {
    expect(clampTimeshiftSeek(pending, current, delta, ctx)).toBe(want);
  });
});

describe('decideResumeAfterPause', () => {
  const base = { nowUtcMs: NOW, bufferedEndAbsUtcMs: null, wasLive: true, archiveCapable: true, profile: XC };
  it.each([
    ['8 s of pause always resumes', { ...base, pausedAbsUtcMs: NOW - 8 * S, archiveCapable: false }, 'native'],
    ['8 s in the archive past the buffer still resumes', { ...base, pausedAbsUtcMs: NOW - 8 * S, wasLive: false }, 'native'],
    ['live with archive, shorter than the lag', { ...base, pausedAbsUtcMs: NOW - MIN }, 'native'],
    ['live with archive, at least the lag', { ...base, pausedAbsUtcMs: NOW - 115 * S }, 'reseek'],
    ['live without archive, 20 s', { ...base, pausedAbsUtcMs: NOW - 20 * S, archiveCapable: false }, 'native'],
    ['live without archive, 2 minutes', { ...base, pausedAbsUtcMs: NOW - 2 * MIN, archiveCapable: false }, 'live'],
    ['archive, paused point still buffered', { ...base, wasLive: false, pausedAbsUtcMs: NOW - HOUR, bufferedEndAbsUtcMs: NOW - HOUR + MIN }, 'native'],
    ['archive, paused point past the buffer', { ...base, wasLive: false, pausedAbsUtcMs: NOW - HOUR, bufferedEndAbsUtcMs: NOW - HOUR }, 'reseek'],
  ])('%s', (_n, input, want) => {
    expect(decideResumeAfterPause(input)).toBe(want);
  });
});

describe('decideTimeshiftRecovery', () => {
  const programme = { startUtcMs: NOW - HOUR, stopUtcMs: NOW + HOUR };
  const base = { segmentSeconds: 600, currentAbsUtcMs: NOW - 30 * MIN, nowUtcMs: NOW, programme: null, strikes: 0, profile: XC };
  it.each([
    ['a long segment outside a programme remounts up to now', base, { action: 'remount', nextStopUtcMs: NOW, strikes: 0 }],
    ['inside a running programme remounts up to now', { ...base, programme }, { action: 'remount', nextStopUtcMs: NOW, strikes: 0 }],
    ['inside an ended programme remounts up to its stop',
      { ...base, programme: { startUtcMs: NOW - 2 * HOUR, stopUtcMs: NOW - 20 * MIN } }, { action: 'remount', nextStopUtcMs: NOW - 20 * MIN, strikes: 0 }],
    ['a point within the lag of now goes live', { ...base, currentAbsUtcMs: NOW - MIN }, { action: 'live', strikes: 0 }],
    ['a short segment adds a strike', { ...base, segmentSeconds: 10, strikes: 1 }, { action: 'remount', nextStopUtcMs: NOW, strikes: 2 }],
    ['a long segment clears the strikes', { ...base, strikes: 3 }, { action: 'remount', nextStopUtcMs: NOW, strikes: 0 }],
    ['a segment under 5 s outside a programme goes live', { ...base, segmentSeconds: 3 }, { action: 'live', strikes: 1 }],
  ])('%s', (_n, input, want) => {
    expect(decideTimeshiftRecovery(input)).toEqual(want);
  });

  it('four short segments in a row give live on the fourth', () => {
    let strikes = 0;
    const actions: string[] = [];
    for (let i = 0; i < 4; i++) {
      const d = decideTimeshiftRecovery({ ...base, programme, segmentSeconds: 12, strikes });
      actions.push(d.action);
      strikes = d.strikes;
    }
    expect(actions).toEqual(['remount', 'remount', 'remount', 'live']);
    expect(strikes).toBe(4);
  });
});

describe('catchupMimeForKind', () => {
  it.each([['hls', 'application/x-mpegURL'], ['ts', 'video/mp2t'], [undefined, 'video/mp2t']])('%s', (kind, mime) => {
    expect(catchupMimeForKind(kind)).toBe(mime);
  });
});

describe('computeCatchupTimeline', () => {
  const base: TimelineInput = {
    kind: 'programme',
    startUtcMs: NOW - 2 * HOUR + 30 * S,
    stopUtcMs: NOW - HOUR,
    effectiveStartUtcMs: NOW - 2 * HOUR,
    timelineStartUtcMs: NOW - 2 * HOUR + 30 * S,
    profileTerminates: true,
    nowUtcMs: NOW,
  };
  it.each([
    ['a past programme on a minute-aligned archive', base,
      { mountedStartUtcMs: NOW - 2 * HOUR, timelineStartUtcMs: NOW - 2 * HOUR + 30 * S, timelineStopUtcMs: null, timelineOffsetSeconds: 0, timelineSpanSeconds: 3570, initialPositionSeconds: 0 }],
    ['a timeline from the hour with a seek', { ...base, timelineStartUtcMs: NOW - 2 * HOUR, seekSeconds: 60 },
      { mountedStartUtcMs: NOW - 2 * HOUR, timelineStartUtcMs: NOW - 2 * HOUR, timelineStopUtcMs: null, timelineOffsetSeconds: 0, timelineSpanSeconds: 3600, initialPositionSeconds: 90 }],
    ['a stream mounted after the timeline start', { ...base, effectiveStartUtcMs: NOW - 2 * HOUR + 40 * S, timelineStartUtcMs: NOW - 2 * HOUR },
      { mountedStartUtcMs: NOW - 2 * HOUR + 40 * S, timelineStartUtcMs: NOW - 2 * HOUR, timelineStopUtcMs: null, timelineOffsetSeconds: 40, timelineSpanSeconds: 3600, initialPositionSeconds: 30 }],
    ['a running programme on a terminating archive spans up to now',
      { ...base, startUtcMs: NOW - 30 * MIN, stopUtcMs: NOW + 30 * MIN, effectiveStartUtcMs: NOW - 30 * MIN, timelineStartUtcMs: NOW - 30 * MIN },
      { mountedStartUtcMs: NOW - 30 * MIN, timelineStartUtcMs: NOW - 30 * MIN, timelineStopUtcMs: null, timelineOffsetSeconds: 0, timelineSpanSeconds: 1800, initialPositionSeconds: 0 }],
    ['a running programme on an open-ended archive spans the whole programme',
      { ...base, profileTerminates: false, startUtcMs: NOW - 30 * MIN, stopUtcMs: NOW + 30 * MIN, effectiveStartUtcMs: NOW - 30 * MIN, timelineStartUtcMs: NOW - 30 * MIN },
      { mountedStartUtcMs: NOW - 30 * MIN, timelineStartUtcMs: NOW - 30 * MIN, timelineStopUtcMs: NOW + 30 * MIN, timelineOffsetSeconds: 0, timelineSpanSeconds: 3600, initialPositionSeconds: 0 }],
    ['a timeshift on an open-ended archive takes the start of its running anchor',
      { ...base, kind: 'timeshift' as const, profileTerminates: false, startUtcMs: NOW - 10 * MIN, stopUtcMs: NOW, effectiveStartUtcMs: NOW - 10 * MIN, timelineStartUtcMs: NOW - 10 * MIN,
        timeshiftAnchorWindow: { startUtcMs: NOW - 20 * MIN, stopUtcMs: NOW + 40 * MIN } },
      { mountedStartUtcMs: NOW - 10 * MIN, timelineStartUtcMs: NOW - 20 * MIN, timelineStopUtcMs: NOW + 40 * MIN, timelineOffsetSeconds: 600, timelineSpanSeconds: 3600, initialPositionSeconds: 600 }],
    ['an explicit timeline start is kept',
      { ...base, kind: 'timeshift' as const, profileTerminates: false, startUtcMs: NOW - 10 * MIN, stopUtcMs: NOW, effectiveStartUtcMs: NOW - 10 * MIN, timelineStartUtcMs: NOW - 10 * MIN,
        timelineStartUtcMsWasExplicit: true, timeshiftAnchorWindow: { startUtcMs: NOW - 20 * MIN, stopUtcMs: NOW + 40 * MIN } },
      { mountedStartUtcMs: NOW - 10 * MIN, timelineStartUtcMs: NOW - 10 * MIN, timelineStopUtcMs: NOW + 40 * MIN, timelineOffsetSeconds: 0, timelineSpanSeconds: 3000, initialPositionSeconds: 0 }],
    ['an override wins over the anchor', { ...base, profileTerminates: false, timelineStopUtcMsOverride: NOW - HOUR - 30 * MIN },
      { mountedStartUtcMs: NOW - 2 * HOUR, timelineStartUtcMs: NOW - 2 * HOUR + 30 * S, timelineStopUtcMs: NOW - HOUR - 30 * MIN, timelineOffsetSeconds: 0, timelineSpanSeconds: 1770, initialPositionSeconds: 0 }],
    ['an empty span is one second', { ...base, startUtcMs: NOW + MIN, stopUtcMs: NOW + HOUR, effectiveStartUtcMs: NOW + MIN, timelineStartUtcMs: NOW + MIN },
      { mountedStartUtcMs: NOW + MIN, timelineStartUtcMs: NOW + MIN, timelineStopUtcMs: null, timelineOffsetSeconds: 0, timelineSpanSeconds: 1, initialPositionSeconds: 0 }],
  ])('%s', (_n, input, want) => {
    expect(computeCatchupTimeline(input)).toEqual(want);
  });
});

// ---- sources -----------------------------------------------------------------------------------

const PASSWORD = 's3cr3t@Pass';
const creds: Creds = { host: 'http://tv.example', port: '8080', user: 'u@x', pass: PASSWORD, liveContainer: 'ts' };
const xtream: CatchupSourceChannel = { id: 103, tvArchive: 1, tvArchiveDuration: 3 };
const PAST = { startUtcMs: NOW - 2 * HOUR, stopUtcMs: NOW - HOUR };
const REST = (ext: string, minutes = 60, start = '2026-03-10:18-30') =>
  `http://tv.example:8080/timeshift/u%40x/s3cr3t%40Pass/${minutes}/${start}/103.${ext}`;
const LEGACY = 'http://tv.example:8080/streaming/timeshift.php?username=u%40x&password=s3cr3t%40Pass&stream=103&start=2026-03-10%3A18-30&duration=60';

type Answer = number | 'stream' | 'hang' | Error;

function fakeProvider(answer: (url: string) => Answer, account: unknown = null) {
  const calls: { url: string; range: string | null; signal: AbortSignal | undefined }[] = [];
  const cancelled: string[] = [];
  const fetch = vi.fn(async (url: string, init: RequestInit = {}) => {
    calls.push({ url, range: new Headers(init.headers).get('range'), signal: init.signal ?? undefined });
    const a = answer(url);
    if (a instanceof Error) throw a;
    if (a === 'hang') {
      return new Promise<Response>((_r, reject) =>
        init.signal?.addEventListener('abort', () => reject(init.signal?.reason ?? new DOMException('aborted', 'AbortError'))),
      );
    }
    if (a === 'stream') {
      // A server that ignores the range and sends the channel on and on.
      const body = new ReadableStream<Uint8Array>({
        pull: (c) => c.enqueue(new Uint8Array(188)),
        cancel: () => void cancelled.push(url),
      });
      return new Response(body, { status: 200, headers: { 'content-type': 'video/mp2t' } });
    }
    const body = new ReadableStream<Uint8Array>({ start: (c) => c.enqueue(new Uint8Array(2)), cancel: () => void cancelled.push(url) });
    return new Response(a === 204 ? null : body, { status: a });
  });
  const storage = new MapStorage();
  const loadAccount = vi.fn(async () => account);
  const deps: CatchupSourceDeps = {
    fetch: fetch as unknown as CatchupSourceDeps['fetch'],
    storage: () => storage,
    now: () => NOW,
    cachedAccount: () => account,
    loadAccount,
    log: { error: () => {}, warn: () => {}, info: () => {}, debug: () => {}, log: () => {} },
  };
  return { deps, calls, cancelled, storage, loadAccount, urls: () => calls.map((c) => c.url) };
}

const tsOnly = (url: string): Answer => (url.includes('.m3u8') ? 404 : 206);

describe('resolveCatchupSource', () => {
  it.each([
    ['an Xtream channel: m3u8 refused, ts in the path form answers', xtream, PAST, creds, tsOnly, [REST('m3u8'), REST('ts')],
      { src: REST('ts'), kindHint: 'ts', effectiveStartUtcMs: NOW - 2 * HOUR, profile: XC }],
    ['the first answer wins: an HLS archive', xtream, PAST, creds, () => 200, [REST('m3u8')],
      { src: REST('m3u8'), kindHint: 'hls', effectiveStartUtcMs: NOW - 2 * HOUR, profile: XC }],
    ['only the query form answers', xtream, PAST, creds, (u: string) => (u.includes('timeshift.php') ? 200 : 404), [REST('m3u8'), REST('ts'), LEGACY],
      { src: LEGACY, kindHint: 'ts', effectiveStartUtcMs: NOW - 2 * HOUR, profile: XC }],
    ['a programme that started 90 s ago lasts 2 minutes, the start aligned to its minute', xtream,
      { startUtcMs: NOW - 90 * S, stopUtcMs: NOW + HOUR }, creds, tsOnly, [REST('m3u8', 2, '2026-03-10:20-28'), REST('ts', 2, '2026-03-10:20-28')],
      { src: REST('ts', 2, '2026-03-10:20-28'), kindHint: 'ts', effectiveStartUtcMs: NOW - 2 * MIN, profile: XC }],
    ['a programme in the future still lasts a minute', xtream, { startUtcMs: NOW + HOUR, stopUtcMs: NOW + 2 * HOUR }, creds, tsOnly,
      [REST('m3u8', 1, '2026-03-10:21-30'), REST('ts', 1, '2026-03-10:21-30')],
      { src: REST('ts', 1, '2026-03-10:21-30'), kindHint: 'ts', effectiveStartUtcMs: NOW + HOUR, profile: XC }],
    ['the catch-up correction moves the start back', { ...xtream, catchupCorrection: 1 }, PAST, creds, tsOnly,
      [REST('m3u8', 60, '2026-03-10:17-30'), REST('ts', 60, '2026-03-10:17-30')],
      { src: REST('ts', 60, '2026-03-10:17-30'), kindHint: 'ts', effectiveStartUtcMs: NOW - 2 * HOUR, profile: XC }],
    ['an "xc" M3U channel takes its login from its own URL', { id: 1, catchup: 'xc', url: 'http://m.example/live/a/p%40ss/77.ts' }, PAST, null, tsOnly,
      ['http://m.example/timeshift/a/p%40ss/60/2026-03-10:18-30/77.m3u8', 'http://m.example/timeshift/a/p%40ss/60/2026-03-10:18-30/77.ts'],
      { src: 'http://m.example/timeshift/a/p%40ss/60/2026-03-10:18-30/77.ts', kindHint: 'ts', effectiveStartUtcMs: NOW - 2 * HOUR, profile: XC }],
    ['an M3U channel with a template is not probed', { id: 2, catchup: 'default', catchupSource: 'http://c.example/{utc}-{utcend}.m3u8?a=1', url: 'http://c.example/live.ts' },
      { startUtcMs: NOW - 2 * HOUR + 500, stopUtcMs: NOW - HOUR }, null, () => 500, [],
      { src: `http://c.example/${Math.floor((NOW - 2 * HOUR) / 1000)}-${(NOW - HOUR) / 1000}.m3u8?a=1`, kindHint: 'hls',
        effectiveStartUtcMs: NOW - 2 * HOUR, profile: { granularitySeconds: 1, terminates: true } }],
  ])('%s', async (_n, channel, span, c, answer, probed, want) => {
    const p = fakeProvider(answer);
    const got = await createCatchupSources(p.deps).resolveCatchupSource('pl1', c, { channel, ...span });
    expect(got).toEqual(want);
    expect(p.urls()).toEqual(probed);
    expect(p.calls.every((x) => x.range === 'bytes=0-1')).toBe(true);
  });

  it.each([
    ['an Xtream channel without a login', xtream, null],
    ['an Xtream channel without a password', xtream, { ...creds, pass: '' }],
    ['an "xc" M3U channel whose URL is not an Xtream one', { id: 1, catchup: 'xc', url: 'http://m.example/feed.m3u8' }, creds],
    ['an M3U channel whose mode gives no URL', { id: 1, catchup: 'vod', url: 'http://m.example/live.ts' }, creds],
  ])('nothing for %s, without a request', async (_n, channel, c) => {
    const p = fakeProvider(() => 200);
    expect(await createCatchupSources(p.deps).resolveCatchupSource('pl1', c as Creds | null, { channel, ...PAST })).toBeNull();
    expect(p.calls).toEqual([]);
  });

  it('a ts-only account gets no m3u8 probe, and nothing when every variant fails', async () => {
    const p = fakeProvider(() => 502, { user_info: { allowed_output_formats: ['ts', 'rtmp'] } });
    const warn = vi.fn();
    const sources = createCatchupSources({ ...p.deps, log: { ...p.deps.log, warn } });
    expect(await sources.resolveCatchupSource('pl1', creds, { channel: xtream, ...PAST })).toBeNull();
    expect(p.urls()).toEqual([REST('ts'), LEGACY]);
    expect(warn).toHaveBeenLastCalledWith('all timeshift variants failed', { playlistId: 'pl1', streamId: '103' });
    expect(p.storage.getItem('xt_catchup_variant:pl1')).toBeNull();
  });

  it('after the query form with ts answered, the next resolve of that playlist probes it first', async () => {
    const p = fakeProvider((u) => (u.includes('timeshift.php') ? 200 : 404));
    const sources = createCatchupSources(p.deps);
    await sources.resolveCatchupSource('pl1', creds, { channel: xtream, ...PAST });
    expect(JSON.parse(p.storage.getItem('xt_catchup_variant:pl1')!)).toEqual({ form: 'legacy', extension: 'ts' });
    p.calls.length = 0;
    const again = await sources.resolveCatchupSource('pl1', creds, { channel: xtream, ...PAST });
    expect(again?.src).toBe(LEGACY);
    expect(p.urls()).toEqual([LEGACY]);
    expect(p.storage.writes).toEqual(['xt_catchup_variant:pl1']);
    // Another playlist keeps its own memory.
    p.calls.length = 0;
    await sources.resolveCatchupSource('pl2', creds, { channel: xtream, ...PAST });
    expect(p.urls()).toEqual([REST('m3u8'), REST('ts'), LEGACY]);
  });

  it.each([
    ['a remembered variant that stopped answering is replaced by the next that answers', { form: 'legacy', extension: 'ts' },
      (u: string): Answer => (u.includes('timeshift.php') ? 404 : tsOnly(u)),
      [LEGACY, REST('m3u8'), REST('ts')], { form: 'rest', extension: 'ts' }],
    ['a remembered m3u8 variant of a ts-only account is not tried',
      { form: 'rest', extension: 'm3u8' }, () => 200, [REST('ts')], { form: 'rest', extension: 'ts' }, ['ts']],
    ['a stored value without both fields counts as none', { form: 'legacy' }, tsOnly, [REST('m3u8'), REST('ts')], { form: 'rest', extension: 'ts' }],
  ])('%s', async (_n, stored, answer, probed, after, formats?: string[]) => {
    const p = fakeProvider(answer, formats ? { user_info: { allowed_output_formats: formats } } : null);
    p.storage.setItem('xt_catchup_variant:pl1', JSON.stringify(stored));
    await createCatchupSources(p.deps).resolveCatchupSource('pl1', creds, { channel: xtream, ...PAST });
    expect(p.urls()).toEqual(probed);
    expect(JSON.parse(p.storage.getItem('xt_catchup_variant:pl1')!)).toEqual(after);
  });

  it('unreadable or refusing storage only costs the memory', async () => {
    const p = fakeProvider(tsOnly);
    p.storage.setItem('xt_catchup_variant:pl1', '{not json');
    p.storage.failWrites = true;
    const got = await createCatchupSources(p.deps).resolveCatchupSource('pl1', creds, { channel: xtream, ...PAST });
    expect(got?.src).toBe(REST('ts'));
    expect(p.urls()).toEqual([REST('m3u8'), REST('ts')]);
  });

  it('the provider clock from the server information shifts the start', async () => {
    const p = fakeProvider(tsOnly, { user_info: {}, server_info: { time_now: '2026-03-10 21:30:00', timestamp_now: NOW / 1000 } });
    const got = await createCatchupSources(p.deps).resolveCatchupSource('pl1', creds, { channel: xtream, ...PAST });
    expect(got?.src).toBe(REST('ts', 60, '2026-03-10:19-30'));
    expect(p.loadAccount).not.toHaveBeenCalled();
  });

  describe('with a clock of its own', () => {
    beforeEach(() => {
      vi.useFakeTimers();
    });
    afterEach(() => {
      vi.useRealTimers();
    });

    it('a streaming 200 to the probe is cancelled at once and counts by its status', async () => {
      const p = fakeProvider(() => 'stream');
      let settled = false;
      const pending = createCatchupSources(p.deps).resolveCatchupSource('pl1', creds, { channel: xtream, ...PAST }).finally(() => (settled = true));
      await vi.advanceTimersByTimeAsync(0);
      expect(settled).toBe(true);
      expect((await pending)?.src).toBe(REST('m3u8'));
      expect(p.cancelled).toEqual([REST('m3u8')]);
      // The probe's deadline went with its answer: nothing aborts the request afterwards.
      await vi.advanceTimersByTimeAsync(10_000);
      expect(p.calls[0].signal?.aborted).toBe(false);
    });

    it('a probe without an answer is given up after 5 s and the next variant tried', async () => {
      const p = fakeProvider((u) => (u.endsWith('.m3u8') ? 'hang' : 206));
      const pending = createCatchupSources(p.deps).resolveCatchupSource('pl1', creds, { channel: xtream, ...PAST });
      await vi.advanceTimersByTimeAsync(4_900);
      expect(p.urls()).toEqual([REST('m3u8')]);
      await vi.advanceTimersByTimeAsync(200);
      expect((await pending)?.src).toBe(REST('ts'));
      expect(p.calls[0].signal?.aborted).toBe(true);
    });

    it('server information that does not come within 5 s is done without', async () => {
      const p = fakeProvider(tsOnly);
      p.loadAccount.mockImplementation(() => new Promise(() => {}));
      const pending = createCatchupSources(p.deps).resolveCatchupSource('pl1', creds, { channel: xtream, ...PAST });
      await vi.advanceTimersByTimeAsync(4_900);
      expect(p.calls).toEqual([]);
      await vi.advanceTimersByTimeAsync(200);
      expect((await pending)?.src).toBe(REST('ts'));
    });
  });

  it.each([
    ['the path form', (u: string): Answer => (u.includes('timeshift.php') ? 206 : 401)],
    ['the query form', (u: string): Answer => (u.includes('timeshift.php') ? new TypeError(`load failed: ${u}`) : 403)],
  ])('a failed probe of %s logs its URL without the password', async (_n, answer) => {
    const lines: string[] = [];
    const off = onLogLine((_level, line) => lines.push(line));
    const quiet = vi.spyOn(console, 'warn').mockImplementation(() => {});
    try {
      const p = fakeProvider(answer);
      await createCatchupSources({ ...p.deps, log: createLogger('catchup') }).resolveCatchupSource('pl1', creds, { channel: xtream, ...PAST });
    } finally {
      off();
      quiet.mockRestore();
    }
    const probes = lines.filter((l) => l.startsWith('[xt:catchup] variant probe failed:'));
    expect(probes.length).toBeGreaterThan(0);
    for (const l of lines) {
      expect(l).not.toContain(PASSWORD);
      expect(l).not.toContain(encodeURIComponent(PASSWORD));
      expect(l).not.toContain('s3cr3t');
    }
  });
});
