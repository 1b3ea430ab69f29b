// The page side of the native external player manager: the mpv and VLC command lines built
// from a stream URL and the user's settings, the launcher the player back-ends "mpv" and "vlc"
// use, detection and discovery of the executables, stopping a reused player and its exit event.
// The native error class ("NOT_FOUND:", "PERMISSION:", "TIMEOUT:") reaches the pages as `code`.

import { createLogger } from '../core/log';
import { invoke, isNativeHost, listen } from '../native/native';
import {
  getPlayerExtraArgs,
  getPlayerPath,
  getPlayerReuseInstance,
  getSandboxKind,
  getUserAgent,
} from '../stores/app-settings';

const log = createLogger('player');

export type ExternalPlayerKind = 'mpv' | 'vlc';

// Computed once per page, as the settings store does.
const nativeApp = isNativeHost();
const android = typeof navigator !== 'undefined' && /android/i.test(navigator.userAgent);

export const isNativeApp = (): boolean => nativeApp;
export const isDesktopApp = (): boolean => nativeApp && !android;
export const externalPlayersAvailable = (): boolean => isDesktopApp() && getSandboxKind() === null;
/** No Android intent bridge exists on this system. */
export const androidHandoffAvailable = (): boolean => false;

export interface LaunchOptions {
  userAgent?: string;
  referer?: string;
  resumeSeconds?: number;
}

export interface ArgsInput {
  src: string;
  userAgent?: string;
  referer?: string;
  resumeSeconds?: number;
  extraArgs?: readonly string[];
  resumeMinSeconds?: number;
}

export type LaunchErrorCode = 'NOT_FOUND' | 'PERMISSION' | 'TIMEOUT' | 'OTHER';

export class PlayerNotConfiguredError extends Error {
  readonly kind: ExternalPlayerKind;
  constructor(kind: ExternalPlayerKind) {
    super(`No path configured for ${kind}`);
    this.name = 'PlayerNotConfiguredError';
    this.kind = kind;
  }
}

export class PlayerLaunchError extends Error {
  readonly code: LaunchErrorCode;
  readonly kind: ExternalPlayerKind;
  readonly path: string;
  constructor(message: string, code: LaunchErrorCode, kind: ExternalPlayerKind, path: string) {
    super(message);
    this.name = 'PlayerLaunchError';
    this.code = code;
    this.kind = kind;
    this.path = path;
  }
}

function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

/** The error class a native error text starts with. */
export function launchErrorCode(text: string): LaunchErrorCode {
  if (text.startsWith('NOT_FOUND')) return 'NOT_FOUND';
  if (text.startsWith('PERMISSION')) return 'PERMISSION';
  if (text.startsWith('TIMEOUT')) return 'TIMEOUT';
  return 'OTHER';
}

function toLaunchError(e: unknown, kind: ExternalPlayerKind, path: string): PlayerLaunchError {
  const text = errorText(e);
  return new PlayerLaunchError(text, launchErrorCode(text), kind, path);
}

const NO_CHANNEL = 'OTHER:native command invocation is unavailable';

type Channel = typeof invoke;
/** The command channel, or null outside the desktop program and inside a sandbox. */
function channel(): Channel | null {
  return externalPlayersAvailable() ? invoke : null;
}

function wholeSecondsAbove(resume: number | undefined, min: number): number | null {
  return typeof resume === 'number' && Number.isFinite(resume) && resume > min ? Math.floor(resume) : null;
}

const nonBlank = (list: readonly string[] | undefined) => (list ?? []).filter((a) => a.trim() !== '');

export function buildMpvArgs(input: ArgsInput): string[] {
  const args = ['--force-window=immediate', '--no-terminal'];
  if (input.userAgent) args.push(`--user-agent=${input.userAgent}`);
  if (input.referer) args.push(`--referrer=${input.referer}`);
  if (/^rtsp:\/\//i.test(input.src)) args.push('--demuxer-lavf-o=rtsp_transport=udp+tcp');
  const start = wholeSecondsAbove(input.resumeSeconds, input.resumeMinSeconds ?? 5);
  if (start !== null) args.push(`--start=${start}`);
  args.push(...nonBlank(input.extraArgs), input.src);
  return args;
}

export function buildVlcArgs(input: ArgsInput): string[] {
  const args = ['--no-qt-minimal-view', '--no-fullscreen', '--no-qt-error-dialogs', '--play-and-exit'];
  if (input.userAgent) args.push(`--http-user-agent=${input.userAgent}`);
  if (input.referer) args.push(`--http-referrer=${input.referer}`);
  const start = wholeSecondsAbove(input.resumeSeconds, input.resumeMinSeconds ?? 5);
  if (start !== null) args.push(`--start-time=${start}`);
  args.push(...nonBlank(input.extraArgs), input.src);
  return args;
}

export interface ExternalLauncher {
  kind: ExternalPlayerKind;
  path: string;
  launch(url: string, options?: LaunchOptions): Promise<{ pid: number; reused: boolean }>;
}

export function createExternalLauncher(kind: ExternalPlayerKind): ExternalLauncher {
  const path = getPlayerPath(kind);
  return {
    kind,
    path,
    async launch(url, options = {}) {
      if (!path) throw new PlayerNotConfiguredError(kind);
      const call = channel();
      if (!call) throw new PlayerLaunchError(NO_CHANNEL, 'OTHER', kind, path);
      const input: ArgsInput = {
        src: url,
        userAgent: options.userAgent || getUserAgent() || undefined,
        referer: options.referer,
        resumeSeconds: options.resumeSeconds,
        extraArgs: getPlayerExtraArgs(kind),
        resumeMinSeconds: 5,
      };
      const args = kind === 'mpv' ? buildMpvArgs(input) : buildVlcArgs(input);
      const reuse = { kind, enabled: getPlayerReuseInstance(kind), url };
      let answer: { pid?: unknown; reused?: unknown } | null;
      try {
        answer = await call('launch_external_player', { path, args, mode: 'launch', reuse });
      } catch (e) {
        throw toLaunchError(e, kind, path);
      }
      const pid = typeof answer?.pid === 'number' ? answer.pid : 0;
      return { pid, reused: answer?.reused === true };
    },
  };
}

export type DetectResult = { ok: true; version: string } | { ok: false; error: PlayerLaunchError };

export async function detectExternalPlayer(kind: ExternalPlayerKind, path: string): Promise<DetectResult> {
  if (!path) return { ok: false, error: new PlayerLaunchError('NOT_FOUND:empty path', 'NOT_FOUND', kind, '') };
  const call = channel();
  if (!call) return { ok: false, error: new PlayerLaunchError(NO_CHANNEL, 'OTHER', kind, path) };
  try {
    const answer = await call<{ version?: unknown }>('launch_external_player', {
      path,
      args: [],
      mode: kind === 'vlc' ? 'exists' : 'detect',
    });
    return { ok: true, version: String(answer?.version ?? '').trim() };
  } catch (e) {
    return { ok: false, error: toLaunchError(e, kind, path) };
  }
}

export async function discoverExternalPlayers(): Promise<{ mpv: string[]; vlc: string[] }> {
  const call = channel();
  if (!call) return { mpv: [], vlc: [] };
  try {
    const found = await call<{ mpv?: unknown; vlc?: unknown }>('discover_external_players', {});
    const list = (v: unknown) => (Array.isArray(v) ? v.filter((p): p is string => typeof p === 'string') : []);
    return { mpv: list(found?.mpv), vlc: list(found?.vlc) };
  } catch (e) {
    log.warn('discover_external_players failed:', e);
    return { mpv: [], vlc: [] };
  }
}

export async function stopExternalPlayer(kind: ExternalPlayerKind): Promise<boolean> {
  const call = channel();
  if (!call) return false;
  try {
    return (await call('stop_external_player', { kind })) === true;
  } catch (e) {
    log.warn('stop_external_player failed:', e);
    return false;
  }
}

export function onExternalPlayerExited(callback: (kind: ExternalPlayerKind) => void): () => void {
  if (!externalPlayersAvailable()) return () => {};
  let unlisten: (() => void) | null = null;
  let cancelled = false;
  listen<{ kind?: unknown }>('xt:external-player-exited', (payload) => {
    if (cancelled) return;
    const kind = payload?.kind;
    if (kind === 'mpv' || kind === 'vlc') callback(kind);
  }).then(
    (u) => {
      if (cancelled) {
        try {
          u();
        } catch (e) {
          log.warn('unlisten failed:', e);
        }
      } else unlisten = u;
    },
    (e) => log.warn('failed to subscribe to external-player-exit events:', e),
  );
  return () => {
    cancelled = true;
    if (!unlisten) return;
    try {
      unlisten();
    } catch (e) {
      log.warn('unlisten failed:', e);
    }
    unlisten = null;
  };
}

const MIME_BY_EXT: [string, string][] = [
  ['.m3u8', 'application/vnd.apple.mpegurl'],
  ['.ts', 'video/mp2t'],
  ['.mp4', 'video/mp4'],
  ['.m4v', 'video/mp4'],
  ['.mkv', 'video/x-matroska'],
  ['.webm', 'video/webm'],
  ['.mov', 'video/quicktime'],
  ['.avi', 'video/x-msvideo'],
  ['.mpd', 'application/dash+xml'],
];

export function guessStreamMime(url: string): string {
  const path = (url ?? '').split('?')[0].toLowerCase();
  if (!path) return 'video/*';
  for (const [ext, mime] of MIME_BY_EXT) if (path.endsWith(ext)) return mime;
  // Xtream's live form without extension: /live/<user>/<password>/<id>
  if (/\/live\/[^/]+\/[^/]+\/\d+$/.test(path)) return 'application/vnd.apple.mpegurl';
  return 'video/*';
}

