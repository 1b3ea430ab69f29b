// The subtitle manager over pushed cues: automatic choice, the user's choice, the delay, and the
// proxy session that pushes them.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setCaptionsAutoEnabled } from '../../../../web/modules/stores/app-settings';
import { createSubtitleManager, type Registrar } from '../../../../web/modules/player/tracks/subtitle-manager';
import { openMkvSubtitleSession, type MkvSubtitleSession } from '../../../../web/modules/player/tracks/mkv-subtitle-session';

class FakeCue {
  constructor(public startTime: number, public endTime: number, public text: string) {}
}

class FakeTrack {
  mode: TextTrackMode = 'disabled';
  list: FakeCue[] = [];
  constructor(public label: string, public language: string) {}
  get cues() {
    return this.mode === 'disabled' ? null : (this.list as unknown as TextTrackCueList);
  }
  addCue(c: FakeCue) {
    this.list.push(c);
  }
  removeCue(c: FakeCue) {
    this.list.splice(this.list.indexOf(c), 1);
  }
}

function fakeRegistrar() {
  const tracks: FakeTrack[] = [];
  const target = new EventTarget();
  const registrar: Registrar = {
    addTrack: (label, language) => {
      const t = new FakeTrack(label, language);
      tracks.push(t);
      return t as unknown as TextTrack;
    },
    removeAllTracks: () => void tracks.splice(0),
    trackListTarget: () => target,
  };
  return { registrar, tracks, target };
}

function fakeSession(list: { number: number; language: string; name?: string }[]) {
  let cb: ((n: number, cues: any[]) => void) | null = null;
  const session = {
    sessionId: 's1',
    tracks: async () => list.map((t) => ({ codec: 'S_TEXT/UTF8', name: null, ...t })),
    audioTracks: async () => [],
    onCues: (f: any) => (cb = f),
    stop: vi.fn(),
  } as unknown as MkvSubtitleSession & { stop: ReturnType<typeof vi.fn> };
  return { session, push: (n: number, cues: any[]) => cb?.(n, cues) };
}

beforeEach(() => {
  (globalThis as any).VTTCue = FakeCue;
  setCaptionsAutoEnabled(true);
});
afterEach(() => {
  delete (globalThis as any).VTTCue;
});

const texts = (t: FakeTrack) => t.list.map((c) => [c.startTime, c.endTime, c.text]);

describe('subtitle manager with pushed cues', () => {
  it('with the interface in "de" it shows "de-AT" over "en"; the user\'s "Off" holds for the same source', async () => {
    const { registrar, tracks } = fakeRegistrar();
    const ready: unknown[] = [];
    const m = createSubtitleManager({ registrar, getCurrentTime: () => 0, onTracksReady: (l, s) => ready.push([l, s]), locale: () => 'de' });
    const { session } = fakeSession([{ number: 3, language: 'en' }, { number: 4, language: 'de-AT' }]);
    await m.setSource('http://127.0.0.1/s1/stream.mkv', null, session);
    expect(tracks.map((t) => t.mode)).toEqual(['disabled', 'showing']);
    expect(ready).toEqual([[[{ index: 0, label: 'Englisch', language: 'en' }, { index: 1, label: 'Österreichisches Deutsch', language: 'de-AT' }], 1]]);
    m.select(-1);
    await m.setSource('http://127.0.0.1/s1/stream.mkv', null, session);
    expect(tracks.map((t) => t.mode)).toEqual(['disabled', 'disabled']);
    expect(session.stop).not.toHaveBeenCalled();
  });

  it('adds a cue once, holds cues of a hidden track until it shows, and moves every cue with the delay', async () => {
    const { registrar, tracks } = fakeRegistrar();
    const m = createSubtitleManager({ registrar, getCurrentTime: () => 0, locale: () => 'en' });
    const { session, push } = fakeSession([{ number: 3, language: 'en' }, { number: 5, language: 'fr' }]);
    await m.setSource('u', null, session);
    push(3, [{ startMs: 500, endMs: 1500, text: 'Eins' }]);
    push(3, [{ startMs: 500, endMs: 1500, text: 'Eins' }, { startMs: 2000, endMs: 3000, text: 'Zwei' }]);
    push(5, [{ startMs: 100, endMs: 900, text: 'Un' }]);
    push(9, [{ startMs: 1, endMs: 2, text: 'nobody' }]);
    expect(texts(tracks[0])).toEqual([[0.5, 1.5, 'Eins'], [2, 3, 'Zwei']]);
    expect(tracks[1].list).toEqual([]);

    expect([m.nudgeDelay(0.1), m.nudgeDelay(0.1), m.nudgeDelay(0.1), m.nudgeDelay(0)]).toEqual([0.1, 0.2, 0.3, 0.3]);
    expect(texts(tracks[0]).map(([s]) => Math.round((s as number) * 1000))).toEqual([800, 2300]);
    m.select(1);
    expect(texts(tracks[1]).map(([s, e, t]) => [Math.round((s as number) * 1000), Math.round((e as number) * 1000), t])).toEqual([[400, 1200, 'Un']]);
    m.select(-1);
    expect(m.nudgeDelay(0.1)).toBeNull();
  });

  it('steps of the delay put each cue back exactly where it was, however many there are', async () => {
    const { registrar, tracks } = fakeRegistrar();
    const m = createSubtitleManager({ registrar, getCurrentTime: () => 0, locale: () => 'de' });
    const { session, push } = fakeSession([{ number: 3, language: 'de' }]);
    await m.setSource('u', null, session);
    push(3, [{ startMs: 500, endMs: 1500, text: 'Eins' }, { startMs: 2100, endMs: 3300, text: 'Zwei' }]);
    for (let i = 0; i < 13; i++) m.nudgeDelay(0.1);
    // A cue pushed while delayed starts moved, and comes back with the others.
    push(3, [{ startMs: 4700, endMs: 5900, text: 'Drei' }]);
    for (let i = 0; i < 13; i++) m.nudgeDelay(-0.1);
    expect(m.nudgeDelay(0)).toBe(0);
    expect(texts(tracks[0])).toEqual([[0.5, 1.5, 'Eins'], [2.1, 3.3, 'Zwei'], [4.7, 5.9, 'Drei']]);
  });

  it('a toggle in the back-end\'s own menu counts as the user\'s choice', async () => {
    const { registrar, tracks, target } = fakeRegistrar();
    const m = createSubtitleManager({ registrar, getCurrentTime: () => 0, locale: () => 'en' });
    const { session, push } = fakeSession([{ number: 3, language: 'en' }, { number: 4, language: 'es' }]);
    await m.setSource('u', null, session);
    push(4, [{ startMs: 0, endMs: 1000, text: 'Hola' }]);
    tracks[0].mode = 'disabled';
    tracks[1].mode = 'showing';
    target.dispatchEvent(new Event('change'));
    expect(texts(tracks[1])).toEqual([[0, 1, 'Hola']]);
    m.detach();
    expect(session.stop).toHaveBeenCalledTimes(1);
  });
});

describe('VOD proxy session', () => {
  function fakeNative() {
    const handlers = new Map<string, (p: any) => void>();
    const invoked: unknown[][] = [];
    return {
      handlers,
      invoked,
      deps: {
        listen: async (ev: string, cb: (p: any) => void) => {
          handlers.set(ev, cb);
          return () => handlers.delete(ev);
        },
        invoke: async (cmd: string, args: object) => void invoked.push([cmd, args]),
      },
    };
  }

  it('keeps events that come before the answer, counts only its own session, and replays cues to a late listener', async () => {
    const n = fakeNative();
    const opened = await openMkvSubtitleSession(async () => {
      n.handlers.get('xt:vodproxy-tracks')!({ sessionId: 'other', tracks: [{ number: 9 }], audioTracks: [] });
      n.handlers.get('xt:vodproxy-tracks')!({ sessionId: 'abc', tracks: [{ number: 3, codec: 'S_TEXT/ASS' }], audioTracks: [{ number: 2 }] });
      n.handlers.get('xt:vodproxy-cues')!({ sessionId: 'abc', trackNumber: 3, cues: [{ startMs: 1, endMs: 2, text: 'a' }] });
      return { sessionId: 'abc', proxyUrl: 'http://127.0.0.1:1/abc/stream.mkv' };
    }, n.deps);
    expect(opened?.proxyUrl).toBe('http://127.0.0.1:1/abc/stream.mkv');
    const s = opened!.session;
    expect(await s.tracks()).toEqual([{ number: 3, codec: 'S_TEXT/ASS' }]);
    expect(await s.audioTracks()).toEqual([{ number: 2 }]);
    const got: unknown[] = [];
    s.onCues((num, cues) => got.push([num, cues.map((c) => c.text)]));
    n.handlers.get('xt:vodproxy-cues')!({ sessionId: 'abc', trackNumber: 3, cues: [{ startMs: 3, endMs: 4, text: 'b' }] });
    expect(got).toEqual([[3, ['a']], [3, ['b']]]);
    s.stop();
    s.stop();
    expect(n.invoked).toEqual([['unregister_vod_proxy', { sessionId: 'abc' }]]);
    expect(n.handlers.size).toBe(0);
  });

  it.each([
    ['an answer without a proxy URL', async () => ({ sessionId: 'x' }), [['unregister_vod_proxy', { sessionId: 'x' }]]],
    ['a refused registration', async () => Promise.reject(new Error('OTHER:url must be http or https')), []],
  ])('%s gives no session and stops listening', async (_what, register, unregistered) => {
    const n = fakeNative();
    expect(await openMkvSubtitleSession(register, n.deps)).toBeNull();
    expect(n.invoked).toEqual(unregistered);
    expect(n.handlers.size).toBe(0);
  });

  it('with no tracks event the lists are empty after the wait', async () => {
    vi.useFakeTimers();
    try {
      const n = fakeNative();
      const opened = await openMkvSubtitleSession(async () => ({ sessionId: 'q', proxyUrl: 'http://127.0.0.1:1/q/s.mkv' }), n.deps);
      const pending = opened!.session.tracks();
      await vi.advanceTimersByTimeAsync(20000);
      expect(await pending).toEqual([]);
    } finally {
      vi.useRealTimers();
    }
  });
});
