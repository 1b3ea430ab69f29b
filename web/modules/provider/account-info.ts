// The account information of an Xtream playlist (the player API's reply without an action:
// {user_info, server_info}): expiry, connection slots and server information, read from the
// copy the catalogue cache keeps for an hour.

import { catalogCache } from '../catalog/catalog-cache';
import { PLAYLISTS_KEY } from '../playlists/playlist-store';

// Sent by `ensureUserInfo`; the name lives in the event map.
export { USER_INFO_LOADED_EVENT } from '../core/events';
export const USER_INFO_KIND = 'user_info';
export const USER_INFO_TTL_MS = 3_600_000;

export type ConnectionLimitLevel = 'ok' | 'warn' | 'crit';

export interface ConnectionLimitWarning {
  level: ConnectionLimitLevel;
  currentCons: number;
  maxCons: number;
}

type Info = { user_info?: Record<string, unknown>; server_info?: unknown } | null | undefined;

/** A decimal integer read from the start of the field's text; null without leading digits. */
export function leadingInt(v: unknown): number | null {
  if (typeof v === 'number') return Number.isFinite(v) ? Math.trunc(v) : null;
  if (typeof v !== 'string') return null;
  const m = /^\s*([+-]?\d+)/.exec(v);
  return m ? Number.parseInt(m[1], 10) : null;
}

function userInfo(info: unknown): Record<string, unknown> | null {
  const u = (info as Info)?.user_info;
  return u && typeof u === 'object' ? u : null;
}

/**
 * The account answer as it is kept: the provider echoes the password in `user_info`, and nothing
 * shown needs it, so it is left out of the copy the cache writes to disk.
 */
export function accountAnswerToKeep(answer: unknown): unknown {
  const u = userInfo(answer);
  if (!u || !('password' in u)) return answer;
  const { password: _password, ...rest } = u;
  return { ...(answer as object), user_info: rest };
}

export function maxConnectionsOf(info: unknown): number {
  const n = leadingInt(userInfo(info)?.max_connections);
  return n !== null && n > 0 ? n : 0;
}

export function activeConnectionsOf(info: unknown): number {
  const n = leadingInt(userInfo(info)?.active_cons);
  return n !== null && n >= 0 ? n : 0;
}

export function expirationMsOf(info: unknown): number | null {
  const n = leadingInt(userInfo(info)?.exp_date);
  return n === null ? null : n * 1000;
}

export function serverInfoOf(info: unknown): unknown {
  const s = (info as Info)?.server_info;
  return s === undefined ? null : s;
}

export function connectionLimitWarningOf(info: unknown): ConnectionLimitWarning | null {
  const maxCons = maxConnectionsOf(info);
  if (maxCons === 0) return null;
  const currentCons = activeConnectionsOf(info);
  const level: ConnectionLimitLevel = currentCons >= maxCons ? 'crit' : currentCons / maxCons >= 0.7 ? 'warn' : 'ok';
  return { level, currentCons, maxCons };
}

/** `selectedId` straight from local storage, for code that must not wait for the store. */
export function getActivePlaylistIdSync(storage: () => Storage | null = () => globalThis.localStorage ?? null): string {
  try {
    const v = JSON.parse(storage()?.getItem(PLAYLISTS_KEY) ?? '');
    return typeof v?.selectedId === 'string' ? v.selectedId : '';
  } catch {
    return '';
  }
}

/** The by-playlist getters over a synchronous read of the cached account information. */
export function createAccountInfo(readCached: (playlistId: string) => unknown) {
  const getCachedUserInfoSync = (playlistId: string): unknown => {
    if (!playlistId) return null;
    const v = readCached(playlistId);
    return v && typeof v === 'object' ? v : null;
  };
  return {
    getCachedUserInfoSync,
    getMaxConnectionsSync: (id: string) => maxConnectionsOf(getCachedUserInfoSync(id)),
    getActiveConnectionsSync: (id: string) => activeConnectionsOf(getCachedUserInfoSync(id)),
    getServerInfoSync: (id: string) => serverInfoOf(getCachedUserInfoSync(id)),
    getExpirationMsSync: (id: string) => expirationMsOf(getCachedUserInfoSync(id)),
    getConnectionLimitWarning: (id: string) => connectionLimitWarningOf(getCachedUserInfoSync(id)),
  };
}

export type AccountInfo = ReturnType<typeof createAccountInfo>;

/** The page's getters, over the cache's in-memory copy. */
export const accountInfo: AccountInfo = createAccountInfo((id) => catalogCache.getCached(id, USER_INFO_KIND)?.data ?? null);
