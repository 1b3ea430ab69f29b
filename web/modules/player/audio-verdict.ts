// Whether the web view plays a stream's audio, from what the engine itself reports. A codec name
// decides nothing: WebKit with GStreamer's libav decoders plays AC-3, E-AC-3 and MP2, one
// without them does not. Audio the element has decoded settles it; otherwise the web view's own
// answers for the codec, in the form the engines hand it over, decide.

import { audioFamily, isMpegAudio } from './codec-hints';

/** "plays": decoded, or the engine says it decodes it; "cannot-decode": the engine says it does
 * not; "unknown": no codec to ask about, or no engine that answers. */
export type AudioVerdict = 'plays' | 'cannot-decode' | 'unknown';

/** The web view's answers about a MIME type. */
export interface AudioEngine {
  /** `MediaSource.isTypeSupported`; null when the page has no media source. */
  mediaSource(type: string): boolean | null;
  /** `HTMLMediaElement.canPlayType`; null when there is no element to ask. */
  element(type: string): string | null;
}

/** The MIME types the engines give this audio to the web view as: hls.js and mpegts.js remux
 * into fragmented MP4, MPEG audio goes as an MPEG audio stream. Null: nothing to ask about. */
export function audioTypes(codec: string | null | undefined): string[] | null {
  const c = String(codec ?? '').trim().toLowerCase();
  if (!c) return null;
  // The family names, not an "mp4a.a5"-style string: this web view answers every "mp4a." yes,
  // with or without the decoder.
  switch (audioFamily(c)) {
    case 'AC-3':
      return ['audio/mp4; codecs="ac-3"'];
    case 'E-AC-3':
      return ['audio/mp4; codecs="ec-3"'];
    case 'DTS':
      return [`audio/mp4; codecs="${/^dts[a-z]$/.test(c) ? c : 'dtsc'}"`];
  }
  if (isMpegAudio(c)) return ['audio/mpeg', 'audio/mp4; codecs="mp3"'];
  return /^[a-z0-9][a-z0-9.-]*$/.test(c) ? [`audio/mp4; codecs="${c}"`] : null;
}

/** The element's count of decoded audio bytes (WebKit), or null where it keeps none. */
export function decodedAudioBytes(el: HTMLMediaElement | null | undefined): number | null {
  const v = (el as unknown as { webkitAudioDecodedByteCount?: unknown } | null | undefined)?.webkitAudioDecodedByteCount;
  return typeof v === 'number' && Number.isFinite(v) ? v : null;
}

/** The element has decoded audio: its byte count grew, or an audio track is on while its clock
 * runs (this web view builds the track only once a decoder took the stream). */
export function audioDecoded(el: HTMLMediaElement | null | undefined): boolean {
  if (!el) return false;
  const bytes = decodedAudioBytes(el);
  if (bytes !== null && bytes > 0) return true;
  if (!(el.currentTime > 0)) return false;
  try {
    const tracks = (el as unknown as { audioTracks?: ArrayLike<{ enabled?: boolean }> }).audioTracks;
    if (!tracks) return false;
    for (let i = 0; i < tracks.length; i++) if (tracks[i]?.enabled) return true;
  } catch {
    // An element without track lists tells nothing.
  }
  return false;
}

/** A verdict function over one engine; its answers per codec are kept, they cannot change. */
export function createAudioVerdict(engine: AudioEngine): (codec: string | null | undefined, el?: HTMLMediaElement | null) => AudioVerdict {
  const answers = new Map<string, AudioVerdict>();
  const ask = (types: string[]): AudioVerdict => {
    let asked = false;
    for (const t of types) {
      const ms = engine.mediaSource(t);
      const el = engine.element(t);
      if (ms === true || (el !== null && el !== '')) return 'plays';
      if (ms !== null || el !== null) asked = true;
    }
    return asked ? 'cannot-decode' : 'unknown';
  };
  return (codec, el) => {
    if (audioDecoded(el)) return 'plays';
    const types = audioTypes(codec);
    if (!types) return 'unknown';
    const key = types.join('|');
    let v = answers.get(key);
    if (!v) answers.set(key, (v = ask(types)));
    return v;
  };
}

function safely<T>(fn: () => T): T | null {
  try {
    return fn();
  } catch {
    return null;
  }
}

/** The page's own web view. */
export function pageAudioEngine(): AudioEngine {
  const g = globalThis as unknown as { MediaSource?: { isTypeSupported?(t: string): boolean } };
  let probe: HTMLMediaElement | null = null;
  return {
    mediaSource: (t) => (typeof g.MediaSource?.isTypeSupported === 'function' ? safely(() => !!g.MediaSource!.isTypeSupported!(t)) : null),
    element: (t) => {
      if (typeof document === 'undefined') return null;
      probe ??= document.createElement('audio');
      return safely(() => probe!.canPlayType(t));
    },
  };
}

let pageVerdict: ReturnType<typeof createAudioVerdict> | null = null;

/** Whether this page's web view plays the audio codec, asked of `el` first when given. */
export function audioVerdict(codec: string | null | undefined, el?: HTMLMediaElement | null): AudioVerdict {
  pageVerdict ??= createAudioVerdict(pageAudioEngine());
  return pageVerdict(codec, el);
}
