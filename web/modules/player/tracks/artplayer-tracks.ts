// ArtPlayer's track controls: "xtAudio" for the audio tracks and "xtSubtitles" for the
// subtitle manager's list. ArtPlayer takes selector entries as HTML; every label is escaped.

import { createLogger } from '../../core/log';
import { bridgeOf, type AudioBridge, type AudioTrackSource } from './audio-tracks';

const log = createLogger('player');

const AUDIO_ICON =
  '<svg xmlns="http://www.w3.org/2000/svg" width="22" height="22" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M15 8a5 5 0 0 1 0 8"/><path d="M17.7 5a9 9 0 0 1 0 14"/><path d="M6 15h-2a1 1 0 0 1 -1 -1v-4a1 1 0 0 1 1 -1h2l3.5 -4.5a.8 .8 0 0 1 1.5 .5v14a.8 .8 0 0 1 -1.5 .5l-3.5 -4.5"/></svg>';

/** Text made safe for a place that takes HTML (ArtPlayer's selector entries). */
export function escapeHtml(s: string): string {
  return s.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]!);
}

/** ArtPlayer's "xtAudio" control: shown for two or more tracks, rebuilt on every change. */
export function artplayerAudioBridge(art: any, accessibleLabel: () => string): AudioBridge {
  const NAME = 'xtAudio';
  const remove = () => {
    try {
      if (art.controls?.[NAME]) art.controls.remove(NAME);
    } catch {
      // not there
    }
  };
  const build = (source: AudioTrackSource | null) => {
    remove();
    if (!source) return;
    const tracks = source.list();
    if (tracks.length < 2) return;
    try {
      art.controls.add({
        name: NAME,
        position: 'right',
        index: 6,
        html: AUDIO_ICON,
        tooltip: escapeHtml(accessibleLabel()),
        selector: tracks.map((t) => ({ html: escapeHtml(t.label), value: t.id, default: t.active })),
        onSelect: (item: any) => {
          source.select(String(item.value));
          // ArtPlayer puts the answer into the button as HTML: the icon stays.
          return AUDIO_ICON;
        },
      });
      const el = art.controls[NAME] as HTMLElement | undefined;
      el?.setAttribute('aria-label', accessibleLabel());
    } catch (e) {
      log.warn('artplayer audio control add failed:', e instanceof Error ? e.message : String(e));
    }
  };
  let latest: AudioTrackSource | null = null;
  const show = (source: AudioTrackSource | null) => {
    latest = source;
    if (art.isReady) build(source);
    else art.once?.('ready', () => build(latest));
  };
  return bridgeOf(show);
}

const SUBTITLE_ICON =
  '<svg xmlns="http://www.w3.org/2000/svg" width="22" height="22" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M3 7a2 2 0 0 1 2 -2h14a2 2 0 0 1 2 2v10a2 2 0 0 1 -2 2h-14a2 2 0 0 1 -2 -2z"/><path d="M7 12h4"/><path d="M13 12h4"/><path d="M7 15h10"/></svg>';

/**
 * "xtSubtitles": "Off" first, then each track by its index; both the subtitle manager's list and
 * hls.js's renditions land here, each call with its own `select`. The latest call wins.
 */
export function artplayerSubtitleControl(
  art: any,
  texts: { label: () => string; off: () => string },
): (tracks: readonly { index: number; label: string }[], selected: number, select: (index: number) => void) => void {
  const NAME = 'xtSubtitles';
  type Call = { tracks: readonly { index: number; label: string }[]; selected: number; select: (index: number) => void };
  let pending: Call | null = null;
  const build = ({ tracks, selected, select }: Call) => {
    try {
      if (art.controls?.[NAME]) art.controls.remove(NAME);
    } catch {
      // not there
    }
    if (!tracks.length) return;
    try {
      art.controls.add({
        name: NAME,
        position: 'right',
        index: 5,
        html: SUBTITLE_ICON,
        tooltip: escapeHtml(texts.label()),
        selector: [
          { html: escapeHtml(texts.off()), value: -1, default: selected < 0 },
          ...tracks.map((t) => ({ html: escapeHtml(t.label), value: t.index, default: t.index === selected })),
        ],
        onSelect: (item: any) => {
          select(Number(item.value));
          return SUBTITLE_ICON;
        },
      });
      (art.controls[NAME] as HTMLElement | undefined)?.setAttribute('aria-label', texts.label());
    } catch (e) {
      log.warn('artplayer subtitle control add failed:', e instanceof Error ? e.message : String(e));
    }
  };
  return (tracks, selected, select) => {
    if (art.isReady) return build({ tracks, selected, select });
    const first = !pending;
    pending = { tracks, selected, select };
    if (first) art.once?.('ready', () => pending && build(pending));
  };
}
