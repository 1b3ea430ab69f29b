// Custom playlists: a document of channels picked from other playlists or added as direct
// stream URLs, stored in the local content store under the custom entry's id.

import { getLocalContent } from './local-content';
import { normalizeSearchText } from '../core/text';
import type { LiveChannel } from '../catalog/catalog-records';

export interface ChannelSource {
  kind: 'xtream' | 'm3u' | 'direct';
  entryId?: string;
  streamId?: number;
  url?: string;
  name?: string;
  [k: string]: unknown;
}

export interface CustomChannel {
  key: string;
  id: number;
  group: string;
  sources: ChannelSource[];
  overrides: { name: string | null; logo: string | null; chno: number | null; tvgId: string | null };
  catchup: Record<string, unknown> | null;
}

export interface CustomPlaylistDoc {
  version: number;
  nextId: number;
  groups: string[];
  channels: CustomChannel[];
}

export const emptyCustomDoc = (): CustomPlaylistDoc => ({ version: 1, nextId: 1, groups: [], channels: [] });

function isDoc(v: unknown): v is CustomPlaylistDoc {
  const d = v as CustomPlaylistDoc | null;
  return !!d && typeof d === 'object' && Array.isArray(d.groups) && Array.isArray(d.channels) && typeof d.nextId === 'number';
}

export async function loadCustomDoc(entryId: string): Promise<CustomPlaylistDoc> {
  const text = await getLocalContent(entryId);
  if (text === null) throw new Error('loadCustomDoc: storage read failed');
  if (!text) return emptyCustomDoc();
  try {
    const v = JSON.parse(text);
    return isDoc(v) ? v : emptyCustomDoc();
  } catch {
    return emptyCustomDoc();
  }
}

/** The entries the document's channels come from, each once, in first-seen order. */
export function collectSourceEntryIds(doc: CustomPlaylistDoc): string[] {
  const out: string[] = [];
  for (const ch of doc.channels) {
    for (const s of ch?.sources ?? []) {
      if ((s?.kind === 'xtream' || s?.kind === 'm3u') && typeof s.entryId === 'string' && s.entryId && !out.includes(s.entryId)) {
        out.push(s.entryId);
      }
    }
  }
  return out;
}

/** The custom entries that use `entryId`, directly or through other custom entries, breadth first. */
export function collectDependentCustomEntryIds(
  entryId: string,
  lists: readonly { entryId: string; sourceEntryIds: readonly string[] }[],
): string[] {
  const found: string[] = [];
  const seen = new Set([entryId]);
  const queue = [entryId];
  while (queue.length) {
    const cur = queue.shift()!;
    for (const l of lists) {
      if (seen.has(l.entryId) || !l.sourceEntryIds.includes(cur)) continue;
      seen.add(l.entryId);
      found.push(l.entryId);
      queue.push(l.entryId);
    }
  }
  return found;
}

// ---- the channel list ------------------------------------------------------------------------

/** The catalogue of one source entry: its live channels, and for Xtream the stream URL builder. */
export type CustomSource =
  | { kind: 'xtream'; channels: readonly LiveChannel[]; buildUrl: (streamId: number) => string }
  | { kind: 'm3u'; channels: readonly LiveChannel[] };

const CATCHUP_FIELDS = ['catchup', 'catchupDays', 'catchupSource', 'catchupCorrection'] as const;
type Catchup = Pick<LiveChannel, (typeof CATCHUP_FIELDS)[number]>;
const noCatchup = (): Catchup => ({ catchup: null, catchupDays: null, catchupSource: null, catchupCorrection: null });
const orNull = <T>(v: T | null | undefined): T | null => (v === undefined ? null : v);

function catchupOf(ch: CustomChannel, stream: LiveChannel | null, xtream: boolean): Catchup {
  if (ch.catchup) {
    const c = ch.catchup as Record<string, unknown>;
    return Object.fromEntries(CATCHUP_FIELDS.map((k) => [k, orNull(c[k])])) as unknown as Catchup;
  }
  if (!stream) return noCatchup();
  if (xtream && stream.tvArchive === 1) {
    return { catchup: 'xc', catchupDays: stream.tvArchiveDuration || null, catchupSource: null, catchupCorrection: null };
  }
  return Object.fromEntries(CATCHUP_FIELDS.map((k) => [k, orNull(stream[k])])) as unknown as Catchup;
}

function findM3uChannel(channels: readonly LiveChannel[], src: ChannelSource): LiveChannel | null {
  const byUrl = channels.find((c) => c.url && c.url === src.url);
  if (byUrl) return byUrl;
  const named = channels.filter((c) => c.name === src.name);
  return named.length === 1 ? named[0] : null;
}

function resolveOne(ch: CustomChannel, sources: ReadonlyMap<string, CustomSource>): LiveChannel {
  const group = ch.group;
  const ov = ch.overrides ?? { name: null, logo: null, chno: null, tvgId: null };
  const src = ch.sources?.[0];
  const base = (name: string, stream: LiveChannel | null): LiveChannel => {
    const out: LiveChannel = {
      id: ch.id,
      name,
      category: group,
      categories: [group],
      logo: ov.logo ?? stream?.logo ?? null,
      norm: normalizeSearchText(`${name} ${group}`),
      isRadio: false,
    };
    const tvgId = ov.tvgId ?? stream?.tvgId;
    if (tvgId) out.tvgId = tvgId;
    const chno = ov.chno ?? stream?.chno;
    if (typeof chno === 'number') out.chno = chno;
    return out;
  };
  const fromStream = (stream: LiveChannel, url: string, xtream: boolean): LiveChannel => ({
    ...base(ov.name ?? stream.name ?? '', stream),
    url,
    isRadio: xtream ? false : stream.isRadio === true,
    ...catchupOf(ch, stream, xtream),
    tvgShift: orNull(stream.tvgShift),
    tvArchive: stream.tvArchive ?? 0,
    tvArchiveDuration: stream.tvArchiveDuration ?? 0,
    userAgent: orNull(stream.userAgent),
    referer: orNull(stream.referer),
    manifestType: orNull(stream.manifestType),
    drmScheme: orNull(stream.drmScheme),
    licenseKey: orNull(stream.licenseKey),
  });

  const source = src?.entryId ? sources.get(src.entryId) : undefined;
  if (src?.kind === 'xtream' && source?.kind === 'xtream') {
    const stream = source.channels.find((c) => c.id === Number(src.streamId));
    if (stream) return fromStream(stream, source.buildUrl(stream.id), true);
  } else if (src?.kind === 'm3u' && source?.kind === 'm3u') {
    const stream = findM3uChannel(source.channels, src);
    if (stream) return fromStream(stream, stream.url ?? '', false);
  } else if (src?.kind === 'direct') {
    const str = (v: unknown) => (typeof v === 'string' && v ? v : null);
    return {
      ...base(ov.name ?? '', null),
      url: String(src.url ?? ''),
      ...catchupOf(ch, null, false),
      userAgent: str(src.userAgent),
      referer: str(src.referer),
      manifestType: str(src.manifestType),
      drmScheme: str(src.drmScheme),
      licenseKey: str(src.licenseKey),
    };
  }
  const name = ov.name ?? (src?.kind === 'm3u' && typeof src.name === 'string' ? src.name : '');
  return { ...base(name, null), url: '', ...catchupOf(ch, null, false), unresolved: true };
}

/** The document's channels in display order: by group in `groups` order, then channels of
 * groups not listed, each group in document order. */
export function resolveCustomChannels(doc: CustomPlaylistDoc, sources: ReadonlyMap<string, CustomSource>): LiveChannel[] {
  const rank = new Map(doc.groups.map((g, i) => [g, i]));
  const ordered = doc.channels
    .map((ch, i) => ({ ch, i, r: rank.get(ch.group) ?? doc.groups.length }))
    .sort((a, b) => a.r - b.r || a.i - b.i);
  return ordered.map(({ ch }) => resolveOne(ch, sources));
}
