// The media element playing a URL by itself.

import { warnIfCrossOriginWithGraph } from '../mono-downmix';

export function playNative(el: HTMLMediaElement, url: string): void {
  warnIfCrossOriginWithGraph(el, url);
  const hadSource = !!(el.currentSrc || el.getAttribute('src'));
  el.src = url;
  if (!hadSource) return;
  // A source swap on a playing element: resume once the new one can play, unless the element
  // is emptied again first (another swap or a reset).
  const onCanPlay = () => {
    el.removeEventListener('emptied', onEmptied);
    void el.play()?.catch(() => {});
  };
  const onEmptied = () => el.removeEventListener('canplay', onCanPlay);
  el.addEventListener('canplay', onCanPlay, { once: true });
  setTimeout(() => el.addEventListener('emptied', onEmptied, { once: true }), 0);
}

export const NATIVE_HLS_MIME = 'application/vnd.apple.mpegurl';

export function hasNativeHls(el: HTMLMediaElement): boolean {
  try {
    return el.canPlayType(NATIVE_HLS_MIME) !== '';
  } catch {
    return false;
  }
}
