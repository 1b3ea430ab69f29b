// What the player tells the user about audio it does not decode, naming only what this program
// offers: the audio fix where the transcode proxy can serve the stream, an external player only
// where one can take the stream.

import { availableExternalPlayers, type ExternalPlayerKind } from './external-players';

export interface AudioAdviceCase {
  /** The engine said it cannot decode this codec; otherwise the audio just decoded nothing. */
  undecodable: boolean;
  /** The audio fix can convert this stream. */
  fixable: boolean;
}

// [undecodable][fixable][an external player is there]
const KEYS = {
  undecodable: {
    fixable: { external: 'stream.failure.audioUnsupportedFixable', none: 'stream.failure.audioUnsupportedFixableNoPlayer' },
    plain: { external: 'stream.failure.audioUnsupported', none: 'stream.failure.audioUnsupportedNoPlayer' },
  },
  silent: {
    fixable: { external: 'stream.failure.audioSilentFixable', none: 'stream.failure.audioSilentFixableNoPlayer' },
    plain: { external: 'stream.failure.audioSilent', none: 'stream.failure.audioSilentNoPlayer' },
  },
} as const;

/** The text key of the advice (its {codec} parameter is the codec's display name). */
export function audioAdviceKey(c: AudioAdviceCase, players: readonly ExternalPlayerKind[] = availableExternalPlayers()): string {
  return KEYS[c.undecodable ? 'undecodable' : 'silent'][c.fixable ? 'fixable' : 'plain'][players.length ? 'external' : 'none'];
}
