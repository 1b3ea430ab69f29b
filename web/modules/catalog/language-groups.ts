// Language groups: the language and quality variants a provider lists for one film or series
// ("EN - Title", "DE - Title", "EN 4K - Title") folded into one group per title, and the variant a
// card shows for the user's languages.

import { runSteps, runStepsSliced, STEP_ITEMS, yieldToPage, type Steps } from '../core/sliced';
import { getTitleQualityTags, splitLanguagePrefix } from './content-language';
import { cleanTitle } from './tmdb-match';
import { normalizeSearchText } from '../core/text';

export interface GroupableEntry {
  id: number;
  name: string;
  year?: string;
  tmdb?: number | null;
}

export interface LanguageGroupInfo {
  key: string;
  entryIds: number[];
  tags: string[];
  multiVariant: boolean;
}

export interface LanguageIndex {
  keyByEntryId: Map<number, string>;
  tagByEntryId: Map<number, string | null>;
  groupsByKey: Map<string, LanguageGroupInfo>;
  qualityRankByEntryId: Map<number, number>;
}

export interface VisibleGroup<T> {
  key: string;
  entries: T[];
  tags: readonly string[];
  globalEntryIds: readonly number[];
  displayEntry: T;
}

/** What one record contributes to the index: worked out alone, so it can run in slices. */
interface Facts {
  id: number;
  tag: string | null;
  rank: number;
  tmdbKey: string | null;
  titleKey: string;
}

function factsOf(e: GroupableEntry): Facts {
  const { tag, rest } = splitLanguagePrefix(e.name);
  const cleaned = cleanTitle(tag ? rest : e.name);
  const first = cleaned.variants[0] ? normalizeSearchText(cleaned.variants[0]) : '';
  const year = cleaned.year !== null ? String(cleaned.year) : String(e.year ?? '').trim();
  const tmdb = typeof e.tmdb === 'number' && e.tmdb > 0 ? e.tmdb : null;
  return {
    id: e.id,
    tag,
    rank: getTitleQualityTags(e.name).length,
    tmdbKey: tmdb !== null ? `t:${tmdb}` : null,
    titleKey: first ? `${first}|${year}` : `e:${e.id}`,
  };
}

/** The index from every record's facts, in steps: for a large catalogue this alone is longer
 * than a frame. */
function* assembleSteps(facts: readonly Facts[]): Steps<LanguageIndex> {
  const index: LanguageIndex = {
    keyByEntryId: new Map(),
    tagByEntryId: new Map(),
    groupsByKey: new Map(),
    qualityRankByEntryId: new Map(),
  };
  const tmdbKeysByTitle = new Map<string, Set<string>>();
  let n = 0;
  const step = () => ++n % STEP_ITEMS === 0;
  for (const f of facts) {
    if (step()) yield;
    index.tagByEntryId.set(f.id, f.tag);
    index.qualityRankByEntryId.set(f.id, f.rank);
    if (f.tmdbKey && !f.titleKey.startsWith('e:')) {
      let set = tmdbKeysByTitle.get(f.titleKey);
      if (!set) tmdbKeysByTitle.set(f.titleKey, (set = new Set()));
      set.add(f.tmdbKey);
    }
  }
  const assign = (key: string, f: Facts) => {
    index.keyByEntryId.set(f.id, key);
    let g = index.groupsByKey.get(key);
    if (!g) index.groupsByKey.set(key, (g = { key, entryIds: [], tags: [], multiVariant: false }));
    g.entryIds.push(f.id);
    if (f.tag && !g.tags.includes(f.tag)) g.tags.push(f.tag);
    g.multiVariant = g.entryIds.length > 1;
  };
  // Untied tagged records per title, to see how many languages a title has.
  const untied = new Map<string, Facts[]>();
  for (const f of facts) {
    if (step()) yield;
    let key = f.tmdbKey;
    if (!key) {
      const seen = tmdbKeysByTitle.get(f.titleKey);
      if (seen?.size === 1) key = seen.values().next().value as string;
    }
    if (key) assign(key, f);
    else if (!f.tag || f.titleKey.startsWith('e:')) assign(`e:${f.id}`, f);
    else {
      const list = untied.get(f.titleKey);
      if (list) list.push(f);
      else untied.set(f.titleKey, [f]);
    }
  }
  for (const [titleKey, list] of untied) {
    if (step()) yield;
    const tags = new Set(list.map((f) => f.tag));
    for (const f of list) assign(tags.size >= 2 ? `n:${titleKey}` : `e:${f.id}`, f);
  }
  for (const g of index.groupsByKey.values()) {
    if (step()) yield;
    if (g.key.startsWith('n:')) g.multiVariant = true;
  }
  return index;
}

const built = new WeakMap<readonly GroupableEntry[], LanguageIndex>();

/** The index of a catalogue list, built once per list object. */
export function buildLanguageIndex(entries: readonly GroupableEntry[]): LanguageIndex {
  const hit = built.get(entries);
  if (hit) return hit;
  const index = runSteps(assembleSteps(entries.map(factsOf)));
  built.set(entries, index);
  return index;
}

export function peekLanguageIndex(entries: readonly GroupableEntry[]): LanguageIndex | null {
  return built.get(entries) ?? null;
}


/**
 * The same index, built in slices of about `sliceMs` so that a catalogue of a hundred thousand
 * titles never holds the page for one long task. `cancelled` stops a build nobody waits for.
 */
export async function buildLanguageIndexSliced(
  entries: readonly GroupableEntry[],
  { sliceMs = 8, cancelled = () => false }: { sliceMs?: number; cancelled?: () => boolean } = {},
): Promise<LanguageIndex | null> {
  const hit = built.get(entries);
  if (hit) return hit;
  const facts: Facts[] = new Array(entries.length);
  let i = 0;
  while (i < entries.length) {
    const until = performance.now() + sliceMs;
    do facts[i] = factsOf(entries[i]);
    while (++i < entries.length && (i & 63 || performance.now() < until));
    if (i < entries.length) {
      await yieldToPage();
      if (cancelled()) return null;
    }
  }
  const index = built.get(entries) ?? (await runStepsSliced(assembleSteps(facts), { sliceMs, cancelled }));
  if (!index) return null;
  // A build in one piece may have finished meanwhile: its index is the list's.
  const again = built.get(entries);
  if (again) return again;
  built.set(entries, index);
  return index;
}

/** A function that rebuilds only when the playlist or the list object changes. */
export function memoLanguageIndex(): (playlistId: string, list: readonly GroupableEntry[]) => LanguageIndex {
  let lastPid: string | null = null;
  let lastList: readonly GroupableEntry[] | null = null;
  let last: LanguageIndex | null = null;
  return (playlistId, list) => {
    if (last && playlistId === lastPid && list === lastList) return last;
    lastPid = playlistId;
    lastList = list;
    last = buildLanguageIndex(list);
    return last;
  };
}

/** The shown variant of a group: the best preferred tag present, then the lowest quality rank. */
export function pickDisplayEntry(
  ids: readonly number[],
  tagById: ReadonlyMap<number, string | null>,
  preferredTags: readonly string[],
  qualityRankById: ReadonlyMap<number, number>,
): number | undefined {
  let chosen: number[] = [];
  for (const tag of preferredTags) {
    chosen = ids.filter((id) => tagById.get(id) === tag);
    if (chosen.length) break;
  }
  if (!chosen.length) chosen = ids.filter((id) => !tagById.get(id));
  if (!chosen.length) chosen = [...ids];
  let best: number | undefined;
  let bestRank = Infinity;
  for (const id of chosen) {
    const rank = qualityRankById.get(id) ?? 0;
    if (rank < bestRank) {
      best = id;
      bestRank = rank;
    }
  }
  return best;
}

/** The visible records grouped by their group key, in order of first appearance. */
export function groupVisibleEntries<T extends GroupableEntry>(
  entries: readonly T[],
  index: LanguageIndex,
  preferredTags: readonly string[],
): VisibleGroup<T>[] {
  return runSteps(groupVisibleEntriesSteps(entries, index, preferredTags));
}

/** `groupVisibleEntries` in steps, for a pass that runs in slices. */
export function* groupVisibleEntriesSteps<T extends GroupableEntry>(
  entries: readonly T[],
  index: LanguageIndex,
  preferredTags: readonly string[],
): Steps<VisibleGroup<T>[]> {
  const groups = new Map<string, T[]>();
  for (let i = 0; i < entries.length; i++) {
    const e = entries[i];
    const key = index.keyByEntryId.get(e.id) ?? `e:${e.id}`;
    const list = groups.get(key);
    if (list) list.push(e);
    else groups.set(key, [e]);
    if (i % STEP_ITEMS === STEP_ITEMS - 1) yield;
  }
  const out: VisibleGroup<T>[] = [];
  for (const [key, list] of groups) {
    if (out.length % STEP_ITEMS === STEP_ITEMS - 1) yield;
    const info = index.groupsByKey.get(key);
    const firstTag = index.tagByEntryId.get(list[0].id) ?? null;
    const tags = info?.tags.length ? info.tags : firstTag ? [firstTag] : [];
    // Most groups hold one record: nothing to choose.
    let displayEntry = list[0];
    if (list.length > 1) {
      const shownId = pickDisplayEntry(
        list.map((e) => e.id),
        index.tagByEntryId,
        preferredTags,
        index.qualityRankByEntryId,
      );
      displayEntry = list.find((e) => e.id === shownId) ?? list[0];
    }
    // The group's id list is shared with the index, not copied: callers only read it.
    out.push({ key, entries: list, tags, globalEntryIds: info ? info.entryIds : list.map((e) => e.id), displayEntry });
  }
  return out;
}

/** True when no tag is asked for, the list is empty, or it holds the tag. */
export function tagMatches(tags: readonly string[] | null | undefined, tag: string | null | undefined): boolean {
  return !tag || !tags || tags.length === 0 || tags.includes(tag);
}

export function isLanguageGroupingStored(): boolean {
  try {
    return globalThis.localStorage?.getItem('xt_lang_grouping') === '1';
  } catch {
    return false;
  }
}
