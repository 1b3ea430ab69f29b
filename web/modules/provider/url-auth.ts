// Credentials written into a provider URL ("http://user:pass@host/...") leave the URL and travel
// as a Basic Authorization header: the native client, players and proxies never see them inline.

export interface UrlAuth {
  url: string;
  authorization: string | null;
}

function decode(part: string): string {
  try {
    return decodeURIComponent(part);
  } catch {
    return part;
  }
}

function base64Utf8(text: string): string {
  let binary = '';
  for (const b of new TextEncoder().encode(text)) binary += String.fromCharCode(b);
  return btoa(binary);
}

function parseAbsolute(text: string): URL | null {
  try {
    return new URL(text);
  } catch {
    return null;
  }
}

// User information holding "/", "?" or "#" does not parse as written; re-encode it. A first
// segment that reads as host:port (digits up to 65535, or a dotted name before the colon) is a
// real authority, so the text is not taken apart.
function lenientParse(text: string): URL | null {
  const m = /^(https?:\/\/)/i.exec(text);
  if (!m || !text.includes('@')) return null;
  const scheme = m[1];
  const rest = text.slice(scheme.length);
  const firstEnd = rest.search(/[/?#]/);
  const first = firstEnd < 0 ? rest : rest.slice(0, firstEnd);
  const colon = first.indexOf(':');
  if (colon >= 0) {
    const after = first.slice(colon + 1);
    if (after !== '') {
      const digits = /^\d+$/.test(after);
      if (digits && Number(after) > 65535) return null;
      if (!digits && first.slice(0, colon).includes('.')) return null;
    }
  }
  const at = rest.lastIndexOf('@');
  const userinfo = rest.slice(0, at);
  const tail = rest.slice(at + 1);
  const split = userinfo.indexOf(':');
  const user = split < 0 ? userinfo : userinfo.slice(0, split);
  const rebuilt =
    split < 0
      ? `${scheme}${encodeURIComponent(user)}@${tail}`
      : `${scheme}${encodeURIComponent(user)}:${encodeURIComponent(userinfo.slice(split + 1))}@${tail}`;
  return parseAbsolute(rebuilt);
}

export function extractUrlAuth(text: string): UrlAuth {
  const unchanged = { url: text, authorization: null };
  const u = parseAbsolute(text) ?? lenientParse(text);
  if (!u) return unchanged;
  if (u.protocol !== 'http:' && u.protocol !== 'https:') return unchanged;
  if (!u.username && !u.password) return unchanged;
  const user = decode(u.username);
  const pass = decode(u.password);
  u.username = '';
  u.password = '';
  return { url: u.href, authorization: `Basic ${base64Utf8(`${user}:${pass}`)}` };
}
