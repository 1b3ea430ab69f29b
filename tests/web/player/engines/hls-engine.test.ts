// The hls.js engine's recovery rules and parse-error storm detector, driven through a stand-in
// for the hls.js class (the web view's MediaSource is not available here).
import { beforeEach, describe, expect, it } from 'vitest';
import { createStatsCollector, emptyCodecInfo, type EngineEvent } from '../../../../web/modules/player/engine-stats';
import { createStormDetector, startHlsEngine, STORM_COUNT } from '../../../../web/modules/player/engines/hls-engine';
import { holder } from '../../../../web/modules/player/source';

const Events = { ERROR: 'hlsError', BUFFER_CODECS: 'bufferCodecs', LEVEL_SWITCHED: 'levelSwitched', FRAG_LOADED: 'fragLoaded' };
const ErrorTypes = { NETWORK_ERROR: 'networkError', MEDIA_ERROR: 'mediaError', OTHER_ERROR: 'otherError' };

class FakeHls {
  static Events = Events;
  static ErrorTypes = ErrorTypes;
  static isSupported = () => true;
  static last: FakeHls;
  handlers = new Map<string, ((e: string, d: unknown) => void)[]>();
  calls: string[] = [];
  levels = [{ height: 720, bitrate: 2_000_000 }, { bitrate: 800_000 }, {}];
  constructor(public config: Record<string, unknown>) {
    FakeHls.last = this;
  }
  on(ev: string, fn: (e: string, d: unknown) => void) {
    this.handlers.set(ev, [...(this.handlers.get(ev) ?? []), fn]);
  }
  fire(ev: string, data: unknown) {
    for (const fn of this.handlers.get(ev) ?? []) fn(ev, data);
  }
  loadSource(url: string) {
    this.calls.push(`loadSource ${url}`);
  }
  attachMedia() {
    this.calls.push('attachMedia');
  }
  startLoad() {
    this.calls.push('startLoad');
  }
  recoverMediaError() {
    this.calls.push('recoverMediaError');
  }
  destroy() {
    this.calls.push('destroy');
  }
}

let events: string[];
let fatals: number;
let codec: ReturnType<typeof emptyCodecInfo>;
let held: ReturnType<typeof holder>;
let video: HTMLVideoElement;

function start(url = 'http://u:p@h.example/live.m3u8') {
  events = [];
  fatals = 0;
  codec = emptyCodecInfo();
  held = holder();
  video = document.createElement('video');
  const stats = createStatsCollector(() => null, () => video);
  stats.subscribe((e: EngineEvent) => events.push(`${e.kind}:${e.detail}`));
  startHlsEngine(FakeHls, video, url, codec, held, () => (fatals += 1), stats);
  return FakeHls.last;
}

beforeEach(() => {
  // happy-dom answers "" for every type: no native HLS
  start();
});

describe('startHlsEngine', () => {
  it('loads the URL without its credentials and owns the instance in the holder', () => {
    const hls = FakeHls.last;
    expect(hls.calls).toEqual(['loadSource http://h.example/live.m3u8', 'attachMedia']);
    expect(held.get()).toBe(hls);
    expect(hls.config).toMatchObject({ enableWorker: true });
  });

  it.each([
    [ErrorTypes.NETWORK_ERROR, 'manifestLoadError', 'startLoad', 'network'],
    [ErrorTypes.MEDIA_ERROR, 'bufferStalledError', 'recoverMediaError', 'media'],
  ])('a fatal %s is recovered twice, the third gives up', (type, details, call, label) => {
    const hls = FakeHls.last;
    for (let i = 0; i < 3; i++) hls.fire(Events.ERROR, { type, details, fatal: true, response: { code: 503 } });
    expect(hls.calls.filter((c) => c === call)).toHaveLength(2);
    expect(events).toEqual([`recover:${label}: ${details}`, `recover:${label}: ${details}`, `fatal:${details}`]);
    expect(fatals).toBe(1);
    expect(hls.calls.at(-1)).toBe('destroy');
    expect(held.get()).toBeNull();
    expect(codec.errorDetail).toBe(`${details} (HTTP 503)`);
  });

  it('a network failure before the first playlist loads the source again', () => {
    const hls = FakeHls.last;
    hls.levels = [];
    hls.fire(Events.ERROR, { type: ErrorTypes.NETWORK_ERROR, details: 'manifestLoadError', fatal: true });
    expect(hls.calls.slice(2)).toEqual(['loadSource http://h.example/live.m3u8']);
  });

  it('network and media recoveries are counted apart', () => {
    const hls = FakeHls.last;
    for (const type of [ErrorTypes.NETWORK_ERROR, ErrorTypes.MEDIA_ERROR, ErrorTypes.NETWORK_ERROR, ErrorTypes.MEDIA_ERROR]) {
      hls.fire(Events.ERROR, { type, details: 'x', fatal: true });
    }
    expect(fatals).toBe(0);
    hls.fire(Events.ERROR, { type: ErrorTypes.OTHER_ERROR, details: '', fatal: true });
    expect(events.at(-1)).toBe('fatal:hls fatal error');
    expect(fatals).toBe(1);
  });

  it('an instance no longer in the holder reports nothing', () => {
    const hls = FakeHls.last;
    held.set(null);
    hls.fire(Events.ERROR, { type: ErrorTypes.NETWORK_ERROR, details: 'x', fatal: true });
    expect(events).toEqual([]);
    expect(hls.calls).not.toContain('startLoad');
  });

  it('codec errors name the codec from the MIME type when none is known yet', () => {
    FakeHls.last.fire(Events.ERROR, { type: ErrorTypes.MEDIA_ERROR, details: 'bufferAddCodecError', fatal: false, mimeType: 'video/mp4; codecs="hvc1.1.6.L93,mp4a.40.2"' });
    expect(codec).toMatchObject({ errorDetail: 'bufferAddCodecError', videoCodec: 'hvc1.1.6.L93' });
    expect(events).toEqual(['engine-error:bufferAddCodecError']);
  });

  it.each([
    [0, 'level 0 (720p)'],
    [1, 'level 1 (800kbps)'],
    [2, 'level 2'],
    [undefined, 'level ?'],
  ])('a switch to level %s is the variant event "%s"', (level, detail) => {
    FakeHls.last.fire(Events.LEVEL_SWITCHED, { level });
    expect(events).toEqual([`variant:${detail}`]);
  });
});

describe('parse-error storm', () => {
  function detector(paused: boolean) {
    let now = 0;
    let pos = 10;
    const el = { get paused() { return paused; }, get currentTime() { return pos; } } as HTMLMediaElement;
    const fire = createStormDetector(el, () => now);
    return { fire, tick: (ms: number) => (now += ms), move: (s: number) => (pos += s) };
  }

  it(`gives up on the ${STORM_COUNT}th parse error within the window while the playhead is stuck`, () => {
    const d = detector(false);
    const answers = Array.from({ length: STORM_COUNT }, () => (d.tick(100), d.fire()));
    expect(answers.indexOf(true)).toBe(STORM_COUNT - 1);
  });

  it.each([
    ['the playhead moved 1.5 s', (d: ReturnType<typeof detector>) => d.move(1.5), false],
    ['the window ran out', (d: ReturnType<typeof detector>) => d.tick(4001), false],
  ])('does not give up when %s', (_what, between) => {
    const d = detector(false);
    d.fire();
    between(d);
    const answers = Array.from({ length: STORM_COUNT - 1 }, () => d.fire());
    expect(answers).not.toContain(true);
  });

  it('a paused element counts as moving', () => {
    const d = detector(true);
    expect(Array.from({ length: STORM_COUNT * 2 }, () => d.fire())).not.toContain(true);
  });

  it('a storm of non-fatal parse errors destroys hls.js and reports it fatal', () => {
    const hls = start();
    Object.defineProperty(video, 'paused', { value: false });
    for (let i = 0; i < STORM_COUNT; i++) hls.fire(Events.ERROR, { type: ErrorTypes.MEDIA_ERROR, details: 'fragParsingError', fatal: false });
    expect(fatals).toBe(1);
    expect(events.at(-1)).toBe('fatal:fragParsingError');
    expect(events.filter((e) => e === 'engine-error:fragParsingError')).toHaveLength(STORM_COUNT);
  });
});
