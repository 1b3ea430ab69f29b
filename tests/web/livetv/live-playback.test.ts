// The live supervisor's decisions: the give-up rule order, the failure texts and buttons, the
// external-player URL check, and the retry schedule on a fake player under fake timers.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { checkExternalPlayerUrl } from '../../../web/modules/player/external-player-url';
import { createLivePlayback } from '../../../web/modules/livetv/live-playback';
import { LIVE_STATE_EVENT } from '../../../web/modules/core/events';
import { audioCodecName, classifyStartFailure, errorHttpStatus, hevcNameHint, isParseError } from '../../../web/modules/player/codec-hints';
import { giveUpAction, panelButtons, type GiveUpInput } from '../../../web/modules/livetv/live-playback-rules';
import { fakePlayer } from '../support/fake-player';

describe('checkExternalPlayerUrl', () => {
  it.each([
    ['http://h/live/1.ts', true],
    ['HTTPS://h/x.m3u8', true],
    ['rtsp://cam/stream', true],
    ['rtmps://h/app', true],
    ['udp://@239.0.0.1:1234', true],
    ['srt://h:9000', true],
    ['mmsh://h/x', true],
    ['  rtp://h:5004  ', true],
    ['--script=/tmp/evil.lua', false],
    ['-fs', false],
    ['file:///etc/passwd', false],
    ['javascript:alert(1)', false],
    ['ytdl://x', false],
    ['/local/path.ts', false],
    ['http://h/a\n--script=x', false],
    ['', false],
  ])('%j allowed: %s', (url, ok) => {
    expect(checkExternalPlayerUrl(url).ok).toBe(ok);
  });
});

describe('codec hints', () => {
  const accepts = (c: string) => c.startsWith('avc1');
  const none = { videoCodec: null, audioCodec: null, errorDetail: null };
  it.each<[string, object, string, string | null]>([
    ['a connection-limit status', { errorDetail: 'manifestLoadError (HTTP 458)' }, 'connection-limit', null],
    ['a 404 is no connection limit', { errorDetail: 'manifestLoadError (HTTP 404)' }, 'unknown', null],
    ['playable video with audio the engine cannot decode', { videoCodec: 'avc1.42c00a', audioCodec: 'ac-3', audioUndecodable: true }, 'audio', 'ac-3'],
    ['playable video with AC-3 the engine decodes', { videoCodec: 'avc1.42c00a', audioCodec: 'ac-3', audioUndecodable: false }, 'unknown', 'avc1.42c00a'],
    ['a source-buffer error beside playable video', { videoCodec: 'avc1.4d401f', errorDetail: 'addSourceBuffer failed' }, 'audio', null],
    ['the audio clock wedge', { videoCodec: 'avc1.4d401f', audioCodec: 'mp3', audioClockWedge: true }, 'audio', 'mp3'],
    ['HEVC without device support', { videoCodec: 'hvc1.1.6.L93.B0' }, 'hevc', 'hvc1.1.6.L93.B0'],
    ['HEVC the device decodes, parse error', { videoCodec: 'hev1.1.6.L93', deviceHevc: true, errorDetail: 'fragParsingError' }, 'parse', 'hev1.1.6.L93'],
    ['the name says HEVC, nothing else known', { nameHint: true }, 'hevc', null],
    ['a codec error with an unknown video codec', { videoCodec: 'vp09.00.10.08', errorDetail: 'codec not supported' }, 'codec', 'vp09.00.10.08'],
    ['a codec error on a codec the media source takes', { videoCodec: 'avc1.42c00a', errorDetail: 'decode error' }, 'unknown', 'avc1.42c00a'],
    ['a demux error', { errorDetail: 'demuxer error' }, 'parse', null],
    ['nothing known', {}, 'unknown', null],
  ])('%s', (_n, over, kind, codec) => {
    expect(classifyStartFailure({ ...none, ...over }, accepts)).toEqual({ kind, codec });
  });

  it.each([
    ['News HEVC', true], ['Film h.265 FHD', true], ['Film H 265', true], ['x265 rip', true], ['HVEC test', true],
    ['Channel 265', false], ['hevcast', false], ['h2650', false],
  ])('HEVC name hint of %j: %s', (name, hint) => expect(hevcNameHint(name)).toBe(hint));

  it('names audio codecs, reads statuses and parse errors', () => {
    expect(['ac-3', 'ec-3', 'mp2', 'dtsc', 'mp3', 'opus', ''].map(audioCodecName)).toEqual([
      'Dolby Digital (AC-3)', 'Dolby Digital Plus (E-AC-3)', 'MPEG audio (MP2)', 'DTS', 'MPEG audio', 'opus', '?',
    ]);
    expect(errorHttpStatus('Shaka Error shaka:network:1001 ["http://h/x", 509, ""]')).toBe(509);
    expect(errorHttpStatus('HTTP 4290')).toBeNull();
    expect(['fragParsingError', 'parsing_error', 'demux', 'network'].map(isParseError)).toEqual([true, true, true, false]);
  });
});

describe('giveUpAction', () => {
  const base: GiveUpInput = {
    kind: 'audio', isLive: true, liveContainer: 'ts', url: 'http://h/live/u/p/1.ts', inM3u8Fallback: false,
    proxyUsable: true, audioProxied: false, proxyTried: false, started: false,
  };
  it.each<[string, Partial<GiveUpInput>, string, boolean?]>([
    ['raw TS with undecodable audio rebuilds with m3u8 first', {}, 'm3u8-container-retry'],
    ['a query part does not hide the .ts ending', { url: 'http://h/1.ts?token=1' }, 'm3u8-container-retry'],
    ['once in the m3u8 list, the proxy comes next', { inM3u8Fallback: true }, 'audio-fix'],
    ['an m3u8 playlist goes to the proxy', { liveContainer: 'm3u8', url: 'http://h/1.m3u8' }, 'audio-fix'],
    ['proxy tried already: the panel', { inM3u8Fallback: true, proxyTried: true }, 'panel', false],
    ['proxy unusable: the panel', { inM3u8Fallback: true, proxyUsable: false }, 'panel', false],
    ['audio while proxied marks the proxy failed', { inM3u8Fallback: true, audioProxied: true }, 'panel', true],
    ['a started session gets the toast', { kind: 'unknown', started: true }, 'toast', false],
    ['other kinds never retry the container', { kind: 'hevc' }, 'panel', false],
  ])('%s', (_n, over, action, proxyFailed) => {
    const a = giveUpAction({ ...base, ...over });
    expect(a.action).toBe(action);
    if (proxyFailed !== undefined) expect((a as { proxyFailed: boolean }).proxyFailed).toBe(proxyFailed);
  });

  it('orders the panel buttons', () => {
    expect(panelButtons('audio', { fixOffered: true, externalOffered: true })).toEqual(['fix', 'external', 'retry']);
    expect(panelButtons('codec', { fixOffered: false, externalOffered: true })).toEqual(['external', 'retry']);
    expect(panelButtons('unknown', { fixOffered: false, externalOffered: true })).toEqual(['retry', 'external']);
  });
});

// The stream test's stand-in: no finding, and no request leaves the test.
const quiet = async () => ({ verdict: 'ok' as const, reason: '', key: null });


describe('the retry schedule', () => {
  let host: HTMLElement;
  let states: { state: string; [k: string]: unknown }[];
  beforeEach(() => {
    vi.useFakeTimers();
    host = document.createElement('div');
    host.appendChild(document.createElement('video'));
    document.body.appendChild(host);
    states = [];
    host.addEventListener(LIVE_STATE_EVENT, (e) => states.push((e as CustomEvent).detail));
    localStorage.clear();
  });
  afterEach(() => {
    host.remove();
    vi.useRealTimers();
  });

  async function start(liveContainer = 'm3u8') {
    const p = fakePlayer();
    const live = createLivePlayback(host, {
      playlistId: 'pl1',
      liveContainer,
      buildUrl: (ch, c) => `http://h/live/u/p/${ch.id}.${c}`,
      mount: async () => ({ kind: 'embedded', backend: 'artplayer', handle: p.handle }),
      diagnose: quiet,
    });
    await live.tune({ id: 7, name: 'News' }, 'user');
    return { live, ...p };
  }
  const fire = (el: HTMLElement, type: string) => el.dispatchEvent(new Event(type));

  it('a feed that stalls is reloaded three times, 30 s apart, then given up with the toast', async () => {
    const { el, loads, live } = await start();
    fire(el, 'playing');
    for (let i = 0; i < 4; i++) {
      fire(el, 'waiting');
      await vi.advanceTimersByTimeAsync(29999);
      const before = loads.length;
      await vi.advanceTimersByTimeAsync(1);
      if (i < 3) expect(loads.length).toBe(before + 1);
    }
    expect(loads).toEqual(Array(4).fill('http://h/live/u/p/7.m3u8'));
    expect(states.filter((s) => s.state === 'retune').map((s) => s.count)).toEqual([1, 2, 3]);
    expect(states.at(-2)).toMatchObject({ state: 'giveup', action: 'toast' });
    expect(document.body.textContent).toContain('Couldn\'t play News');
    live.dispose();
  });

  it('a user tune resets the stall count; a "playing" that lasts 30 s does too', async () => {
    const { el, live } = await start();
    for (let i = 0; i < 3; i++) {
      fire(el, 'stalled');
      await vi.advanceTimersByTimeAsync(30000);
    }
    await live.tune({ id: 7, name: 'News' }, 'user');
    fire(el, 'stalled');
    await vi.advanceTimersByTimeAsync(30000);
    fire(el, 'playing');
    await vi.advanceTimersByTimeAsync(30000);
    for (let i = 0; i < 3; i++) {
      fire(el, 'stalled');
      await vi.advanceTimersByTimeAsync(30000);
    }
    expect(states.filter((s) => s.state === 'retune').map((s) => s.count)).toEqual([1, 2, 3, 1, 1, 2, 3]);
    expect(states.some((s) => s.state === 'giveup')).toBe(false);
    live.dispose();
  });

  it('a live stream that ends is re-tuned three times, then given up with the toast', async () => {
    const { el, loads, live } = await start();
    for (let i = 0; i < 4; i++) {
      fire(el, 'playing');
      await vi.advanceTimersByTimeAsync(5000);
      fire(el, 'ended');
      await vi.advanceTimersByTimeAsync(0);
    }
    expect(loads.length).toBe(4);
    expect(states.filter((s) => s.state === 'retune').map((s) => [s.trigger, s.count])).toEqual([
      ['ended', 1],
      ['ended', 2],
      ['ended', 3],
    ]);
    expect(states.at(-2)).toMatchObject({ state: 'giveup', action: 'toast' });
    expect(document.body.textContent).toContain('Couldn\'t play News');
    live.dispose();
  });

  it('an end the element shows without its event is found by the heartbeat; a pause is not an end', async () => {
    const { el, loads, live } = await start();
    fire(el, 'playing');
    Object.defineProperty(el, 'paused', { value: true, configurable: true });
    await vi.advanceTimersByTimeAsync(30000);
    expect(loads.length).toBe(1);
    Object.defineProperty(el, 'ended', { value: true, configurable: true });
    await vi.advanceTimersByTimeAsync(5000);
    expect(loads.length).toBe(2);
    // One end, one re-tune: the next beats see the same end until the stream plays again.
    await vi.advanceTimersByTimeAsync(20000);
    fire(el, 'ended');
    expect(loads.length).toBe(2);
    live.dispose();
  });

  it('a started stream whose data runs out without any event is re-tuned by the heartbeat', async () => {
    const { el, loads, live } = await start();
    fire(el, 'playing');
    Object.defineProperty(el, 'paused', { value: false, configurable: true });
    Object.defineProperty(el, 'readyState', { value: 1, configurable: true });
    await vi.advanceTimersByTimeAsync(20000);
    expect(loads.length).toBe(2);
    expect(states.find((s) => s.state === 'retune')).toMatchObject({ trigger: 'progress-watch' });
    live.dispose();
  });

  it('a buffering wait its stall event announced is left to the 30 s sentinel', async () => {
    const { el, loads, live } = await start();
    fire(el, 'playing');
    Object.defineProperty(el, 'paused', { value: false, configurable: true });
    Object.defineProperty(el, 'readyState', { value: 1, configurable: true });
    fire(el, 'waiting');
    await vi.advanceTimersByTimeAsync(29000);
    expect(loads.length).toBe(1);
    await vi.advanceTimersByTimeAsync(1500);
    expect(loads.length).toBe(2);
    expect(states.find((s) => s.state === 'retune')).toMatchObject({ trigger: 'stall-sentinel' });
    live.dispose();
  });

  // hls.js sets its own source after the first play(), which rejects it: the start then
  // rests on a "canplay" retry.
  describe('a play() that is refused', () => {
    async function refused(refuse = 1) {
      const p = fakePlayer();
      let plays = 0;
      (p.handle as { play: () => Promise<void> }).play = () => (++plays === refuse ? Promise.reject(new DOMException('aborted', 'AbortError')) : Promise.resolve());
      const live = createLivePlayback(host, {
        playlistId: 'pl1',
        buildUrl: (ch, c) => `http://h/live/u/p/${ch.id}.${c}`,
        mount: async () => ({ kind: 'embedded', backend: 'artplayer', handle: p.handle }),
      diagnose: quiet,
      });
      await live.tune({ id: 7, name: 'News' }, 'user');
      await vi.advanceTimersByTimeAsync(0);
      return { ...p, live, plays: () => plays };
    }
    const readyState = (el: HTMLMediaElement, v: number) => Object.defineProperty(el, 'readyState', { value: v, configurable: true });

    it.each<[string, (el: HTMLMediaElement) => void, number, number]>([
      ['plays on "canplay"', (el) => el.dispatchEvent(new Event('canplay')), 2, 1],
      ['plays at the deadline when the data came without the event', (el) => readyState(el, 3), 2, 1],
      ['is a stall when nothing playable came in time: tuned again', (el) => readyState(el, 0), 2, 2],
    ])('%s', async (_n, meanwhile, plays, loads) => {
      const r = await refused();
      meanwhile(r.el);
      await vi.advanceTimersByTimeAsync(20000);
      expect(r.plays()).toBe(plays);
      expect(r.loads.length).toBe(loads);
      if (loads === 2) expect(states.find((s) => s.state === 'retune')).toMatchObject({ trigger: 'no-start', count: 1 });
      r.live.dispose();
    });

    it('a stream that started is left alone at the deadline', async () => {
      const r = await refused();
      r.el.dispatchEvent(new Event('playing'));
      await vi.advanceTimersByTimeAsync(20000);
      expect(r.loads.length).toBe(1);
      r.live.dispose();
    });

    // hls.js refuses the play() of every load, a re-tune's too: that the session played before
    // is no start of the re-tuned load, which would otherwise rest paused for ever.
    async function refusedRetune() {
      const r = await refused(2);
      r.el.dispatchEvent(new Event('playing'));
      r.el.dispatchEvent(new Event('waiting'));
      await vi.advanceTimersByTimeAsync(30000);
      expect(r.loads.length).toBe(2);
      return r;
    }

    it.each<[string, (el: HTMLMediaElement) => void, number, number]>([
      ['plays on "canplay"', (el) => el.dispatchEvent(new Event('canplay')), 3, 2],
      ['plays at the deadline when the data came without the event', (el) => readyState(el, 3), 3, 2],
      ['is a stall when nothing playable came in time: tuned again', (el) => readyState(el, 0), 3, 3],
    ])('a re-tune whose play() is refused %s', async (_n, meanwhile, plays, loads) => {
      const r = await refusedRetune();
      meanwhile(r.el);
      await vi.advanceTimersByTimeAsync(20000);
      expect(r.plays()).toBe(plays);
      expect(r.loads.length).toBe(loads);
      expect(states.filter((s) => s.state === 'retune').map((s) => s.trigger)).toEqual(loads === 3 ? ['stall-sentinel', 'no-start'] : ['stall-sentinel']);
      r.live.dispose();
    });

    it('a re-tune whose play() is refused and that waits on a stall event is left to the sentinel', async () => {
      const r = await refusedRetune();
      r.el.dispatchEvent(new Event('waiting'));
      await vi.advanceTimersByTimeAsync(29999);
      expect(r.loads.length).toBe(2);
      await vi.advanceTimersByTimeAsync(1);
      expect(r.loads.length).toBe(3);
      expect(states.filter((s) => s.state === 'retune').map((s) => [s.trigger, s.count])).toEqual([['stall-sentinel', 1], ['stall-sentinel', 2]]);
      r.live.dispose();
    });
  });

  it('an end that comes with an error loads the stream again once', async () => {
    const { el, loads, live } = await start();
    fire(el, 'playing');
    fire(el, 'error');
    fire(el, 'ended');
    await vi.advanceTimersByTimeAsync(1500);
    expect(loads.length).toBe(2);
    live.dispose();
  });

  it('a replay that reaches its end is not tuned again', async () => {
    const p = fakePlayer();
    const live = createLivePlayback(host, {
      playlistId: 'pl1',
      mount: async () => ({ kind: 'embedded', backend: 'artplayer', handle: p.handle }),
      diagnose: quiet,
    });
    await live.tune({ id: 7, name: 'News', url: 'http://h/timeshift/u/p/60/2024-01-01:10-00/7.ts', replay: true }, 'user');
    fire(p.el, 'playing');
    fire(p.el, 'ended');
    await vi.advanceTimersByTimeAsync(10000);
    expect(p.loads.length).toBe(1);
    expect(states.some((s) => s.state === 'retune')).toBe(false);
    live.dispose();
  });

  it('the first player error reloads after 1.5 s, the second shows the panel', async () => {
    const { el, loads, live } = await start();
    fire(el, 'error');
    await vi.advanceTimersByTimeAsync(1499);
    expect(loads.length).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(loads.length).toBe(2);
    fire(el, 'error');
    await vi.advanceTimersByTimeAsync(0);
    const panel = host.querySelector('.xt-live-failure');
    expect(panel?.textContent).toContain('Can\'t play this channel');
    expect(panel?.textContent).toContain('Check your connection or try another channel.');
    expect([...panel!.querySelectorAll('button')].map((b) => b.dataset.action)).toEqual(['retry']);
    live.dispose();
  });

  // The web view's media pipeline under load fails a start now and then with an error it gets
  // over at once ("Failed to push buffer"); the one error retry that uses belongs to that load.
  it('an error at the start of each stall re-tune is retried: the ladder runs its three re-tunes', async () => {
    const { el, loads, live } = await start();
    fire(el, 'playing');
    fire(el, 'error');
    await vi.advanceTimersByTimeAsync(1500);
    expect(loads.length).toBe(2);
    for (let i = 0; i < 3; i++) {
      fire(el, 'waiting');
      await vi.advanceTimersByTimeAsync(30000);
      fire(el, 'error');
      expect(states.some((s) => s.state === 'giveup')).toBe(false);
      await vi.advanceTimersByTimeAsync(1500);
    }
    expect(states.filter((s) => s.state === 'retune').map((s) => s.count)).toEqual([1, 2, 3]);
    expect(loads.length).toBe(8);
    fire(el, 'waiting');
    await vi.advanceTimersByTimeAsync(30000);
    expect(states.filter((s) => s.state === 'giveup')).toMatchObject([{ action: 'toast', kind: 'unknown' }]);
    live.dispose();
  });

  it('a live stream that ends and errors at each new start is re-tuned three times before the toast', async () => {
    const { el, loads, live } = await start();
    for (let i = 0; i < 4; i++) {
      fire(el, 'playing');
      await vi.advanceTimersByTimeAsync(2000);
      fire(el, 'ended');
      await vi.advanceTimersByTimeAsync(0);
      if (i === 3) break;
      fire(el, 'error');
      await vi.advanceTimersByTimeAsync(1500);
    }
    expect(states.filter((s) => s.state === 'retune').map((s) => [s.trigger, s.count])).toEqual([['ended', 1], ['ended', 2], ['ended', 3]]);
    expect(loads.length).toBe(7);
    expect(states.filter((s) => s.state === 'giveup')).toMatchObject([{ action: 'toast' }]);
    live.dispose();
  });

  it('a re-tune whose loads fail twice goes on with the re-tunes left, then gives up with the toast', async () => {
    const { el, loads, live } = await start();
    fire(el, 'playing');
    fire(el, 'waiting');
    await vi.advanceTimersByTimeAsync(30000);
    for (let i = 0; i < 3; i++) {
      fire(el, 'error');
      await vi.advanceTimersByTimeAsync(1500);
      fire(el, 'error');
      expect(states.some((s) => s.state === 'giveup')).toBe(false);
      await vi.advanceTimersByTimeAsync(1500);
    }
    expect(states.filter((s) => s.state === 'retune').map((s) => [s.trigger, s.count])).toEqual([['stall-sentinel', 1], ['error', 2], ['error', 3]]);
    expect(loads.length).toBe(7);
    expect(states.filter((s) => s.state === 'giveup')).toMatchObject([{ action: 'toast' }]);
    live.dispose();
  });

  it('an error the engine explains ends a re-tune at its second error, as before any re-tune', async () => {
    const { el, loads, live, setCodec } = await start();
    fire(el, 'playing');
    fire(el, 'waiting');
    await vi.advanceTimersByTimeAsync(30000);
    setCodec({ errorDetail: 'manifestLoadError (HTTP 404)' });
    fire(el, 'error');
    await vi.advanceTimersByTimeAsync(1500);
    fire(el, 'error');
    await vi.advanceTimersByTimeAsync(1500);
    expect(loads.length).toBe(3);
    expect(states.filter((s) => s.state === 'giveup')).toMatchObject([{ action: 'toast' }]);
    live.dispose();
  });

  it('a stream given up is not loaded again by an error retry still waiting', async () => {
    const { el, loads, live } = await start();
    fire(el, 'error');
    fire(el, 'error');
    await vi.advanceTimersByTimeAsync(1500);
    expect(host.querySelector('.xt-live-failure')).not.toBeNull();
    expect(loads.length).toBe(1);
    live.dispose();
  });

  // The web view reports an append it could not push as an error, and the engine often gets
  // over it by itself; a reload then would only tear down the stream or the engine's recovery.
  it('a stream that plays on after an error is not loaded again; a second error then gives up', async () => {
    const { el, loads, live } = await start();
    fire(el, 'error');
    fire(el, 'playing');
    await vi.advanceTimersByTimeAsync(1500);
    expect(loads.length).toBe(1);
    fire(el, 'error');
    await vi.advanceTimersByTimeAsync(0);
    expect(states.filter((s) => s.state === 'giveup')).toMatchObject([{ action: 'toast' }]);
    live.dispose();
  });

  it('an engine that set the source again by itself after an error is left to start it', async () => {
    const p = fakePlayer();
    let plays = 0;
    (p.handle as { play: () => Promise<void> }).play = () => {
      plays += 1;
      return Promise.resolve();
    };
    const live = createLivePlayback(host, {
      playlistId: 'pl1',
      buildUrl: (ch, c) => `http://h/live/u/p/${ch.id}.${c}`,
      mount: async () => ({ kind: 'embedded', backend: 'artplayer', handle: p.handle }),
      diagnose: quiet,
    });
    await live.tune({ id: 7, name: 'News' }, 'user');
    p.el.src = 'blob:tamo://localhost/a';
    fire(p.el, 'error');
    p.el.src = 'blob:tamo://localhost/b';
    await vi.advanceTimersByTimeAsync(1500);
    expect(p.loads.length).toBe(1);
    expect(plays).toBe(2);
    fire(p.el, 'error');
    await vi.advanceTimersByTimeAsync(0);
    expect(host.querySelector('.xt-live-failure')).not.toBeNull();
    live.dispose();
  });

  it('an engine that gave its source up after an error is loaded again', async () => {
    const { el, loads, live } = await start();
    el.src = 'blob:tamo://localhost/a';
    fire(el, 'error');
    el.removeAttribute('src');
    await vi.advanceTimersByTimeAsync(1500);
    expect(loads.length).toBe(2);
    live.dispose();
  });

  it('a re-tune drops an error retry still waiting: one load, not two', async () => {
    const { el, loads, live } = await start();
    fire(el, 'playing');
    fire(el, 'waiting');
    await vi.advanceTimersByTimeAsync(29000);
    fire(el, 'error');
    await vi.advanceTimersByTimeAsync(1000);
    expect(loads.length).toBe(2);
    await vi.advanceTimersByTimeAsync(2000);
    expect(loads.length).toBe(2);
    live.dispose();
  });

  it('30 s of playing with no error gives the error retry back; a "playing" an error follows does not', async () => {
    const { el, loads, live } = await start();
    fire(el, 'playing');
    fire(el, 'error');
    await vi.advanceTimersByTimeAsync(1500);
    fire(el, 'playing');
    await vi.advanceTimersByTimeAsync(30000);
    fire(el, 'error');
    await vi.advanceTimersByTimeAsync(1500);
    expect(loads.length).toBe(3);
    expect(states.some((s) => s.state === 'giveup')).toBe(false);
    fire(el, 'playing');
    await vi.advanceTimersByTimeAsync(30000);
    fire(el, 'playing');
    await vi.advanceTimersByTimeAsync(10000);
    fire(el, 'error');
    await vi.advanceTimersByTimeAsync(25000);
    expect(loads.length).toBe(4);
    fire(el, 'error');
    await vi.advanceTimersByTimeAsync(0);
    expect(states.filter((s) => s.state === 'giveup')).toMatchObject([{ action: 'toast' }]);
    live.dispose();
  });

  it('undecodable audio on a raw TS channel is rebuilt once with m3u8, then shows the audio panel', async () => {
    const { el, loads, live, setCodec } = await start('ts');
    setCodec({ audioCodec: 'ac-3', videoCodec: 'avc1.64001f' });
    fire(el, 'error');
    fire(el, 'error');
    await vi.advanceTimersByTimeAsync(0);
    expect(loads).toEqual(['http://h/live/u/p/7.ts', 'http://h/live/u/p/7.m3u8']);
    expect(JSON.parse(localStorage.getItem('xt_m3u8_container_fallback:pl1')!)).toEqual(['7']);
    fire(el, 'error');
    fire(el, 'error');
    await vi.advanceTimersByTimeAsync(0);
    expect(loads.length).toBe(2);
    expect(host.querySelector('.xt-live-failure-reason')?.textContent).toBe(
      'This channel uses Dolby Digital (AC-3) audio, which the built-in player can\'t decode on this device.',
    );
    live.dispose();
  });

  it('the stream URL may take a server probe; a tune made meanwhile wins', async () => {
    const p = fakePlayer();
    const asked: string[] = [];
    let answerSlow: (url: string) => void = () => {};
    const live = createLivePlayback(host, {
      playlistId: 'pl1',
      liveContainer: 'ts',
      buildUrl: (ch, c) => {
        asked.push(String(ch.id));
        if (ch.id === 1) return new Promise<string>((r) => (answerSlow = r));
        return Promise.resolve(`http://mirror/live/u/p/${ch.id}.${c}`);
      },
      mount: async () => ({ kind: 'embedded', backend: 'artplayer', handle: p.handle }),
      diagnose: quiet,
    });
    const slow = live.tune({ id: 1, name: 'Slow' }, 'user');
    await live.tune({ id: 2, name: 'Fast' }, 'user');
    answerSlow('http://dead/live/u/p/1.ts');
    await slow;
    expect(asked).toEqual(['1', '2']);
    expect(p.loads).toEqual(['http://mirror/live/u/p/2.ts']);
    expect(live.session()?.streamId).toBe('2');
    live.dispose();
  });

  it('an rtsp channel without an external player shows the scheme toast and mounts nothing', async () => {
    const mount = vi.fn();
    const live = createLivePlayback(host, { playlistId: 'pl1', mount });
    await live.tune({ id: 1, name: 'Cam', url: 'rtsp://127.0.0.1/cam' });
    expect(mount).not.toHaveBeenCalled();
    expect(document.body.textContent).toContain('Can\'t play "rtsp://" streams in the embedded player.');
    live.dispose();
  });
});

describe('the automatic diagnostic after a give-up', () => {
  let host: HTMLElement;
  beforeEach(() => {
    vi.useFakeTimers();
    host = document.createElement('div');
    host.appendChild(document.createElement('video'));
    document.body.appendChild(host);
    localStorage.clear();
    document.querySelectorAll('.xt-toast').forEach((t) => t.remove());
  });
  afterEach(() => {
    host.remove();
    vi.useRealTimers();
  });

  type V = { verdict: 'ok' | 'warn' | 'fail' | 'info' | 'unknown'; reason: string; key: null };
  async function start(answer: (url: string) => Promise<V>) {
    const p = fakePlayer();
    const asked: string[] = [];
    const live = createLivePlayback(host, {
      playlistId: 'pl1',
      liveContainer: 'm3u8',
      buildUrl: (ch, c) => `http://h/live/u/p/${ch.id}.${c}`,
      mount: async () => ({ kind: 'embedded', backend: 'artplayer', handle: p.handle }),
      diagnose: (url) => {
        asked.push(url);
        return answer(url);
      },
    });
    await live.tune({ id: 7, name: 'News' }, 'user');
    return { live, asked, ...p };
  }
  // Two errors before any "playing": the retry, then the give-up.
  async function failTwice(el: HTMLElement) {
    el.dispatchEvent(new Event('error'));
    await vi.advanceTimersByTimeAsync(1500);
    el.dispatchEvent(new Event('error'));
    await vi.advanceTimersByTimeAsync(0);
  }
  const reason = () => host.querySelector('.xt-live-failure-reason')?.textContent;

  it.each<[string, V, string]>([
    ['a failing test explains an unknown failure', { verdict: 'fail', reason: 'Provider responded 404.', key: null }, 'Provider responded 404.'],
    ['a warning does too', { verdict: 'warn', reason: 'First segment responded 403.', key: null }, 'First segment responded 403.'],
    ['a reachable stream leaves the panel as it was', { verdict: 'ok', reason: 'Media playlist OK; first segment reachable.', key: null }, 'Check your connection or try another channel.'],
  ])('%s', async (_n, verdict, want) => {
    const { el, asked, live } = await start(async () => verdict);
    await failTwice(el);
    expect(asked).toEqual(['http://h/live/u/p/7.m3u8']);
    expect(reason()).toBe(want);
    live.dispose();
  });

  it('runs once per channel within 30 s, and not at all when the engine read a codec', async () => {
    const { el, asked, live, setCodec } = await start(async () => ({ verdict: 'fail', reason: 'x', key: null }));
    await failTwice(el);
    await live.tune({ id: 7, name: 'News' }, 'user');
    await failTwice(el);
    expect(asked).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(30000);
    setCodec({ videoCodec: 'avc1.42c00a' });
    await live.tune({ id: 7, name: 'News' }, 'user');
    await failTwice(el);
    expect(asked).toHaveLength(1);
    live.dispose();
  });

  it('a finding for a stream no longer playing is dropped', async () => {
    let answer!: (v: V) => void;
    const { el, live } = await start(() => new Promise<V>((r) => (answer = r)));
    await failTwice(el);
    await live.tune({ id: 8, name: 'Sport' }, 'user');
    answer({ verdict: 'fail', reason: 'Provider responded 404.', key: null });
    await vi.advanceTimersByTimeAsync(0);
    expect(document.body.textContent).not.toContain('Provider responded 404.');
    live.dispose();
  });

  it('after a started stream gives up, the finding replaces the error toast and offers the test', async () => {
    const { el, live } = await start(async () => ({ verdict: 'fail', reason: 'Provider responded 503.', key: null }));
    el.dispatchEvent(new Event('playing'));
    await failTwice(el);
    await vi.advanceTimersByTimeAsync(300);
    const toasts = [...document.querySelectorAll('.xt-toast')].filter((t) => !t.hasAttribute('data-leaving'));
    const last = toasts.at(-1)!;
    expect(last.textContent).toContain("Couldn't play News");
    expect(last.textContent).toContain('Provider responded 503.');
    expect([...last.querySelectorAll('button')].map((b) => b.textContent)).toContain('Test stream');
    live.dispose();
  });
});

describe('the transcode proxy steps', () => {
  let host: HTMLElement;
  beforeEach(() => {
    vi.useFakeTimers();
    host = document.createElement('div');
    host.appendChild(document.createElement('video'));
    document.body.appendChild(host);
    localStorage.clear();
  });
  afterEach(() => {
    host.remove();
    vi.useRealTimers();
  });

  function fakeTranscode() {
    let onError: ((p: { sessionId: string; detail: string }) => void) | null = null;
    let n = 0;
    const client = {
      available: () => true,
      register: vi.fn(async () => {
        n += 1;
        return { sessionId: `s${n}`, localUrl: `http://127.0.0.1:9/live/s${n}` };
      }),
      unregister: vi.fn(),
      recheck: vi.fn(async () => true),
      onError: (cb: typeof onError) => {
        onError = cb;
        return () => (onError = null);
      },
    };
    return { client, fail: (sessionId: string) => onError?.({ sessionId, detail: 'OTHER:ffmpeg exited with signal: 9 (Killed)' }) };
  }

  async function start(transcode: ReturnType<typeof fakeTranscode>['client']) {
    const p = fakePlayer();
    const live = createLivePlayback(host, {
      playlistId: 'pl1',
      liveContainer: 'ts',
      buildUrl: (ch, c) => `http://h/live/u/p/${ch.id}.${c}`,
      mount: async () => ({ kind: 'embedded', backend: 'artplayer', handle: p.handle }),
      diagnose: quiet,
      transcode,
    });
    await live.tune({ id: 7, name: 'News' }, 'user');
    return { live, ...p };
  }

  // Video decoding, audio silent: what the element shows for a channel with AC-3 only.
  function silentAudio(el: HTMLVideoElement) {
    for (const [k, v] of Object.entries({ paused: false, muted: false, volume: 1, currentTime: 5, videoWidth: 320, webkitDecodedFrameCount: 120, webkitAudioDecodedByteCount: 0 }))
      Object.defineProperty(el, k, { value: v, configurable: true });
  }

  it.each([
    ['automatic transcode on: re-tunes through the proxy at once', '1'],
    ['automatic transcode off: the toast offers the fix', '0'],
  ])('%s, and remembers the channel once it plays', async (_n, auto) => {
    localStorage.setItem('xt_audio_transcode_auto', auto);
    const t = fakeTranscode();
    const { el, loads, live } = await start(t.client);
    el.dispatchEvent(new Event('playing'));
    silentAudio(el);
    await vi.advanceTimersByTimeAsync(5000);
    if (auto === '0') {
      expect(loads.length).toBe(1);
      const fix = [...document.querySelectorAll('button')].find((b) => b.textContent === 'Fix audio');
      expect(fix).toBeTruthy();
      fix!.click();
    } else {
      expect(document.body.textContent).toContain('Fixing audio…');
    }
    await vi.advanceTimersByTimeAsync(0);
    expect(t.client.register).toHaveBeenCalledWith('http://h/live/u/p/7.ts', expect.anything());
    expect(loads.at(-1)).toBe('http://127.0.0.1:9/live/s1');
    el.dispatchEvent(new Event('playing'));
    expect(JSON.parse(localStorage.getItem('xt_audio_transcode:pl1')!)).toEqual(['7']);
    live.dispose();
  });

  it.each([
    ['mid-play keeps the remembered channel', true, ['7']],
    ['before playing forgets it', false, []],
  ])('a proxy error %s and re-tunes directly', async (_n, played, remembered) => {
    localStorage.setItem('xt_audio_transcode:pl1', '["7"]');
    const t = fakeTranscode();
    const { el, loads, live } = await start(t.client);
    expect(loads).toEqual(['http://127.0.0.1:9/live/s1']);
    if (played) el.dispatchEvent(new Event('playing'));
    t.fail('an older session');
    await vi.advanceTimersByTimeAsync(0);
    expect(loads.length).toBe(1);
    t.fail('s1');
    await vi.advanceTimersByTimeAsync(0);
    expect(document.body.textContent).toContain('Audio fix failed - switched back to the original stream');
    expect(loads).toEqual(['http://127.0.0.1:9/live/s1', 'http://h/live/u/p/7.ts']);
    expect(JSON.parse(localStorage.getItem('xt_audio_transcode:pl1')!)).toEqual(remembered);
    // The proxy stays off for the channel in this page.
    await live.tune({ id: 7, name: 'News' }, 'user');
    expect(loads.at(-1)).toBe('http://h/live/u/p/7.ts');
    expect(t.client.register).toHaveBeenCalledTimes(1);
    live.dispose();
  });

  it('a new ffmpeg path asks again whether ffmpeg is usable', async () => {
    const t = fakeTranscode();
    const { live } = await start(t.client);
    document.dispatchEvent(new CustomEvent('xt:settings-changed', { detail: { key: 'userAgent' } }));
    expect(t.client.recheck).not.toHaveBeenCalled();
    document.dispatchEvent(new CustomEvent('xt:settings-changed', { detail: { key: 'ffmpegPath' } }));
    expect(t.client.recheck).toHaveBeenCalledTimes(1);
    live.dispose();
    document.dispatchEvent(new CustomEvent('xt:settings-changed', { detail: { key: 'ffmpegPath' } }));
    expect(t.client.recheck).toHaveBeenCalledTimes(1);
  });
});
