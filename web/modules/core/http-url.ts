// The one reading of "an http(s) address" that every module checks outside text against.

/** `text` parsed as a URL (against `base` when given), or null unless it is http or https. */
export function httpUrlOf(text: string, base?: string): URL | null {
  let u: URL;
  try {
    u = base === undefined ? new URL(text) : new URL(text, base);
  } catch {
    return null;
  }
  return u.protocol === 'http:' || u.protocol === 'https:' ? u : null;
}
