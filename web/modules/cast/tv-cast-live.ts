// A live channel of a playlist as something to play: the playlist's connection view, the
// channel's stream URL and its live play request. Playing it on this device takes any source;
// what is sent to a receiver must be one the receiver can fetch (`isCastableSrc`).

import { createLogger } from '../core/log';
import { ensureLive } from '../catalog/catalog';
import type { LiveChannel } from '../catalog/catalog-records';
import { playlistStore } from '../playlists/playlist-store';
import type { Creds } from '../playlists/playlist-entry';
import { buildLiveStreamUrl } from '../provider/stream-urls';
import { buildLiveCastDescriptor, isCastableSrc, type PlayRequest } from './tv-cast-descriptor';

const log = createLogger('tv-cast-live');

/** The connection view of a playlist entry, or null when there is no such entry. */
export async function credsForPlaylist(playlistId: string): Promise<Creds | null> {
  const entry = (await playlistStore.getEntries()).find((e) => e._id === playlistId);
  return entry ? playlistStore.entryToCreds(entry) : null;
}

/** An Xtream login is there to build URLs with. */
export const hasXtreamLogin = (c: Creds | null | undefined): c is Creds => !!c?.host && !!c.user && !!c.pass;

/** The channel's own URL, else its Xtream live URL; null when it has neither. */
export function liveChannelSrc(creds: Creds | null, channel: Pick<LiveChannel, 'url'> | null, channelId: number | string): string | null {
  if (channel?.url) return channel.url;
  return hasXtreamLogin(creds) ? buildLiveStreamUrl(creds, channelId, creds.liveContainer) : null;
}

/** The live play request of a channel whose source is known. */
export function liveChannelDescriptor(channel: LiveChannel, src: string): PlayRequest {
  const headers = channel.userAgent || channel.referer ? { userAgent: channel.userAgent ?? null, referer: channel.referer ?? null } : null;
  const drm =
    channel.manifestType || channel.licenseKey
      ? { manifestType: channel.manifestType ?? null, drmScheme: channel.drmScheme ?? null, licenseKey: channel.licenseKey ?? null }
      : null;
  return buildLiveCastDescriptor({ src, title: channel.name || '', logo: channel.logo, drm, headers });
}

/** A channel of the playlist and its play request for a receiver; null when it has no castable source. */
export async function resolveLiveChannelCastDescriptor(
  playlistId: string,
  channelId: number | string,
): Promise<{ channel: LiveChannel; descriptor: PlayRequest } | null> {
  try {
    const creds = await credsForPlaylist(playlistId);
    if (!creds) return null;
    const find = (list: LiveChannel[]) => list.find((c) => String(c.id) === String(channelId)) ?? null;
    const channel = find(await ensureLive(creds, playlistId, { includeHidden: true }));
    if (!channel) return null;
    const src = liveChannelSrc(creds, channel, channel.id);
    if (!src || !isCastableSrc(src, { live: true })) return null;
    return { channel, descriptor: liveChannelDescriptor(channel, src) };
  } catch (e) {
    log.warn('resolveLiveChannelCastDescriptor failed:', e instanceof Error ? e.message : String(e));
    return null;
  }
}
