// The other language and quality versions of a title on its detail page: one chip per language
// (the title's own first, then the preferred languages, then the rest, untagged last) and per
// distinct set of quality words, the title's own chip marked and the others linking to theirs.

import { getLocale, translate } from '../../i18n/i18n';
import { getLanguageTagLabel, getTitleQualityTags } from './content-language';
import { buildLanguageIndex, type GroupableEntry } from './language-groups';

export interface VariantChip {
  id: number;
  label: string;
  own: boolean;
  /** null for the title's own chip. */
  href: string | null;
}

/** The chips of `item`'s language group in `list`; fewer than two means there is nothing to offer. */
export function languageVariantChips(item: { id: number }, list: readonly GroupableEntry[], preferredTags: readonly string[], detailBase: string): VariantChip[] {
  const index = buildLanguageIndex(list);
  const key = index.keyByEntryId.get(item.id);
  const group = key ? index.groupsByKey.get(key) : undefined;
  if (!group || group.entryIds.length < 2) return [];
  const byId = new Map(list.map((e) => [e.id, e]));
  const ownTag = index.tagByEntryId.get(item.id) ?? null;
  const tagOf = (id: number) => index.tagByEntryId.get(id) ?? null;
  const order: (string | null)[] = [];
  for (const t of [ownTag, ...preferredTags, ...group.tags]) if (t && !order.includes(t)) order.push(t);
  order.push(null);
  const chips: VariantChip[] = [];
  for (const tag of order) {
    const slots = new Map<string, { id: number; tokens: string[] }>();
    for (const id of group.entryIds) {
      if (tagOf(id) !== tag || !byId.has(id)) continue;
      const tokens = getTitleQualityTags(byId.get(id)!.name);
      const slot = [...tokens].sort().join(' ');
      // The title itself keeps the slot of its own set of quality words.
      if (!slots.has(slot) || id === item.id) slots.set(slot, { id, tokens });
    }
    const ordered = [...slots.values()].sort((a, b) => a.tokens.length - b.tokens.length);
    for (const { id, tokens } of ordered) {
      const name = tag ? getLanguageTagLabel(tag, getLocale()) : translate('detail.lang.original');
      const own = id === item.id;
      chips.push({ id, label: tokens.length ? `${name} · ${tokens.join(' ')}` : name, own, href: own ? null : `${detailBase}?id=${encodeURIComponent(String(id))}` });
    }
  }
  return chips;
}

/** Draws the chips into `row`, hiding it with fewer than two. */
export function renderLanguageVariants(row: HTMLElement, chips: readonly VariantChip[]): void {
  row.hidden = chips.length < 2;
  if (row.hidden) return row.replaceChildren();
  row.replaceChildren(
    ...chips.map((c) => {
      const e = document.createElement(c.href ? 'a' : 'span');
      e.className = c.own ? 'detail-variants__chip detail-variants__chip--own' : 'detail-variants__chip';
      e.textContent = c.label;
      if (e instanceof HTMLAnchorElement && c.href) e.href = c.href;
      else e.setAttribute('aria-current', 'true');
      return e;
    }),
  );
}
