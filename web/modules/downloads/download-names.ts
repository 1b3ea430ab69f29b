// File names and paths of downloads. Every name that reaches the disk is one component inside
// the chosen folder: titles and extensions come from the provider and may hold separators.

const UNSAFE = /[\\/:*?"<>|\u0000-\u001f\u007f]/g;
const RESERVED = /^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])$/;
const EXTENSION = /^[a-z0-9]{2,5}$/i;
const MAX_NAME = 200;

/** A title made safe as a file name on every common file system; "download" when nothing is left. */
export function safeFileStem(title: string | null | undefined): string {
  let s = String(title ?? '')
    .replace(UNSAFE, '_')
    .replace(/\s+/g, ' ')
    .trim()
    .replace(/[. ]+$/, '')
    .replace(/^\.+/, '');
  s = Array.from(s).slice(0, MAX_NAME).join('').replace(/[. ]+$/, '');
  if (s === '') return 'download';
  const head = s.split('.')[0].toUpperCase();
  return RESERVED.test(head) ? `_${s}` : s;
}

/** The extension when it is 2 to 5 letters or digits (lower case), else null. */
export function validExtension(ext: unknown): string | null {
  if (typeof ext !== 'string') return null;
  const e = ext.trim().replace(/^\./, '');
  return EXTENSION.test(e) ? e.toLowerCase() : null;
}

/** The extension of the URL's path (2 to 5 letters or digits after the last dot), else `fallback`. */
export function urlExtension(url: string, fallback = 'mp4'): string {
  let path: string;
  try {
    path = new URL(url).pathname;
  } catch {
    path = String(url ?? '').split(/[?#]/)[0];
  }
  const last = path.split('/').pop() ?? '';
  const dot = last.lastIndexOf('.');
  return (dot >= 0 && validExtension(last.slice(dot + 1))) || fallback;
}

/** The extension a download is saved with: the given one when valid, else the URL's, else "mp4". */
export function downloadExtension(given: unknown, url: string): string {
  return validExtension(given) ?? urlExtension(url);
}

export function fileNameFor(title: string | null | undefined, ext: string): string {
  return `${safeFileStem(title)}.${ext}`;
}

/** "Title.ext" → "Title (n).ext"; the n-th candidate when the first name is taken. */
export function numberedName(name: string, n: number): string {
  if (n <= 1) return name;
  const dot = name.lastIndexOf('.');
  return dot > 0 ? `${name.slice(0, dot)} (${n})${name.slice(dot)}` : `${name} (${n})`;
}

/** A name that is one plain component: no separator, not "." or "..", no NUL. */
export function isBareName(name: unknown): name is string {
  return typeof name === 'string' && name !== '' && name !== '.' && name !== '..' && !/[\\/\u0000]/.test(name);
}

/** The folder's own separator: "\" when the folder holds one, else "/". */
export function separatorOf(folder: string): string {
  return folder.includes('\\') ? '\\' : '/';
}

export function joinPath(folder: string, name: string): string {
  const sep = separatorOf(folder);
  return folder.replace(/[\\/]+$/, '') + sep + name;
}

export function baseName(path: string): string {
  return path.split(/[\\/]/).pop() ?? path;
}

export function dirName(path: string): string {
  const i = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return i > 0 ? path.slice(0, i) : path.slice(0, i + 1);
}

/** The file name without its last extension. */
export function stemOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

export const META_DIR = '.xtream-meta';

/** The side file and the NFO file of a media file. */
export function companionPaths(mediaPath: string): { metaDir: string; sideFile: string; nfo: string } {
  const folder = dirName(mediaPath);
  const stem = stemOf(baseName(mediaPath));
  const metaDir = joinPath(folder, META_DIR);
  return { metaDir, sideFile: joinPath(metaDir, `${stem}.json`), nfo: joinPath(folder, `${stem}.nfo`) };
}

/** The stream URL without the account: no user information, no `username`/`password` query
 * values, and the two account segments of an Xtream stream path left out. */
export function accountFreeUrl(url: string): string {
  let u: URL;
  try {
    u = new URL(url);
  } catch {
    return '';
  }
  u.username = '';
  u.password = '';
  u.searchParams.delete('username');
  u.searchParams.delete('password');
  const parts = u.pathname.split('/');
  // "/movie/<user>/<pass>/<file>", also under a path prefix
  const at = parts.findIndex((p, i) => /^(movie|series|live|timeshift)$/.test(p) && parts.length - i === 4);
  if (at >= 0) parts.splice(at + 1, 2);
  u.pathname = parts.join('/');
  return u.toString();
}
