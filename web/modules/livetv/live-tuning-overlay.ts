// The card over the Live TV player while a channel or an archive is being opened: the channel's
// logo, its name and what is happening, until the picture comes (or the wait is given up on).
// A live tune also sweeps a scan line once over the player.

import { translate } from '../../i18n/i18n';
import { channelLogoTile } from '../epg/epg-logo-tile';
import { motionEnabled } from '../ui/motion';

export type TuningKind = 'live' | 'replay';

/** How long the card may stand: a live start, and an archive (its source is probed first). */
export const TUNING_LIVE_MS = 8000;
export const TUNING_REPLAY_MS = 22000;
const SWEEP_MS = 720;

const OVERLAY = 'livetv-tuning';
const SWEEP = 'livetv-tuning-sweep';

export interface TuningClock {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(id: unknown): void;
}

export interface TuningChannel {
  id: string | number;
  name: string;
  logo?: string | null;
  tvgId?: string | null;
}

export function createTuningOverlay(container: HTMLElement, clock: TuningClock) {
  let card: HTMLElement | null = null;
  let timer: unknown = null;
  let sweepTimer: unknown = null;

  function hide(): void {
    if (timer !== null) clock.clearTimeout(timer);
    timer = null;
    card?.remove();
    card = null;
  }

  function sweep(): void {
    if (!motionEnabled()) return;
    if (sweepTimer !== null) clock.clearTimeout(sweepTimer);
    // Off and on again, so that a quick second tune sweeps anew.
    container.classList.remove(SWEEP);
    void container.offsetWidth;
    container.classList.add(SWEEP);
    sweepTimer = clock.setTimeout(() => {
      sweepTimer = null;
      container.classList.remove(SWEEP);
    }, SWEEP_MS);
  }

  function show(ch: TuningChannel, kind: TuningKind): void {
    hide();
    const name = ch.name || translate('livetv.channelFallback', { id: String(ch.id) });
    const el = document.createElement('div');
    el.className = OVERLAY;
    el.dataset.kind = kind;
    el.setAttribute('role', 'status');
    el.setAttribute('aria-live', 'polite');
    const logo = channelLogoTile({ name, logo: ch.logo ?? null, tvgId: ch.tvgId ?? null }, `${OVERLAY}__logo`);
    logo.setAttribute('aria-hidden', 'true');
    const text = document.createElement('div');
    text.className = `${OVERLAY}__text`;
    const what = document.createElement('span');
    what.className = `${OVERLAY}__label`;
    const key = kind === 'replay' ? 'livetv.tuning.replay' : 'livetv.tuning.live';
    // Marked with its key: a language that arrives after the card (a deep link at start-up) relabels it.
    what.dataset.i18n = key;
    what.textContent = translate(key);
    const who = document.createElement('span');
    who.className = `${OVERLAY}__name`;
    who.textContent = name;
    text.append(what, who);
    el.append(logo, text);
    if (getComputedStyle(container).position === 'static') container.style.position = 'relative';
    container.appendChild(el);
    card = el;
    timer = clock.setTimeout(hide, kind === 'replay' ? TUNING_REPLAY_MS : TUNING_LIVE_MS);
    if (kind === 'live') sweep();
  }

  return {
    show,
    hide,
    dispose(): void {
      hide();
      if (sweepTimer !== null) clock.clearTimeout(sweepTimer);
      sweepTimer = null;
      container.classList.remove(SWEEP);
    },
  };
}

export type TuningOverlay = ReturnType<typeof createTuningOverlay>;
