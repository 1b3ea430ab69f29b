// The pages' client of the live audio transcode: whether a usable ffmpeg exists (asked once and
// shared), sessions that re-encode a channel's audio for the built-in player, their failure
// event, and the per-playlist list of channels that always play through it. Outside the desktop
// program availability is false, registration and status answer null and nothing is listened
// to; the remembered list works everywhere.

import { invoke, isNativeDesktop, listen } from '../native/native';
import { createLogger } from '../core/log';
import { on, SETTINGS_EVENT } from '../core/events';
import { getFfmpegPath } from '../stores/app-settings';
import { extractUrlAuth } from '../provider/url-auth';

const log = createLogger('audio-proxy');

export interface AudioTranscodeStatus {
  available: boolean;
  version: string | null;
  path: string | null;
  source: string | null;
  customError: string | null;
}

export interface AudioTranscodeSession {
  sessionId: string;
  localUrl: string;
}

export interface AudioProxyErrorPayload {
  sessionId: string;
  detail: string;
}

let shared: Promise<AudioTranscodeStatus | null> | null = null;
let lastAvailable: boolean | null = null;
let rememberedSession: string | null = null;

const customPath = () => getFfmpegPath() || null;
const text = (v: unknown) => (typeof v === 'string' ? v : null);

function normalise(raw: unknown): AudioTranscodeStatus {
  const r = (raw ?? {}) as Record<string, unknown>;
  return { available: r.available === true, version: text(r.version), path: text(r.path), source: text(r.source), customError: text(r.customError) };
}

async function ask(force: boolean, failure: string): Promise<AudioTranscodeStatus | null> {
  if (!isNativeDesktop()) return null;
  try {
    return normalise(await invoke('audio_transcode_available', { customPath: customPath(), force }));
  } catch (e) {
    log.warn(failure, e);
    return null;
  }
}

function share(p: Promise<AudioTranscodeStatus | null>): Promise<boolean> {
  shared = p;
  return p.then((s) => {
    if (shared === p) lastAvailable = s?.available ?? false;
    return s?.available ?? false;
  });
}

// A new ffmpeg path makes the shared answer stale.
if (typeof document !== 'undefined') {
  on(SETTINGS_EVENT, (d) => {
    if (d?.key === 'ffmpegPath') shared = null;
  });
}

export function ensureAudioTranscodeAvailable(): Promise<boolean> {
  if (shared) return shared.then((s) => s?.available ?? false);
  return share(ask(false, 'availability check failed:'));
}

export function getAudioTranscodeAvailableSync(): boolean | null {
  return lastAvailable;
}

export function recheckAudioTranscode(): Promise<boolean> {
  return share(ask(true, 'availability check failed:'));
}

export function getAudioTranscodeStatus(): Promise<AudioTranscodeStatus | null> {
  return ask(true, 'status check failed:');
}

export async function registerAudioTranscode(url: string, userAgent?: string | null): Promise<AudioTranscodeSession | null> {
  if (!isNativeDesktop()) return null;
  const auth = extractUrlAuth(url);
  try {
    const r = (await invoke('register_audio_transcode', {
      url: auth.url,
      userAgent: userAgent || (typeof navigator !== 'undefined' ? navigator.userAgent : null) || null,
      authorization: auth.authorization,
      ffmpegPath: customPath(),
    })) as Partial<AudioTranscodeSession> | null;
    if (!r || typeof r.sessionId !== 'string' || typeof r.localUrl !== 'string') {
      log.warn('register_audio_transcode failed:', 'register_audio_transcode returned an unexpected shape');
      return null;
    }
    rememberedSession = r.sessionId;
    return { sessionId: r.sessionId, localUrl: r.localUrl };
  } catch (e) {
    log.warn('register_audio_transcode failed:', e);
    return null;
  }
}

export async function unregisterAudioTranscode(sessionId?: string | null): Promise<void> {
  const id = sessionId ?? rememberedSession;
  if (!id || !isNativeDesktop()) return;
  if (id === rememberedSession) rememberedSession = null;
  try {
    await invoke('unregister_audio_transcode', { sessionId: id });
  } catch (e) {
    log.warn('unregister_audio_transcode failed:', e);
  }
}

export function onAudioProxyError(callback: (payload: AudioProxyErrorPayload) => void): () => void {
  if (!isNativeDesktop()) return () => {};
  let off: (() => void) | null = null;
  let gone = false;
  listen<AudioProxyErrorPayload>('xt:audioproxy-error', (p) => {
    if (!gone) callback(p);
  })
    .then((u) => {
      if (gone) u();
      else off = u;
    })
    .catch((e) => log.warn('failed to subscribe to error events:', e));
  return () => {
    gone = true;
    off?.();
  };
}

const listKey = (playlistId: string) => `xt_audio_transcode:${playlistId}`;

function readRemembered(playlistId: string): string[] {
  try {
    const v = JSON.parse(localStorage.getItem(listKey(playlistId)) ?? '[]');
    return Array.isArray(v) ? v.map(String) : [];
  } catch {
    return [];
  }
}

function writeRemembered(playlistId: string, ids: string[]): void {
  try {
    localStorage.setItem(listKey(playlistId), JSON.stringify(ids));
  } catch {
    // storage full or refused: the page still knows for this visit
  }
}

export function rememberAudioTranscode(playlistId: string, channelId: string | number): void {
  const id = String(channelId);
  const list = readRemembered(playlistId);
  if (!list.includes(id)) writeRemembered(playlistId, [...list, id]);
}

export function forgetAudioTranscode(playlistId: string, channelId: string | number): void {
  const id = String(channelId);
  const list = readRemembered(playlistId);
  if (list.includes(id)) writeRemembered(playlistId, list.filter((x) => x !== id));
}

export function isAudioTranscodeRemembered(playlistId: string, channelId: string | number): boolean {
  return readRemembered(playlistId).includes(String(channelId));
}

/** The client as the live playback supervisor takes it. */
export function createAudioTranscodeClient() {
  void ensureAudioTranscodeAvailable();
  return {
    available: () => getAudioTranscodeAvailableSync() === true,
    register: (url: string, userAgent: string) => registerAudioTranscode(url, userAgent),
    unregister: (sessionId?: string) => void unregisterAudioTranscode(sessionId),
    recheck: () => recheckAudioTranscode(),
    onError: onAudioProxyError,
    remember: rememberAudioTranscode,
    forget: forgetAudioTranscode,
    isRemembered: isAudioTranscodeRemembered,
  };
}
