// The TV views' guide source over time: which short-guide requests go out (once per line and
// minute, only for lines still shown), the switch to the XMLTV guide when the short guide is given
// up, the guide counted as loaded after 4 s at the latest, and reloads on an offset change.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const H = 3_600_000;
const state = vi.hoisted(() => ({
  source: 'short-epg' as string,
  getNowNext: vi.fn(),
  loadProgrammes: vi.fn(),
}));

vi.mock('../../../web/modules/player/tv-playback', async (real) => ({
  ...(await real<object>()),
  chooseTvEpgSource: () => state.source,
  getShortEpgCache: () => ({ getNowNext: state.getNowNext, getProgrammes: async () => null, clear() {} }),
}));
vi.mock('../../../web/modules/epg/epg-data', () => ({
  loadProgrammes: state.loadProgrammes,
  getProgrammesSync: () => null,
  getNowNextForChannel: () => ({ current: null, next: null }),
  getChannelSchedule: async () => [],
  advanceNowNext: async () => null,
  nowNextChangesAt: () => Infinity,
}));

import { emit, EPG_OFFSET_EVENT, TV_EPG_SOURCE_CHANGED_EVENT } from '../../../web/modules/core/events';
import { ASK_DEBOUNCE_MS, createTvGuideSource, GUIDE_WAIT_MS, LINES_FRESH_MS } from '../../../web/modules/livetv/tv-guide-source';
import type { LiveChannel } from '../../../web/modules/catalog/catalog-records';

const creds = { host: 'http://panel.example', port: '', user: 'u', pass: 'p', liveContainer: 'ts' };
const ch = (id: number) => ({ id, name: `C${id}` }) as LiveChannel;
const answerFor = (now: number) => ({ current: { title: 'On', start: now - H / 2, stop: now + H / 2, progress: 0.5 }, next: null });

let sources: { destroy(): void }[] = [];
function make(shown: number[] = [1, 2, 3]) {
  const onChange = vi.fn();
  const s = createTvGuideSource({ playlistId: 'p1', creds, onChange, shows: (id) => shown.includes(id), logTag: '[test]' });
  sources.push(s);
  return { s, onChange };
}

beforeEach(() => {
  vi.useFakeTimers({ now: Date.UTC(2026, 11, 17, 20, 0) });
  state.source = 'short-epg';
  state.getNowNext.mockReset().mockImplementation(async () => answerFor(Date.now()));
  state.loadProgrammes.mockReset().mockResolvedValue(null);
});
afterEach(() => {
  for (const s of sources) s.destroy();
  sources = [];
  vi.useRealTimers();
});

const asked = () => state.getNowNext.mock.calls.map((c) => c[1]);

describe('short-guide lines', () => {
  it('asks once per shown line after the focus settles, and draws the answer', async () => {
    const { s, onChange } = make([1, 2]);
    for (let i = 0; i < 3; i++) for (const id of [1, 2, 9]) s.nowNext(ch(id));
    await vi.advanceTimersByTimeAsync(ASK_DEBOUNCE_MS - 1);
    expect(asked()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(asked()).toEqual([1, 2]);
    expect(onChange.mock.calls).toEqual([[1], [2]]);
    expect(s.nowNext(ch(1)).current?.title).toBe('On');
    expect(state.loadProgrammes).not.toHaveBeenCalled();
  });

  it.each([
    ['within the minute: from memory', LINES_FRESH_MS - 1000, 1],
    ['a minute on: asked again', LINES_FRESH_MS, 2],
  ])('%s', async (_n, later, calls) => {
    const { s } = make();
    s.nowNext(ch(1));
    await vi.advanceTimersByTimeAsync(ASK_DEBOUNCE_MS);
    await vi.advanceTimersByTimeAsync(later);
    s.nowNext(ch(1));
    await vi.advanceTimersByTimeAsync(ASK_DEBOUNCE_MS);
    expect(state.getNowNext).toHaveBeenCalledTimes(calls);
  });

  it('an empty answer is kept as no lines and not asked again at once', async () => {
    state.getNowNext.mockResolvedValue(null);
    const { s } = make();
    s.nowNext(ch(1));
    await vi.advanceTimersByTimeAsync(ASK_DEBOUNCE_MS);
    expect(s.nowNext(ch(1))).toEqual({ current: null, next: null });
    await vi.advanceTimersByTimeAsync(ASK_DEBOUNCE_MS);
    expect(state.getNowNext).toHaveBeenCalledTimes(1);
  });
});

describe('switching and loading', () => {
  it('a given-up short guide moves this playlist to the XMLTV now and next; another playlist changes nothing', async () => {
    const { s, onChange } = make();
    await s.load();
    emit(TV_EPG_SOURCE_CHANGED_EVENT, { playlistId: 'p2', source: 'xmltv-now-next' });
    expect(s.mode).toBe('short-epg');
    emit(TV_EPG_SOURCE_CHANGED_EVENT, { playlistId: 'p1', source: 'xmltv-now-next' });
    expect(s.mode).toBe('xmltv-now-next');
    expect(s.loaded()).toBe(false);
    expect(onChange).toHaveBeenCalledWith();
    expect(state.loadProgrammes).toHaveBeenCalledWith('p1', creds, expect.objectContaining({ epgMode: 'now-next' }));
    // Its lines come from the XMLTV guide now: no short-guide request.
    s.nowNext(ch(1));
    await vi.advanceTimersByTimeAsync(ASK_DEBOUNCE_MS);
    expect(state.getNowNext).not.toHaveBeenCalled();
  });

  it('a guide still loading counts as loaded after 4 s', async () => {
    state.source = 'xmltv-full';
    state.loadProgrammes.mockReturnValue(new Promise(() => {}));
    const { s, onChange } = make();
    void s.load();
    await vi.advanceTimersByTimeAsync(GUIDE_WAIT_MS - 1);
    expect(s.loaded()).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(s.loaded()).toBe(true);
    expect(onChange).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['xmltv-full', 'full', 1],
    ['xmltv-now-next', 'now-next', 1],
    ['short-epg', null, 0],
  ])('an offset change with the %s source reloads the guide %#', async (source, mode, reloads) => {
    state.source = source;
    const { s } = make();
    await s.load();
    state.loadProgrammes.mockClear();
    emit(EPG_OFFSET_EVENT, { playlistId: 'p1', value: 60 });
    expect(state.loadProgrammes).toHaveBeenCalledTimes(reloads);
    if (mode) expect(state.loadProgrammes).toHaveBeenCalledWith('p1', creds, expect.objectContaining({ epgMode: mode, force: true }));
  });
});
