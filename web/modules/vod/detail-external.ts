// The "Open in MPV/VLC" button of the detail pages: the item leaves the page's player from where
// it plays and goes to the external player; a failed launch plays it here again. The page says
// what plays and how to stop and restart it; this keeps the hand-over the same on every page.

import { getUserAgent } from '../stores/app-settings';
import { bindExternalPlayerButton } from '../player/external-player-button';
import { checkExternalPlayerUrl } from '../player/external-player-url';

export interface DetailExternalHooks {
  /** The URL the page would play now; "" when it has none. */
  url(): string;
  title(): string;
  /** The page's media element while its player plays the item, else null. */
  playingMedia(): HTMLMediaElement | null;
  /** Where a play would resume when nothing plays here. */
  storedResumeSeconds(): number;
  /** Stores the position, stops the local play and shows the poster; answers how to play it here again, null when nothing played. */
  leave(): (() => void) | null;
}

export function bindDetailExternalButton(button: HTMLElement, hooks: DetailExternalHooks): { refresh(): void; dispose(): void } {
  let restore: (() => void) | null = null;
  return bindExternalPlayerButton(button, {
    getSrc: () => {
      const url = hooks.url();
      const checked = url ? checkExternalPlayerUrl(url) : null;
      return checked?.ok ? checked.url : null;
    },
    getTitle: () => hooks.title(),
    getHeaders: () => ({ userAgent: getUserAgent() || undefined }),
    getResumeSeconds: () => hooks.playingMedia()?.currentTime ?? hooks.storedResumeSeconds(),
    beforeLaunch: () => hooks.playingMedia()?.pause(),
    releaseLocal: () => {
      restore = hooks.leave();
    },
    restoreLocal: () => {
      const again = restore;
      restore = null;
      again?.();
    },
  });
}
