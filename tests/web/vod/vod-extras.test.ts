import { describe, expect, it, vi } from 'vitest';
import { bindPlayOnTvButton, type PlayOnTvSource } from '../../../web/modules/vod/vod-play-on-tv';
import { createTrailerPlayer } from '../../../web/modules/vod/vod-trailer';
import { delayText } from '../../../web/modules/vod/vod-subtitle-delay';
import { playCardOnTv } from '../../../web/modules/browse/hub-cards';
import { playOnTv } from '../../../web/modules/cast/tv-cast';
import type { PlayOnTvOptions } from '../../../web/modules/cast/tv-cast';

const BUILT = 'http://provider.example:8080/movie/u/p/7.mkv';

function source(over: Partial<PlayOnTvSource> = {}): PlayOnTvSource {
  return {
    getSrcBuilder: () => null,
    getSrc: () => '',
    getTitle: () => 'Lange Testfahrt',
    getLogo: () => 'http://img.example/p.png',
    getResumeSeconds: () => 45,
    getDurationSeconds: () => 90,
    getCastContext: () => ({ vodContext: { playlistId: 'pl', vodId: 7 } }),
    beforeCast: vi.fn(),
    ...over,
  };
}

async function castOnce(s: PlayOnTvSource, resolveBuilder = async () => BUILT) {
  const seen: PlayOnTvOptions[] = [];
  const button = document.createElement('button');
  const b = bindPlayOnTvButton(button, s, { playOnTv: async (o) => void seen.push(o), resolveBuilder, available: () => true });
  await b.cast();
  b.dispose();
  return { options: seen[0], descriptor: await seen[0].buildDescriptor(), button };
}

describe('Play on TV', () => {
  const cases: [string, Partial<PlayOnTvSource>, object | null][] = [
    ['the builder resolved through the server probe', { getSrcBuilder: () => () => 'unused', getSrc: () => 'http://primary.example/movie/u/p/7.mkv' },
      { version: 1, src: BUILT, mime: 'video/x-matroska', title: 'Lange Testfahrt', logo: 'http://img.example/p.png', isLive: false, resumeSeconds: 45, durationSeconds: 90 }],
    ['the play URL without a builder; no resume, no logo', { getSrc: () => 'https://cdn.example/film.mp4?token=1', getResumeSeconds: () => 0, getLogo: () => null },
      { version: 1, src: 'https://cdn.example/film.mp4?token=1', mime: 'video/mp4', title: 'Lange Testfahrt', logo: null, isLive: false, durationSeconds: 90 }],
    ['a loopback URL the TV cannot reach', { getSrc: () => 'http://127.0.0.1:4567/vod/abc' }, null],
    ['a finished download as a local file', { getSrc: () => 'asset://localhost/home/u/film.mp4' }, null],
    ['an rtsp source on demand', { getSrc: () => 'rtsp://cam.example/film' }, null],
    ['nothing to play', {}, null],
  ];
  it.each(cases)('%s', async (_what, over, want) => {
    const { descriptor } = await castOnce(source(over));
    expect(descriptor).toEqual(want);
  });

  it('hands the sender the title, the movie context and the way to stop the page player', async () => {
    const s = source({ getSrc: () => BUILT });
    const { options } = await castOnce(s);
    expect(options.contentTitle).toBe('Lange Testfahrt');
    expect(options.vodContext).toEqual({ playlistId: 'pl', vodId: 7 });
    options.stopLocal?.();
    expect(s.beforeCast).toHaveBeenCalledTimes(1);
  });

  it('a probe that fails gives no descriptor', async () => {
    const { descriptor } = await castOnce(source({ getSrcBuilder: () => () => 'x' }), async () => {
      throw new Error('all servers down');
    });
    expect(descriptor).toBeNull();
  });

  it('the button shows only with casting and something to play', () => {
    const cases: [boolean, string, boolean][] = [
      [true, BUILT, true],
      [true, '', false],
      [false, BUILT, false],
    ];
    for (const [available, src, shown] of cases) {
      const button = document.createElement('button');
      bindPlayOnTvButton(button, source({ getSrc: () => src }), { playOnTv: vi.fn(), resolveBuilder: vi.fn(), available: () => available });
      expect(button.hidden).toBe(!shown);
    }
    // This build: no casting, so the default binding keeps it hidden.
    const button = document.createElement('button');
    bindPlayOnTvButton(button, source({ getSrc: () => BUILT }));
    expect(button.hidden).toBe(true);
  });

  it('without casting the detail pages and the home cards fail with the same reason', async () => {
    await expect(playOnTv({ buildDescriptor: () => null, contentTitle: 'X', vodContext: { playlistId: 'pl', vodId: 7 } })).rejects.toThrow(
      'Play on TV is unavailable for vod 7: this build has no casting',
    );
    await expect(playCardOnTv({ kind: 'vod', id: 7 })).rejects.toThrow('Play on TV is unavailable for vod 7: this build has no casting');
  });
});

describe('subtitle delay text', () => {
  it.each([
    [0, '+0.0s'],
    [0.3, '+0.3s'],
    [0.30000000000000004, '+0.3s'],
    [-0.2, '-0.2s'],
    [-0.04, '+0.0s'],
    [1.25, '+1.3s'],
  ])('%s → %s', (v, want) => expect(delayText(v)).toBe(want));
});

describe('trailer frame messages', () => {
  function page() {
    document.body.innerHTML = `<div id="poster"></div><div id="player" hidden></div>
      <div id="wrap" hidden><iframe id="frame"></iframe><button id="close"></button><button id="ext"></button></div>`;
    const $ = (id: string) => document.getElementById(id)!;
    const opened: string[] = [];
    const states: boolean[] = [];
    const t = createTrailerPlayer({
      wrapEl: $('wrap'),
      frameEl: $('frame') as HTMLIFrameElement,
      closeBtn: $('close'),
      externalBtn: $('ext'),
      posterEl: $('poster'),
      playerWrap: $('player'),
      // Loopback and a closed port: whatever the test document does with the frame stays here.
      embedBase: 'http://127.0.0.1:9',
      openUrl: (u) => opened.push(u),
      onStateChange: (open) => states.push(open),
    });
    // The frame's window as a fixed object, so "its own frame" is one known sender.
    const own = { postMessage: vi.fn() } as unknown as Window;
    Object.defineProperty($('frame'), 'contentWindow', { get: () => own });
    return { t, $, opened, states, frame: $('frame') as HTMLIFrameElement };
  }
  const post = (data: unknown, src: MessageEventSource | null) => window.dispatchEvent(new MessageEvent('message', { data, source: src }));

  it('acts only on an error its own frame posts; other senders and text that is not JSON change nothing', () => {
    const { t, $, opened, frame } = page();
    t.open('https://www.youtube.com/watch?v=dQw4w9WgXcQ', 'Film');
    expect(frame.getAttribute('src')).toBe('http://127.0.0.1:9/embed/dQw4w9WgXcQ?autoplay=1&rel=0&enablejsapi=1');
    expect($('poster').hidden).toBe(true);
    post(JSON.stringify({ event: 'onError', info: 150 }), window);
    post(JSON.stringify({ event: 'onError', info: 150 }), null);
    expect(() => post('{not json', frame.contentWindow)).not.toThrow();
    post(JSON.stringify({ event: 'onStateChange', info: 1 }), frame.contentWindow);
    expect(t.isOpen()).toBe(true);
    expect(opened).toEqual([]);
    post(JSON.stringify({ event: 'onError', info: 150 }), frame.contentWindow);
    expect(t.isOpen()).toBe(false);
    expect(opened).toEqual(['https://www.youtube.com/watch?v=dQw4w9WgXcQ']);
    expect($('poster').hidden).toBe(false);
    expect($('wrap').hidden).toBe(true);
  });

  it('another site opens outside and the poster stays', () => {
    const { t, $, opened, states } = page();
    t.open('https://vimeo.com/123456789', 'Film');
    expect(opened).toEqual(['https://vimeo.com/123456789']);
    expect([t.isOpen(), $('poster').hidden, $('wrap').hidden, states]).toEqual([false, false, true, []]);
  });
});
