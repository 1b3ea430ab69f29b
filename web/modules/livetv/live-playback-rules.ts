// The decisions of the live playback supervisor that need no player: the remedy bounds and
// timings, the give-up rule order, the failure texts and the panel's buttons.

import { audioCodecName, type FailureKind, type StartFailure } from '../player/codec-hints';
import { audioAdviceKey } from '../player/audio-advice';
import { availableExternalPlayers, type ExternalPlayerKind } from '../player/external-players';

export type { FailureKind, StartFailure };

/** Every wait and bound of the supervisor, in milliseconds or counts. */
export const LIVE_TIMINGS = Object.freeze({
  errorRetryMs: 1500,
  stallSentinelMs: 30000,
  stallRetunes: 3,
  heartbeatMs: 5000,
  heartbeatLogEvery: 6,
  frozenBeats: 2,
  freezes: 3,
  playingResetMs: 30000,
  pauseIgnoreMs: 500,
  tuningOverlayMs: 8000,
  clockTickMs: 500,
  clockTicks: 80,
  clockConvict: 8,
  frameCheckMs: 4000,
  frameLooks: 3,
  silentCheckMs: 5000,
  silentLooks: 6,
  proxyStalls: 2,
  diagnosticEveryMs: 30000,
  canplayWaitMs: 20000,
});

/** The transcode proxy may serve this session: a live direct stream the proxy can read. */
export function proxyUsable(s: { ffmpeg: boolean; isLive: boolean; replay: boolean; proxyFailed: boolean; url: string }): boolean {
  const path = s.url.split(/[?#]/)[0].toLowerCase();
  return s.ffmpeg && s.isLive && !s.replay && !s.proxyFailed && !path.endsWith('.m3u8') && !path.endsWith('.m3u');
}

export interface GiveUpInput {
  kind: FailureKind;
  isLive: boolean;
  liveContainer: string;
  url: string;
  inM3u8Fallback: boolean;
  proxyUsable: boolean;
  audioProxied: boolean;
  proxyTried: boolean;
  started: boolean;
}

export type GiveUpAction =
  | { action: 'm3u8-container-retry' }
  | { action: 'audio-fix' }
  | { action: 'panel'; proxyFailed: boolean }
  | { action: 'toast'; proxyFailed: boolean };

/** The first remedy that still applies when every watchdog has run out. */
export function giveUpAction(s: GiveUpInput): GiveUpAction {
  const path = s.url.split(/[?#]/)[0].toLowerCase();
  if (s.kind === 'audio' && s.isLive && s.liveContainer === 'ts' && path.endsWith('.ts') && !s.inM3u8Fallback) {
    return { action: 'm3u8-container-retry' };
  }
  if (s.kind === 'audio' && s.proxyUsable && !s.audioProxied && !s.proxyTried) return { action: 'audio-fix' };
  const proxyFailed = s.kind === 'audio' && s.audioProxied;
  return s.started ? { action: 'toast', proxyFailed } : { action: 'panel', proxyFailed };
}

/** The text of a hint to open the stream in an external player, or its variant that names none. */
export function externalHintKey(key: string, players: readonly ExternalPlayerKind[] = availableExternalPlayers()): string {
  return players.length ? key : `${key}NoPlayer`;
}

/** The failure panel's reason: an i18n key and its parameters. */
export function failureReason(
  f: StartFailure,
  errorDetail: string | null,
  players: readonly ExternalPlayerKind[] = availableExternalPlayers(),
): { key: string; params?: Record<string, string> } {
  switch (f.kind) {
    case 'hevc':
      return { key: externalHintKey(f.codec ? 'stream.failure.hevcConfirmed' : 'stream.error.hevcHint', players) };
    case 'codec':
      return { key: externalHintKey('stream.failure.codecUnsupported', players), params: { codec: f.codec || errorDetail || '?' } };
    case 'audio':
      return { key: audioAdviceKey({ undecodable: true, fixable: false }, players), params: { codec: audioCodecName(f.codec) } };
    case 'parse':
      return { key: externalHintKey('stream.failure.parseFailed', players) };
    case 'connection-limit':
      return { key: 'stream.failure.connectionLimit' };
    default:
      return { key: 'stream.error.checkConnection' };
  }
}

/** The panel's buttons in order, the primary first. */
export function panelButtons(kind: FailureKind, { fixOffered, externalOffered }: { fixOffered: boolean; externalOffered: boolean }): ('fix' | 'external' | 'retry')[] {
  const all = [...(fixOffered ? (['fix'] as const) : []), ...(externalOffered ? (['external'] as const) : []), 'retry' as const];
  if (fixOffered) return all;
  if (externalOffered && (kind === 'hevc' || kind === 'codec' || kind === 'audio')) return all;
  return ['retry', ...all.filter((b) => b !== 'retry')];
}
