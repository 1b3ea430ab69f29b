// One list of subtitles per back-end: text tracks read from remote MP4 files and cues the VOD
// proxy pushes for Matroska files, added to the player through a registrar, chosen
// automatically by the interface language, moved together by the subtitle delay.

import { translate, getLocale } from '../../../i18n/i18n';
import { log } from '../../core/log';
import { isAbortError } from '../../provider/provider-fetch';
import { getCaptionsAutoEnabled } from '../../stores/app-settings';
import { toastError } from '../../ui/toast';
import type { MkvSubtitleSession, PushedCue } from './mkv-subtitle-session';
import { isMp4Source, openMp4SubtitleSession, type Cue, type Mp4SubtitleSession } from './mp4-subtitles';
import { labelSubtitleTracks } from './track-labels';

export interface Registrar {
  addTrack(label: string, language: string): TextTrack | null;
  removeAllTracks(): void;
  trackListTarget(): EventTarget | null;
}

export interface ReadyTrack {
  index: number;
  label: string;
  language: string;
}

export interface SubtitleManager {
  setSource(url: string | null, type?: string | null, mkvSession?: MkvSubtitleSession | null): Promise<void>;
  select(index: number): void;
  nudgeDelay(delta: number): number | null;
  detach(): void;
}

export interface SubtitleManagerOptions {
  registrar: Registrar;
  getCurrentTime: () => number;
  onTracksReady?: (tracks: ReadyTrack[], selected: number) => void;
  /** The interface language; the page's own by default. */
  locale?: () => string;
}

interface PushState {
  trackNumber: number;
  pending: Cue[];
  handed: number;
  seen: Set<string>;
}

interface Entry {
  kind: 'push' | 'mp4';
  id: number;
  key: string;
  label: string;
  language: string;
  track: TextTrack;
  loaded: boolean;
  loading: boolean;
  push: PushState | null;
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));
const primary = (tag: string) => tag.split('-')[0].toLowerCase();

/** Empties a text track; a disabled one is made hidden first, as only then are its cues reachable. */
export function clearTrack(track: TextTrack, mode: TextTrackMode = track.mode): void {
  if (track.mode === 'disabled') track.mode = 'hidden';
  const cues = track.cues;
  if (cues) for (let i = cues.length - 1; i >= 0; i--) track.removeCue(cues[i]);
  track.mode = mode;
}

/** Text tracks on the media element itself (ArtPlayer, Shaka UI): kept and reused, as an element cannot drop one. */
export function elementRegistrar(media: () => HTMLMediaElement): Registrar {
  const pool = new Map<string, TextTrack[]>();
  const inUse: { key: string; track: TextTrack }[] = [];
  const poolKey = (language: string, label: string) => `${language}\u0001${label}`;
  return {
    addTrack(label, language) {
      const key = poolKey(language, label);
      const reused = pool.get(key)?.shift();
      if (reused) {
        clearTrack(reused, 'disabled');
        inUse.push({ key, track: reused });
        return reused;
      }
      try {
        const track = media().addTextTrack('subtitles', label, language);
        track.mode = 'disabled';
        inUse.push({ key, track });
        return track;
      } catch {
        return null;
      }
    },
    removeAllTracks() {
      for (const { key, track } of inUse.splice(0)) {
        clearTrack(track, 'disabled');
        const list = pool.get(key) ?? [];
        list.push(track);
        pool.set(key, list);
      }
    },
    trackListTarget: () => media().textTracks ?? null,
  };
}

/** Video.js remote text tracks, removed for real. */
export function videojsRegistrar(player: any): Registrar {
  const added: any[] = [];
  return {
    addTrack(label, language) {
      try {
        const el = player.addRemoteTextTrack({ kind: 'subtitles', label, srclang: language }, false);
        const track = el?.track ?? null;
        if (!track) return null;
        track.mode = 'disabled';
        added.push(el);
        return track;
      } catch {
        return null;
      }
    },
    removeAllTracks() {
      for (const el of added.splice(0)) {
        try {
          player.removeRemoteTextTrack(el);
        } catch {
          // already gone with the tech
        }
      }
    },
    trackListTarget: () => player.textTracks?.() ?? null,
  };
}

const cueSupported = () => typeof (globalThis as any).VTTCue === 'function';

export function createSubtitleManager({ registrar, getCurrentTime, onTracksReady, locale = getLocale }: SubtitleManagerOptions): SubtitleManager {
  let entries: Entry[] = [];
  let mp4Session: Mp4SubtitleSession | null = null;
  let mkvSession: MkvSubtitleSession | null = null;
  let sourceUrl: string | null = null;
  let identity: unknown = null;
  let generation = 0;
  let remembered: string | null = null;
  let userChose = false;
  let delay = 0;
  // Each cue's own times, before the delay: a step sets them from these, so steps never drift.
  const undelayed = new WeakMap<TextTrackCue, { start: number; end: number }>();
  let extracting: Entry | null = null;
  let extractAbort: AbortController | null = null;
  let openAbort: AbortController | null = null;
  let toastShown = false;
  let listTarget: EventTarget | null = null;
  // The modes as the manager last set them: a "change" that finds them so is the manager's own.
  let appliedModes = '';

  const modes = () => entries.map((e) => e.track.mode).join(',');
  const noteModes = () => (appliedModes = modes());

  const addCue = (track: TextTrack, c: Cue) => {
    try {
      const VTT = (globalThis as any).VTTCue;
      const cue = new VTT(c.start + delay, c.end + delay, c.text);
      undelayed.set(cue, { start: c.start, end: c.end });
      // Third line from the bottom: clear of the players' control bars while they show.
      cue.line = -3;
      track.addCue(cue);
    } catch (e) {
      log.warn('[xt:subtitles] failed to add cue:', message(e));
    }
  };

  const abortExtraction = () => {
    extractAbort?.abort();
    extractAbort = null;
    if (extracting) extracting.loading = false;
    extracting = null;
  };

  const loadMp4 = (entry: Entry) => {
    if (entry.kind !== 'mp4' || entry.loaded || entry.loading || !mp4Session) return;
    if (!cueSupported()) {
      log.warn('[xt:subtitles] VTTCue unsupported, skipping subtitle extraction');
      return;
    }
    clearTrack(entry.track);
    abortExtraction();
    const ctl = new AbortController();
    extractAbort = ctl;
    extracting = entry;
    entry.loading = true;
    const gen = generation;
    const session = mp4Session;
    const startAtSeconds = Math.max(0, getCurrentTime() - 1);
    void session
      .extract(entry.id, {
        startAtSeconds,
        signal: ctl.signal,
        onCues: (cues) => {
          if (gen !== generation || ctl.signal.aborted) return;
          for (const c of cues) addCue(entry.track, c);
        },
      })
      .then(
        () => {
          if (ctl.signal.aborted || gen !== generation) return;
          entry.loaded = true;
        },
        (e) => {
          if (ctl.signal.aborted || isAbortError(e) || gen !== generation) return;
          log.warn('[xt:subtitles] extraction failed:', message(e));
          if (!toastShown) {
            toastShown = true;
            toastError(translate('player.subtitles.error'));
          }
        },
      )
      .finally(() => {
        entry.loading = false;
        if (extracting === entry) {
          extracting = null;
          extractAbort = null;
        }
      });
  };

  const flushPush = (entry: Entry) => {
    const p = entry.push;
    if (!p || entry.track.mode === 'disabled') return;
    for (let i = p.handed; i < p.pending.length; i++) addCue(entry.track, p.pending[i]);
    p.handed = p.pending.length;
  };

  const loadOrFlush = (entry: Entry) => (entry.kind === 'mp4' ? loadMp4(entry) : flushPush(entry));

  const show = (entry: Entry | null) => {
    for (const e of entries) if (e !== entry && e.track.mode !== 'disabled') e.track.mode = 'disabled';
    if (entry) {
      entry.track.mode = 'showing';
      remembered = entry.key;
    } else remembered = null;
    noteModes();
    if (entry) loadOrFlush(entry);
  };

  const autoSelect = () => {
    const keep = remembered ? entries.find((e) => e.key === remembered) : undefined;
    if (keep) return show(keep);
    if (userChose || !entries.length || !getCaptionsAutoEnabled()) return;
    const ui = primary(locale() || 'en');
    show(entries.find((e) => primary(e.language) === ui) ?? entries[0]);
  };

  const report = () => {
    const selected = entries.findIndex((e) => e.track.mode === 'showing');
    onTracksReady?.(entries.map((e, index) => ({ index, label: e.label, language: e.language })), selected);
  };

  // Tracks of the list that are not the manager's: the web view's own in-band tracks (a
  // Matroska file played by the element carries its subtitles too). When one comes, the web
  // view runs its own automatic choice, which turns the manager's track off; that is no
  // choice of the user's, so the remembered track is shown again.
  const foreignCount = () => {
    const list = listTarget as unknown as ArrayLike<TextTrack> | null;
    let n = 0;
    for (let i = 0; list && i < (list.length ?? 0); i++) if (!entries.some((e) => e.track === list[i])) n += 1;
    return n;
  };
  let foreignSeen = 0;
  const restoreRemembered = () => {
    const keep = remembered ? entries.find((e) => e.key === remembered) : undefined;
    if (keep && keep.track.mode !== 'showing') show(keep);
    else if (!keep) noteModes();
  };
  const onAddTrack = (ev: Event) => {
    const track = (ev as TrackEvent).track;
    if (!track || entries.some((e) => e.track === track)) return;
    setTimeout(() => {
      foreignSeen = foreignCount();
      restoreRemembered();
    }, 0);
  };

  const onListChange = () => {
    if (modes() === appliedModes) return;
    const foreign = foreignCount();
    if (foreign !== foreignSeen) {
      foreignSeen = foreign;
      return restoreRemembered();
    }
    userChose = true;
    const on = entries.filter((e) => e.track.mode !== 'disabled');
    remembered = on[0]?.key ?? null;
    noteModes();
    for (const e of on) loadOrFlush(e);
  };

  const listenList = () => {
    const target = registrar.trackListTarget();
    if (target === listTarget) return;
    listTarget?.removeEventListener('change', onListChange);
    listTarget?.removeEventListener('addtrack', onAddTrack);
    listTarget = target;
    target?.addEventListener('change', onListChange);
    target?.addEventListener('addtrack', onAddTrack);
    foreignSeen = foreignCount();
  };

  const pushed = (trackNumber: number, cues: PushedCue[], gen: number) => {
    if (gen !== generation) return;
    const entry = entries.find((e) => e.push?.trackNumber === trackNumber);
    const p = entry?.push;
    if (!entry || !p) return;
    for (const c of cues) {
      const key = `${c.startMs}:${c.text}`;
      if (p.seen.has(key)) continue;
      p.seen.add(key);
      p.pending.push({ start: c.startMs / 1000, end: c.endMs / 1000, text: String(c.text ?? '') });
    }
    flushPush(entry);
  };

  const removeAll = () => {
    entries = [];
    appliedModes = '';
    try {
      registrar.removeAllTracks();
    } catch (e) {
      log.warn('[xt:subtitles] failed to remove tracks:', message(e));
    }
  };

  const stopMkv = (next: MkvSubtitleSession | null) => {
    if (mkvSession && mkvSession !== next) {
      try {
        mkvSession.stop();
      } catch (e) {
        log.warn('[xt:subtitles] mkv session stop() failed:', message(e));
      }
    }
    mkvSession = next;
  };

  const addEntries = (kind: 'push' | 'mp4', tracks: { id: number; label: string; language: string }[]) => {
    for (const t of tracks) {
      const track = registrar.addTrack(t.label, t.language);
      if (!track) continue;
      track.mode = 'disabled';
      entries.push({
        kind,
        id: t.id,
        key: `${kind}:${t.id}`,
        label: t.label,
        language: t.language,
        track,
        loaded: false,
        loading: false,
        push: kind === 'push' ? { trackNumber: t.id, pending: [], handed: 0, seen: new Set() } : null,
      });
    }
    noteModes();
    foreignSeen = foreignCount();
  };

  return {
    async setSource(url, type = null, session = null) {
      generation += 1;
      const gen = generation;
      openAbort?.abort();
      openAbort = null;
      abortExtraction();
      mp4Session = null;
      toastShown = false;
      delay = 0;
      removeAll();
      stopMkv(session ?? null);
      const nextIdentity = session ?? url;
      if (nextIdentity !== identity) {
        remembered = null;
        userChose = false;
      }
      identity = nextIdentity;
      sourceUrl = url;
      if (session) {
        let tracks;
        try {
          tracks = await session.tracks();
        } catch (e) {
          log.warn('[xt:subtitles] mkv session tracks() failed:', message(e));
          return;
        }
        if (gen !== generation || !tracks.length) return;
        listenList();
        const labelled = labelSubtitleTracks(tracks.map((t) => ({ id: Number(t.number), name: t.name, language: t.language })), locale() || 'en');
        addEntries('push', labelled.map((t) => ({ id: t.id, label: t.label, language: String(t.language ?? '') })));
        autoSelect();
        report();
        session.onCues((n, cues) => pushed(n, cues, gen));
        return;
      }
      if (!url || !isMp4Source(url, type)) return;
      const ctl = new AbortController();
      openAbort = ctl;
      let opened: Mp4SubtitleSession | null;
      try {
        opened = await openMp4SubtitleSession(url, { signal: ctl.signal, locale: locale() || 'en' });
      } catch (e) {
        if (!isAbortError(e)) log.warn('[xt:subtitles] failed to open subtitle session:', message(e));
        return;
      } finally {
        if (openAbort === ctl) openAbort = null;
      }
      if (gen !== generation || ctl.signal.aborted || !opened?.tracks.length) return;
      mp4Session = opened;
      listenList();
      addEntries('mp4', opened.tracks.map((t) => ({ id: t.trackId, label: t.label, language: String(t.language ?? '') })));
      autoSelect();
      report();
    },
    select(index) {
      userChose = true;
      const entry = index >= 0 ? (entries[index] ?? null) : null;
      if (extracting && extracting !== entry) abortExtraction();
      show(entry);
    },
    nudgeDelay(delta) {
      if (!entries.some((e) => e.track.mode === 'showing')) return null;
      if (!delta) return delay;
      const next = Math.round((delay + delta) * 1000) / 1000;
      const before = delay;
      delay = next;
      for (const e of entries) {
        const mode = e.track.mode;
        if (mode === 'disabled') e.track.mode = 'hidden';
        const cues = e.track.cues;
        for (let i = 0; cues && i < cues.length; i++) {
          try {
            const c = cues[i];
            let own = undelayed.get(c);
            if (!own) {
              own = { start: c.startTime - before, end: c.endTime - before };
              undelayed.set(c, own);
            }
            // The end first when moving later, so a cue never ends before it starts.
            if (next > before) {
              c.endTime = own.end + next;
              c.startTime = own.start + next;
            } else {
              c.startTime = own.start + next;
              c.endTime = own.end + next;
            }
          } catch (err) {
            log.warn('[xt:subtitles] failed to shift cue:', message(err));
          }
        }
        if (e.track.mode !== mode) e.track.mode = mode;
      }
      noteModes();
      return delay;
    },
    detach() {
      generation += 1;
      openAbort?.abort();
      openAbort = null;
      abortExtraction();
      mp4Session = null;
      stopMkv(null);
      sourceUrl = null;
      identity = null;
      remembered = null;
      userChose = false;
      delay = 0;
      removeAll();
      listTarget?.removeEventListener('change', onListChange);
      listTarget?.removeEventListener('addtrack', onAddTrack);
      listTarget = null;
    },
  };
}
