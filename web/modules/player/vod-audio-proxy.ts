// The pages' only way to the native ffmpeg remux of on-demand files: whether it is available
// (asked once per page and setting value), one warning when the user's own ffmpeg had to be passed
// over, registering and ending sessions, the sessions' error events, and which audio codecs need
// re-encoding to AAC. Outside the desktop program every operation answers "unavailable" and asks
// nothing. No operation throws: native failures become false, null or a log line.

import { translate } from '../../i18n/i18n';
import { on, SETTINGS_EVENT } from '../core/events';
import { log as pageLog } from '../core/log';
import { invoke as nativeInvoke, isNativeHost, listen as nativeListen, type Unlisten } from '../native/native';
import { getFfmpegPath } from '../stores/app-settings';
import { showToast, type ToastOptions } from '../ui/toast';

export const VOD_AUDIO_ERROR_EVENT = 'xt:vodaudio-error';
const TAG = '[xt:vod-audio-proxy]';

/** What the remux writes: MPEG-TS, or WebM for a picture MPEG-TS cannot carry to the web view. */
export type RemuxContainer = 'mpegts' | 'webm';

export interface RemuxRequest {
  container?: RemuxContainer;
  url: string;
  userAgent?: string | null;
  authorization?: string | null;
  audioStreamIndex: number;
  startSeconds: number;
  transcodeAudio: boolean;
}

export interface RemuxSession {
  sessionId: string;
  playbackUrl: string;
  /** What the playback URL serves ("video/mp2t" or "video/webm"). */
  contentType?: string;
}

export interface RemuxErrorPayload {
  sessionId: string;
  detail: string;
}

/** The interface the VOD mount and the audio switcher call. */
export interface VodRemuxClient {
  checkAvailable(): Promise<boolean>;
  register(req: RemuxRequest): Promise<RemuxSession | null>;
  unregister(sessionId?: string): Promise<void>;
  onError(cb: (p: RemuxErrorPayload) => void): () => void;
  audioNeedsTranscode(codec: string | null | undefined, container?: RemuxContainer): boolean;
}

/**
 * Whether a track's audio is re-encoded on its way into the container: MPEG-TS carries AAC and
 * MP3 as they are, WebM Opus and Vorbis; everything else (and an unknown codec) is re-encoded.
 */
export function audioNeedsTranscode(codec: string | null | undefined, container: RemuxContainer = 'mpegts'): boolean {
  const c = String(codec ?? '').trim().toLowerCase();
  if (!c) return true;
  if (container === 'webm') return !(c === 'opus' || c === 'a_opus' || c === 'vorbis' || c === 'a_vorbis');
  return !(c === 'aac' || c === 'mp3' || c === 'a_mpeg/l3' || c.startsWith('a_aac') || c.startsWith('mp4a'));
}

const WEBM_VIDEO = /^(?:v_vp8|v_vp9|v_av1|vp8|vp9|av1|vp08|vp09|av01)(?:$|[.\s])/;

/**
 * The remux's container for a source: WebM for VP8, VP9 and AV1 video (which MPEG-TS cannot
 * bring to the web view's picture), known by the video codec or, without one, by a WebM source
 * (which holds nothing else); MPEG-TS for everything else.
 */
export function remuxContainerFor(source: { mime?: string | null; videoCodec?: string | null }): RemuxContainer {
  const codec = String(source.videoCodec ?? '').trim().toLowerCase();
  if (codec) return WEBM_VIDEO.test(codec) ? 'webm' : 'mpegts';
  return /^video\/webm\b/i.test(String(source.mime ?? '').trim()) ? 'webm' : 'mpegts';
}

export interface VodAudioProxyDeps {
  desktop: boolean;
  invoke: <T>(cmd: string, args: object) => Promise<T>;
  listen: (event: string, cb: (payload: unknown) => void) => Promise<Unlisten>;
  ffmpegPath: () => string;
  /** Subscribes to the settings' change event; the answer stops it. */
  onSettingsChanged: (cb: (detail: { key?: string } | undefined) => void) => () => void;
  userAgent: () => string | null;
  log: { warn(...a: unknown[]): void };
  warnToast: (o: ToastOptions) => void;
  t: (key: string) => string;
}

export interface VodAudioProxy extends VodRemuxClient {
  lastAvailability(): boolean | null;
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function createVodAudioProxy(d: VodAudioProxyDeps): VodAudioProxy {
  let pending: Promise<boolean> | null = null;
  let last: boolean | null = null;
  let lastSessionId: string | null = null;
  let warnedPath: string | null = null;
  const customPath = () => d.ffmpegPath().trim() || null;

  if (d.desktop) {
    d.onSettingsChanged((detail) => {
      if (detail?.key !== 'ffmpegPath') return;
      pending = null;
      last = null;
      warnedPath = null;
    });
  }

  async function ask(): Promise<boolean> {
    const path = customPath();
    let answer = { available: false, customPathIgnored: false };
    try {
      const r = await d.invoke<{ available?: unknown; customPathIgnored?: unknown } | null>('vod_audio_remux_available', { ffmpegPath: path });
      answer = { available: !!r?.available, customPathIgnored: !!r?.customPathIgnored };
    } catch (e) {
      d.log.warn(`${TAG} availability check failed:`, message(e));
    }
    last = answer.available;
    if (answer.customPathIgnored && path && path !== warnedPath) {
      warnedPath = path;
      d.log.warn(`${TAG} custom ffmpeg path is not usable, using bundled ffmpeg instead`);
      d.warnToast({ variant: 'warn', title: d.t('settings.playback.ffmpegCustomPathIgnored') });
    }
    return answer.available;
  }

  return {
    checkAvailable() {
      if (!d.desktop) return Promise.resolve(false);
      pending ??= ask();
      return pending;
    },
    lastAvailability: () => (d.desktop ? last : false),
    async register(req) {
      if (!d.desktop) return null;
      try {
        const container = req.container ?? 'mpegts';
        const r = await d.invoke<{ sessionId?: unknown; playbackUrl?: unknown; contentType?: unknown } | null>('register_vod_audio_remux', {
          container,
          url: req.url,
          userAgent: req.userAgent || d.userAgent() || null,
          authorization: req.authorization ?? null,
          audioStreamIndex: req.audioStreamIndex,
          startSeconds: req.startSeconds,
          transcodeAudio: req.transcodeAudio,
          ffmpegPath: customPath(),
        });
        if (typeof r?.sessionId !== 'string' || !r.sessionId || typeof r.playbackUrl !== 'string' || !r.playbackUrl) {
          throw new Error('register_vod_audio_remux returned an unexpected shape');
        }
        lastSessionId = r.sessionId;
        const contentType = typeof r.contentType === 'string' && r.contentType ? r.contentType : container === 'webm' ? 'video/webm' : 'video/mp2t';
        return { sessionId: r.sessionId, playbackUrl: r.playbackUrl, contentType };
      } catch (e) {
        d.log.warn(`${TAG} register_vod_audio_remux failed:`, message(e));
        return null;
      }
    },
    async unregister(sessionId) {
      const id = sessionId || lastSessionId;
      if (!id) return;
      if (!sessionId || sessionId === lastSessionId) lastSessionId = null;
      try {
        await d.invoke('unregister_vod_audio_remux', { sessionId: id });
      } catch (e) {
        d.log.warn(`${TAG} unregister_vod_audio_remux failed:`, message(e));
      }
    },
    onError(cb) {
      if (!d.desktop) return () => {};
      let cancelled = false;
      let unlisten: Unlisten | null = null;
      const stop = (u: Unlisten) => {
        try {
          u();
        } catch (e) {
          d.log.warn(`${TAG} unlisten failed:`, message(e));
        }
      };
      d.listen(VOD_AUDIO_ERROR_EVENT, (payload) => {
        if (cancelled || !payload || typeof payload !== 'object') return;
        const p = payload as { sessionId?: unknown; detail?: unknown };
        cb({ sessionId: String(p.sessionId ?? ''), detail: String(p.detail ?? '') });
      }).then(
        (u) => {
          if (cancelled) stop(u);
          else unlisten = u;
        },
        (e) => d.log.warn(`${TAG} failed to subscribe to error events:`, message(e)),
      );
      return () => {
        if (cancelled) return;
        cancelled = true;
        if (unlisten) stop(unlisten);
        unlisten = null;
      };
    },
    audioNeedsTranscode,
  };
}

let shared: VodAudioProxy | null = null;

/** The page's one client, bound to the program's bridge, settings and toasts. */
export function vodAudioProxy(): VodAudioProxy {
  shared ??= createVodAudioProxy({
    desktop: isNativeHost() && !/android/i.test(typeof navigator === 'undefined' ? '' : navigator.userAgent),
    invoke: (cmd, args) => nativeInvoke(cmd, args),
    listen: (event, cb) => nativeListen(event, cb),
    ffmpegPath: getFfmpegPath,
    onSettingsChanged: (cb) => on(SETTINGS_EVENT, (detail) => cb(detail)),
    userAgent: () => (typeof navigator === 'undefined' ? null : navigator.userAgent || null),
    log: pageLog,
    warnToast: (o) => void showToast(o),
    t: (key) => translate(key),
  });
  return shared;
}

export const checkVodAudioRemuxAvailable = () => vodAudioProxy().checkAvailable();
export const lastVodAudioRemuxAvailability = () => vodAudioProxy().lastAvailability();
export const registerVodAudioRemux = (req: RemuxRequest) => vodAudioProxy().register(req);
export const unregisterVodAudioRemux = (sessionId?: string) => vodAudioProxy().unregister(sessionId);
export const onVodAudioError = (cb: (p: RemuxErrorPayload) => void) => vodAudioProxy().onError(cb);
