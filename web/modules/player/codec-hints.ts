// What codec strings, error texts and channel names tell about why a stream does not play in
// the web view: HEVC, audio the web view cannot decode (its verdict comes from the engine, see
// audio-verdict.ts), parse errors, connection limits.

import type { CodecInfo } from './engine-stats';

export type FailureKind = 'connection-limit' | 'audio' | 'hevc' | 'parse' | 'codec' | 'unknown';

export interface StartFailure {
  kind: FailureKind;
  codec: string | null;
}

/** The text names HEVC as a whole word: "hevc", "hvec", "h265", "h.265", "h 265", "x265", "x.265". */
export function hevcNameHint(text: string | null | undefined): boolean {
  return !!text && /(^|[^a-z0-9])(hevc|hvec|h\.? ?265|x\.?265)(?![a-z0-9])/i.test(text);
}

/** The first HEVC entry of a codec list, or null. */
export function hevcCodec(codecs: string | null | undefined): string | null {
  for (const c of String(codecs ?? '').split(',')) {
    const t = c.trim();
    if (/^(hev1|hvc1|hevc|h265)\b/i.test(t) || /^(hev1|hvc1)\./i.test(t)) return t;
  }
  return null;
}

type AudioFamily = 'E-AC-3' | 'AC-3' | 'MP2' | 'DTS';

/** The audio family a codec string names, for its display name and the type the engine is asked about. */
export function audioFamily(codec: string | null | undefined): AudioFamily | null {
  const c = String(codec ?? '').trim().toLowerCase();
  if (!c) return null;
  if (c.startsWith('ec-3') || c.startsWith('eac3') || c.startsWith('mp4a.a6')) return 'E-AC-3';
  if (c.startsWith('ac-3') || c.startsWith('ac3') || c.startsWith('mp4a.a5')) return 'AC-3';
  if (c.startsWith('mp2')) return 'MP2';
  if (c.startsWith('dts')) return 'DTS';
  return null;
}

export function isMpegAudio(codec: string | null | undefined): boolean {
  const c = String(codec ?? '').trim().toLowerCase();
  return /^(mp3|mp2|mp2a|mpeg|mpga)/.test(c);
}

export function audioCodecName(codec: string | null | undefined): string {
  switch (audioFamily(codec)) {
    case 'AC-3':
      return 'Dolby Digital (AC-3)';
    case 'E-AC-3':
      return 'Dolby Digital Plus (E-AC-3)';
    case 'MP2':
      return 'MPEG audio (MP2)';
    case 'DTS':
      return 'DTS';
  }
  if (isMpegAudio(codec)) return 'MPEG audio';
  return String(codec ?? '').trim() || '?';
}

const CONNECTION_LIMIT_STATUSES = new Set([429, 458, 509]);

/** The HTTP status an error text names, or null. */
export function errorHttpStatus(text: string | null | undefined): number | null {
  const t = String(text ?? '');
  const m = /HTTP (\d{3})(?!\d)/.exec(t);
  if (m) return Number(m[1]);
  const s = /shaka:network:1001\s*\[\s*[^,\]]*,\s*"?(\d{3})/i.exec(t);
  return s ? Number(s[1]) : null;
}

export function isParseError(text: string | null | undefined): boolean {
  const t = String(text ?? '').toLowerCase();
  return t.includes('fragparsing') || /parsing.?error/.test(t) || t.includes('demux');
}

let deviceHevcAnswer: boolean | null = null;
/** Whether the web view decodes HEVC; asked once per page. */
export function deviceSupportsHevc(): boolean {
  if (deviceHevcAnswer !== null) return deviceHevcAnswer;
  const types = ['video/mp4; codecs="hvc1.1.6.L123.B0"', 'video/mp4; codecs="hev1.1.6.L123.B0"'];
  const g = globalThis as unknown as { MediaSource?: { isTypeSupported?(t: string): boolean }; ManagedMediaSource?: { isTypeSupported?(t: string): boolean } };
  const ms = g.MediaSource ?? g.ManagedMediaSource;
  let ok = false;
  try {
    ok = types.some((t) => !!ms?.isTypeSupported?.(t));
    if (!ok && typeof document !== 'undefined') {
      const v = document.createElement('video');
      ok = types.some((t) => v.canPlayType(t) !== '');
    }
  } catch {
    ok = false;
  }
  deviceHevcAnswer = ok;
  return ok;
}

function mediaSourceAccepts(videoCodec: string): boolean {
  const ms = (globalThis as unknown as { MediaSource?: { isTypeSupported?(t: string): boolean } }).MediaSource;
  try {
    return !!ms?.isTypeSupported?.(`video/mp4; codecs="${videoCodec}"`);
  } catch {
    return false;
  }
}

export interface ClassifyInput extends CodecInfo {
  nameHint?: boolean;
  deviceHevc?: boolean;
  audioClockWedge?: boolean;
  /** The engine said it cannot decode the audio codec (`audioVerdict`). */
  audioUndecodable?: boolean;
}

/** Why a stream failed to start, from what the player and the watchdogs reported. */
export function classifyStartFailure(i: ClassifyInput, accepts: (videoCodec: string) => boolean = mediaSourceAccepts): StartFailure {
  const text = String(i.errorDetail ?? '');
  const lower = text.toLowerCase();
  const status = errorHttpStatus(text);
  if (status !== null && CONNECTION_LIMIT_STATUSES.has(status)) return { kind: 'connection-limit', codec: null };
  const codecError = /codec|decode|format.?unsupported|incompatible|drm|decrypt|eme|clearkey|license/.test(lower);
  const sourceBufferError = lower.includes('addsourcebuffer') || lower.includes('limit of sourcebuffer');
  const problemAudio = !!i.audioUndecodable;
  const hevc = hevcCodec(i.videoCodec);
  const video = i.videoCodec ?? null;
  const videoPlayable = hevc ? !!i.deviceHevc : !!video && accepts(video);
  if (videoPlayable && (problemAudio || sourceBufferError || i.audioClockWedge)) return { kind: 'audio', codec: i.audioCodec };
  if (hevc) {
    if (!i.deviceHevc || codecError) return { kind: 'hevc', codec: video };
    return { kind: isParseError(text) ? 'parse' : 'unknown', codec: video };
  }
  const nameOnlyHevc = !!i.nameHint && !i.deviceHevc && !video;
  if (codecError || sourceBufferError) {
    if (lower.includes('limit of sourcebuffer')) return { kind: 'audio', codec: i.audioCodec };
    if (nameOnlyHevc) return { kind: 'hevc', codec: null };
    if (problemAudio) return { kind: 'audio', codec: i.audioCodec };
    if (video && accepts(video)) return { kind: 'unknown', codec: video };
    return { kind: 'codec', codec: video };
  }
  if (nameOnlyHevc) return { kind: 'hevc', codec: null };
  if (problemAudio) return { kind: 'audio', codec: i.audioCodec };
  if (isParseError(text)) return { kind: 'parse', codec: video };
  return { kind: 'unknown', codec: video };
}

/** The audio clock never started although MPEG audio is buffered. */
export function audioClockWedged(el: HTMLMediaElement, audioCodec: string | null | undefined, bufferedAhead: number): boolean {
  if (el.readyState > 1 || el.currentTime > 0.5 || bufferedAhead < 2) return false;
  return isMpegAudio(audioCodec);
}

/** At least 50 frames decoded and at least nine in ten of them dropped. */
export const mostlyDropped = (total: number, dropped: number): boolean => total >= 50 && dropped >= total * 0.9;
