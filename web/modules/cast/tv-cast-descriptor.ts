// What a paired TV receiver is sent to play: the version-1 play request, and whether the TV can
// fetch a source at all (it is another device: this computer's loopback is not its own).

import { guessVodMime } from '../vod/vod-plan';
import { guessStreamMime } from '../player/external-launch';

export interface PlayDrm {
  manifestType: string | null;
  drmScheme: string | null;
  licenseKey: string | null;
}

export interface PlayHeaders {
  userAgent: string | null;
  referer: string | null;
}

export interface PlayRequest {
  version: 1;
  src: string;
  mime: string;
  title: string;
  logo: string | null;
  isLive: boolean;
  resumeSeconds?: number;
  durationSeconds?: number;
  /** Where the stream's first second sits on the timeline shown (catch-up that starts late). */
  timelineOffsetSeconds?: number;
  drm?: PlayDrm | null;
  headers?: PlayHeaders | null;
  preferNativeHls?: boolean;
}

const LOOPBACK_V4 = /^127(?:\.\d{1,3}){3}$/;

function isLocalHost(host: string): boolean {
  const h = host.toLowerCase().replace(/^\[|\]$/g, '');
  return h === 'localhost' || h.endsWith('.localhost') || LOOPBACK_V4.test(h) || h === '0.0.0.0' || h === '::1' || h === '::';
}

/** http or https (rtsp too for live) on an address the receiver can reach. */
export function isCastableSrc(src: string, { live = false }: { live?: boolean } = {}): boolean {
  let u: URL;
  try {
    u = new URL(src);
  } catch {
    return false;
  }
  const schemes = live ? ['http:', 'https:', 'rtsp:'] : ['http:', 'https:'];
  return schemes.includes(u.protocol) && !!u.hostname && !isLocalHost(u.hostname);
}

const requestHead = (src: string, mime: string, title: string, logo: string | null | undefined, isLive: boolean) =>
  ({ version: 1, src, mime, title, logo: logo || null, isLive }) as const;

// A live source that names no format is probed by the player: a guess here would route it.
function liveMime(src: string): string {
  const m = guessStreamMime(src);
  return m === 'video/*' ? '' : m;
}

/** A live play request; DRM and headers only when the channel has some. */
export function buildLiveCastDescriptor(o: {
  src: string;
  title: string;
  logo?: string | null;
  drm?: PlayDrm | null;
  headers?: PlayHeaders | null;
  preferNativeHls?: boolean;
}): PlayRequest {
  return {
    ...requestHead(o.src, liveMime(o.src), o.title, o.logo, true),
    ...(o.drm ? { drm: o.drm } : {}),
    ...(o.headers ? { headers: o.headers } : {}),
    ...(o.preferNativeHls ? { preferNativeHls: true } : {}),
  };
}

/** An on-demand play request; a resume or duration that is not a positive number is left out. */
export function buildVodCastDescriptor(o: {
  src: string;
  title: string;
  logo?: string | null;
  resumeSeconds?: number;
  durationSeconds?: number;
}): PlayRequest {
  const positive = (n: unknown) => (typeof n === 'number' && Number.isFinite(n) && n > 0 ? n : undefined);
  const resumeSeconds = positive(o.resumeSeconds);
  const durationSeconds = positive(o.durationSeconds);
  return {
    ...requestHead(o.src, guessVodMime(o.src), o.title, o.logo, false),
    ...(resumeSeconds ? { resumeSeconds } : {}),
    ...(durationSeconds ? { durationSeconds } : {}),
  };
}
