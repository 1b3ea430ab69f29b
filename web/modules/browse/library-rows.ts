// The rows of the library pages (favourites, watch later, recently added) built from the stored
// preferences and whatever catalogues are cached. Pure: the views hand in the lookups and write
// back the names the catalogue taught them.

import { translate } from '../../i18n/i18n';
import { isFallbackTitle, kindLabel } from '../catalog/kinds';

export type LibraryKind = 'live' | 'vod' | 'series';

export interface LibraryPlaylist {
  _id: string;
  title?: string;
}

export interface CatalogName {
  name: string;
  logo: string | null;
}

/** One kind's catalogue of one playlist by id; null when that catalogue is not cached. */
export type KindLookup = ReadonlyMap<number, CatalogName> | null;
export type PlaylistLookup = (playlistId: string, kind: LibraryKind) => KindLookup;

export interface LibraryRow {
  playlistId: string;
  playlistTitle: string;
  kind: LibraryKind;
  id: number;
  name: string;
  logo: string | null;
  href: string;
  isCrossPlaylist: boolean;
  /** Cannot be opened: its channel left the provider, or its playlist no longer exists. */
  unavailable: boolean;
  /** Its playlist no longer exists. */
  removed: boolean;
}

export interface StoredMeta {
  name: string;
  logo: string | null;
}

const DETAIL: Record<LibraryKind, string> = {
  live: '/livetv?channel=',
  vod: '/movies/detail?id=',
  series: '/series/detail?id=',
};

export const libraryHref = (kind: LibraryKind, id: unknown) => DETAIL[kind] + encodeURIComponent(String(id));

export const asLibraryKind = (k: unknown): LibraryKind | null => (k === 'live' || k === 'vod' || k === 'series' ? k : null);

export function playlistTitleOf(playlists: readonly LibraryPlaylist[], playlistId: string): { title: string; removed: boolean } {
  const p = playlists.find((e) => e._id === playlistId);
  if (!p) return { title: translate('library.removedPlaylist'), removed: true };
  const t = String(p.title ?? '').trim();
  return { title: t || translate('library.untitledPlaylist'), removed: false };
}

const fallbackName = (kind: LibraryKind, id: number) => `${kindLabel(kind)} ${id}`;

/** The name a row shows: the stored one unless it is only a placeholder, else the catalogue's. */
function shownName(kind: LibraryKind, id: number, stored: string, fromCatalog: string): string {
  if (stored && !isFallbackTitle(kind, id, stored)) return stored;
  if (fromCatalog && !isFallbackTitle(kind, id, fromCatalog)) return fromCatalog;
  return stored || fromCatalog || fallbackName(kind, id);
}

/** The stored record to write back, or null when the catalogue adds nothing. */
function metaUpdate(kind: LibraryKind, id: number, stored: StoredMeta | null, rec: CatalogName | undefined, fillWhen: 'missing' | 'empty'): StoredMeta | null {
  if (!rec) return null;
  const ownName = rec.name && !isFallbackTitle(kind, id, rec.name) ? rec.name : '';
  const missing = fillWhen === 'missing' ? !stored : !stored || (!stored.name && !stored.logo);
  if (missing) return rec.name || rec.logo ? { name: rec.name, logo: rec.logo } : null;
  if (stored && ownName && (!stored.name || isFallbackTitle(kind, id, stored.name)) && ownName !== stored.name) {
    return { name: ownName, logo: stored.logo ?? rec.logo };
  }
  return null;
}

export interface RowInput {
  playlistId: string;
  kind: string;
  id: unknown;
}

export interface RowContext {
  playlists: readonly LibraryPlaylist[];
  activeId: string | null;
  lookup: PlaylistLookup;
  meta: (playlistId: string, kind: LibraryKind, id: number) => StoredMeta | null;
  /** Writes a record the catalogue filled in or corrected. */
  remember: (playlistId: string, kind: LibraryKind, id: number, meta: StoredMeta) => void;
}

function buildRows(list: readonly RowInput[], ctx: RowContext, o: { fillWhen: 'missing' | 'empty'; liveCanVanish: boolean }): LibraryRow[] {
  const out: LibraryRow[] = [];
  for (const f of list) {
    const kind = asLibraryKind(f.kind);
    const id = Number(f.id);
    if (!kind || !Number.isFinite(id)) continue;
    const { title, removed } = playlistTitleOf(ctx.playlists, f.playlistId);
    const lookup = removed ? null : ctx.lookup(f.playlistId, kind);
    const rec = lookup?.get(id);
    const stored = ctx.meta(f.playlistId, kind, id);
    const update = removed ? null : metaUpdate(kind, id, stored, rec, o.fillWhen);
    if (update) ctx.remember(f.playlistId, kind, id, update);
    const gone = o.liveCanVanish && kind === 'live' && lookup !== null && !rec;
    out.push({
      playlistId: f.playlistId,
      playlistTitle: title,
      kind,
      id,
      name: shownName(kind, id, stored?.name ?? '', rec?.name ?? ''),
      logo: stored?.logo || rec?.logo || null,
      href: libraryHref(kind, id),
      isCrossPlaylist: f.playlistId !== ctx.activeId,
      unavailable: removed || gone,
      removed,
    });
  }
  return out;
}

export const favoriteRows = (list: readonly RowInput[], ctx: RowContext) => buildRows(list, ctx, { fillWhen: 'missing', liveCanVanish: true });
export const watchlistRows = (list: readonly RowInput[], ctx: RowContext) => buildRows(list, ctx, { fillWhen: 'empty', liveCanVanish: false });

/** The catalogue kinds a playlist's rows need: live favourites read the live list or the M3U one. */
export function neededKinds(list: readonly RowInput[]): Map<string, Set<string>> {
  const out = new Map<string, Set<string>>();
  for (const f of list) {
    const kinds = out.get(f.playlistId) ?? new Set<string>();
    if (f.kind === 'live') kinds.add('live').add('m3u');
    else if (f.kind === 'vod' || f.kind === 'series') kinds.add(f.kind);
    out.set(f.playlistId, kinds);
  }
  return out;
}

export function countByKind(rows: readonly { kind: string }[]): Record<string, number> {
  const out: Record<string, number> = { all: rows.length };
  for (const r of rows) out[r.kind] = (out[r.kind] ?? 0) + 1;
  return out;
}

// ---- recently added ----

export interface AddedRecord {
  id: number;
  name: string;
  logo: string | null;
  rating: string;
  added: number;
}

export interface RecentRow<T extends AddedRecord = AddedRecord> {
  ts: number;
  kind: 'vod' | 'series';
  item: T;
}

/** Movies and series mixed, newest first; records without an id or a date are left out. */
export function recentRows<T extends AddedRecord>(vod: readonly T[] | null, series: readonly T[] | null): RecentRow<T>[] {
  const out: RecentRow<T>[] = [];
  const take = (list: readonly T[] | null, kind: 'vod' | 'series') => {
    for (const item of list ?? []) {
      const ts = Number(item?.added);
      if (item && item.id !== undefined && item.id !== null && Number.isFinite(ts) && ts > 0) out.push({ ts, kind, item });
    }
  };
  take(vod, 'vod');
  take(series, 'series');
  return out.sort((a, b) => b.ts - a.ts);
}

export const RECENT_PAGE = 200;

const DAY_MS = 86_400_000;

/** "Soon", "Today", "Yesterday", "3d ago", "2w ago", else the local date. */
export function addedAge(addedSeconds: number, nowMs: number, locale: string): string {
  const ms = addedSeconds * 1000;
  const diff = nowMs - ms;
  if (diff < 0) return translate('library.age.soon');
  if (diff < DAY_MS) return translate('epg.today');
  if (diff < 2 * DAY_MS) return translate('epg.yesterday');
  if (diff < 7 * DAY_MS) return translate('livetv.age.days', { n: Math.floor(diff / DAY_MS) });
  if (diff < 30 * DAY_MS) return translate('library.age.weeks', { n: Math.floor(diff / (7 * DAY_MS)) });
  return new Date(ms).toLocaleDateString(locale, { year: 'numeric', month: 'short', day: 'numeric' });
}
