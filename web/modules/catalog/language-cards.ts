// Language variants on the TV layout's cards: whether they are folded at all on this device, the
// face of a group's card (its name without the language prefix when the group spans languages,
// and the chip "EN +2" or "x3"), and a short list of items folded into one card per group.

import { getLocale } from '../../i18n/i18n';
import { getContentLanguage, getLanguageGroupingEnabled } from '../stores/app-settings';
import { prefs } from '../stores/preferences';
import { isLiteTier } from '../ui/motion';
import { getLanguageTagLabel, getPreferredLanguageTags, splitLanguagePrefix } from './content-language';
import { cardName, languageChip } from './grid-view';
import { buildLanguageIndex, groupVisibleEntries, isLanguageGroupingStored, type GroupableEntry, type VisibleGroup } from './language-groups';

/** Grouping on a lite device only when asked for; on a full device unless switched off. */
export function tvGroupingActive(lite: boolean): boolean {
  return lite ? isLanguageGroupingStored() : getLanguageGroupingEnabled();
}

/** Whether this playlist's movies or series are folded by language on this device. */
export const tvGroupingFor = (playlistId: string, kind: 'vod' | 'series'): boolean =>
  tvGroupingActive(isLiteTier()) && prefs.getGroupLanguages(playlistId, kind);

export interface CardChip {
  text: string;
  title: string;
}

/** The name and chip of a group's card; a chip only when the group spans languages or copies. */
export function groupCardFace(g: Pick<VisibleGroup<GroupableEntry>, 'tags' | 'globalEntryIds' | 'displayEntry'>): { name: string; chip: CardChip | null } {
  const { tag, rest } = splitLanguagePrefix(g.displayEntry.name);
  const chip = g.tags.length >= 2 || g.globalEntryIds.length > 1
    ? languageChip(g.tags, tag, g.globalEntryIds.length, (t) => getLanguageTagLabel(t, getLocale()))
    : null;
  return { name: cardName(g.displayEntry.name, g.tags, tag, rest), chip };
}

export interface FoldedCard<T> {
  item: T;
  name: string;
  chip: CardChip | null;
}

/**
 * `items` folded by language group against the whole catalogue: one card per group, in order of
 * first appearance, showing the variant of the user's languages. An item without a catalogue
 * record stays a card of its own; without grouping every item is its own card, without a chip.
 */
export function foldLanguageVariants<T>(
  items: readonly T[],
  recordOf: (item: T) => GroupableEntry | null | undefined,
  catalogue: readonly GroupableEntry[],
  grouping: boolean,
  nameOf: (item: T) => string,
): FoldedCard<T>[] {
  if (!grouping || !catalogue.length) return items.map((item) => ({ item, name: nameOf(item), chip: null }));
  const index = buildLanguageIndex(catalogue);
  const byRecord = new Map<GroupableEntry, T>();
  const slots: (T | GroupableEntry)[] = [];
  for (const item of items) {
    const r = recordOf(item);
    if (r && !byRecord.has(r)) {
      byRecord.set(r, item);
      slots.push(r);
    } else if (!r) slots.push(item);
  }
  const records = slots.filter((s): s is GroupableEntry => byRecord.has(s as GroupableEntry));
  const groups = new Map<GroupableEntry, VisibleGroup<GroupableEntry>>();
  for (const g of groupVisibleEntries(records, index, getPreferredLanguageTags(getContentLanguage(), getLocale()))) {
    groups.set(g.entries[0], g);
  }
  const out: FoldedCard<T>[] = [];
  for (const s of slots) {
    if (!byRecord.has(s as GroupableEntry)) {
      out.push({ item: s as T, name: nameOf(s as T), chip: null });
      continue;
    }
    // A group is drawn where its first record stands.
    const g = groups.get(s as GroupableEntry);
    if (!g) continue;
    out.push({ item: byRecord.get(g.displayEntry)!, ...groupCardFace(g) });
  }
  return out;
}
