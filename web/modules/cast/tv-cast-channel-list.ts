// Channel groups and channel search shared by the cast picker and the TV live view: favourites and
// all channels first, then the visible categories, each in the playlist's chosen orders.

import { normalizeSearchText, scoreSearchMatch } from '../core/text';
import { sortCategoryNames, sortChannels } from '../livetv/channel-sort';
import type { LiveChannel } from '../catalog/catalog-records';

export const FAVORITES_GROUP = '__favorites__';
export const ALL_GROUP = '__all__';

export type ListChannel = Pick<LiveChannel, 'id' | 'name' | 'category'> & Partial<Pick<LiveChannel, 'categories' | 'chno'>>;

export interface ChannelGroup<C extends ListChannel = ListChannel> {
  key: string;
  label: string;
  channels: C[];
}

export interface GroupingOptions {
  favorites?: ReadonlySet<unknown> | null;
  hiddenCategories?: ReadonlySet<string> | null;
  allowedCategories?: ReadonlySet<string> | null;
  categoryMode?: string | null;
  categorySort?: string | null;
  channelSort?: string | null;
  uncategorizedLabel: string;
  favoritesLabel: string;
  allLabel: string;
}

/** A channel's categories: its list when it has one, else its category; trimmed, once each. */
export function channelCategories(c: ListChannel, uncategorized: string): string[] {
  const raw = c.categories?.length ? c.categories : [c.category ?? ''];
  return [...new Set(raw.map((x) => String(x ?? '').trim() || uncategorized))];
}

export function groupChannels<C extends ListChannel>(channels: readonly C[], o: GroupingOptions): ChannelGroup<C>[] {
  const select = o.categoryMode === 'select';
  const allowed = o.allowedCategories;
  const hidden = o.hiddenCategories;
  const visible = (cat: string) => (select ? !allowed?.size || allowed.has(cat) : !hidden?.has(cat));
  const byCat = new Map<string, C[]>();
  const shown: C[] = [];
  for (const c of channels) {
    const cats = channelCategories(c, o.uncategorizedLabel).filter(visible);
    if (!cats.length) continue;
    shown.push(c);
    for (const cat of cats) {
      const list = byCat.get(cat);
      if (list) list.push(c);
      else byCat.set(cat, [c]);
    }
  }
  const sort = o.channelSort || 'default';
  const groups: ChannelGroup<C>[] = [];
  const favs = o.favorites?.size ? shown.filter((c) => o.favorites!.has(c.id)) : [];
  if (favs.length) groups.push({ key: FAVORITES_GROUP, label: o.favoritesLabel, channels: sortChannels(favs, sort) });
  if (shown.length) groups.push({ key: ALL_GROUP, label: o.allLabel, channels: sortChannels(shown, sort) });
  for (const cat of sortCategoryNames([...byCat.keys()], o.categorySort || 'default')) {
    groups.push({ key: cat, label: cat, channels: sortChannels(byCat.get(cat)!, sort) });
  }
  return groups;
}

/** The channels matching a query, best first, ties in list order. A query of digits finds a
 * channel by its id or number before any name that merely contains them. */
// The folded name of each channel, made once per record rather than once per keystroke.
const folded = new WeakMap<object, string>();
function foldedName(c: ListChannel): string {
  let f = folded.get(c);
  if (f === undefined) {
    f = normalizeSearchText(c.name);
    folded.set(c, f);
  }
  return f;
}

export function searchChannels<C extends ListChannel>(channels: readonly C[], query: string): C[] {
  const q = normalizeSearchText(query);
  const tokens = q.split(' ').filter(Boolean);
  if (!tokens.length) return [];
  const digits = /^\d+$/.test(q) ? q : null;
  const scored: { c: C; score: number; at: number }[] = [];
  channels.forEach((c, at) => {
    let score = scoreSearchMatch(foldedName(c), tokens);
    if (digits) {
      const ids = [String(c.id), c.chno == null ? '' : String(c.chno)];
      if (ids.includes(digits)) score = Math.max(score, 1000);
      else if (ids.some((x) => x.startsWith(digits))) score = Math.max(score, 500);
    }
    if (score > 0) scored.push({ c, score, at });
  });
  return scored.sort((a, b) => b.score - a.score || a.at - b.at).map((s) => s.c);
}
