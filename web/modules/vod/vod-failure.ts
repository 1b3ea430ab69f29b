// Why an on-demand item did not start, and the one toast that tells the user. The verdict keeps
// an upstream HTTP failure (ffmpeg's words for a provider error) apart from codec trouble, so a
// provider that stopped serving a file is never blamed on the platform.

import { classifyStartFailure, audioCodecName, type ClassifyInput, type FailureKind } from '../player/codec-hints';
import type { ToastOptions } from '../ui/toast';

export type ToastPath = 'upstream-http' | 'hevc' | 'audio' | 'container';

/** ffmpeg reported a 4xx or 5xx answer from the provider ("HTTP error 404", "Server returned 404 Not Found", "4XX"). */
export function isUpstreamHttpFailure(detail: string | null | undefined): boolean {
  return /(?:HTTP error |Server returned )[45](?:\d\d|XX)(?![0-9])/.test(String(detail ?? ''));
}

export interface Verdict {
  kind: FailureKind | null;
  codec: string | null;
  toastPath: ToastPath;
}

export function startFailureVerdict(detail: string, classify: Omit<ClassifyInput, 'errorDetail'>, accepts?: (videoCodec: string) => boolean): Verdict {
  if (isUpstreamHttpFailure(detail)) return { kind: null, codec: null, toastPath: 'upstream-http' };
  const c = classifyStartFailure({ ...classify, errorDetail: detail }, accepts);
  const toastPath: ToastPath = c.kind === 'hevc' ? 'hevc' : c.kind === 'audio' && c.codec ? 'audio' : 'container';
  return { kind: c.kind, codec: c.codec, toastPath };
}

export interface PlaybackToasts {
  showContainerUnsupportedToast(container: string): void;
  showFormatUnsupportedToast(): void;
  showSourceUnavailableToast(): void;
  showHevcUnsupportedToast(): void;
  showAudioUnsupportedToast(codec: string | null): void;
}

export interface ToastDeps {
  t: (key: string, params?: Record<string, string>) => string;
  toast: (o: ToastOptions) => unknown;
  /** A default external player could take the file over (decides the description line). */
  hasExternalPlayer: () => boolean;
}

/** The five failure toasts; `after` runs after each one (the page puts its poster back, for example). */
export function createPlaybackToasts(after: () => void, d: ToastDeps): PlaybackToasts {
  const externalHint = () => d.t('detail.error.containerUnsupportedHint');
  const choiceHint = () => (d.hasExternalPlayer() ? externalHint() : d.t('detail.error.containerUnsupportedHintNoPlayer'));
  const show = (title: string, description?: string) => {
    d.toast({ variant: 'error', title, description });
    after();
  };
  return {
    showContainerUnsupportedToast: (container) =>
      show(d.t('detail.error.containerUnsupported', { container: String(container).toUpperCase() }), choiceHint()),
    showFormatUnsupportedToast: () => show(d.t('detail.error.formatUnsupported'), choiceHint()),
    showSourceUnavailableToast: () => show(d.t('detail.error.sourceUnavailable')),
    showHevcUnsupportedToast: () => show(d.t('detail.error.hevcUnsupported'), externalHint()),
    showAudioUnsupportedToast: (codec) => show(d.t('detail.error.audioUnsupported', { codec: audioCodecName(codec) }), externalHint()),
  };
}

/** Shows the toast a verdict points at. */
export function showVerdictToast(v: Verdict, toasts: PlaybackToasts, container: string | null): void {
  switch (v.toastPath) {
    case 'upstream-http':
      return toasts.showSourceUnavailableToast();
    case 'hevc':
      return toasts.showHevcUnsupportedToast();
    case 'audio':
      return toasts.showAudioUnsupportedToast(v.codec);
    default:
      return toasts.showContainerUnsupportedToast(container ?? 'mkv');
  }
}
