// Custom playlists: a document of channels picked from other playlists or added as direct
// stream URLs, stored in the local content store under the custom entry's id.

import { getLocalContent } from './local-content';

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
