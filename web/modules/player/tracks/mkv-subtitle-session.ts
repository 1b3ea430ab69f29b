// The page's side of one VOD proxy session: its tracks and the subtitle cues the proxy pushes
// while it streams a Matroska or WebM file. Events may come before the registration answers;
// they are held until the session id is known.

import { log } from '../../core/log';
import { invoke as nativeInvoke, listen as nativeListen, type Unlisten } from '../../native/native';

export const TRACKS_EVENT = 'xt:vodproxy-tracks';
export const CUES_EVENT = 'xt:vodproxy-cues';
export const TRACKS_WAIT_MS = 20000;

export interface MkvTextTrack {
  number: number;
  codec: string;
  language: string | null;
  name: string | null;
}

export interface MkvAudioTrack {
  number: number;
  codec: string;
  language: string | null;
  name: string | null;
  [k: string]: unknown;
}

export interface PushedCue {
  startMs: number;
  endMs: number;
  text: string;
}

export type CueCallback = (trackNumber: number, cues: PushedCue[]) => void;

export interface MkvSubtitleSession {
  readonly sessionId: string;
  tracks(): Promise<MkvTextTrack[]>;
  audioTracks(): Promise<MkvAudioTrack[]>;
  onCues(cb: CueCallback | null): void;
  stop(): void;
}

export interface MkvSessionDeps {
  listen?: (event: string, cb: (payload: any) => void) => Promise<Unlisten>;
  invoke?: (cmd: string, args: object) => Promise<unknown>;
  tracksWaitMs?: number;
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

/**
 * Registers a proxy session with `register` (which invokes "register_vod_proxy" or
 * "register_vod_proxy_file") and gives its loopback URL with the session; null when the
 * registration failed (logged).
 */
export async function openMkvSubtitleSession(
  register: () => Promise<unknown>,
  deps: MkvSessionDeps = {},
): Promise<{ proxyUrl: string; session: MkvSubtitleSession } | null> {
  const listen = deps.listen ?? nativeListen;
  const invoke = deps.invoke ?? nativeInvoke;
  let sessionId: string | null = null;
  const early: { kind: 'tracks' | 'cues'; payload: any }[] = [];
  const batches: { trackNumber: number; cues: PushedCue[] }[] = [];
  let callback: CueCallback | null = null;
  let stopped = false;
  let settleTracks: ((v: { tracks: MkvTextTrack[]; audioTracks: MkvAudioTrack[] }) => void) | null = null;
  const tracksReady = new Promise<{ tracks: MkvTextTrack[]; audioTracks: MkvAudioTrack[] }>((r) => (settleTracks = r));
  let timer: ReturnType<typeof setTimeout> | null = null;

  const handle = (kind: 'tracks' | 'cues', payload: any) => {
    if (stopped || !payload || String(payload.sessionId) !== sessionId) return;
    if (kind === 'tracks') {
      if (timer) clearTimeout(timer);
      settleTracks?.({
        tracks: Array.isArray(payload.tracks) ? payload.tracks : [],
        audioTracks: Array.isArray(payload.audioTracks) ? payload.audioTracks : [],
      });
      settleTracks = null;
      return;
    }
    const batch = { trackNumber: Number(payload.trackNumber), cues: Array.isArray(payload.cues) ? payload.cues : [] };
    batches.push(batch);
    callback?.(batch.trackNumber, batch.cues);
  };
  const receive = (kind: 'tracks' | 'cues') => (payload: any) => {
    if (sessionId === null) early.push({ kind, payload });
    else handle(kind, payload);
  };

  const unlisteners: [Unlisten | null, Unlisten | null] = [null, null];
  const unlistenAll = () => {
    const [tracks, cues] = unlisteners;
    unlisteners[0] = unlisteners[1] = null;
    try {
      tracks?.();
    } catch (e) {
      log.warn('[xt:vod-proxy] unlisten tracks failed:', message(e));
    }
    try {
      cues?.();
    } catch (e) {
      log.warn('[xt:vod-proxy] unlisten cues failed:', message(e));
    }
  };

  let answer: any;
  try {
    unlisteners[0] = await listen(TRACKS_EVENT, receive('tracks'));
    unlisteners[1] = await listen(CUES_EVENT, receive('cues'));
    answer = await register();
    if (!answer || typeof answer !== 'object' || typeof answer.sessionId !== 'string' || !answer.sessionId || typeof answer.proxyUrl !== 'string' || !answer.proxyUrl) {
      if (answer && typeof answer === 'object' && typeof answer.sessionId === 'string') sessionId = answer.sessionId;
      throw new Error('vod proxy register command returned an unexpected shape');
    }
  } catch (e) {
    log.warn('[xt:vod-proxy] session registration failed:', message(e));
    stopped = true;
    unlistenAll();
    if (sessionId) {
      await invoke('unregister_vod_proxy', { sessionId }).catch((err) => log.warn('[xt:vod-proxy] unregister after failed prepare failed:', message(err)));
    }
    return null;
  }
  sessionId = answer.sessionId as string;
  const id = sessionId;
  timer = setTimeout(() => {
    settleTracks?.({ tracks: [], audioTracks: [] });
    settleTracks = null;
  }, deps.tracksWaitMs ?? TRACKS_WAIT_MS);
  for (const e of early.splice(0)) handle(e.kind, e.payload);

  const session: MkvSubtitleSession = {
    sessionId: id,
    tracks: () => tracksReady.then((r) => r.tracks),
    audioTracks: () => tracksReady.then((r) => r.audioTracks),
    onCues(cb) {
      if (stopped) return;
      callback = cb;
      if (cb) for (const b of batches) cb(b.trackNumber, b.cues);
    },
    stop() {
      if (stopped) return;
      stopped = true;
      callback = null;
      batches.length = 0;
      if (timer) clearTimeout(timer);
      settleTracks?.({ tracks: [], audioTracks: [] });
      settleTracks = null;
      unlistenAll();
      void invoke('unregister_vod_proxy', { sessionId: id }).catch((e) => log.warn('[xt:vod-proxy] unregister_vod_proxy failed:', message(e)));
    },
  };
  return { proxyUrl: answer.proxyUrl as string, session };
}
