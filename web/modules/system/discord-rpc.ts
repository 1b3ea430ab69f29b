// Page-side client of Discord presence. Presence is switched off in this build: every operation
// is inert and no presence command ever leaves the page. The settings pages hide their presence
// section on `discordRpcSupported`.
import { isDiscordEnabledForPlaylist } from '../stores/app-settings';
import { isNativeHost } from '../native/native';

export const discordRpcSupported = false;

export interface PresenceButton {
  label: string;
  url: string;
}

export interface RichPresenceActivity {
  details?: string;
  stateText?: string;
  largeImage?: string;
  largeText?: string;
  smallImage?: string;
  smallText?: string;
  startTimestamp?: number;
  buttons?: PresenceButton[];
}

export interface IdlePresence {
  playlistId?: string | number | null;
  playlistTitle?: string | null;
  area?: string | null;
}

// Fixed when the page loads, like the other platform checks.
const capable = (() => {
  const ua = typeof navigator === 'undefined' ? '' : navigator.userAgent;
  return isNativeHost() && !/android|iphone|ipad|ipod/i.test(ua);
})();

export async function setRichPresence(_activity: RichPresenceActivity): Promise<void> {}

export async function setIdleRichPresence(presence: IdlePresence): Promise<void> {
  const id = presence?.playlistId;
  if (!capable || id === undefined || id === null || id === '') return;
  // The per-playlist mute is still read so that turning presence on later changes one line;
  // its answer has no use while presence is off.
  isDiscordEnabledForPlaylist(id);
}

export async function clearRichPresence(): Promise<void> {}

export async function disconnectRichPresence(): Promise<void> {}
