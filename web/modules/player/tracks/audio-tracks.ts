// Audio tracks behind one interface, whatever engine plays the source, and the back-ends' menus
// that show them.

import { createLogger } from '../../core/log';
import { labelAudioTracks } from './track-labels';

const log = createLogger('player');

export interface AudioTrack {
  id: string;
  label: string;
  language: string | null;
  active: boolean;
}

export interface AudioTrackSource {
  list(): AudioTrack[];
  select(id: string): void;
  subscribe(fn: () => void): () => void;
  dispose(): void;
}

export function isAudioTrackSource(v: unknown): v is AudioTrackSource {
  const s = v as AudioTrackSource | null;
  return !!s && typeof s.list === 'function' && typeof s.select === 'function' && typeof s.subscribe === 'function';
}

function listeners() {
  const set = new Set<() => void>();
  return {
    add(fn: () => void) {
      set.add(fn);
      return () => void set.delete(fn);
    },
    tell() {
      for (const fn of [...set]) {
        try {
          fn();
        } catch (e) {
          log.warn('audio track listener failed:', e instanceof Error ? e.message : String(e));
        }
      }
    },
    clear: () => set.clear(),
  };
}

const text = (v: unknown): string => (v == null ? '' : String(v));
const langOrNull = (v: unknown): string | null => (text(v).trim() ? text(v).trim() : null);

/** hls.js's audio renditions. */
export function hlsAudioSource(hls: any, Hls: any): AudioTrackSource {
  const ls = listeners();
  const tell = () => ls.tell();
  const events = [Hls?.Events?.AUDIO_TRACKS_UPDATED, Hls?.Events?.AUDIO_TRACK_SWITCHED].filter(Boolean);
  for (const ev of events) hls.on(ev, tell);
  return {
    list() {
      const tracks: any[] = Array.isArray(hls.audioTracks) ? hls.audioTracks : [];
      const current = hls.audioTrack;
      const labelled = labelAudioTracks(tracks.map((t, i) => ({ name: text(t?.name), language: langOrNull(t?.lang) })));
      return labelled.map((t, i) => ({
        id: tracks[i]?.id != null ? String(tracks[i].id) : String(i),
        label: t.label,
        language: t.language,
        active: i === current,
      }));
    },
    select(id) {
      const tracks: any[] = Array.isArray(hls.audioTracks) ? hls.audioTracks : [];
      const at = tracks.findIndex((t, i) => (t?.id != null ? String(t.id) : String(i)) === id);
      if (at >= 0 && at !== hls.audioTrack) hls.audioTrack = at;
    },
    subscribe: (fn) => ls.add(fn),
    dispose() {
      for (const ev of events) {
        try {
          hls.off(ev, tell);
        } catch {
          // the instance is gone
        }
      }
      ls.clear();
    },
  };
}

const SAFE_MARGIN_SECONDS = 4;

interface ShakaGroup {
  id: string;
  name: string;
  language: string | null;
  active: boolean;
  variant: any;
}

function channelsSuffix(channels: unknown): string {
  if (channels === 6) return ' 5.1';
  if (channels === 2) return ' 2.0';
  return '';
}

/** Shaka's variants folded to one entry per audio (language and audio id, else audio bandwidth). */
export function groupShakaVariants(variants: readonly any[]): ShakaGroup[] {
  const groups = new Map<string, ShakaGroup>();
  variants.forEach((v, i) => {
    const key = `${text(v?.language)}|${v?.audioId ?? `bw:${v?.audioBandwidth ?? ''}`}`;
    const entry: ShakaGroup = {
      id: v?.audioId != null ? String(v.audioId) : v?.id != null ? String(v.id) : String(i),
      name: text(v?.label).trim() ? text(v.label).trim() + channelsSuffix(v?.channelsCount) : '',
      language: langOrNull(v?.language),
      active: !!v?.active,
      variant: v,
    };
    const had = groups.get(key);
    if (!had || (!had.active && entry.active)) groups.set(key, entry);
  });
  return [...groups.values()];
}

/** Shaka's audio tracks: its own audio-track API where it has one, else its variants. */
export function shakaAudioSource(player: any): AudioTrackSource {
  const ls = listeners();
  const ownApi = typeof player.getAudioTracks === 'function' && typeof player.selectAudioTrack === 'function';

  // Shaka's audio tracks carry no id of their own: their position stands for one.
  const apiId = (t: any, i: number) => (t?.id != null ? String(t.id) : String(i));
  const fromApi = (): AudioTrack[] => {
    const tracks: any[] = player.getAudioTracks() ?? [];
    const labelled = labelAudioTracks(tracks.map((t) => ({ name: text(t?.label), language: langOrNull(t?.language) })));
    return labelled.map((t, i) => ({ id: apiId(tracks[i], i), label: t.label, language: t.language, active: !!tracks[i]?.active }));
  };
  const fromVariants = (): { tracks: AudioTrack[]; groups: ShakaGroup[] } => {
    const groups = groupShakaVariants(player.getVariantTracks?.() ?? []);
    const labelled = labelAudioTracks(groups);
    return { groups, tracks: labelled.map((g) => ({ id: g.id, label: g.label, language: g.language, active: g.active })) };
  };
  const list = (): AudioTrack[] => {
    try {
      return ownApi ? fromApi() : fromVariants().tracks;
    } catch {
      return [];
    }
  };
  const signature = () => list().map((t) => `${t.id}\u0001${t.label}\u0001${t.active ? 1 : 0}`).join('\u0002');
  let last = signature();
  const changed = () => {
    const now = signature();
    if (now === last) return;
    last = now;
    ls.tell();
  };
  const events = ['trackschanged', 'variantchanged', 'adaptation'];
  for (const ev of events) player.addEventListener(ev, changed);

  return {
    list,
    select(id) {
      try {
        if (ownApi) {
          const track = (player.getAudioTracks() ?? []).find((t: any, i: number) => apiId(t, i) === id);
          if (track) player.selectAudioTrack(track, SAFE_MARGIN_SECONDS);
          return;
        }
        const group = fromVariants().groups.find((g) => g.id === id);
        if (!group) return;
        const v = group.variant;
        if (v?.language) player.selectAudioLanguage(v.language, v.roles?.[0]);
        else player.configure({ abr: { enabled: false } });
        player.selectVariantTrack(v, true, SAFE_MARGIN_SECONDS);
      } catch (e) {
        log.warn('shaka audio track switch failed:', e instanceof Error ? e.message : String(e));
      }
    },
    subscribe: (fn) => ls.add(fn),
    dispose() {
      for (const ev of events) {
        try {
          player.removeEventListener(ev, changed);
        } catch {
          // the player is gone
        }
      }
      ls.clear();
    },
  };
}

/** Holds one source for a back-end: a new one disposes the previous one. */
export interface AudioBridge {
  setSource(source: AudioTrackSource | null): void;
  dispose(): void;
}

export function bridgeOf(show: (source: AudioTrackSource | null) => void): AudioBridge {
  let source: AudioTrackSource | null = null;
  let unsubscribe: (() => void) | null = null;
  const drop = () => {
    unsubscribe?.();
    unsubscribe = null;
    const old = source;
    source = null;
    try {
      old?.dispose();
    } catch {
      // already disposed
    }
  };
  return {
    setSource(next) {
      if (next === source) return;
      drop();
      source = next;
      if (next) unsubscribe = next.subscribe(() => show(next));
      show(next);
    },
    dispose() {
      drop();
      show(null);
    },
  };
}

/** Video.js's own audio-track menu, filled from the source. */
export function videojsAudioBridge(player: any, videojs: any): AudioBridge {
  let filling = false;
  let current: AudioTrackSource | null = null;
  const list = () => player.audioTracks?.();
  const onChange = () => {
    if (filling || !current) return;
    const tracks = list();
    for (let i = 0; i < (tracks?.length ?? 0); i++) {
      const t = tracks[i];
      if (t.enabled) {
        const active = current.list().find((x) => x.active);
        if (active?.id !== t.id) current.select(t.id);
        return;
      }
    }
  };
  // While a source is set the menu is its alone: tracks the tech mirrors from the element
  // (the engine's one buffer track, named by nobody) are taken out again.
  const onAdd = (e: any) => {
    if (filling || !current || !e?.track) return;
    try {
      list()?.removeTrack(e.track);
    } catch {
      // the tech took it back already
    }
  };
  list()?.addEventListener?.('change', onChange);
  list()?.addEventListener?.('addtrack', onAdd);
  const bridge = bridgeOf((source) => {
    current = source;
    const tracks = list();
    if (!tracks) return;
    filling = true;
    try {
      for (let i = tracks.length - 1; i >= 0; i--) tracks.removeTrack(tracks[i]);
      if (!source) return;
      const Track = videojs?.AudioTrack;
      for (const t of source.list()) {
        const entry = { id: t.id, kind: t.active ? 'main' : 'alternative', label: t.label, language: t.language ?? '', enabled: t.active };
        tracks.addTrack(Track ? new Track(entry) : entry);
      }
    } finally {
      filling = false;
    }
  });
  return {
    setSource: bridge.setSource,
    dispose() {
      bridge.dispose();
      list()?.removeEventListener?.('change', onChange);
      list()?.removeEventListener?.('addtrack', onAdd);
    },
  };
}
