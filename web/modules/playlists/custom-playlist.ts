// Custom playlists: a document of channels picked from other playlists or added as direct
// stream URLs, stored in the local content store under the custom entry's id.

import { getLocalContent, setLocalContent } from './local-content';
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

// Lookups over one source list, built on first use and kept while the list lives, so
// re-resolving a document costs one pass over each source instead of one per channel.
interface SourceIndex {
  byId?: Map<number, LiveChannel>;
  byUrl?: Map<string, LiveChannel>;
  byName?: Map<string, LiveChannel | null>;
}
const indexes = new WeakMap<readonly LiveChannel[], SourceIndex>();

function indexOf(channels: readonly LiveChannel[]): SourceIndex {
  let ix = indexes.get(channels);
  if (!ix) indexes.set(channels, (ix = {}));
  return ix;
}

function byId(channels: readonly LiveChannel[]): Map<number, LiveChannel> {
  const ix = indexOf(channels);
  if (!ix.byId) {
    ix.byId = new Map();
    for (const c of channels) if (!ix.byId.has(c.id)) ix.byId.set(c.id, c);
  }
  return ix.byId;
}

function m3uIndex(channels: readonly LiveChannel[]): Required<Pick<SourceIndex, 'byUrl' | 'byName'>> {
  const ix = indexOf(channels);
  if (!ix.byUrl || !ix.byName) {
    const byUrl = new Map<string, LiveChannel>();
    const byName = new Map<string, LiveChannel | null>();
    for (const c of channels) {
      if (c.url && !byUrl.has(c.url)) byUrl.set(c.url, c);
      // A name two channels share finds neither.
      byName.set(c.name, byName.has(c.name) ? null : c);
    }
    ix.byUrl = byUrl;
    ix.byName = byName;
  }
  return ix as Required<Pick<SourceIndex, 'byUrl' | 'byName'>>;
}

function findM3uChannel(channels: readonly LiveChannel[], src: ChannelSource): LiveChannel | null {
  const ix = m3uIndex(channels);
  return (typeof src.url === 'string' && src.url ? ix.byUrl.get(src.url) : undefined) ?? ix.byName.get(src.name as string) ?? null;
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
    const stream = byId(source.channels).get(Number(src.streamId));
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

// ---- document operations ---------------------------------------------------------------------
// Each returns a new document and leaves the given one untouched, so the editor can keep the
// previous one for undo and compare identities to see whether anything changed.

export const DEFAULT_GROUP = 'Uncategorized';

export interface AddChannelOptions {
  name?: string | null;
  logo?: string | null;
  chno?: number | null;
  tvgId?: string | null;
  group?: string | null;
  catchup?: Record<string, unknown> | null;
}

export type CustomOverrides = CustomChannel['overrides'];

export async function saveCustomDoc(entryId: string, doc: CustomPlaylistDoc): Promise<boolean> {
  return setLocalContent(entryId, JSON.stringify(doc));
}

function newKey(): string {
  const c = globalThis.crypto as Crypto | undefined;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  let tail = '';
  while (tail.length < 8) tail += Math.random().toString(36).slice(2);
  return `${Date.now()}-${tail.slice(0, 8)}`;
}

const withGroup = (groups: readonly string[], group: string): string[] => (groups.includes(group) ? [...groups] : [...groups, group]);

export function addChannel(
  doc: CustomPlaylistDoc,
  source: ChannelSource,
  options: AddChannelOptions = {},
): { doc: CustomPlaylistDoc; channel: CustomChannel } {
  const group = options.group || DEFAULT_GROUP;
  const channel: CustomChannel = {
    key: newKey(),
    id: doc.nextId,
    group,
    sources: [{ ...source }],
    overrides: {
      name: options.name ?? null,
      logo: options.logo ?? null,
      chno: options.chno ?? null,
      tvgId: options.tvgId ?? null,
    },
    catchup: options.catchup ?? null,
  };
  return {
    doc: { ...doc, nextId: doc.nextId + 1, groups: withGroup(doc.groups, group), channels: [...doc.channels, channel] },
    channel,
  };
}

/** Drops the channels, then every group left without a channel. */
export function removeChannels(doc: CustomPlaylistDoc, keys: readonly string[]): CustomPlaylistDoc {
  const drop = new Set(keys);
  const channels = doc.channels.filter((c) => !drop.has(c.key));
  if (channels.length === doc.channels.length) return doc;
  const emptied = new Set(doc.channels.filter((c) => drop.has(c.key)).map((c) => c.group));
  for (const c of channels) emptied.delete(c.group);
  return { ...doc, channels, groups: doc.groups.filter((g) => !emptied.has(g)) };
}

/** Moves a channel into `group`: before `beforeKey` when that channel exists, else after the
 *  last channel of the group (or at the end when the group has none). */
export function moveChannel(doc: CustomPlaylistDoc, key: string, beforeKey: string | null, group: string): CustomPlaylistDoc {
  const ch = doc.channels.find((c) => c.key === key);
  if (!ch) return doc;
  const moved = { ...ch, group };
  const rest = doc.channels.filter((c) => c.key !== key);
  let at = rest.length;
  if (beforeKey !== null) {
    const i = rest.findIndex((c) => c.key === beforeKey);
    if (i >= 0) at = i;
  } else {
    for (let i = rest.length - 1; i >= 0; i--) {
      if (rest[i].group === group) {
        at = i + 1;
        break;
      }
    }
  }
  const channels = [...rest.slice(0, at), moved, ...rest.slice(at)];
  if (ch.group === group && channels.every((c, i) => c.key === doc.channels[i].key)) return doc;
  return { ...doc, channels, groups: withGroup(doc.groups, group) };
}

function mapChannel(doc: CustomPlaylistDoc, key: string, f: (c: CustomChannel) => CustomChannel): CustomPlaylistDoc {
  const i = doc.channels.findIndex((c) => c.key === key);
  if (i < 0) return doc;
  const channels = [...doc.channels];
  channels[i] = f(channels[i]);
  return { ...doc, channels };
}

export function setChannelOverrides(doc: CustomPlaylistDoc, key: string, patch: Partial<CustomOverrides>): CustomPlaylistDoc {
  return mapChannel(doc, key, (c) => ({ ...c, overrides: { ...c.overrides, ...patch } }));
}

export function setChannelCatchup(doc: CustomPlaylistDoc, key: string, catchup: Record<string, unknown> | null): CustomPlaylistDoc {
  return mapChannel(doc, key, (c) => ({ ...c, catchup: catchup ? { ...catchup } : null }));
}

/** Renaming onto an existing group merges into it; the target keeps its place. */
export function renameGroup(doc: CustomPlaylistDoc, from: string, to: string): CustomPlaylistDoc {
  if (from === to) return doc;
  const channels = doc.channels.map((c) => (c.group === from ? { ...c, group: to } : c));
  const groups = doc.groups.includes(to) ? doc.groups.filter((g) => g !== from) : doc.groups.map((g) => (g === from ? to : g));
  return { ...doc, channels, groups };
}

export function reorderGroups(doc: CustomPlaylistDoc, ordered: readonly string[]): CustomPlaylistDoc {
  const same = ordered.length === doc.groups.length && new Set(ordered).size === ordered.length && ordered.every((g) => doc.groups.includes(g));
  if (!same) throw new Error('reorderGroups: orderedGroups must contain the same set of groups');
  return { ...doc, groups: [...ordered] };
}

/** Adds an empty group at the end; an existing name leaves the document as it is. */
export function addGroup(doc: CustomPlaylistDoc, name: string): CustomPlaylistDoc {
  return doc.groups.includes(name) ? doc : { ...doc, groups: [...doc.groups, name] };
}

/** One step up or down among the channels of its own group: up goes before the previous one;
 *  down goes before the one two places further, or to the group's end. */
export function stepChannel(doc: CustomPlaylistDoc, key: string, dir: -1 | 1): CustomPlaylistDoc {
  const ch = doc.channels.find((c) => c.key === key);
  if (!ch) return doc;
  const peers = doc.channels.filter((c) => c.group === ch.group);
  const i = peers.indexOf(ch);
  if (dir < 0) return i > 0 ? moveChannel(doc, key, peers[i - 1].key, ch.group) : doc;
  if (i >= peers.length - 1) return doc;
  return moveChannel(doc, key, peers[i + 2]?.key ?? null, ch.group);
}
