// The external players this program can hand a stream to. The hand-off to mpv and VLC is not
// built yet, so there are none: no advice or button may offer one. The hand-off, once it
// exists, answers here with the players it found.

export type ExternalPlayerKind = 'mpv' | 'vlc';

/** The external players a stream can be handed to now. */
export function availableExternalPlayers(): readonly ExternalPlayerKind[] {
  return [];
}
