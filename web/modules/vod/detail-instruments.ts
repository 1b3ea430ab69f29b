// The playback instruments of a detail page's player: the statistics overlay (its button and
// Ctrl+Shift+S), the stream health session of each play and the button that opens its log. The
// buttons show once a player is up; without buttons in the markup the session is still kept.

import { translate } from '../../i18n/i18n';
import { LOCALE_CHANGED_EVENT, on } from '../core/events';
import { getPlayerBackend } from '../stores/app-settings';
import { createPlayerStats, isStatsShortcut } from '../player/quality-badge';
import type { PlayerHandle } from '../player/source';
import type { VodMountDeps } from './vod-mount';

export interface DetailInstrumentOptions {
  playerWrap: HTMLElement;
  getHandle(): PlayerHandle | null;
  statsButton?: HTMLButtonElement | null;
  healthButton?: HTMLButtonElement | null;
}

export function createDetailInstruments(o: DetailInstrumentOptions) {
  const stats = createPlayerStats({
    getContainer: () => o.playerWrap,
    getHandle: o.getHandle,
    sessionKind: 'vod',
    backendLabel: () => getPlayerBackend(),
  });
  let label = '';

  function drawButtons(): void {
    if (o.statsButton) {
      o.statsButton.textContent = translate('player.stats.title');
      o.statsButton.setAttribute('aria-pressed', String(stats.isOverlayVisible()));
    }
    if (o.healthButton) o.healthButton.textContent = translate('detail.action.healthLog');
  }

  o.statsButton?.addEventListener('click', () => {
    stats.toggleOverlay();
    drawButtons();
  });
  o.healthButton?.addEventListener('click', () => void stats.openHealthDialog());
  // The shortcut toggles the overlay too; the button follows it.
  document.addEventListener('keydown', (e) => isStatsShortcut(e) && queueMicrotask(drawButtons));
  on(LOCALE_CHANGED_EVENT, drawButtons);
  drawButtons();

  const setShown = (shown: boolean) => {
    if (o.statsButton) o.statsButton.hidden = !shown;
    if (o.healthButton) o.healthButton.hidden = !shown;
  };
  setShown(false);

  /** The mount's health hooks; a session is labelled with what the page plays. */
  const health: NonNullable<VodMountDeps['health']> = {
    begin(automaticRetry) {
      stats.startSession({ label });
      if (automaticRetry) stats.record('recover', 'automatic retry');
    },
    recordGiveUp(kind) {
      stats.record('giveup', kind);
    },
    end() {
      stats.endSession('giveup');
    },
  };

  return {
    health,
    /** The label of the next session. */
    label(text: string) {
      label = text;
    },
    /** A player is up: its buttons show. */
    playerReady() {
      setShown(true);
      drawButtons();
    },
    /** The play ended here (left, replaced or handed over). */
    stopped() {
      stats.endSession('stopped');
      setShown(false);
    },
  };
}

export type DetailInstruments = ReturnType<typeof createDetailInstruments>;
