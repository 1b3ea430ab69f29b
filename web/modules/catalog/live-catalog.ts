// The live channel list as the views see it: the cached list of an entry with the user's
// channel overrides (names, logos, numbers, hidden channels) applied.

import { catalogCache } from './catalog-cache';
import { applyChannelOverrides, type ChannelLike } from '../playlists/channel-overrides';
import { log } from '../core/log';
import { prefs } from '../stores/preferences';
import type { LiveChannel } from './catalog-records';

export function applyLiveOverrides(
  list: LiveChannel[],
  entryId: string,
  isM3U: boolean,
  { includeHidden = false }: { includeHidden?: boolean } = {},
): LiveChannel[] {
  if (!entryId) return list;
  try {
    const out = applyChannelOverrides(list as unknown as ChannelLike[], prefs.getChannelOverrides(entryId), { isM3U, includeHidden });
    return out as unknown as LiveChannel[];
  } catch (e) {
    log.warn('[xt:catalog] channel overrides skipped:', e instanceof Error ? e.message : String(e));
    return list;
  }
}

export function readCachedLiveChannels(entryId: string, { includeHidden = false }: { includeHidden?: boolean } = {}): LiveChannel[] {
  const live = catalogCache.getCached<LiveChannel[]>(entryId, 'live')?.data;
  const m3u = catalogCache.getCached<LiveChannel[]>(entryId, 'm3u')?.data;
  const liveFull = Array.isArray(live) && live.length > 0;
  const list = liveFull ? live : Array.isArray(m3u) && m3u.length ? m3u : Array.isArray(live) ? live : [];
  return applyLiveOverrides(list, entryId, !liveFull, { includeHidden });
}

export function hasCachedLiveChannels(entryId: string): boolean {
  return catalogCache.getCached(entryId, 'live') !== null || catalogCache.getCached(entryId, 'm3u') !== null;
}

export async function ensureOverridesReady(): Promise<void> {
  try {
    await prefs.ensureLoaded();
  } catch (e) {
    log.warn('[xt:catalog] preferences load failed, overrides inactive:', e instanceof Error ? e.message : String(e));
  }
}
