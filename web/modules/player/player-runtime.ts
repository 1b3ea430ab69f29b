// The one place where a page turns a video element into a player: a back-end (ArtPlayer,
// Video.js or the Shaka UI) behind one PlayerHandle, each source routed to hls.js, mpegts.js,
// Shaka or the element itself (modules in ./player/).

import { getPlayerBackend } from '../stores/app-settings';
import { emit, PLAYER_FALLBACK_EVENT } from '../core/events';
import { createLogger } from '../core/log';
import { isNativeHost } from '../native/native';
import { mountArtplayer, type ArtplayerOptions } from './backends/artplayer-backend';
import { mountShakaUi, type ShakaUiOptions } from './backends/shaka-ui-backend';
import { followMediaHidden, type PlayerHandle } from './source';
import { mountVideojs, type VideojsOptions } from './backends/videojs-backend';
import { createExternalLauncher, externalPlayersAvailable, type ExternalLauncher } from './external-launch';
import { attachMonoDownmix } from './mono-downmix';

export type { PlayerHandle, SourceOptions } from './source';
export type { CodecInfo, EngineEvent, EngineStats } from './engine-stats';
export { decodedFrameCount, droppedFrameCount, framesPerSecond, readMediaStats } from './engine-stats';
export { checkTsServesHls, classifyStream, isDashSource, probeStreamKind } from './stream-kind';
export { formatShakaError, parseClearKeys } from './engines/shaka-engine';
export {
  androidHandoffAvailable,
  buildMpvArgs,
  buildVlcArgs,
  createExternalLauncher,
  detectExternalPlayer,
  discoverExternalPlayers,
  externalPlayersAvailable,
  guessStreamMime,
  isDesktopApp,
  launchErrorCode,
  onExternalPlayerExited,
  PlayerLaunchError,
  PlayerNotConfiguredError,
  stopExternalPlayer,
} from './external-launch';
export { availableExternalPlayers, createExternalPlayerClient } from './external-players';
export type { AudioTrack, AudioTrackSource } from './tracks/audio-tracks';
export { groupShakaVariants, hlsAudioSource, shakaAudioSource } from './tracks/audio-tracks';
export { labelAudioTracks, labelSubtitleTracks } from './tracks/track-labels';
export { createSubtitleManager, elementRegistrar, videojsRegistrar } from './tracks/subtitle-manager';
export type { SubtitleManager } from './tracks/subtitle-manager';
export { listMp4AudioTracks, openMp4SubtitleSession } from './tracks/mp4-subtitles';
export { openMkvSubtitleSession } from './tracks/mkv-subtitle-session';
export type { MkvSubtitleSession } from './tracks/mkv-subtitle-session';
export { hasMonoGraph, warnIfCrossOriginWithGraph } from './mono-downmix';
export type { ArgsInput, DetectResult, ExternalLauncher, ExternalPlayerKind, LaunchOptions } from './external-launch';

const log = createLogger('player');

// Sent when an external player was asked for and is not there; the name lives in the event map.
export { PLAYER_FALLBACK_EVENT };
const DEFAULT_BACKEND = 'artplayer';

/** The page runs inside the desktop program. */
export const isNativeApp = (): boolean => isNativeHost();
export const isMacOS = (): boolean => {
  const nav = typeof navigator === 'undefined' ? null : navigator;
  return !!nav && (/mac/i.test(nav.platform ?? '') || /Macintosh/.test(nav.userAgent));
};
export const isWindows = (): boolean => typeof navigator !== 'undefined' && /Windows/.test(navigator.userAgent);

export type MountOptions = VideojsOptions & ArtplayerOptions & ShakaUiOptions;

export type MountResult =
  | { kind: 'embedded'; backend: 'artplayer' | 'videojs' | 'shaka'; handle: PlayerHandle }
  | { kind: 'external'; backend: 'mpv' | 'vlc'; launcher: ExternalLauncher };

// The back-ends "mpv" and "vlc" get a launcher of the external-player client; where none can
// start (outside the desktop program, inside a sandbox) the embedded default stands in.
let externalLauncher: ((backend: 'mpv' | 'vlc') => ExternalLauncher | null) | null = null;
export function setExternalLauncherFactory(factory: typeof externalLauncher): void {
  externalLauncher = factory;
}
setExternalLauncherFactory((backend) => (externalPlayersAvailable() ? createExternalLauncher(backend) : null));

export async function mountPlayer(
  videoEl: HTMLVideoElement,
  backend: string = getPlayerBackend(),
  options: MountOptions = {},
): Promise<MountResult> {
  if (backend === 'mpv' || backend === 'vlc') {
    const launcher = externalLauncher?.(backend) ?? null;
    if (launcher) return { kind: 'external', backend, launcher };
    log.warn(`external backend "${backend}" requested but not available; falling back to ${DEFAULT_BACKEND}`);
    emit(PLAYER_FALLBACK_EVENT, { requested: backend, used: DEFAULT_BACKEND });
    backend = DEFAULT_BACKEND;
  }
  const hidden = videoEl.hidden;
  if (backend === 'videojs') return embedded(backend, await mountVideojs(videoEl, options), hidden);
  if (backend === 'shaka') return embedded(backend, await mountShakaUi(videoEl, options), hidden);
  return embedded('artplayer', await mountArtplayer(videoEl, options), hidden);
}

function embedded(backend: 'artplayer' | 'videojs' | 'shaka', handle: PlayerHandle, hidden: boolean): MountResult {
  const stop = followMediaHidden(handle.el(), hidden);
  const detachMono = attachMonoDownmix(handle);
  const dispose = handle.dispose.bind(handle);
  handle.dispose = () => {
    detachMono();
    stop();
    return dispose();
  };
  return { kind: 'embedded', backend, handle };
}

const RETRY_WAIT_MS = 20000;

/** Plays; a rejected play is tried once more when the element can play. */
export function playWithRetry(
  handle: PlayerHandle,
  { onReject, isStale, onRetryReject }: { onReject?: (e: unknown) => void; isStale?: () => boolean; onRetryReject?: (e: unknown) => void } = {},
): void {
  let result: unknown;
  try {
    result = handle.play();
  } catch (e) {
    onReject?.(e);
    return;
  }
  void Promise.resolve(result).catch((e) => {
    onReject?.(e);
    const el = handle.getMediaElement();
    const retry = () => {
      clearTimeout(timer);
      if (isStale?.()) return;
      try {
        void Promise.resolve(handle.play()).catch((err) => onRetryReject?.(err));
      } catch (err) {
        onRetryReject?.(err);
      }
    };
    const timer = setTimeout(() => el.removeEventListener('canplay', retry), RETRY_WAIT_MS);
    el.addEventListener('canplay', retry, { once: true });
  });
}
