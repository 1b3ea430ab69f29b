import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { codecFromContentType, createRadioDisplay, guessRadioCodec, radioTags, type IcyHeaders } from '../../../web/modules/livetv/live-radio';
import { placeUnder } from '../../../web/modules/livetv/live-chrome';
import { createLivePlayback, type LiveRadioHooks } from '../../../web/modules/livetv/live-playback';
import { fakePlayer } from '../support/fake-player';

// The cover's fallback asks the public logo list; these tests stay off the network.
vi.mock('../../../web/modules/catalog/logo-fallback', () => ({ requestLogoFallback: async () => {} }));

const icy = (o: Partial<IcyHeaders>): IcyHeaders => ({ contentType: null, bitrate: null, genre: null, description: null, name: null, ...o });

describe('radio tags', () => {
  it.each([
    ['http://r.example/stream.aac', 'AAC'],
    ['http://r.example/live/m4a/1', 'AAC'],
    ['http://r.example/aacplus', null],
    ['http://r.example/radio.OGG?x=1', 'OGG'],
    ['http://r.example/vorbis', 'OGG'],
    ['http://r.example/opus-hi', 'Opus'],
    ['http://r.example/a.flac', 'FLAC'],
    ['http://r.example/mp3/128', 'MP3'],
    ['http://r.example/mpeg', 'MP3'],
    ['http://r.example/mpegts/1', null],
    ['http://r.example/stream', null],
  ])('the address %s names the codec %s', (url, codec) => {
    expect(guessRadioCodec(url)).toBe(codec);
  });

  it.each([
    ['audio/aacp', 'AAC'],
    ['audio/ogg; codecs=opus', 'Opus'],
    ['application/ogg', 'OGG'],
    ['audio/mpeg', 'MP3'],
    ['text/html', null],
    [null, null],
  ])('the content type %s gives %s', (type, codec) => {
    expect(codecFromContentType(type)).toBe(codec);
  });

  const ch = { id: 5, name: 'Jazz FM', url: 'http://r.example/live.mp3', category: 'Music' };
  it.each([
    ['no probe: the address and the category', null, ch, { codec: 'MP3', genre: 'Music', description: null }],
    ['no probe and the uncategorized label: no category tag', null, { ...ch, category: 'Uncategorized' }, { codec: 'MP3', genre: null, description: null }],
    [
      'the content type over the address, the bit rate, genre and description',
      icy({ contentType: 'audio/aac', bitrate: '128', genre: 'Smooth jazz', description: '<b>Late</b> night', name: 'Jazz FM' }),
      ch,
      { codec: 'AAC · 128k', genre: 'Smooth jazz', description: '<b>Late</b> night' },
    ],
    ['a description equal to the name, ignoring case, is not shown', icy({ description: 'JAZZ fm', name: 'Jazz FM' }), ch, { codec: 'MP3', genre: 'Music', description: null }],
    ['a bit rate without a codec stands alone', icy({ bitrate: '64' }), { ...ch, url: 'http://r.example/live' }, { codec: '64k', genre: 'Music', description: null }],
    ['a bit rate that is no number is left out', icy({ contentType: 'audio/mpeg', bitrate: '128,64' }), ch, { codec: 'MP3', genre: 'Music', description: null }],
  ])('%s', (_name, headers, channel, want) => {
    expect(radioTags(headers, channel, 'Uncategorized')).toEqual(want);
  });
});

describe('the radio display', () => {
  let wrap: HTMLElement;
  let display: HTMLElement;
  beforeEach(() => {
    vi.useFakeTimers();
    wrap = document.createElement('div');
    display = document.createElement('div');
    display.hidden = true;
    wrap.append(display);
    document.body.append(wrap);
  });
  afterEach(() => {
    wrap.remove();
    vi.useRealTimers();
  });

  function deferred<T>() {
    let resolve!: (v: T) => void;
    const promise = new Promise<T>((r) => (resolve = r));
    return { promise, resolve };
  }
  const text = (sel: string) => display.querySelector<HTMLElement>(sel);

  it('shows the channel, its tags from the probe as text, and the time listened', async () => {
    const answer = deferred<IcyHeaders | null>();
    const probe = vi.fn(() => answer.promise);
    const radio = createRadioDisplay({ wrap, display, nowPlaying: () => 'Night Shift', uncategorized: () => 'Uncategorized', probe });
    radio.enter({ id: 9, name: 'Jazz FM', url: 'http://r.example/live.mp3', category: 'Uncategorized' }, { probeIcy: true });
    expect(wrap.dataset.radioMode).toBe('on');
    expect(display.hidden).toBe(false);
    expect(display.getAttribute('aria-label')).toBe('Radio: Jazz FM');
    expect(text('.livetv-radio__now')!.textContent).toBe('Night Shift');
    expect(text('[data-tag="codec"]')!.textContent).toBe('MP3');
    expect(text('[data-tag="genre"]')!.hidden).toBe(true);
    expect(probe).toHaveBeenCalledWith('http://r.example/live.mp3', expect.any(AbortSignal));

    answer.resolve(icy({ contentType: 'audio/aac', bitrate: '128', genre: 'Jazz', description: '<b>Live</b>', name: 'Jazz FM' }));
    await vi.advanceTimersByTimeAsync(0);
    expect(text('[data-tag="codec"]')!.textContent).toBe('AAC · 128k');
    expect(text('[data-tag="genre"]')!.textContent).toBe('Jazz');
    expect(text('.livetv-radio__desc')!.textContent).toBe('<b>Live</b>');
    expect(display.querySelector('b')).toBeNull();

    expect(text('.livetv-radio__clock')!.textContent).toBe('0:00');
    await vi.advanceTimersByTimeAsync(62_000);
    expect(text('.livetv-radio__clock')!.textContent).toBe('1:02');
    await vi.advanceTimersByTimeAsync(3_600_000);
    expect(text('.livetv-radio__clock')!.textContent).toBe('1:01:02');

    radio.leave();
    expect(wrap.dataset.radioMode).toBeUndefined();
    expect(display.hidden).toBe(true);
    expect(display.childElementCount).toBe(0);
  });

  it('drops a probe answer for a channel no longer shown, and probes only when asked', async () => {
    const first = deferred<IcyHeaders | null>();
    const probe = vi.fn(() => first.promise);
    const radio = createRadioDisplay({ wrap, display, nowPlaying: () => null, uncategorized: () => 'Uncategorized', probe });
    radio.enter({ id: 1, name: 'One', url: 'http://r.example/one.aac', category: 'Talk' }, { probeIcy: true });
    const signal = (probe.mock.calls[0] as unknown as [string, AbortSignal])[1];
    radio.enter({ id: 2, name: 'Two', url: 'http://r.example/two.ogg', category: 'Pop' }, { probeIcy: false });
    expect(signal.aborted).toBe(true);
    expect(probe).toHaveBeenCalledTimes(1);
    first.resolve(icy({ genre: 'Wrong', bitrate: '320' }));
    await vi.advanceTimersByTimeAsync(0);
    expect(text('.livetv-radio__name')!.textContent).toBe('Two');
    expect(text('[data-tag="codec"]')!.textContent).toBe('OGG');
    expect(text('[data-tag="genre"]')!.textContent).toBe('Pop');
    expect(text('.livetv-radio__now')!.hidden).toBe(true);
  });

  it('gives up a probe that hangs after 5 s', async () => {
    let seen: AbortSignal | null = null;
    const probe = vi.fn((_u: string, s: AbortSignal) => {
      seen = s;
      return new Promise<IcyHeaders | null>((_r, reject) => s.addEventListener('abort', () => reject(s.reason)));
    });
    const radio = createRadioDisplay({ wrap, display, nowPlaying: () => null, uncategorized: () => '', probe });
    radio.enter({ id: 3, name: 'Slow', url: 'https://r.example/slow' }, { probeIcy: true });
    await vi.advanceTimersByTimeAsync(4_999);
    expect(seen!.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(seen!.aborted).toBe(true);
    expect(text('.livetv-radio__name')!.textContent).toBe('Slow');
  });
});

describe('radio mode in the supervisor', () => {
  let host: HTMLElement;
  beforeEach(() => {
    host = document.createElement('div');
    host.appendChild(document.createElement('video'));
    document.body.appendChild(host);
    localStorage.clear();
  });
  afterEach(() => host.remove());

  function setup(mayPromote = true) {
    const p = fakePlayer();
    const calls: string[] = [];
    const hooks: LiveRadioHooks = {
      enter: (ch, how) => calls.push(`enter ${ch.id} probe=${how.probeIcy}`),
      leave: () => calls.push('leave'),
      mayPromote: () => mayPromote,
    };
    const live = createLivePlayback(host, {
      playlistId: 'pl1',
      buildUrl: (ch) => `http://h/live/u/p/${ch.id}.ts`,
      mount: async () => ({ kind: 'embedded', backend: 'artplayer', handle: p.handle }),
      diagnose: async () => ({ verdict: 'ok' }) as never,
      radio: hooks,
    });
    const media = (readyState: number, w: number, h: number) => {
      Object.defineProperty(p.el, 'readyState', { configurable: true, get: () => readyState });
      Object.defineProperty(p.el, 'videoWidth', { configurable: true, get: () => w });
      Object.defineProperty(p.el, 'videoHeight', { configurable: true, get: () => h });
    };
    return { live, calls, media, el: p.el };
  }

  it.each([
    ['a stream with no picture once it can play', 3, 0, 0, true, ['leave', 'enter 7 probe=false']],
    ['a stream that cannot play yet', 2, 0, 0, true, ['leave']],
    ['a stream with a picture', 4, 1280, 720, true, ['leave']],
    ['a channel the user switched audio-only off for', 4, 0, 0, false, ['leave']],
    ['a video track the web view cannot decode (no size)', 4, 0, 0, true, ['leave'], 1],
  ])('%s: switched to radio by itself or not', async (_name, ready, w, h, may, want, videoTracks?: number) => {
    const { live, calls, media, el } = setup(may);
    await live.tune({ id: 7, name: 'News' }, 'user');
    media(ready, w, h);
    if (videoTracks !== undefined) Object.defineProperty(el, 'videoTracks', { configurable: true, get: () => ({ length: videoTracks }) });
    el.dispatchEvent(new Event('loadedmetadata'));
    expect(calls).toEqual(['leave']);
    el.dispatchEvent(new Event('playing'));
    expect(calls).toEqual(want);
    live.dispose();
  });

  it('a radio channel is probed, an audio-only one is not; Audio only is stored and followed', async () => {
    const { live, calls } = setup();
    await live.tune({ id: 1, name: 'Radio', isRadio: true }, 'user');
    await live.tune({ id: 2, name: 'TV' }, 'user');
    live.setAudioOnly(true);
    expect(live.isAudioOnly(2)).toBe(true);
    expect(JSON.parse(localStorage.getItem('xt_audio_only:pl1')!)).toEqual(['2']);
    await live.tune({ id: 3, name: 'Other' }, 'user');
    await live.tune({ id: 2, name: 'TV' }, 'user');
    live.setAudioOnly(false);
    expect(live.isAudioOnly(2)).toBe(false);
    expect(calls).toEqual(['enter 1 probe=true', 'leave', 'enter 2 probe=false', 'leave', 'enter 2 probe=false', 'leave']);
    live.dispose();
  });
});

describe('radio mode across re-tunes', () => {
  it('an automatic re-tune of the radio channel keeps radio mode; a user tune decides again', async () => {
    const host = document.createElement('div');
    host.appendChild(document.createElement('video'));
    document.body.appendChild(host);
    const p = fakePlayer();
    const calls: string[] = [];
    const live = createLivePlayback(host, {
      playlistId: 'pl1',
      buildUrl: (ch) => `http://h/live/u/p/${ch.id}.ts`,
      mount: async () => ({ kind: 'embedded', backend: 'artplayer', handle: p.handle }),
      diagnose: async () => ({ verdict: 'ok' }) as never,
      radio: { enter: (ch) => calls.push(`enter ${ch.id}`), leave: () => calls.push('leave'), mayPromote: () => true },
    });
    await live.tune({ id: 4, name: 'Talk' }, 'user');
    for (const [k, v] of [['readyState', 4], ['videoWidth', 0], ['videoHeight', 0]] as const) Object.defineProperty(p.el, k, { configurable: true, get: () => v });
    p.el.dispatchEvent(new Event('playing'));
    await live.tune({ id: 4, name: 'Talk' }, 'auto:proxy-stall-retune');
    expect(live.isRadio()).toBe(true);
    await live.tune({ id: 4, name: 'Talk' }, 'user');
    expect(calls).toEqual(['leave', 'enter 4', 'leave']);
    live.dispose();
    host.remove();
  });
});

describe('placing a menu under its button', () => {
  it.each([
    ['right-aligned under the button', { right: 500, bottom: 100 }, { left: 300, top: 104 }],
    ['kept 8 px inside the left edge', { right: 120, bottom: 100 }, { left: 8, top: 104 }],
    ['kept 8 px above the bottom edge', { right: 500, bottom: 700 }, { left: 300, top: 492 }],
  ])('%s', (_n, anchor, want) => {
    expect(placeUnder({ width: 200, height: 300 }, { width: 1000, height: 800 }, anchor)).toEqual(want);
  });
});
