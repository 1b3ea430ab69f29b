// How a detail page's player shows its picture: the display mode (the item's own choice, else the
// playback default) and picture-in-picture. Their buttons show once a player is up; the
// picture-in-picture one only where the document allows it.

import { translate } from '../../i18n/i18n';
import { CHANNEL_VIDEO_SCALE_CHANGED_EVENT, LOCALE_CHANGED_EVENT, VIDEO_SCALE_EVENT, on } from '../core/events';
import { getVideoScale, setVideoScale, createVideoScaleController } from '../stores/app-settings';
import { prefs } from '../stores/preferences';
import { openVideoScaleDialog, togglePictureInPicture, videoScaleLabelKey } from '../player/quality-badge';
import type { PlayerHandle } from '../player/source';
import { showToast } from '../ui/toast';

const DEFAULT_TOAST_MS = 2200;

export interface DetailDisplayItem {
  playlistId: string;
  /** The override kind: "vod" for movies, "series" for episodes. */
  kind: 'vod' | 'series';
  id: number;
}

export interface DetailDisplayOptions {
  playerWrap: HTMLElement;
  getHandle(): PlayerHandle | null;
  scaleButton?: HTMLButtonElement | null;
  pipButton?: HTMLButtonElement | null;
}

const pipAllowed = () => !!(document as Document & { pictureInPictureEnabled?: boolean }).pictureInPictureEnabled;

export function createDetailDisplay(o: DetailDisplayOptions) {
  const scale = createVideoScaleController(() => o.playerWrap);
  let item: DetailDisplayItem | null = null;
  let shown = false;

  const mode = () => (item ? prefs.getVideoScaleOverride(item.playlistId, item.kind, item.id) : null) ?? getVideoScale();
  const apply = () => scale.apply(mode());

  function drawButtons(): void {
    if (o.scaleButton) {
      o.scaleButton.textContent = translate('stream.scale.button');
      o.scaleButton.hidden = !shown;
    }
    if (o.pipButton) {
      o.pipButton.textContent = translate('detail.action.pip');
      o.pipButton.hidden = !shown || !pipAllowed();
    }
  }

  o.scaleButton?.addEventListener('click', async () => {
    const chosen = await openVideoScaleDialog({ currentMode: mode(), onPreview: (m) => scale.apply(m), applyAllLabelKey: 'stream.scale.applyAllDefault' });
    if (chosen && item) {
      if (chosen.applyToAll) {
        prefs.clearAllVideoScaleOverrides(item.playlistId, item.kind);
        setVideoScale(chosen.mode);
        showToast({ title: translate('stream.scale.toastDefault', { mode: translate(videoScaleLabelKey(chosen.mode)) }), duration: DEFAULT_TOAST_MS });
      } else {
        prefs.setVideoScaleOverride(item.playlistId, item.kind, item.id, chosen.mode);
      }
    }
    // A closed dialog leaves its preview: the stored mode again.
    apply();
    o.scaleButton?.focus();
  });
  o.pipButton?.addEventListener('click', () => void togglePictureInPicture(o.getHandle()));
  on(VIDEO_SCALE_EVENT, apply);
  on(CHANNEL_VIDEO_SCALE_CHANGED_EVENT, (d) => {
    if (item && d.playlistId === item.playlistId && d.kind === item.kind && (d.itemId === null || d.itemId === item.id)) apply();
  });
  on(LOCALE_CHANGED_EVENT, drawButtons);
  drawButtons();

  return {
    /** The item the next play shows. */
    item(next: DetailDisplayItem | null) {
      item = next;
    },
    /** Sets the display mode on the player that just mounted. */
    apply,
    playerReady() {
      shown = true;
      drawButtons();
    },
    stopped() {
      shown = false;
      drawButtons();
    },
  };
}
