// hls.js's own subtitle renditions. The engine runs with hls.js's text rendering off, so hls.js
// only parses the cues and hands them over; they go into text tracks of the element, one per
// rendition, and the rendition hls.js has selected shows while its display is on.

import { log } from '../../core/log';
import type { Registrar } from './subtitle-manager';

export interface HlsSubtitleItem {
  index: number;
  label: string;
}

/** What a back-end's selector shows: the renditions and the one showing (−1 for none). */
export type HlsSubtitleListener = (tracks: HlsSubtitleItem[], selected: number, select: (index: number) => void) => void;

export interface HlsSubtitles {
  select(index: number): void;
  detach(): void;
}

interface Rendition {
  name?: string | null;
  lang?: string | null;
}

/** A rendition is labelled by its name, else its language, else `fallback` and its position. */
export function hlsSubtitleLabels(tracks: readonly Rendition[], fallback: string): string[] {
  return tracks.map((t, i) => String(t.name ?? '').trim() || String(t.lang ?? '').trim() || `${fallback} ${i + 1}`);
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function attachHlsSubtitles(
  hls: any,
  Hls: any,
  registrar: Registrar,
  texts: { fallback: () => string },
  onList: HlsSubtitleListener,
): HlsSubtitles {
  const E = Hls?.Events ?? {};
  let tracks: (TextTrack | null)[] = [];
  let seen: Set<string>[] = [];
  let reported = false;
  let reportedSelection = -1;
  // A switch the selector asked for itself: its entry is already marked.
  let selecting = false;

  const renditions = (): Rendition[] => (Array.isArray(hls.subtitleTracks) ? hls.subtitleTracks : []);
  const showing = (): number => {
    const i = Number(hls.subtitleTrack);
    return hls.subtitleDisplay !== false && Number.isInteger(i) && i >= 0 && i < tracks.length ? i : -1;
  };

  const applyModes = () => {
    const on = showing();
    tracks.forEach((t, i) => {
      const mode: TextTrackMode = i === on ? 'showing' : 'disabled';
      if (t && t.mode !== mode) t.mode = mode;
    });
  };

  const report = () => {
    const list = renditions();
    if (!list.length && !reported) return;
    reported = list.length > 0;
    reportedSelection = showing();
    const labels = hlsSubtitleLabels(list, texts.fallback());
    onList(labels.map((label, index) => ({ index, label })), showing(), select);
  };

  const clear = () => {
    tracks = [];
    seen = [];
    try {
      registrar.removeAllTracks();
    } catch (e) {
      log.warn('[xt:subtitles] failed to remove tracks:', message(e));
    }
  };

  const onTracksUpdated = () => {
    clear();
    const list = renditions();
    const labels = hlsSubtitleLabels(list, texts.fallback());
    tracks = list.map((r, i) => registrar.addTrack(labels[i], String(r.lang ?? '')));
    seen = list.map(() => new Set());
    applyModes();
    report();
  };

  const onSwitch = () => {
    applyModes();
    if (!selecting && showing() !== reportedSelection) report();
  };

  const onCleared = () => {
    clear();
    report();
  };

  const onCues = (_e: unknown, data: any) => {
    if (data?.type !== 'subtitles') return;
    let i = renditions().indexOf(data.subtitleTrack);
    if (i < 0) i = Number(hls.subtitleTrack);
    const track = tracks[i];
    if (!track) return;
    // Cues are only reachable on a track that is not disabled.
    const mode = track.mode;
    if (mode === 'disabled') track.mode = 'hidden';
    for (const cue of (data.cues ?? []) as VTTCue[]) {
      // hls.js parses a fragment again after some seeks: a cue it sent before is dropped.
      const key = `${cue.startTime}:${cue.endTime}:${cue.text}`;
      if (seen[i].has(key)) continue;
      seen[i].add(key);
      try {
        // Third line from the bottom unless the cue places itself: clear of the control bar.
        if (cue.line === 'auto') cue.line = -3;
        track.addCue(cue);
      } catch (e) {
        log.warn('[xt:subtitles] failed to add cue:', message(e));
      }
    }
    if (track.mode !== mode) track.mode = mode;
  };

  const handlers: [string | undefined, (...a: any[]) => void][] = [
    [E.SUBTITLE_TRACKS_UPDATED, onTracksUpdated],
    [E.SUBTITLE_TRACK_SWITCH, onSwitch],
    [E.SUBTITLE_TRACKS_CLEARED, onCleared],
    [E.MANIFEST_LOADING, onCleared],
    [E.CUES_PARSED, onCues],
  ];
  for (const [ev, fn] of handlers) if (ev) hls.on(ev, fn);
  // The web view runs its own automatic choice when text tracks come and go; nothing but the
  // selector chooses here, so the modes are set back.
  const list = registrar.trackListTarget();
  list?.addEventListener('change', applyModes);

  function select(index: number) {
    selecting = true;
    try {
      // The display first: the switch is told at once, and then it must read as shown.
      hls.subtitleDisplay = index >= 0;
      hls.subtitleTrack = index < 0 ? -1 : index;
    } catch (e) {
      log.warn('[xt:subtitles] hls.js subtitle switch failed:', message(e));
    } finally {
      selecting = false;
    }
    applyModes();
    reportedSelection = showing();
  }

  return {
    select,
    detach() {
      for (const [ev, fn] of handlers) if (ev) hls.off?.(ev, fn);
      list?.removeEventListener('change', applyModes);
      clear();
      if (reported) {
        reported = false;
        onList([], -1, () => {});
      }
    },
  };
}
