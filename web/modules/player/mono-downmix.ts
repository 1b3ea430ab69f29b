// Mono audio for every embedded player: the element's sound goes through one gain node that
// folds it to one channel. A cross-origin source through such a graph would play silent, so a
// graph is built only for the page's own sources (engines play blob: URLs) and a graph already
// built warns when it meets one.

import { MONO_AUDIO_EVENT, on } from '../core/events';
import { log } from '../core/log';
import { getMonoAudioEnabled } from '../stores/app-settings';
import { getSharedAudioContext } from './audio-context';

/** What mono needs of a player handle (its element and its media events). */
export interface MonoTarget {
  getMediaElement(): HTMLMediaElement;
  on(event: string, fn: () => void): void;
  off(event: string, fn: () => void): void;
}

interface Graph {
  source: MediaElementAudioSourceNode;
  gain: GainNode;
}

const graphs = new WeakMap<HTMLMediaElement, Graph>();
const warned = new WeakSet<HTMLMediaElement>();
let current: MonoTarget | null = null;
let documentListener = false;

function ownOrigin(url: string): boolean {
  if (/^blob:/i.test(url)) return true;
  try {
    return new URL(url, location.href).origin === location.origin;
  } catch {
    return false;
  }
}

function setMono(gain: GainNode, mono: boolean): void {
  if (mono) {
    gain.channelCount = 1;
    gain.channelCountMode = 'explicit';
    gain.channelInterpretation = 'speakers';
  } else {
    gain.channelCount = 2;
    gain.channelCountMode = 'max';
  }
}

/**
 * Called before a URL is handed to the element itself: an element that already has a graph
 * would play a cross-origin source through it without mono; said once per element.
 */
export function warnIfCrossOriginWithGraph(el: HTMLMediaElement, url: string): void {
  if (!graphs.has(el) || ownOrigin(url) || warned.has(el)) return;
  warned.add(el);
  log.warn('[xt:audio-effects] mono graph is attached and this source is cross-origin - mono downmix is inactive for it. Turn mono audio off and reopen the player if audio is missing.');
}

export function hasMonoGraph(el: HTMLMediaElement): boolean {
  return graphs.has(el);
}

export function applyMono(el: HTMLMediaElement): void {
  const mono = getMonoAudioEnabled();
  const src = el.currentSrc || el.getAttribute('src') || '';
  const had = graphs.get(el);
  if (had) {
    setMono(had.gain, mono);
    if (mono) warnIfCrossOriginWithGraph(el, src);
    return;
  }
  if (!mono) return;
  // Nothing loaded yet: whether it may go through a graph is known once a source is there.
  if (!src || !ownOrigin(src)) return;
  const ctx = getSharedAudioContext();
  if (!ctx) return;
  if (ctx.state === 'suspended') void ctx.resume().catch(() => {});
  const source = ctx.createMediaElementSource(el);
  const gain = ctx.createGain();
  source.connect(gain);
  gain.connect(ctx.destination);
  graphs.set(el, { source, gain });
  setMono(gain, true);
}

function onSettingChanged(): void {
  const h = current;
  if (!h) return;
  try {
    applyMono(h.getMediaElement());
  } catch (e) {
    log.warn('[xt:audio-effects] apply on setting change failed', e instanceof Error ? e.message : String(e));
  }
}

/** Follows the mono setting on `handle` until the returned function runs (at its dispose). */
export function attachMonoDownmix(handle: MonoTarget): () => void {
  current = handle;
  if (!documentListener) {
    documentListener = true;
    on(MONO_AUDIO_EVENT, onSettingChanged);
  }
  const onMedia = () => {
    try {
      applyMono(handle.getMediaElement());
    } catch (e) {
      log.warn('[xt:audio-effects] apply on mount event failed', e instanceof Error ? e.message : String(e));
    }
  };
  try {
    handle.on('loadedmetadata', onMedia);
    handle.on('playing', onMedia);
  } catch (e) {
    log.warn('[xt:audio-effects] failed to bind mount events', e instanceof Error ? e.message : String(e));
  }
  try {
    applyMono(handle.getMediaElement());
  } catch (e) {
    log.warn('[xt:audio-effects] failed to apply mono preference', e instanceof Error ? e.message : String(e));
  }
  return () => {
    if (current === handle) current = null;
    try {
      handle.off('loadedmetadata', onMedia);
      handle.off('playing', onMedia);
      const g = graphs.get(handle.getMediaElement());
      if (g) setMono(g.gain, false);
    } catch (e) {
      log.warn('[xt:audio-effects] failed to reset mono graph', e instanceof Error ? e.message : String(e));
    }
  };
}
