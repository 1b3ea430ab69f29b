// The names of the home page's strips in the strip editor.

import { translate } from '../../i18n/i18n';
import type { HubStrip } from '../stores/app-settings';

export function stripLabel(s: Pick<HubStrip, 'type' | 'kind'>): string {
  switch (s.type) {
    case 'continue-watching':
      return translate('hub.strip.continueWatching');
    case 'because-watched':
      return translate('hub.strip.becauseYouWatched.label');
    case 'favorites':
      return translate(`hub.strip.favorites.${s.kind}`);
    case 'watchlist':
      return translate(s.kind === 'all' ? 'settings.hubStrips.label.watchlist' : `hub.strip.watchlist.${s.kind}`);
    case 'recently-added':
      return translate(`hub.strip.recentlyAdded.${s.kind}`);
    default:
      return s.type;
  }
}
