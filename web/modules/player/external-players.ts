// The external players this program can hand a stream to now: none outside the desktop
// program or inside a Snap or Flatpak sandbox, else the configured ones, mpv first. Advice and
// buttons name an external player only when this list has one.

import { getPlayerPath } from '../stores/app-settings';
import {
  createExternalLauncher,
  externalPlayersAvailable,
  onExternalPlayerExited,
  stopExternalPlayer,
  type ExternalPlayerKind,
} from './external-launch';

export type { ExternalPlayerKind };

export function availableExternalPlayers(): readonly ExternalPlayerKind[] {
  if (!externalPlayersAvailable()) return [];
  return (['mpv', 'vlc'] as const).filter((k) => getPlayerPath(k) !== '');
}

/** The client a playback supervisor hands streams to external players through. */
export function createExternalPlayerClient() {
  return {
    available: () => availableExternalPlayers().length > 0,
    async launch(kind: ExternalPlayerKind, url: string, headers: { userAgent?: string; referer?: string }): Promise<void> {
      await createExternalLauncher(kind).launch(url, headers);
    },
    stop: stopExternalPlayer,
    onExited: onExternalPlayerExited,
  };
}
