// The audio verdict from what the engine reports, and the advice that follows from it. The
// engines below answer as this machine's WebKitGTK does with and without GStreamer's AC-3
// decoders; without them it still says yes to every "mp4a." string.
import { describe, expect, it } from 'vitest';
import { en } from '../../../web/i18n/en';
import { audioAdviceKey } from '../../../web/modules/player/audio-advice';
import { audioDecoded, createAudioVerdict, type AudioEngine } from '../../../web/modules/player/audio-verdict';

/** An engine whose media source says yes to `yes` and whose element says `element` to them. */
function engine(yes: string[], { element = true, asked = [] as string[] } = {}): AudioEngine {
  return {
    mediaSource: (t) => {
      asked.push(t);
      return yes.includes(t) || t.startsWith('audio/mp4; codecs="mp4a.');
    },
    element: (t) => (element && yes.includes(t) ? 'probably' : ''),
  };
}
const AC3 = 'audio/mp4; codecs="ac-3"';
const EC3 = 'audio/mp4; codecs="ec-3"';
const MPEG = 'audio/mpeg';
const WITH_LIBAV = engine([AC3, EC3, MPEG]);
const WITHOUT_AC3 = engine([MPEG]);

/** A media element that has played `seconds`, with these audio tracks and decoded bytes. */
function element({ seconds = 0, tracks = [] as boolean[], bytes }: { seconds?: number; tracks?: boolean[]; bytes?: number }) {
  return { currentTime: seconds, audioTracks: tracks.map((enabled) => ({ enabled })), webkitAudioDecodedByteCount: bytes } as unknown as HTMLMediaElement;
}

describe('audioVerdict', () => {
  it.each<[string, AudioEngine, string, 'plays' | 'cannot-decode']>([
    ['AC-3 where the engine decodes it', WITH_LIBAV, 'ac-3', 'plays'],
    ['AC-3 named by its MP4 object type', WITH_LIBAV, 'mp4a.a5', 'plays'],
    ['E-AC-3 where the engine decodes it', WITH_LIBAV, 'ec-3', 'plays'],
    ['MP2, fed as MPEG audio', WITHOUT_AC3, 'mp2', 'plays'],
    ['AC-3 without the decoder', WITHOUT_AC3, 'ac-3', 'cannot-decode'],
    ['"mp4a.a5" is asked as AC-3, not as the "mp4a." the engine always accepts', WITHOUT_AC3, 'mp4a.a5', 'cannot-decode'],
    ['E-AC-3 without the decoder', WITHOUT_AC3, 'eac3', 'cannot-decode'],
    ['DTS, which no engine here takes', WITH_LIBAV, 'dtsc', 'cannot-decode'],
    ['a codec beyond the known families, asked as is', engine(['audio/mp4; codecs="opus"']), 'opus', 'plays'],
    ['the element plays it by itself where the media source does not', { mediaSource: () => false, element: (t) => (t === AC3 ? 'maybe' : '') }, 'ac-3', 'plays'],
  ])('%s', (_n, e, codec, verdict) => {
    expect(createAudioVerdict(e)(codec)).toBe(verdict);
  });

  it.each<[string, HTMLMediaElement, 'plays' | 'cannot-decode']>([
    ['decoded bytes counted', element({ bytes: 4096 }), 'plays'],
    ['an enabled audio track while the clock runs', element({ seconds: 1.2, tracks: [false, true] }), 'plays'],
    ['no bytes decoded yet', element({ seconds: 1.2, bytes: 0 }), 'cannot-decode'],
    ['a track before the clock moved', element({ tracks: [true] }), 'cannot-decode'],
    ['only a disabled track', element({ seconds: 2, tracks: [false] }), 'cannot-decode'],
  ])('audio the engine says it cannot decode: %s → %s', (_n, el, verdict) => {
    const verdictOf = createAudioVerdict(WITHOUT_AC3);
    expect(['ac-3', 'dtsc', 'mp4a.a6'].map((c) => verdictOf(c, el))).toEqual([verdict, verdict, verdict]);
    expect(audioDecoded(el)).toBe(verdict === 'plays');
  });

  it.each<[string, AudioEngine, string | null]>([
    ['no codec', WITH_LIBAV, null],
    ['an empty codec', WITH_LIBAV, '  '],
    ['a codec text that is no codec string', WITH_LIBAV, 'ac"3; x'],
    ['an engine that answers nothing', { mediaSource: () => null, element: () => null }, 'ac-3'],
  ])('no verdict for %s', (_n, e, codec) => {
    expect(createAudioVerdict(e)(codec)).toBe('unknown');
  });

  it('asks the engine once per codec, whatever spelling names it', () => {
    const asked: string[] = [];
    const verdictOf = createAudioVerdict(engine([AC3], { asked }));
    expect(['ac-3', 'AC3', 'mp4a.a5', ' ac-3 ', 'ec-3', 'ec-3'].map((c) => verdictOf(c))).toEqual([
      'plays', 'plays', 'plays', 'plays', 'cannot-decode', 'cannot-decode',
    ]);
    expect(asked).toEqual([AC3, EC3]);
  });
});

describe('audioAdviceKey', () => {
  const text = (key: string) => String(en[key]);
  it.each<[boolean, boolean]>([
    [true, false],
    [true, true],
    [false, false],
    [false, true],
  ])('undecodable %s, fixable %s: names an external player only where there is one', (undecodable, fixable) => {
    const none = audioAdviceKey({ undecodable, fixable });
    const some = audioAdviceKey({ undecodable, fixable }, ['mpv', 'vlc']);
    expect(text(none)).toBeTruthy();
    expect(text(none)).not.toMatch(/MPV|VLC|external/i);
    expect(text(some)).toMatch(/external player \(MPV\/VLC\)/);
    expect(text(none).includes('Fix audio')).toBe(fixable);
    expect(text(some).includes('Fix audio')).toBe(fixable);
    expect(text(none).includes('{codec}')).toBe(undecodable);
  });
});
