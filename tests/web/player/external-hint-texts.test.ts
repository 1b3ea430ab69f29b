// Failure texts name an external player only when one is configured in the desktop program.
import { describe, expect, it } from 'vitest';
import { failureReason } from '../../../web/modules/livetv/live-playback-rules';
import { translate } from '../../../web/i18n/i18n';

describe('failure reasons and external players', () => {
  it.each([
    [{ kind: 'hevc', codec: 'hvc1' }, 'stream.failure.hevcConfirmed'],
    [{ kind: 'hevc', codec: '' }, 'stream.error.hevcHint'],
    [{ kind: 'codec', codec: 'vp9' }, 'stream.failure.codecUnsupported'],
    [{ kind: 'parse', codec: '' }, 'stream.failure.parseFailed'],
    [{ kind: 'audio', codec: 'ac-3' }, 'stream.failure.audioUnsupported'],
  ])('%j: %s with a player, its no-player form without', (failure, key) => {
    expect(failureReason(failure as never, null, ['mpv']).key).toBe(key);
    const none = failureReason(failure as never, null, []).key;
    expect(none).toBe(`${key}NoPlayer`);
    expect(translate(none, { codec: 'X' })).not.toMatch(/external|MPV|VLC/i);
  });

  it('outside the desktop program no player is offered', () => {
    expect(failureReason({ kind: 'parse', codec: '' } as never, null).key).toBe('stream.failure.parseFailedNoPlayer');
  });
});
