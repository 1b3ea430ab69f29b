// The audio tracks of an on-demand file and the switch between them: any track but the default
// starts a remux session at the current position; a session that dies mid-play is restarted at
// most twice (or, when the direct mount plays, given up for the original audio). A generation
// number guards every registration: one that returns after a newer start, revert or dispose is
// unregistered, never mounted.

import type { PlayerHandle, SourceOptions } from '../player/source';
import type { AudioTrackSource } from '../player/tracks/audio-tracks';
import { labelAudioTracks } from '../player/tracks/track-labels';
import type { RemuxContainer, VodRemuxClient } from '../player/vod-audio-proxy';

export const MAX_REMUX_RESTARTS = 2;
export const RESTART_RESET_MS = 60_000;
export const SEEK_SUPPRESS_MS = 1500;
/** The largest gap before a remux stream's first buffered frame that the playhead is moved across. */
export const START_GAP_S = 5;
const PLACE_POLL_MS = 200;
const PLACE_WAIT_MS = 120_000;

export interface AudioTrack {
  id: string;
  audioStreamIndex: number;
  codec: string;
  language?: string | null;
  name?: string | null;
  isDefault: boolean;
}

export interface AudioSwitcherOptions {
  handle: PlayerHandle;
  remux: VodRemuxClient;
  /** What the remux writes for this item (see `remuxContainerFor`); MPEG-TS when not said. */
  container?: RemuxContainer;
  /** The direct mount (playback URL, MIME type, subtitles). */
  direct: SourceOptions;
  providerUrl: string;
  /** The VOD proxy URL when a proxy session exists: the remux reads from it. */
  remuxInputUrl: string | null;
  userAgent: string | null;
  splitAuth: (url: string) => { url: string; authorization: string | null };
  knownDuration: () => number;
  tracks: AudioTrack[];
  mandatory: boolean;
  startPosition: number;
  onUnrecoverable: (detail: string) => void;
  onSwitchFailed: () => void;
  log: { info(...a: unknown[]): void; warn(...a: unknown[]): void };
}

export type { AudioTrackSource };

export interface AudioSwitcher {
  source: AudioTrackSource;
  setTracks(tracks: AudioTrack[]): void;
  /** Restarts a mandatory session that stopped (stall, early end, player error); `detail` says why. */
  recoverRemuxStall(detail?: string): void;
  isRecovering(): boolean;
  dispose(): void;
}

const DEFAULT_TRACK: AudioTrack = { id: 'default', audioStreamIndex: 0, codec: '', isDefault: true };

export function createAudioSwitcher(o: AudioSwitcherOptions): AudioSwitcher {
  let tracks = o.tracks.length ? o.tracks : [DEFAULT_TRACK];
  let defaultId = (tracks.find((t) => t.isDefault) ?? tracks[0]!).id;
  let currentId = defaultId;
  let sessionId: string | null = null;
  let generation = 0;
  let disposed = false;
  let unrecoverable = false;
  let restarts = 0;
  let restartReset: ReturnType<typeof setTimeout> | null = null;
  let restarting = false;
  let seekSuppressUntil = 0;
  const listeners = new Set<() => void>();
  const el = o.handle.getMediaElement();
  const tell = () => listeners.forEach((fn) => fn());
  const byId = (id: string) => tracks.find((t) => t.id === id);

  const unregister = (id: string | null) => {
    if (id) void o.remux.unregister(id).catch(() => {});
  };

  const stopError = o.remux.onError(({ sessionId: sid, detail }) => {
    if (disposed || !sid || sid !== sessionId) return;
    if (!o.mandatory) {
      o.log.warn('[xt:vod-audio-switch] remux session failed mid-play, falling back to the original audio:', detail);
      revert();
      tell();
      o.onSwitchFailed();
      return;
    }
    void restart(detail, false);
  });

  const onSeeking = () => {
    if (disposed || !sessionId) return;
    if (seekSuppressUntil) {
      const within = Date.now() < seekSuppressUntil;
      seekSuppressUntil = 0;
      if (within) return;
    }
    const t = el.currentTime;
    const b = el.buffered;
    for (let i = 0; i < b.length; i++) if (t >= b.start(i) - 1 && t <= b.end(i) + 2) return;
    const track = byId(currentId);
    if (track) void startRemux(track, t);
  };
  let watchingSeeks = false;
  const watchSeeks = (on: boolean) => {
    if (on === watchingSeeks) return;
    watchingSeeks = on;
    if (on) el.addEventListener('seeking', onSeeking);
    else el.removeEventListener('seeking', onSeeking);
  };

  function unrecoverableOnce(detail: string): void {
    if (unrecoverable) return;
    unrecoverable = true;
    o.onUnrecoverable(detail);
  }

  async function startRemux(track: AudioTrack, position: number): Promise<void> {
    const gen = ++generation;
    const previous = currentId;
    currentId = track.id;
    tell();
    const input = o.remuxInputUrl ? { url: o.remuxInputUrl, authorization: null, userAgent: null } : { ...o.splitAuth(o.providerUrl), userAgent: o.userAgent };
    const container = o.container ?? 'mpegts';
    const reg = await o.remux
      .register({
        container,
        url: input.url,
        userAgent: input.userAgent,
        authorization: input.authorization,
        audioStreamIndex: track.audioStreamIndex,
        startSeconds: Math.max(0, position),
        transcodeAudio: o.remux.audioNeedsTranscode(track.codec, container),
      })
      .catch(() => null);
    if (gen !== generation || disposed) {
      unregister(reg?.sessionId ?? null);
      return;
    }
    if (!reg) {
      if (o.mandatory) {
        o.log.warn('[xt:vod-audio-switch] mandatory remux failed to register, nothing is mounted');
        unrecoverableOnce('register_vod_audio_remux failed');
      } else {
        o.log.warn('[xt:vod-audio-switch] register_vod_audio_remux failed, staying on the current mount');
        currentId = previous;
      }
      tell();
      return;
    }
    const old = sessionId;
    sessionId = reg.sessionId;
    if (old && old !== reg.sessionId) unregister(old);
    if (o.mandatory) {
      o.log.info('[xt:vod-mount] remux session registered', { sessionId: reg.sessionId });
      if (restartReset) clearTimeout(restartReset);
      restartReset = setTimeout(() => (restarts = 0), RESTART_RESET_MS);
    }
    seekSuppressUntil = Date.now() + SEEK_SUPPRESS_MS;
    await o.handle.src({
      src: reg.playbackUrl,
      type: reg.contentType || 'video/mp2t',
      isLive: false,
      progressive: true,
      durationSeconds: o.knownDuration(),
      timelineOffsetSeconds: position,
      subtitles: o.direct.subtitles,
      audio: source,
    });
    if (gen !== generation) return;
    watchSeeks(true);
    placeAtData(gen, position);
    void Promise.resolve(o.handle.play()).catch(() => {});
  }

  // A remux stream's first frame lies a little after its start (and, from a seek position, far
  // from where the new media source puts the playhead); the element does not cross that gap.
  // Media-source streams raise no "progress" and no "canplay" while the playhead sits before
  // their data, so the buffer is looked at on a timer until data arrives or the source changes.
  function placeAtData(gen: number, position: number): void {
    const started = Date.now();
    const timer = setInterval(() => {
      if (gen !== generation || disposed || Date.now() - started > PLACE_WAIT_MS) return clearInterval(timer);
      const b = el.buffered;
      if (!b.length) return;
      clearInterval(timer);
      const start = b.start(0);
      const gap = start - Math.max(el.currentTime, position);
      if (el.currentTime < start && Math.abs(gap) < START_GAP_S) el.currentTime = start;
    }, PLACE_POLL_MS);
  }

  function revert(): void {
    generation++;
    const old = sessionId;
    sessionId = null;
    currentId = defaultId;
    watchSeeks(false);
    const at = el.currentTime;
    void o.handle
      .src({ ...o.direct, audio: source })
      .then(() => {
        if (at > 0.5) el.addEventListener('loadedmetadata', () => o.handle.currentTime(at), { once: true });
        void Promise.resolve(o.handle.play()).catch(() => {});
      })
      .catch((e) => o.log.warn('[xt:vod-audio-switch] fallback remount to the original audio also failed, giving up', e));
    unregister(old);
  }

  // Every distinct reason of this switcher's failures: the verdict sees an upstream error even when
  // a later failure came from the player.
  const failures: string[] = [];
  async function restart(detail: string, fromStall: boolean): Promise<void> {
    if (disposed || unrecoverable || restarting || (fromStall && !sessionId)) return;
    if (!failures.includes(detail)) failures.push(detail);
    const old = sessionId;
    if (restarts >= MAX_REMUX_RESTARTS) {
      o.log.warn('[xt:vod-audio-switch] mandatory remux session failed mid-play, no playable fallback:', detail);
      generation++;
      sessionId = null;
      unregister(old);
      unrecoverableOnce(failures.join(' | '));
      return;
    }
    restarts += 1;
    o.log.warn(`[xt:vod-audio-switch] remux session died mid-play, restarting session (attempt ${restarts}/${MAX_REMUX_RESTARTS})`);
    sessionId = null;
    unregister(old);
    restarting = true;
    try {
      const track = byId(currentId) ?? byId(defaultId)!;
      await startRemux(track, el.currentTime);
    } finally {
      restarting = false;
    }
  }

  // The player's own track menu shows this source while the remux or the direct mount plays.
  const source: AudioTrackSource = {
    list: () =>
      labelAudioTracks(tracks.map((t) => ({ ...t, name: t.name ?? '', language: t.language ?? null }))).map((t) => ({
        id: t.id,
        label: t.label,
        language: t.language,
        active: t.id === currentId,
      })),
    select(id) {
      if (disposed || id === currentId) return;
      const track = byId(id);
      if (!track) return;
      if (id === defaultId && !o.mandatory) {
        revert();
        tell();
        return;
      }
      void startRemux(track, el.currentTime);
    },
    subscribe(fn) {
      listeners.add(fn);
      return () => void listeners.delete(fn);
    },
    // The player lets go of the source when it changes; the switcher's own dispose ends it.
    dispose() {},
  };

  if (o.mandatory) void startRemux(byId(defaultId)!, o.startPosition);

  return {
    source,
    setTracks(next) {
      if (disposed || !next.length) return;
      const index = byId(currentId)?.audioStreamIndex ?? 0;
      tracks = next;
      defaultId = (next.find((t) => t.isDefault) ?? next[0]!).id;
      currentId = (next.find((t) => t.audioStreamIndex === index) ?? byId(defaultId)!).id;
      tell();
    },
    recoverRemuxStall: (detail) => void restart(detail || 'stall watchdog detected no playback progress', true),
    isRecovering: () => restarting,
    dispose() {
      if (disposed) return;
      disposed = true;
      generation++;
      if (restartReset) clearTimeout(restartReset);
      watchSeeks(false);
      stopError();
      unregister(sessionId);
      sessionId = null;
      listeners.clear();
    },
  };
}
