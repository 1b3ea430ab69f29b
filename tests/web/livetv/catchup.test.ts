// @vitest-environment node
// Template dates are in the machine's local time, so those tables run under two zones; the
// provider clock offset must come out the same under both.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  buildM3uCatchupUrl,
  buildXtreamTimeshiftUrl,
  catchupArchiveDays,
  catchupDurationMinutes,
  catchupSeekProfile,
  expandCatchupTemplate,
  hasCatchup,
  isInCatchupWindow,
  parseXtreamLiveUrl,
  serverTimeOffsetMs,
  XC_SEEK_PROFILE,
  type CatchupChannel,
  type CatchupSeekProfile,
  type CatchupTimes,
} from '../../../web/modules/livetv/catchup';
import { parseM3U } from '../../../web/modules/playlists/m3u-parser';
import { startFakeProvider } from '../../support/fake-provider.mjs';

const MIN = 60_000;
const HOUR = 60 * MIN;
const DAY = 24 * HOUR;
// 2024-03-10 20:30:00 UTC; the programme ran 20:00–21:00 UTC and is still on.
const NOW = Date.UTC(2024, 2, 10, 20, 30, 0);
const START = Date.UTC(2024, 2, 10, 20, 0, 0);
const STOP = Date.UTC(2024, 2, 10, 21, 0, 0);
const times = (over: Partial<CatchupTimes> = {}): CatchupTimes => ({ startUtcMs: START, stopUtcMs: STOP, nowUtcMs: NOW, ...over });
const S = (ms: number) => String(Math.floor(ms / 1000));

const savedTz = process.env.TZ;
afterAll(() => {
  if (savedTz === undefined) delete process.env.TZ;
  else process.env.TZ = savedTz;
});

// Local wall clock of START under each zone (20:00 UTC).
const ZONES = [
  { tz: 'UTC', startLocal: { Y: '2024', m: '03', d: '10', H: '20', M: '00' }, offsetMin: 0 },
  { tz: 'Asia/Kolkata', startLocal: { Y: '2024', m: '03', d: '11', H: '01', M: '30' }, offsetMin: -330 },
];

describe.each(ZONES)('under TZ=$tz', ({ tz, startLocal: L, offsetMin }) => {
  beforeAll(() => {
    process.env.TZ = tz;
    expect(new Date(START).getTimezoneOffset()).toBe(offsetMin);
  });

  describe('expandCatchupTemplate', () => {
    it.each([
      ['{utc}', S(START)],
      ['${start}', S(START)],
      ['{utcend}', S(NOW)],
      ['${end}', S(NOW)],
      ['{lutc}', S(NOW)],
      ['${now}', S(NOW)],
      ['${timestamp}', S(NOW)],
      ['{duration}', '1800'],
      ['${duration}', '1800'],
      ['{duration:60}', '30'],
      ['{offset:60}', '30'],
      ['${offset}', '1800'],
      ['{offset}', '{offset}'],
      ['{duration:0}', '{duration:0}'],
      ['{Y}{m}{d}{H}{M}{S}', `${L.Y}${L.m}${L.d}${L.H}${L.M}00`],
      ['{utc:Y-m-d H:M:S}', `${L.Y}-${L.m}-${L.d} ${L.H}:${L.M}:00`],
      ['${start:YmdHMS}', `${L.Y}${L.m}${L.d}${L.H}${L.M}00`],
      ['$x{utc:Y}', `$x${L.Y}`],
      ['{lutc:Y}|${now:Y}|${timestamp:Y}', `${L.Y}|${L.Y}|${L.Y}`],
      ['${(b)yyyy-MM-dd HH:mm:ss|yy M d H m s}', `${L.Y}-${L.m}-${L.d} ${L.H}:${L.M}:00|24 3 ${Number(L.d)} ${Number(L.H)} ${Number(L.M)} 0`],
      ['{catchup-id}', 'ep-77'],
      // an unclosed format is text up to the next token, which still expands
      ['{utc:Y{utc}', `{utc:Y${S(START)}`],
      ['${(b)yyyy${start}', `\${(b)yyyy${S(START)}`],
      ['${start:Y{lutc:Y}', `\${start:Y${L.Y}`],
    ])('%s', (template, want) => {
      expect(expandCatchupTemplate(template, times({ catchupId: 'ep-77' }))).toBe(want);
    });

    it('end tokens and formats stop at now unless the template seeks', () => {
      const two = (n: number) => String(n).padStart(2, '0');
      const hh = two(new Date(NOW).getHours());
      const mm = two(new Date(NOW).getMinutes());
      expect(expandCatchupTemplate('{utcend:H-M}|${end:H}|${(e)HH:mm}', times())).toBe(`${hh}-${mm}|${hh}|${hh}:${mm}`);
      const stopLocal = two(new Date(STOP).getHours()) + two(new Date(STOP).getMinutes());
      expect(expandCatchupTemplate('http://h/s?PlaySeek=${(b)HHmm}-${(e)HHmm}&d={duration}', times())).toBe(
        `http://h/s?PlaySeek=${L.H}${L.M}-${stopLocal}&d=3600`,
      );
      expect(expandCatchupTemplate('?tvdr={utcend}', times())).toBe(`?tvdr=${S(STOP)}`);
    });

    it('the correction moves begin and end but not now', () => {
      const t = times({ catchupCorrectionHours: 1.5 });
      expect(expandCatchupTemplate('{utc}|{utcend}|{lutc}|{duration}|${offset}', t)).toBe(
        `${S(START - 1.5 * HOUR)}|${S(NOW - 1.5 * HOUR)}|${S(NOW)}|1800|${1800 + 5400}`,
      );
    });

    it('without a catch-up id the token stays', () => {
      expect(expandCatchupTemplate('x/{catchup-id}', times())).toBe('x/{catchup-id}');
    });
  });

  describe('buildM3uCatchupUrl', () => {
    const U = 'http://cdn.example/live/ch1/index.m3u8';
    const Q = `utc=${S(START)}&lutc=${S(NOW)}`;
    const SRC = 'http://arch.example/ch1/{utc}-{duration}.ts';
    const SRC_OUT = `http://arch.example/ch1/${S(START)}-1800.ts`;
    it.each([
      ['', SRC, SRC_OUT],
      ['', null, `${U}?${Q}`],
      ['Default', SRC, SRC_OUT],
      ['default', null, `${U}?${Q}`],
      ['append', '?from={utc}&to={utcend}', `${U}?from=${S(START)}&to=${S(NOW)}`],
      ['append', null, `${U}?${Q}`],
      ['shift', SRC, `${U}?${Q}`],
      [' TimeShift ', null, `${U}?${Q}`],
      ['flussonic', SRC, `http://cdn.example/live/ch1/timeshift_rel-1800.m3u8`],
      ['fs', null, `http://cdn.example/live/ch1/timeshift_rel-1800.m3u8`],
      ['xc', SRC, null],
      ['xc', null, null],
      ['vod', SRC, SRC_OUT],
      ['vod', null, 'ep-77'],
      ['mystery', SRC, SRC_OUT],
      ['mystery', null, null],
    ])('mode %j, source %j', (catchup, catchupSource, want) => {
      expect(buildM3uCatchupUrl({ url: U, catchup, catchupSource }, times({ catchupId: 'ep-77' }))).toBe(want);
    });

    it('the UTC query joins an existing query with "&"', () => {
      expect(buildM3uCatchupUrl({ url: 'http://h/s.ts?token=a', catchup: 'default' }, times())).toBe(`http://h/s.ts?token=a&${Q}`);
    });

    it('no URL, or vod without source and id, gives null', () => {
      expect(buildM3uCatchupUrl({ url: '', catchup: 'default' }, times())).toBeNull();
      expect(buildM3uCatchupUrl({ url: U, catchup: 'vod' }, times())).toBeNull();
    });
  });
});

describe('Flussonic forms', () => {
  const start = S(START);
  it.each([
    ['flussonic', 'http://f.example/ch/index.m3u8?token=t', 'http://f.example/ch/timeshift_rel-1800.m3u8?token=t'],
    ['flussonic-ts', 'http://f.example/a/b/index.m3u8', 'http://f.example/a/b/timeshift_rel-1800.m3u8'],
    ['flussonic', 'http://f.example/ch/mono.m3u8', 'http://f.example/ch/mono-timeshift_rel-1800.m3u8'],
    ['flussonic-hls', 'http://f.example/ch/mpegts', `http://f.example/ch/timeshift_abs-${start}.ts`],
    ['fs', 'http://f.example/ch/video.mpegts?x=/y', `http://f.example/ch/timeshift_abs-${start}.ts?x=/y`],
    ['flussonic-ts', 'http://f.example/ch/stream', `http://f.example/ch/timeshift_abs-${start}.ts`],
    ['fs', 'http://f.example/ch/stream?t=1', `http://f.example/ch/timeshift_abs-${start}.ts?t=1`],
    ['flussonic', 'http://f.example/ch/stream', 'http://f.example/ch/timeshift_rel-1800.m3u8'],
    ['flussonic-hls', 'http://f.example/ch/stream.ts', 'http://f.example/ch/timeshift_rel-1800.m3u8'],
    ['flussonic', 'http://f.example/index.m3u8', null],
    ['fs', 'not a url', null],
  ])('%s %s', (catchup, url, want) => {
    expect(buildM3uCatchupUrl({ url, catchup }, times())).toBe(want);
  });

  it('a programme in the future has no negative offset', () => {
    expect(buildM3uCatchupUrl({ url: 'http://f/ch/index.m3u8', catchup: 'flussonic' }, times({ startUtcMs: NOW + MIN }))).toBe(
      'http://f/ch/timeshift_rel-0.m3u8',
    );
  });
});

describe('archive window', () => {
  it.each([
    [{ tvArchive: '1' }, true, 7],
    [{ tvArchive: 1, tvArchiveDuration: 3 }, true, 3],
    [{ tvArchive: 0, tvArchiveDuration: 3 }, false, 3],
    [{ catchup: 'default', catchupDays: 2 }, true, 2],
    [{ catchupSource: '?u={utc}', catchupDays: 0 }, true, 7],
    [{ catchup: '', catchupSource: '' }, false, 7],
    [{ tvArchive: 1, tvArchiveDuration: '5', catchupDays: 2 }, true, 5],
  ])('%j', (ch, has, days) => {
    expect(hasCatchup(ch)).toBe(has);
    expect(catchupArchiveDays(ch)).toBe(days);
  });

  it.each([
    [NOW - 7 * DAY + MIN, true],
    [NOW - 7 * DAY, true],
    [NOW - 7 * DAY - MIN, false],
    [NOW - MIN, true],
    [NOW, false],
    [NOW + HOUR, false],
  ])('start %i relative to a 7-day archive', (start, want) => {
    expect(isInCatchupWindow({ tvArchive: '1' }, start, NOW)).toBe(want);
    expect(isInCatchupWindow({ tvArchive: 0 }, start, NOW)).toBe(false);
  });

  it.each([
    [START, STOP, NOW, 30],
    [START, START + 10 * MIN + 1, NOW, 11],
    [START, STOP, STOP + HOUR, 60],
    [NOW, STOP, NOW, 1],
    [NOW + HOUR, STOP, NOW, 1],
  ])('duration of %i–%i at %i is %i minutes', (start, stop, now, want) => {
    expect(catchupDurationMinutes(start, stop, now)).toBe(want);
  });
});

describe.each(['UTC', 'America/St_Johns'])('serverTimeOffsetMs under TZ=%s', (tz) => {
  beforeAll(() => {
    process.env.TZ = tz;
  });
  const stamp = Math.floor(NOW / 1000);
  const wall = (ms: number) => new Date(ms).toISOString().slice(0, 19).replace('T', ' ');
  it.each([
    ['2 h 7 min ahead rounds to 2 h', { time_now: wall(NOW + 2 * HOUR + 7 * MIN), timestamp_now: stamp }, 2 * HOUR],
    ['2 h 8 min ahead rounds to 2 h 15', { time_now: wall(NOW + 2 * HOUR + 8 * MIN), timestamp_now: stamp }, 2 * HOUR + 15 * MIN],
    ['a half rounds upwards', { time_now: wall(NOW + 7.5 * MIN), timestamp_now: stamp }, 15 * MIN],
    ['a negative half rounds upwards too', { time_now: wall(NOW - 7.5 * MIN), timestamp_now: stamp }, 0],
    ['behind by 5 h 30', { time_now: wall(NOW - 5.5 * HOUR).replace(' ', 'T'), timestamp_now: String(stamp) }, -5.5 * HOUR],
    ['blanks around the text', { time_now: ` ${wall(NOW + HOUR)} `, timestamp_now: stamp }, HOUR],
    ['no server_info', undefined, 0],
    ['a bad time text falls back to the zone', { time_now: '2024-02-30 10:00:00', timestamp_now: stamp, timezone: 'Asia/Kolkata' }, 5.5 * HOUR],
    ['a null timestamp falls back to the zone', { time_now: wall(NOW), timestamp_now: null, timezone: 'Europe/Berlin' }, HOUR],
    ['a zone in summer time', { timezone: 'Europe/Berlin' }, 2 * HOUR, Date.UTC(2024, 6, 1)],
    ['a zone west of Greenwich', { timezone: 'America/New_York' }, -4 * HOUR, Date.UTC(2024, 6, 1)],
    ['UTC itself', { timezone: 'UTC' }, 0],
    ['an unknown zone', { timezone: 'Mars/Olympus' }, 0],
    ['nothing usable', { time_now: '', timestamp_now: stamp }, 0],
  ])('%s', (_l, info, want, at = NOW) => {
    expect(serverTimeOffsetMs(info, at)).toBe(want);
  });
});

describe('Xtream timeshift URLs', () => {
  const req = {
    baseUrl: 'http://tv.example:8080/',
    username: 'my user',
    password: 'p@ss/1',
    streamId: 42,
    startUtcMs: START,
    durationMinutes: 60,
    serverOffsetMs: 2 * HOUR,
    extension: '.ts',
  };
  it.each([
    [{ form: 'rest' }, 'http://tv.example:8080/timeshift/my%20user/p%40ss%2F1/60/2024-03-10:22-00/42.ts'],
    [{ form: 'legacy' }, 'http://tv.example:8080/streaming/timeshift.php?username=my%20user&password=p%40ss%2F1&stream=42&start=2024-03-10%3A22-00&duration=60'],
    [{ form: 'rest', catchupCorrectionMs: 30 * MIN, serverOffsetMs: -21 * HOUR }, 'http://tv.example:8080/timeshift/my%20user/p%40ss%2F1/60/2024-03-09:22-30/42.ts'],
  ])('%j', (over, want) => {
    expect(buildXtreamTimeshiftUrl({ ...req, ...over })).toBe(want);
  });
});

describe('parseXtreamLiveUrl', () => {
  it.each([
    ['http://h:8080/live/u/p/42.ts', { baseUrl: 'http://h:8080', username: 'u', password: 'p', streamId: '42', extension: 'ts' }],
    ['https://h/u/p/42.m3u8?token=1', { baseUrl: 'https://h', username: 'u', password: 'p', streamId: '42', extension: 'm3u8' }],
    ['http://h/live/u/p/42', { baseUrl: 'http://h', username: 'u', password: 'p', streamId: '42', extension: 'ts' }],
    ['http://h/live/al%40ce/p%40ss/7.ts', { baseUrl: 'http://h', username: 'al@ce', password: 'p@ss', streamId: '7', extension: 'ts' }],
    ['http://h/live/u/50%off/7.ts', { baseUrl: 'http://h', username: 'u', password: '50%off', streamId: '7', extension: 'ts' }],
    ['http://h/live/u/p/42.mp4', null],
    ['http://h/live/u/42.ts', { baseUrl: 'http://h', username: 'live', password: 'u', streamId: '42', extension: 'ts' }],
    ['http://h/a/b/c/d.ts', null],
    ['ftp://h/live/u/p/42.ts', null],
    ['', null],
  ])('%s', (url, want) => {
    expect(parseXtreamLiveUrl(url)).toEqual(want);
  });

  it.each([
    ['p%40ss', 'p%40ss'],
    ['p%2Fss', 'p%2Fss'],
    ['p@ss', 'p%40ss'],
  ])('a password given as %s reaches the provider as %s', (given, sent) => {
    const live = parseXtreamLiveUrl(`http://h/live/u/${given}/42.ts`)!;
    const url = buildXtreamTimeshiftUrl({ ...live, startUtcMs: START, durationMinutes: 30, serverOffsetMs: 0, form: 'rest' });
    expect(url).toBe(`http://h/timeshift/u/${sent}/30/2024-03-10:20-00/42.ts`);
  });
});

describe('catchupSeekProfile', () => {
  it.each<[CatchupChannel, CatchupSeekProfile]>([
    [{ catchup: 'xc' }, XC_SEEK_PROFILE],
    [{ catchup: 'flussonic-hls' }, { granularitySeconds: 1, terminates: false }],
    [{ catchup: 'fs', catchupSource: '{utcend}' }, { granularitySeconds: 1, terminates: false }],
    [{ catchup: 'vod' }, { granularitySeconds: 1, terminates: true }],
    [{ catchup: 'timeshift' }, { granularitySeconds: 1, terminates: false }],
    [{ catchup: 'default', catchupSource: 'http://a/?playseek=${(b)HHmm}-${(e)HHmm}' }, { granularitySeconds: 1, terminates: false }],
    [{ catchup: 'append', catchupSource: '&TVDR={utc}' }, { granularitySeconds: 1, terminates: false }],
    ...['{utcend}', '{utcend:YmdHMS}', '${end}', '${end:H}', '{duration}', '{duration:60}', '${duration}', '${(e)HH}'].map(
      (tok): [CatchupChannel, CatchupSeekProfile] => [{ catchup: 'default', catchupSource: `http://a/${tok}` }, { granularitySeconds: 1, terminates: true }],
    ),
    [{ catchup: 'default', catchupSource: 'http://a/{utc}/{offset:1}' }, { granularitySeconds: 1, terminates: false }],
    [{ catchup: 'default', catchupSource: 'http://a/{utcend:H{utc}' }, { granularitySeconds: 1, terminates: false }],
    [{ catchup: 'default' }, { granularitySeconds: 1, terminates: false }],
    [{}, { granularitySeconds: 1, terminates: false }],
  ])('%j', (ch, want) => {
    expect(catchupSeekProfile(ch)).toEqual(want);
  });
});

describe('against the fake provider', () => {
  it('an "xc" channel of get.php replays with the credentials as the provider gave them', async () => {
    const fake = await startFakeProvider({ username: 'al@ce', password: 'p%40ss' });
    try {
      const text = await (await fetch(`${fake.url}/get.php?username=al%40ce&password=p%2540ss&type=m3u_plus&output=ts`)).text();
      const ch = parseM3U(text).entries.find((e) => e.catchup === 'xc')!;
      expect(ch.url).toContain('/live/al%40ce/p%2540ss/');
      expect(buildM3uCatchupUrl(ch, times())).toBeNull();
      const live = parseXtreamLiveUrl(ch.url)!;
      const info = (await (await fetch(`${fake.url}/player_api.php?username=al%40ce&password=p%2540ss`)).json()).server_info;
      const offset = serverTimeOffsetMs(info);
      for (const form of ['rest', 'legacy']) {
        const url = buildXtreamTimeshiftUrl({ ...live, startUtcMs: Date.now() - HOUR, durationMinutes: 30, serverOffsetMs: offset, form });
        const res = await fetch(url);
        expect(res.status, url).toBe(200);
        expect(res.headers.get('content-type')).toContain('video/mp2t');
        await res.arrayBuffer();
      }
      const berlin = serverTimeOffsetMs({ timezone: 'Europe/Berlin' });
      expect(offset).toBe(berlin);
    } finally {
      await fake.close();
    }
  }, 60_000);
});
