// The stored form of one parsed guide feed: lists of pairs, as the catalogue cache has always held it.
import type { EpgProgramme, EpgWindow, XmlTvResult } from './epg-xmltv';

export interface ParsedFeedRow {
  entries: [string, EpgProgramme[]][];
  channelNames: [string, string][];
  hasExplicitTimezones: boolean;
  window: EpgWindow | null;
}

/** Where the guide worker writes a feed's row itself: the row's key in the catalogue cache. */
export interface ParsedRowTarget {
  key: string;
  ttl: number;
}

/** `copy` gives the row programmes of its own, for a result whose lists are changed afterwards. */
export function parsedRowOf(r: XmlTvResult, window: EpgWindow | null, copy: boolean): ParsedFeedRow {
  return {
    entries: [...r.programmes].map(([id, list]) => [id, copy ? list.map((p) => ({ ...p })) : list]),
    channelNames: [...r.channelNames],
    hasExplicitTimezones: r.hasExplicitTimezones,
    window,
  };
}
