// The TV player's elements inside the shell's persistent host: the video, the title strip, the
// loading layer, the paused symbol, the error panel and the room for the on-screen display.
// Built once per page; the host survives view swaps, so the player does too.

import { el } from '../../ui/dom';
import { playerPauseIcon } from '../../ui/icons';
import type { EngineOverlays } from '../../cast/engine-select';

export const HOST_ID = 'tv-player-host';
export const VIDEO_ID = 'tv-player-video';

export interface TvPlayerView {
  host: HTMLElement;
  overlays: EngineOverlays;
  /** Where the on-screen display's panels go. */
  osdRoot: HTMLElement;
  retry: HTMLButtonElement;
  errorMessage: HTMLElement;
  errorHeading: HTMLElement;
}

export function buildTvPlayerView(doc: Document = document): TvPlayerView {
  const host = doc.getElementById(HOST_ID);
  if (!host) throw new Error(`[xt:tv-playback] #${HOST_ID} missing`);
  const video = el('video', { id: VIDEO_ID, className: 'tv-player__video', attrs: { playsinline: '', preload: 'auto' } });
  const stage = el('div', { className: 'tv-player__stage' }, video);
  const title = el('span', { className: 'tv-player__title-text' });
  const titleWrap = el('div', { className: 'tv-player__title', hidden: true }, title);
  const loadingText = el('span', { className: 'tv-player__loading-text' });
  const loading = el('div', { className: 'tv-player__loading', hidden: true }, el('span', { className: 'tv-player__spinner' }), loadingText);
  const paused = el('div', { className: 'tv-player__paused', hidden: true });
  paused.innerHTML = playerPauseIcon;
  const errorHeading = el('h2', { className: 'tv-player__error-title', i18n: 'receiver.error.title' });
  const errorMessage = el('p', { className: 'tv-player__error-message' });
  const retry = el('button', { className: 'tv-player__retry', i18n: 'receiver.error.retry' });
  const errorBox = el('div', { className: 'tv-player__error', hidden: true, attrs: { role: 'alert' } }, errorHeading, errorMessage, retry);
  const osdRoot = el('div', { className: 'tv-player__osd' });
  const view = el('div', { className: 'tv-player', hidden: true }, stage, titleWrap, loading, paused, osdRoot, errorBox);
  host.replaceChildren(view);
  return {
    host,
    overlays: { view, video, titleWrap, title, loading, loadingText, paused, errorBox, errorMessage, retry },
    osdRoot,
    retry,
    errorMessage,
    errorHeading,
  };
}
