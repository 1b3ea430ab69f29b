// The two guide modes side by side: the same feeds and catalogue channels give the same now/next
// and the same per-channel schedule whether the page holds the whole guide ("full") or streams
// it through the worker and keeps only now/next ("now-next") — through offsets (inferred,
// explicit, manual), several sources, guide-id overrides, name matches and channel shifts, and
// as the clock moves on.
import { resolveObjectURL } from 'node:buffer';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { playlistStore } from '../../../web/modules/playlists/playlist-store';
import type { Creds } from '../../../web/modules/playlists/playlist-entry';
import {
  advanceNowNext,
  getChannelSchedule,
  getNowNextForChannel,
  getProgrammesSync,
  invalidateEpgPlaylist,
  loadProgrammes,
  nowNextChangesAt,
  setOffsetSetting,
  type GuideRecord,
} from '../../../web/modules/epg/epg-data';
import { setEpgWorkerFactory } from '../../../web/modules/epg/epg-worker-client';
import { cacheParsedFeedStore, memoryParsedFeedStore, setParsedFeedStore } from '../../../web/modules/epg/epg-parsed-store';
import type { MatchableChannel } from '../../../web/modules/epg/epg-match';
import { prefs } from '../../../web/modules/stores/preferences';
import { generateXmltv } from '../support/xmltv-gen';
import { InThreadWorker } from '../support/epg-worker-fake';

const H = 3_600_000;
const MIN = 60_000;
const NOW = Date.now();
const HALF_HOUR = Math.floor(NOW / (30 * MIN)) * 30 * MIN;
const PRIMARY = 'http://prov.test/xmltv.php?username=u&password=p';
const EXTRA = 'http://extra.test/e.xml';
const creds: Creds = { host: 'http://prov.test', port: '', user: 'u', pass: 'p', liveContainer: 'm3u8' };

/**
 * The primary source: fifty channels first with four hours of programmes around now (the
 * channels the offset is inferred from, so the inference has something to find), then twenty
 * with two days.
 */
function primaryFeed(zone: string, shiftMs: number): string {
  const short = generateXmltv({ channels: 50, perChannel: 8, startMs: HALF_HOUR - 2 * H + shiftMs, lengthMin: 30, zone, seed: 4 });
  const long = generateXmltv({ channels: 20, perChannel: 96, startMs: HALF_HOUR - 12 * H + shiftMs, lengthMin: 30, zone, seed: 6 })
    .replace(/Ch(\d+)\.gen/g, 'L$1.long')
    .replace(/Channel (\d+) HD/g, 'Long $1 HD');
  const body = long.slice(long.indexOf('>', long.indexOf('<tv')) + 1, long.lastIndexOf('</tv>'));
  return short.replace('</tv>', `${body}</tv>`);
}

/** A second source: channels of its own, and one the primary also has (the primary's wins). */
const extraFeed = (zone: string, shiftMs: number) =>
  generateXmltv({ channels: 64, perChannel: 60, startMs: HALF_HOUR - 12 * H + shiftMs, lengthMin: 45, zone, seed: 9 })
    .replace(/Ch(\d+)\.gen/g, (_, n) => (n === '0' ? 'Ch0.gen' : `X${n}.extra`))
    .replace(/Channel (\d+) HD/g, (_, n) => `Extra ${n}`);

const CHANNELS: MatchableChannel[] = [
  { id: '1', name: 'whatever', tvgId: 'Ch3.gen' },
  { id: '2', name: 'LONG 7 hd', tvgId: null },
  { id: '3', name: 'Overridden', tvgId: 'Ch1.gen' },
  { id: '4', name: 'Plus two', tvgId: 'L5.long', tvgShift: 2 },
  { id: '5', name: 'Minus one', tvgId: 'L5.long', tvgShift: -1 },
  { id: '10', name: 'Long', tvgId: 'L2.long' },
  { id: '6', name: 'From the extra feed', tvgId: 'X4.extra' },
  { id: '7', name: 'Both feeds', tvgId: 'Ch0.gen' },
  { id: '8', name: 'Nowhere', tvgId: 'missing.tv' },
  { id: '9', name: 'Extra 12', tvgId: 'gone.tv' },
];
const SHIFTS = [...new Set(CHANNELS.map((c) => Number(c.tvgShift) || 0))];

function serve(feeds: Map<string, string>) {
  vi.stubGlobal('fetch', async (input: RequestInfo | URL) => {
    const url = String(input);
    if (url.startsWith('blob:')) return new Response(resolveObjectURL(url)!.stream() as ReadableStream);
    const xml = feeds.get(url);
    if (xml === undefined) return new Response('nope', { status: 404, statusText: 'Not Found' });
    return new Response(xml, { status: 200, headers: { 'content-type': 'application/xml' } });
  });
}

const nowNextOf = (record: GuideRecord, pid: string, at: number) =>
  CHANNELS.map((ch) => {
    const { current, next } = getNowNextForChannel(record.programmes, ch, pid, at);
    return [ch.id, current?.title ?? null, current?.start ?? null, next?.title ?? null, next?.start ?? null];
  });

const schedulesOf = async (pid: string) => Promise.all(CHANNELS.map(async (ch) => [ch.id, await getChannelSchedule(pid, ch)]));

describe('full and now-next modes', () => {
  let pid: string;
  beforeEach(async () => {
    // The clock stands at NOW until a test moves it: the feeds are laid out around it, and a
    // half hour passing between two loads would change what is on now.
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(NOW);
    setEpgWorkerFactory(() => new InThreadWorker() as unknown as Worker);
    setParsedFeedStore(memoryParsedFeedStore());
    const e = await playlistStore.addEntry({ type: 'xtream', serverUrl: 'http://prov.test', username: 'u', password: 'p', additionalEpgUrls: [EXTRA] });
    pid = e._id;
    prefs.setChannelEpgOverride(pid, '3', 'L9.long');
  });
  afterEach(async () => {
    await invalidateEpgPlaylist(pid);
    setOffsetSetting(pid, 'auto');
    localStorage.removeItem(`xt_epg_offset_inferred:${pid}`);
    vi.useRealTimers();
    vi.unstubAllGlobals();
    setEpgWorkerFactory(null);
    setParsedFeedStore(cacheParsedFeedStore);
  });

  it.each([
    { name: 'zoned feeds, automatic offset', zone: '+0000', shiftMs: 0, setting: 'auto' as const, forget: false, offset: 0 },
    { name: 'zoned feeds, a manual offset', zone: '+0000', shiftMs: 0, setting: 60, forget: false, offset: 60 },
    // unzoned times three hours behind: the inferred offset moves them on
    { name: 'unzoned feeds, inferred, the now-next scan asked at another offset first', zone: '', shiftMs: -3 * H, setting: 'auto' as const, forget: true, offset: 90 },
    // ahead: what the worker kept answers the corrected time without reading again
    { name: 'unzoned feeds ahead, inferred, answered from what the worker kept', zone: '', shiftMs: 3 * H, setting: 'auto' as const, forget: true, offset: -60 },
    { name: 'unzoned feeds, inferred and stored before', zone: '', shiftMs: -3 * H, setting: 'auto' as const, forget: false, offset: 90 },
  ])('$name', async ({ zone, shiftMs, setting, forget, offset }) => {
    serve(new Map([[PRIMARY, primaryFeed(zone, shiftMs)], [EXTRA, extraFeed(zone, shiftMs)]]));
    if (setting !== 'auto') setOffsetSetting(pid, setting);

    const full = (await loadProgrammes(pid, creds))!;
    expect(full.offsetMin).toBe(offset);
    // Six hours on is past what the worker kept: the guide is loaded again, and an inferred offset
    // is inferred again then (as a full load then would), so that step is for known offsets.
    const times = zone ? [NOW, NOW + 50 * MIN, NOW + 6 * H] : [NOW, NOW + 50 * MIN];
    const fullNowNext = times.map((t) => nowNextOf(full, pid, t));
    const fullSchedules = await schedulesOf(pid);
    expect(fullNowNext[0]!.filter((r) => r[1] !== null).length).toBeGreaterThan(5);

    await invalidateEpgPlaylist(pid);
    if (forget) localStorage.removeItem(`xt_epg_offset_inferred:${pid}`);
    const light = (await loadProgrammes(pid, creds, { epgMode: 'now-next', shiftsHours: SHIFTS }))!;
    expect([light.epgMode, light.offsetMin]).toEqual(['now-next', offset]);
    // The page holds now and next at each shift asked, nothing more.
    expect(Math.max(...[...light.programmes.values()].map((l) => l.length))).toBeLessThanOrEqual(2 * SHIFTS.length);
    expect(nowNextOf(light, pid, NOW)).toEqual(fullNowNext[0]);
    expect(await schedulesOf(pid)).toEqual(fullSchedules);

    // The clock moves on: the worker answers from what it kept, then (past that) the guide is read again.
    for (const [i, t] of times.entries()) {
      if (!i) continue;
      vi.setSystemTime(t);
      expect(nowNextChangesAt(getProgrammesSync(pid)!, NOW)).toBeGreaterThan(NOW);
      const moved = (await advanceNowNext(pid, creds))!;
      expect(nowNextOf(moved, pid, t), `at +${(t - NOW) / MIN} min`).toEqual(fullNowNext[i]);
    }
  });

  it('reads a channel whose feed the worker no longer has again, and answers nothing for a guide without it', async () => {
    serve(new Map([[PRIMARY, primaryFeed('+0000', 0)], [EXTRA, extraFeed('+0000', 0)]]));
    const full = (await loadProgrammes(pid, creds))!;
    const want = full.programmes.get('ch3.gen');
    await invalidateEpgPlaylist(pid);
    await loadProgrammes(pid, creds, { epgMode: 'now-next' });
    // A fresh worker keeps nothing: the schedule streams the feed again.
    setEpgWorkerFactory(() => new InThreadWorker() as unknown as Worker);
    expect(await getChannelSchedule(pid, CHANNELS[0]!)).toEqual(want);
    expect(await getChannelSchedule(pid, { id: '8', tvgId: 'missing.tv' })).toEqual([]);
  });
});
