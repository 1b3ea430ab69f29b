// The TV home's choices that need no page: which hub strips show as rails and how Continue
// watching is bounded on a television.

import type { HubStrip } from '../stores/app-settings';
import type { ContinueLimits } from './hub-model';

export const TV_STRIP_ITEMS = 20;

/** A week of watched channels, five of them at most, twenty items in all. */
export const TV_CONTINUE: ContinueLimits = { liveWindowMs: 7 * 86_400_000, liveMax: 5, max: TV_STRIP_ITEMS };

/** The rail title key of each strip the TV home knows. */
export const TV_STRIP_TITLES: Readonly<Record<string, string>> = {
  'continue-watching': 'hub.strip.continueWatching',
  favorites: 'hub.strip.favorites.all',
  'favorites:live': 'hub.strip.favorites.live',
  'favorites:vod': 'hub.strip.favorites.vod',
  'favorites:series': 'hub.strip.favorites.series',
  watchlist: 'settings.hubStrips.label.watchlist',
  'watchlist:vod': 'hub.strip.watchlist.vod',
  'watchlist:series': 'hub.strip.watchlist.series',
  'recently-added': 'hub.strip.recentlyAdded.all',
  'recently-added:vod': 'hub.strip.recentlyAdded.vod',
  'recently-added:series': 'hub.strip.recentlyAdded.series',
};

/** The strips shown on TV, in their order: no because-you-watched (it needs the pointer-sized
 * poster rows of the desktop), and no strip this build does not know. */
export function tvHomeStrips(strips: readonly (HubStrip | null | undefined)[]): HubStrip[] {
  return strips.filter((s): s is HubStrip => !!s && s.type !== 'because-watched' && s.id in TV_STRIP_TITLES);
}
