// hls.js's subtitle renditions drawn through our text tracks: labels, what shows, cues handed over.
import { describe, expect, it } from 'vitest';
import { attachHlsSubtitles, hlsSubtitleLabels } from '../../../../web/modules/player/tracks/hls-subtitles';
import type { Registrar } from '../../../../web/modules/player/tracks/subtitle-manager';

const Events = {
  SUBTITLE_TRACKS_UPDATED: 'tracks', SUBTITLE_TRACK_SWITCH: 'switch', SUBTITLE_TRACKS_CLEARED: 'cleared',
  MANIFEST_LOADING: 'manifest', CUES_PARSED: 'cues',
};

class FakeTrack {
  mode: TextTrackMode = 'disabled';
  list: any[] = [];
  constructor(public label: string, public language: string) {}
  addCue(c: any) {
    // As the web view: a disabled track's cue list cannot be reached.
    if (this.mode === 'disabled') throw new Error('disabled');
    this.list.push(c);
  }
}

// hls.js as far as the layer sees it; setting subtitleTrack tells the switch at once, as hls.js does.
function fakeHls(renditions: { name?: string; lang?: string }[]) {
  const on = new Map<string, Set<(...a: any[]) => void>>();
  const hls: any = {
    subtitleTracks: renditions,
    subtitleDisplay: true,
    _track: -1,
    get subtitleTrack() { return this._track; },
    set subtitleTrack(i: number) { this._track = i; fire('switch', { id: i }); },
    on: (ev: string, fn: any) => (on.get(ev) ?? on.set(ev, new Set()).get(ev)!).add(fn),
    off: (ev: string, fn: any) => on.get(ev)?.delete(fn),
  };
  const fire = (ev: string, data: unknown = {}) => on.get(ev)?.forEach((fn) => fn(ev, data));
  return { hls, fire, listeners: () => [...on.values()].reduce((n, s) => n + s.size, 0) };
}

function setup(renditions: { name?: string; lang?: string }[]) {
  const tracks: FakeTrack[] = [];
  const registrar: Registrar = {
    addTrack: (label, language) => {
      const t = new FakeTrack(label, language);
      tracks.push(t);
      return t as unknown as TextTrack;
    },
    removeAllTracks: () => tracks.forEach((t) => ((t.mode = 'disabled'), (t.list = []))),
    trackListTarget: () => null,
  };
  const f = fakeHls(renditions);
  const lists: [string[], number][] = [];
  let select = (_i: number) => {};
  const layer = attachHlsSubtitles(f.hls, { Events }, registrar, { fallback: () => 'Subtitles' }, (list, selected, sel) => {
    lists.push([list.map((t) => t.label), selected]);
    select = sel;
  });
  f.fire('tracks');
  return { ...f, tracks, lists, layer, select: (i: number) => select(i) };
}

const cue = (startTime: number, endTime: number, text: string) => ({ startTime, endTime, text, line: 'auto' as number | 'auto' });

it.each([
  ['the name', { name: ' English ', lang: 'en' }, 'English'],
  ['the language without a name', { name: '', lang: 'de' }, 'de'],
  ['the position without either', {}, 'Subtitles 2'],
])('a rendition is labelled by %s', (_what, rendition, label) => {
  expect(hlsSubtitleLabels([{ name: 'First' }, rendition], 'Subtitles')[1]).toBe(label);
});

describe('hls.js subtitles', () => {
  it('lists "Off" as chosen until a rendition is picked; a picked one shows and gets its cues', () => {
    const s = setup([{ name: 'English', lang: 'en' }, { name: 'Deutsch', lang: 'de' }]);
    expect(s.lists.at(-1)).toEqual([['English', 'Deutsch'], -1]);
    expect(s.tracks.map((t) => t.mode)).toEqual(['disabled', 'disabled']);
    s.select(1);
    expect([s.hls.subtitleTrack, s.hls.subtitleDisplay]).toEqual([1, true]);
    expect(s.tracks.map((t) => t.mode)).toEqual(['disabled', 'showing']);
    const c = cue(1, 2, 'Hallo');
    s.fire('cues', { type: 'subtitles', subtitleTrack: s.hls.subtitleTracks[1], cues: [c, cue(1, 2, 'Hallo')] });
    // Captions of the picture's own stream are not these renditions.
    s.fire('cues', { type: 'captions', track: 'textTrack1', cues: [cue(0, 1, 'CC')] });
    expect(s.tracks[1].list.map((x) => x.text)).toEqual(['Hallo']);
    expect(c.line).toBe(-3);
    s.select(-1);
    expect([s.hls.subtitleTrack, s.hls.subtitleDisplay]).toEqual([-1, false]);
    expect(s.tracks.map((t) => t.mode)).toEqual(['disabled', 'disabled']);
  });

  it('cues of a rendition not showing are kept for when it shows; a repeated cue is dropped', () => {
    const s = setup([{ name: 'English', lang: 'en' }, { name: 'Deutsch', lang: 'de' }]);
    s.select(0);
    s.fire('cues', { type: 'subtitles', subtitleTrack: s.hls.subtitleTracks[0], cues: [cue(1, 2, 'One')] });
    s.select(1);
    s.fire('cues', { type: 'subtitles', subtitleTrack: s.hls.subtitleTracks[1], cues: [cue(1, 2, 'Eins')] });
    s.select(0);
    s.fire('cues', { type: 'subtitles', subtitleTrack: s.hls.subtitleTracks[0], cues: [cue(1, 2, 'One'), cue(3, 4, 'Two')] });
    expect(s.tracks.map((t) => [t.mode, t.list.map((x) => x.text)])).toEqual([['showing', ['One', 'Two']], ['disabled', ['Eins']]]);
  });

  it("a switch hls.js makes by itself (the playlist's default) is shown and reported", () => {
    const s = setup([{ name: 'English', lang: 'en' }]);
    s.hls.subtitleTrack = 0;
    expect(s.lists.at(-1)).toEqual([['English'], 0]);
    expect(s.tracks[0].mode).toBe('showing');
  });

  it('detach empties the list it reported and stops listening', () => {
    const s = setup([{ name: 'English', lang: 'en' }]);
    s.select(0);
    s.layer.detach();
    expect(s.lists.at(-1)).toEqual([[], -1]);
    expect([s.tracks[0].mode, s.listeners()]).toEqual(['disabled', 0]);
  });

  it('a stream without renditions reports nothing', () => {
    const s = setup([]);
    expect(s.lists).toEqual([]);
  });
});
