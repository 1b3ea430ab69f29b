// Matching catalogue channels to guide channels: by the channel's own guide id, else by a
// normalised display name that only one guide channel carries.
import type { ChannelNames } from './epg-xmltv';

// Quality tags standing alone (letters or digits on neither side) say nothing about the channel.
// Each tag with an "h" is also seen written with a dot after it ("H.265", "H.D").
const QUALITY = /(?<![\p{L}\p{N}])(?:f?h\.?d|uh\.?d|hd1|4k|sd1|sd|h\.?evc|h\.?26[45]|hq)(?![\p{L}\p{N}])/gu;

export function normaliseChannelName(name: string | null | undefined): string {
  if (!name) return '';
  let s = name.toLowerCase().normalize('NFD').replace(/\p{M}+/gu, '');
  s = s.replace(QUALITY, ' ');
  return s.replace(/[^\p{L}\p{N}+]/gu, '');
}

const AMBIGUOUS = '\u0000';

export type ChannelNameIndex = Map<string, string>;

/** Normalised display name to guide channel id; a name two channels share never matches. */
export function buildChannelNameIndex(channelNames: ChannelNames | null | undefined): ChannelNameIndex {
  const index: ChannelNameIndex = new Map();
  for (const [id, name] of channelNames ?? []) addToIndex(index, id, name);
  return index;
}

function addToIndex(index: ChannelNameIndex, id: string, name: string): void {
  const key = normaliseChannelName(name);
  if (!key) return;
  const seen = index.get(key);
  if (seen === undefined) index.set(key, id);
  else if (seen !== id) index.set(key, AMBIGUOUS);
}

/** The same index built `per` names at a time with `pause` between, for a large guide on the page. */
export async function buildChannelNameIndexInSlices(channelNames: ChannelNames, pause: () => Promise<void>, per = 2000): Promise<ChannelNameIndex> {
  const index: ChannelNameIndex = new Map();
  let n = 0;
  for (const [id, name] of channelNames) {
    if (++n % per === 0) await pause();
    addToIndex(index, id, name);
  }
  return index;
}

export function findInChannelNameIndex(name: string | null | undefined, index: ChannelNameIndex): string {
  const key = normaliseChannelName(name);
  const id = key ? index.get(key) : undefined;
  return id && id !== AMBIGUOUS ? id : '';
}

/** One-off name lookup when no index is kept. */
export function findBestEpgChannelByName(name: string | null | undefined, channelNames: ChannelNames | null | undefined): string {
  return findInChannelNameIndex(name, buildChannelNameIndex(channelNames));
}

export interface MatchableChannel {
  id: string;
  name?: string | null;
  tvgId?: string | null;
  tvgShift?: number | null;
}

/** The guide id of a channel: its override, its own id when the guide knows it, a unique name match, else its own id. */
export function resolveTvgId(
  channel: MatchableChannel,
  overrides: Record<string, string> | Map<string, string> | null | undefined,
  knownIds: { has(id: string): boolean },
  channelNames: ChannelNames | null | undefined,
): string {
  const override = overrides instanceof Map ? overrides.get(channel.id) : overrides?.[channel.id];
  if (override) return override.toLowerCase();
  const own = (channel.tvgId ?? '').toLowerCase();
  if (own && knownIds.has(own)) return own;
  const byName = findBestEpgChannelByName(channel.name, channelNames);
  return byName || own;
}
