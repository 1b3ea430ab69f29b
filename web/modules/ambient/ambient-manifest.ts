// The artwork list a receiver's ambient screen cycles through: what the user may like first
// (trending titles in the catalogue, what they are watching, recents and the watchlist, titles
// like those they watched), then the rest of the catalogue, each with the best artwork known.

import { log as pageLog } from '../core/log';
import { normalizeSearchText } from '../core/text';
import { prefs as preferences } from '../stores/preferences';
import { isEnrichmentActive, isTmdbActive } from '../stores/app-settings';
import { catalogCache } from '../catalog/catalog-cache';
import { watchAnchors, type WatchSignal } from '../catalog/because-watched';
import { peopleFromInfo, similarTitles } from '../catalog/similar-local';
import { cleanTitle, yearOf } from '../catalog/tmdb-match';
import { splitLanguagePrefix } from '../catalog/content-language';
import { getCachedEnrichment, getEnrichment } from '../catalog/enrichment';
import { tmdb } from '../catalog/tmdb';
import type { EnrichmentRecord } from '../catalog/tmdb-enrich';
import type { SeriesItem, VodItem } from '../catalog/catalog-records';
import { pickBackdropUrl } from '../vod/morph-detail';
import { vodInfoKind } from '../vod/vod-info';
import { seriesInfoKind } from '../catalog/series-seasons';

export type AmbientKind = 'vod' | 'series';
export type AmbientTier = 'recommended' | 'watching' | 'recent' | 'catalog';

export interface AmbientEntry {
  kind: AmbientKind;
  id: string;
  title: string;
  posterUrl: string | null;
  backdropUrl: string | null;
  logoUrl: string | null;
  tier: AmbientTier;
}

export interface TrendingTitle {
  kind: AmbientKind;
  tmdbId: number | null;
  title: string;
  year: number | null;
}

type Item = VodItem | SeriesItem;

export interface ManifestDeps {
  prefs: Pick<typeof preferences, 'ensureLoaded' | 'getContinueWatching' | 'getRecents' | 'getWatchlist' | 'getWatchedSignals'>;
  /** The cached list of a kind (empty when none). */
  list(pid: string, kind: AmbientKind): Promise<Item[]>;
  /** The provider's cached details of an item (`info`, `movie_data`), or null. */
  providerInfo(pid: string, kind: AmbientKind, id: string): Promise<Record<string, unknown> | null>;
  cachedEnrichment(pid: string, kind: AmbientKind, item: Item): Promise<EnrichmentRecord | null>;
  fetchEnrichment(pid: string, kind: AmbientKind, item: Item): Promise<EnrichmentRecord | null>;
  trending(): Promise<TrendingTitle[]>;
  enrichmentActive(): boolean;
  random(): number;
  log: Pick<typeof pageLog, 'info' | 'warn'>;
}

export const ENRICH_LOOKUPS = 24;
const ENRICH_WORKERS = 3;
const WATCHING_MAX = 12;
const RECOMMEND_SEEDS = 3;
const RECOMMEND_PER_SEED = 6;

const enrichKind = (k: AmbientKind) => (k === 'vod' ? 'movie' : 'series');

/** Fisher–Yates in place. */
export function shuffle<T>(list: T[], random: () => number): T[] {
  for (let i = list.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [list[i], list[j]] = [list[j]!, list[i]!];
  }
  return list;
}

/** The first normalised title variant, lower-cased, a colon and the year (alone without one). */
export function titleYearKey(name: unknown, year: unknown): string {
  const cleaned = cleanTitle(splitLanguagePrefix(String(name ?? '')).rest);
  const title = normalizeSearchText(cleaned.variants[0] ?? '').toLowerCase();
  const y = yearOf(year) ?? cleaned.year;
  return y ? `${title}:${y}` : title;
}

async function tmdbTrending(): Promise<TrendingTitle[]> {
  if (!isTmdbActive()) return [];
  type Answer = { results?: { id?: number; title?: string; name?: string; release_date?: string; first_air_date?: string }[] };
  const [movies, shows] = await Promise.all([tmdb.get<Answer>('/trending/movie/week'), tmdb.get<Answer>('/trending/tv/week')]);
  const of = (kind: AmbientKind, a: Answer): TrendingTitle[] =>
    (a.results ?? []).map((r) => ({
      kind,
      tmdbId: typeof r.id === 'number' ? r.id : null,
      title: String(r.title ?? r.name ?? ''),
      year: yearOf(String(r.release_date ?? r.first_air_date ?? '').slice(0, 4)),
    }));
  const m = of('vod', movies);
  const s = of('series', shows);
  const out: TrendingTitle[] = [];
  for (let i = 0; i < Math.max(m.length, s.length); i++) {
    if (m[i]) out.push(m[i]!);
    if (s[i]) out.push(s[i]!);
  }
  return out;
}

async function cachedList(pid: string, kind: AmbientKind): Promise<Item[]> {
  await catalogCache.hydrate(pid, kind).catch(() => {});
  const data = catalogCache.getCached<Item[]>(pid, kind)?.data;
  return Array.isArray(data) ? data : [];
}

async function cachedInfo(pid: string, kind: AmbientKind, id: string): Promise<Record<string, unknown> | null> {
  const k = kind === 'vod' ? vodInfoKind(id) : seriesInfoKind(id);
  await catalogCache.hydrate(pid, k).catch(() => {});
  const data = catalogCache.getCached(pid, k)?.data;
  return data && typeof data === 'object' ? (data as Record<string, unknown>) : null;
}

const defaultDeps = (): ManifestDeps => ({
  prefs: preferences,
  list: cachedList,
  providerInfo: cachedInfo,
  cachedEnrichment: async (pid, kind, item) => (await getCachedEnrichment({ kind: enrichKind(kind), playlistId: pid, itemId: item.id }))?.enrichment ?? null,
  fetchEnrichment: (pid, kind, item) =>
    getEnrichment({ kind: enrichKind(kind), playlistId: pid, itemId: item.id, name: item.name, year: item.year, providerTmdbId: item.tmdb }),
  trending: tmdbTrending,
  enrichmentActive: isEnrichmentActive,
  random: Math.random,
  log: pageLog,
});

const url = (v: unknown) => (typeof v === 'string' && v.trim() ? v.trim() : null);

interface Candidate {
  kind: AmbientKind;
  item: Item;
  title: string;
  logo: string | null;
  tier: AmbientTier;
}

export async function buildAmbientManifest(playlistId: string, { limit = 50 }: { limit?: number } = {}, deps: ManifestDeps = defaultDeps()): Promise<AmbientEntry[]> {
  const pid = playlistId;
  await deps.prefs.ensureLoaded();
  const [movies, series] = await Promise.all([deps.list(pid, 'vod'), deps.list(pid, 'series')]);
  const lists: Record<AmbientKind, Item[]> = { vod: movies, series };
  const byId: Record<AmbientKind, Map<string, Item>> = {
    vod: new Map(movies.map((m) => [String(m.id), m])),
    series: new Map(series.map((s) => [String(s.id), s])),
  };
  const out: AmbientEntry[] = [];
  const taken = new Set<string>();
  const full = () => out.length >= limit;
  const candidate = (kind: AmbientKind, item: Item | undefined, tier: AmbientTier, title?: string, logo?: string | null): Candidate | null =>
    item ? { kind, item, tier, title: String(title ?? item.name ?? '').trim(), logo: url(logo) ?? url(item.logo) } : null;

  async function artwork(c: Candidate): Promise<Pick<AmbientEntry, 'posterUrl' | 'backdropUrl' | 'logoUrl'>> {
    const rec = await deps.cachedEnrichment(pid, c.kind, c.item).catch(() => null);
    const poster = url(rec?.posterUrl) ?? c.logo;
    let backdrop = url(rec?.backdropUrl);
    if (!backdrop) {
      const info = await deps.providerInfo(pid, c.kind, String(c.item.id)).catch(() => null);
      const part = (k: string) => (info?.[k] && typeof info[k] === 'object' ? (info[k] as Record<string, unknown>).backdrop_path : undefined);
      backdrop = pickBackdropUrl(part('info') ?? part('movie_data'), poster);
    }
    return { posterUrl: poster, backdropUrl: backdrop, logoUrl: url(rec?.logoUrl) };
  }

  const items = new Map<AmbientEntry, Item>();
  async function take(group: readonly (Candidate | null)[]): Promise<void> {
    for (const c of group) {
      if (full()) return;
      if (!c || !c.title) continue;
      const key = `${c.kind}:${c.item.id}`;
      if (taken.has(key)) continue;
      const art = await artwork(c);
      if (!art.posterUrl && !art.backdropUrl && !art.logoUrl) continue;
      taken.add(key);
      const entry: AmbientEntry = { kind: c.kind, id: String(c.item.id), title: c.title, ...art, tier: c.tier };
      items.set(entry, c.item);
      out.push(entry);
    }
  }

  // Trending titles that the catalogue holds.
  try {
    const trending = await deps.trending();
    const byTmdb: Record<AmbientKind, Map<number, Item>> = { vod: new Map(), series: new Map() };
    const byTitle: Record<AmbientKind, Map<string, Item>> = { vod: new Map(), series: new Map() };
    for (const kind of ['vod', 'series'] as const) {
      for (const it of lists[kind]) {
        if (typeof it.tmdb === 'number' && it.tmdb > 0 && !byTmdb[kind].has(it.tmdb)) byTmdb[kind].set(it.tmdb, it);
        const k = titleYearKey(it.name, it.year);
        if (k && !byTitle[kind].has(k)) byTitle[kind].set(k, it);
      }
    }
    await take(
      trending.map((t) => {
        const hit = (t.tmdbId ? byTmdb[t.kind].get(t.tmdbId) : undefined) ?? byTitle[t.kind].get(titleYearKey(t.title, t.year));
        return candidate(t.kind, hit, 'recommended');
      }),
    );
  } catch (e) {
    deps.log.warn('[xt:ambient] trending selection failed:', e instanceof Error ? e.message : String(e));
  }

  // What is being watched: episodes stand for their series.
  await take(
    deps.prefs.getContinueWatching(pid, WATCHING_MAX).map((w) => {
      const e = w as { kind: string; id: unknown; seriesId?: unknown; seriesName?: unknown };
      if (e.kind === 'vod') return candidate('vod', byId.vod.get(String(e.id)), 'watching');
      const s = byId.series.get(String(e.seriesId ?? ''));
      return candidate('series', s, 'watching', typeof e.seriesName === 'string' && e.seriesName.trim() ? e.seriesName : s?.name, s?.logo);
    }),
  );

  // Recents and the watchlist.
  const recent: Candidate[] = [];
  for (const kind of ['vod', 'series'] as const) {
    for (const r of deps.prefs.getRecents(pid, kind)) {
      const c = candidate(kind, byId[kind].get(String(r.id)), 'recent');
      if (c) recent.push(c);
    }
    for (const id of Object.keys(deps.prefs.getWatchlist(pid, kind))) {
      const c = candidate(kind, byId[kind].get(id), 'recent');
      if (c) recent.push(c);
    }
  }
  await take(shuffle(recent, deps.random));

  // Titles like the ones watched last.
  if (!full()) {
    const seeds = watchAnchors(deps.prefs.getWatchedSignals(pid, 20) as WatchSignal[]).slice(0, RECOMMEND_SEEDS);
    const liked: Candidate[] = [];
    for (const seed of seeds) {
      const item = byId[seed.kind].get(seed.id);
      if (!item) continue;
      const info = await deps.providerInfo(pid, seed.kind, seed.id).catch(() => null);
      const people = peopleFromInfo(info?.info);
      const similar = similarTitles({ id: item.id, category: item.category, ...people }, lists[seed.kind], { limit: RECOMMEND_PER_SEED });
      for (const s of similar) liked.push(candidate(seed.kind, s, 'recommended')!);
    }
    await take(shuffle(liked, deps.random));
  }

  // The rest of the catalogue.
  if (!full()) await take(shuffle(movies.map((m) => candidate('vod', m, 'catalog')), deps.random));
  if (!full()) await take(shuffle(series.map((s) => candidate('series', s, 'catalog')), deps.random));

  if (deps.enrichmentActive()) await fillFromEnrichment(pid, out, items, deps);
  return out;
}

/** Backdrops and logos still missing, asked of the metadata services by a few workers. */
async function fillFromEnrichment(pid: string, out: AmbientEntry[], items: Map<AmbientEntry, Item>, deps: ManifestDeps): Promise<void> {
  const asked = out.filter((e) => !e.backdropUrl || !e.logoUrl).slice(0, ENRICH_LOOKUPS);
  if (!asked.length) return;
  let next = 0;
  let resolved = 0;
  const worker = async () => {
    while (next < asked.length) {
      const e = asked[next++]!;
      const rec = await deps.fetchEnrichment(pid, e.kind, items.get(e)!).catch(() => null);
      const backdrop = url(rec?.backdropUrl);
      const logo = url(rec?.logoUrl);
      if ((!e.backdropUrl && backdrop) || (!e.logoUrl && logo)) resolved++;
      e.backdropUrl ??= backdrop;
      e.logoUrl ??= logo;
      e.posterUrl ??= url(rec?.posterUrl);
    }
  };
  await Promise.all(Array.from({ length: ENRICH_WORKERS }, worker));
  deps.log.info(`[xt:ambient] artwork fetch: ${resolved}/${asked.length} resolved`);
}
