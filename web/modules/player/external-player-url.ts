// What may be handed to an external player as its media argument: a URL with a streaming
// scheme and nothing a player could read as one of its own options.

export const EXTERNAL_PLAYER_SCHEMES = Object.freeze([
  'http', 'https', 'rtsp', 'rtsps', 'rtmp', 'rtmps', 'rtp', 'udp', 'srt', 'mms', 'mmsh',
]);

export type ExternalUrlCheck = { ok: true; url: string } | { ok: false; reason: string };

/** Accepts a URL for an external player, or says why not. */
export function checkExternalPlayerUrl(raw: unknown): ExternalUrlCheck {
  if (typeof raw !== 'string') return { ok: false, reason: 'no URL' };
  const url = raw.trim();
  if (!url) return { ok: false, reason: 'no URL' };
  // A playlist line such as "--script=..." must never become a player option.
  if (url.startsWith('-')) return { ok: false, reason: 'looks like a player option' };
  if (/[\0\r\n]/.test(url)) return { ok: false, reason: 'contains a control character' };
  const m = /^([a-z][a-z0-9+.-]*):/i.exec(url);
  if (!m) return { ok: false, reason: 'no scheme' };
  const scheme = m[1].toLowerCase();
  if (!EXTERNAL_PLAYER_SCHEMES.includes(scheme)) return { ok: false, reason: `scheme "${scheme}" is not allowed` };
  return { ok: true, url };
}

/** The scheme of a URL in lower case, or "" when it has none. */
export function urlScheme(url: string): string {
  return /^([a-z][a-z0-9+.-]*):/i.exec(url.trim())?.[1].toLowerCase() ?? '';
}
