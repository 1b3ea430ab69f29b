// Writes channel entries as M3U text that the parser reads back into the same entries.
import { splitCategories, type M3UEntry } from './m3u-parser';

export interface M3UHeaderOptions {
  epgUrl?: string | null;
  catchup?: string | null;
  catchupDays?: number | null;
  catchupSource?: string | null;
  catchupCorrection?: number | null;
  tvgShift?: number | null;
}

// eslint-disable-next-line no-control-regex
const CONTROL = /[\x00-\x1f]/g;
const clean = (v: unknown) => String(v).replace(CONTROL, '');
const quoted = (v: unknown) => `"${clean(v).replace(/\\/g, '\\\\').replace(/"/g, '\\"')}"`;
const attr = (name: string, v: unknown) => (v === null || v === undefined ? '' : ` ${name}=${quoted(v)}`);

const HEADER: [keyof M3UHeaderOptions, string][] = [
  ['epgUrl', 'x-tvg-url'],
  ['catchup', 'catchup'],
  ['catchupDays', 'catchup-days'],
  ['catchupSource', 'catchup-source'],
  ['catchupCorrection', 'catchup-correction'],
  ['tvgShift', 'tvg-shift'],
];

const sameList = (a: string[], b: string[]) => a.length === b.length && a.every((v, i) => v === b[i]);

/**
 * The group-title to write: the categories joined by ";", or the entry's own category text when
 * that already reads back as the same categories (so "A; B" is not rewritten as "A;B").
 */
function groupTitle(e: M3UEntry): string | null {
  const cats = Array.isArray(e.categories) ? e.categories : [];
  if (cats.length === 0) return e.category ?? null;
  if (e.category && sameList(splitCategories(e.category.trim()), cats)) return e.category;
  return cats.join(';');
}

function entryLines(e: M3UEntry): string[] {
  const head =
    '#EXTINF:-1' +
    attr('tvg-id', e.tvgId) +
    attr('tvg-name', e.tvgName) +
    attr('tvg-logo', e.logo) +
    attr('tvg-chno', e.chno) +
    attr('group-title', groupTitle(e)) +
    attr('catchup', e.catchup) +
    attr('catchup-days', e.catchupDays) +
    attr('catchup-source', e.catchupSource) +
    attr('catchup-correction', e.catchupCorrection) +
    attr('tvg-shift', e.tvgShift) +
    attr('tvg-type', e.tvgType) +
    (e.isRadio ? ' radio="true"' : '') +
    ',' +
    clean(e.name ?? '');
  const lines = [head];
  const option = (prefix: string, v: string | null | undefined) => {
    if (v !== null && v !== undefined) lines.push(prefix + clean(v));
  };
  option('#EXTVLCOPT:http-user-agent=', e.userAgent);
  option('#EXTVLCOPT:http-referrer=', e.referer);
  option('#KODIPROP:inputstream.adaptive.manifest_type=', e.manifestType);
  option('#KODIPROP:inputstream.adaptive.license_type=', e.drmScheme);
  option('#KODIPROP:inputstream.adaptive.license_key=', e.licenseKey);
  lines.push(clean(e.url ?? ''));
  return lines;
}

export function serializeM3U(entries: readonly M3UEntry[], header: M3UHeaderOptions = {}): string {
  let first = '#EXTM3U';
  for (const [key, name] of HEADER) first += attr(name, header[key]);
  const lines = [first];
  for (const e of entries) lines.push(...entryLines(e));
  return lines.join('\n') + '\n';
}
