// Xtream Codes stream URLs of live channels, movies and series episodes on one server candidate.
import { fmtBase, type Creds } from '../playlists/playlist-entry';

type Id = string | number;

const enc = (v: unknown) => encodeURIComponent(String(v ?? ''));

function streamPath(creds: Creds, kind: string, id: Id): string {
  return `${fmtBase(creds.host, creds.port)}/${kind}/${enc(creds.user)}/${enc(creds.pass)}/${enc(id)}`;
}

/**
 * The extension of an on-demand file: no leading dots, lower case, and only 2 to 5 letters or digits,
 * else "mp4". The value comes from the provider and ends up in a URL path and a file name, so a
 * slash, "?", "#" or anything else that could change the path or query is never let through.
 */
export function vodExtension(ext: unknown): string {
  const e = String(ext ?? '').trim().replace(/^\.+/, '').toLowerCase();
  return /^[a-z0-9]{2,5}$/.test(e) ? e : 'mp4';
}

export function buildLiveStreamUrl(creds: Creds, streamId: Id, container?: string | null): string {
  return `${streamPath(creds, 'live', streamId)}${container === 'ts' ? '.ts' : '.m3u8'}`;
}

export function buildMovieStreamUrl(creds: Creds, movieId: Id, extension?: string | null): string {
  return `${streamPath(creds, 'movie', movieId)}.${vodExtension(extension)}`;
}

export function buildSeriesStreamUrl(creds: Creds, episodeId: Id, extension?: string | null): string {
  return `${streamPath(creds, 'series', episodeId)}.${vodExtension(extension)}`;
}
