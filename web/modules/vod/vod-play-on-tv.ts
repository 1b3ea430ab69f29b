// The Play on TV button of a detail page: it resolves the stream URL, builds the TV's play request
// when the TV can fetch that URL, and hands both to the cast sender. Without casting in the build
// the button stays hidden.

import { translate } from '../../i18n/i18n';
import { LOCALE_CHANGED_EVENT, on } from '../core/events';
import { log } from '../core/log';
import { isNativeHost } from '../native/native';
import type { Creds } from '../playlists/playlist-entry';
import { resolveStreamCandidate } from '../provider/xtream-api';
import { CASTING_AVAILABLE, playOnTv, type PlayOnTvOptions } from '../cast/tv-cast';
import { buildVodCastDescriptor, isCastableSrc, type PlayRequest } from '../cast/tv-cast-descriptor';

const TAG = '[xt:play-on-tv]';

export interface PlayOnTvSource {
  getSrcBuilder(): ((c: Creds) => string) | null;
  getSrc(): string;
  getTitle(): string;
  getLogo(): string | null;
  getResumeSeconds(): number;
  getDurationSeconds(): number;
  getCastContext(): Pick<PlayOnTvOptions, 'vodContext' | 'seriesContext'>;
  /** Pauses the page's own player before the TV takes over. */
  beforeCast?(): void;
}

export interface PlayOnTvDeps {
  playOnTv(o: PlayOnTvOptions): Promise<unknown>;
  resolveBuilder(build: (c: Creds) => string): Promise<string>;
  /** Casting exists in this build and this is the desktop program. */
  available(): boolean;
}

const defaultDeps: PlayOnTvDeps = {
  playOnTv,
  resolveBuilder: resolveStreamCandidate,
  available: () => CASTING_AVAILABLE && isNativeHost(),
};

/** The stream URL (through the server probe when there is a builder) as the TV's play request, or null. */
export async function buildPlayOnTvDescriptor(s: PlayOnTvSource, resolveBuilder: PlayOnTvDeps['resolveBuilder']): Promise<PlayRequest | null> {
  let src = '';
  const builder = s.getSrcBuilder();
  try {
    src = builder ? (await resolveBuilder(builder)) || s.getSrc() : s.getSrc();
  } catch (e) {
    log.warn(`${TAG} failed to resolve stream url:`, e);
    return null;
  }
  if (!src || !isCastableSrc(src)) return null;
  return buildVodCastDescriptor({
    src,
    title: s.getTitle(),
    logo: s.getLogo(),
    resumeSeconds: s.getResumeSeconds(),
    durationSeconds: s.getDurationSeconds(),
  });
}

export function bindPlayOnTvButton(button: HTMLButtonElement, s: PlayOnTvSource, deps: PlayOnTvDeps = defaultDeps) {
  function refresh(): void {
    button.textContent = translate('cast.menu.playOnTv');
    button.hidden = !deps.available() || !(s.getSrcBuilder() || s.getSrc());
  }

  async function cast(): Promise<void> {
    try {
      await deps.playOnTv({
        buildDescriptor: () => buildPlayOnTvDescriptor(s, deps.resolveBuilder),
        stopLocal: s.beforeCast,
        contentTitle: s.getTitle(),
        ...s.getCastContext(),
      });
    } catch (e) {
      log.warn(`${TAG} failed:`, e);
    }
  }

  const onClick = () => void cast();
  button.addEventListener('click', onClick);
  const off = on(LOCALE_CHANGED_EVENT, refresh);
  refresh();

  return {
    refresh,
    /** The click as the button does it (for a caller without the button in view). */
    cast,
    dispose() {
      button.removeEventListener('click', onClick);
      off();
    },
  };
}
