// Audio tracks from hls.js and Shaka behind one interface, and the ArtPlayer control's labels.
import { describe, expect, it } from 'vitest';
import { hlsAudioSource, shakaAudioSource } from '../../../../web/modules/player/tracks/audio-tracks';
import { artplayerAudioBridge, artplayerSubtitleControl } from '../../../../web/modules/player/tracks/artplayer-tracks';

function fakeShaka(variants: any[]) {
  const listeners = new Map<string, Set<() => void>>();
  const calls: unknown[][] = [];
  return {
    calls,
    variants,
    getVariantTracks: () => variants,
    selectAudioLanguage: (...a: unknown[]) => calls.push(['language', ...a]),
    selectVariantTrack: (v: any, clear: boolean, margin: number) => calls.push(['variant', v.id, clear, margin]),
    configure: (c: unknown) => calls.push(['configure', c]),
    addEventListener: (ev: string, fn: () => void) => (listeners.get(ev) ?? listeners.set(ev, new Set()).get(ev)!).add(fn),
    removeEventListener: (ev: string, fn: () => void) => listeners.get(ev)?.delete(fn),
    fire: (ev: string) => listeners.get(ev)?.forEach((fn) => fn()),
  };
}

const v = (id: number, o: Record<string, unknown>) => ({ id, active: false, roles: ['main'], ...o });

describe('Shaka audio from variants', () => {
  it.each([
    ['one audio id in two bandwidths is one track',
      [v(1, { language: 'en', audioId: 10, bandwidth: 1e6 }), v(2, { language: 'en', audioId: 10, bandwidth: 3e6, active: true })],
      [{ id: '10', label: 'English', language: 'en', active: true }]],
    ['a 5.1 variant labelled "Surround"',
      [v(1, { language: 'de', audioId: 1, label: 'Surround', channelsCount: 6 }), v(2, { language: 'de', audioId: 2, label: 'Stereo', channelsCount: 2 })],
      [{ id: '1', label: 'German (Surround 5.1)', language: 'de', active: false }, { id: '2', label: 'German (Stereo 2.0)', language: 'de', active: false }]],
    ['no audio id: grouped by audio bandwidth, named by the variant id',
      [v(5, { label: 'Surround', channelsCount: 6, audioBandwidth: 384000 }), v(6, { label: 'Surround', channelsCount: 6, audioBandwidth: 384000 })],
      [{ id: '5', label: 'Surround 5.1', language: null, active: false }]],
  ])('%s', (_what, variants, expected) => {
    expect(shakaAudioSource(fakeShaka(variants)).list()).toEqual(expected);
  });

  it('selects by language with the first role, else with adaptation off, and tells listeners only of real changes', () => {
    const p = fakeShaka([v(1, { language: 'en', audioId: 1, active: true }), v(2, { language: 'fr', audioId: 2 }), v(3, { audioId: 3 })]);
    const src = shakaAudioSource(p);
    let told = 0;
    src.subscribe(() => told++);
    src.select('2');
    src.select('3');
    expect(p.calls).toEqual([
      ['language', 'fr', 'main'], ['variant', 2, true, 4],
      ['configure', { abr: { enabled: false } }], ['variant', 3, true, 4],
    ]);
    p.fire('adaptation');
    expect(told).toBe(0);
    p.variants[0].active = false;
    p.variants[1].active = true;
    p.fire('variantchanged');
    p.fire('trackschanged');
    expect(told).toBe(1);
  });
});

describe('Shaka audio from its own audio-track list', () => {
  it('names tracks by position and selects the one chosen with the safe margin', () => {
    const tracks = [{ language: 'en', label: null, active: true }, { language: 'fr', label: 'Français', active: false }];
    const chosen: unknown[] = [];
    const player = {
      ...fakeShaka([]),
      getAudioTracks: () => tracks,
      selectAudioTrack: (t: unknown, margin: number) => chosen.push([t, margin]),
    };
    const src = shakaAudioSource(player);
    expect(src.list()).toEqual([
      { id: '0', label: 'English', language: 'en', active: true },
      { id: '1', label: 'French (Français)', language: 'fr', active: false },
    ]);
    src.select('1');
    expect(chosen).toEqual([[tracks[1], 4]]);
  });
});

describe('hls.js audio', () => {
  it('lists the renditions with the current one active and switches by position', () => {
    const handlers = new Map<string, () => void>();
    const hls = {
      audioTracks: [{ id: 0, name: 'English', lang: 'en' }, { id: 1, name: 'Deutsch', lang: 'de' }],
      audioTrack: 0,
      on: (ev: string, fn: () => void) => handlers.set(ev, fn),
      off: (ev: string) => handlers.delete(ev),
    };
    const src = hlsAudioSource(hls, { Events: { AUDIO_TRACKS_UPDATED: 'u', AUDIO_TRACK_SWITCHED: 's' } });
    expect(src.list()).toEqual([
      { id: '0', label: 'English', language: 'en', active: true },
      { id: '1', label: 'German (Deutsch)', language: 'de', active: false },
    ]);
    let told = 0;
    src.subscribe(() => told++);
    src.select('1');
    handlers.get('s')!();
    expect(hls.audioTrack).toBe(1);
    expect(told).toBe(1);
    src.dispose();
    expect(handlers.size).toBe(0);
  });
});

describe('ArtPlayer track controls', () => {
  function fakeArt() {
    const added: any[] = [];
    const controls: any = { add: (c: any) => { added.push(c); controls[c.name] = document.createElement('div'); }, remove: (n: string) => delete controls[n] };
    return { added, art: { isReady: true, controls } };
  }
  const markup = '<img src=x onerror=alert(1)>';
  const source = (tracks: { id: string; label: string; active: boolean }[]) => ({
    list: () => tracks.map((t) => ({ ...t, language: null })), select: () => {}, subscribe: () => () => {}, dispose: () => {},
  });

  it('shows "xtAudio" only for two or more tracks, with labels as text', () => {
    const { art, added } = fakeArt();
    const bridge = artplayerAudioBridge(art, () => 'Audio');
    bridge.setSource(source([{ id: 'a', label: 'English', active: true }]));
    expect(added).toHaveLength(0);
    bridge.setSource(source([{ id: 'a', label: 'English', active: true }, { id: 'b', label: markup, active: false }]));
    const box = document.createElement('div');
    box.innerHTML = added[0].selector[1].html;
    expect([added[0].name, added[0].index, box.textContent, box.children.length]).toEqual(['xtAudio', 6, markup, 0]);
  });

  it('"xtSubtitles" starts with "Off" and takes track names as text', () => {
    const { art, added } = fakeArt();
    const chosen: number[] = [];
    const show = artplayerSubtitleControl(art, { label: () => 'Subtitles', off: () => 'Off' });
    show([{ index: 0, label: markup }], -1, (i) => chosen.push(i));
    const c = added[0];
    const box = document.createElement('div');
    box.innerHTML = c.selector[1].html;
    expect([c.name, c.selector[0].html, c.selector[0].default, box.textContent, box.children.length]).toEqual(['xtSubtitles', 'Off', true, markup, 0]);
    c.onSelect(c.selector[1]);
    expect(chosen).toEqual([0]);
  });
});
