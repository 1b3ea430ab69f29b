// The frame both TV detail views are built in: the id from the address, the hero drawn from the
// cached record before the view's code mounts (and taken over by it), the metadata service's
// facts over the provider's, the events that redraw a view, and the sections drawn once the
// page has come in.

import { catalogCache } from '../catalog/catalog-cache';
import { getEnrichmentWithIds } from '../catalog/enrichment';
import {
  CONTENT_LANGUAGE_EVENT,
  DOWNLOAD_PROGRESS_EVENT,
  DOWNLOADS_CHANGED_EVENT,
  FAVORITES_CHANGED_EVENT,
  GROUP_LANGS_CHANGED_EVENT,
  LANGUAGE_GROUPING_EVENT,
  LOCALE_CHANGED_EVENT,
  on,
  PROGRESS_CHANGED_EVENT,
  WATCHLIST_CHANGED_EVENT,
} from '../core/events';
import { whenIdle } from '../core/idle';
import { log } from '../core/log';
import { isTmdbActive } from '../stores/app-settings';
import { providerTmdbIdOf } from '../vod/detail-enrichment';
import { createDetailLayout, mergeHeroEnrichment, type DetailHero, type DetailLayout, type HeroFacts } from './detail';

type Kind = 'vod' | 'series';
const SECTIONS_IDLE_TIMEOUT_MS = 2000;
const SECTIONS_IDLE_FALLBACK_MS = 300;

/** The title's id from `id` of the address; null for a missing or bad one. */
export function detailIdOf(url: URL): number | null {
  const raw = url.searchParams.get('id') ?? '';
  const id = Number(raw);
  return raw && Number.isInteger(id) && id > 0 ? id : null;
}

/** The quick hero of a title of the last mounted playlist's cached catalogue. */
export function createDetailPrepaint<T extends { id: number }>(kind: Kind, heroOf: (record: T) => DetailHero) {
  let rememberedPid: string | null = null;
  let prepainted: { root: HTMLElement; layout: DetailLayout; id: number } | null = null;
  return {
    remember(pid: string): void {
      rememberedPid = pid;
    },
    prepaint(root: HTMLElement, url: URL): boolean {
      const id = detailIdOf(url);
      if (!id || !rememberedPid) return false;
      const list = catalogCache.getCached<T[]>(rememberedPid, kind)?.data;
      const record = Array.isArray(list) ? list.find((m) => Number(m.id) === id) : undefined;
      if (!record) return false;
      const layout = createDetailLayout(root);
      layout.setHero(heroOf(record));
      layout.setSkeleton(true);
      prepainted = { root, layout, id };
      return true;
    },
    releasePrepaint(): void {
      prepainted?.layout.destroy();
      prepainted = null;
    },
    /** The quick layout of this root and title when there is one, else a new layout with its skeleton. */
    layoutFor(root: HTMLElement, id: number): DetailLayout {
      const p = prepainted;
      prepainted = null;
      if (p && p.root === root && p.id === id && root.contains(p.layout.el)) return p.layout;
      p?.layout.destroy();
      const layout = createDetailLayout(root);
      layout.setSkeleton(true);
      return layout;
    },
  };
}

export interface HeroEnrichmentInput {
  kind: 'movie' | 'series';
  playlistId: string;
  id: number;
  name: string;
  year: unknown;
  recordTmdb: unknown;
  /** The provider's details, which may name the title's TMDb id. */
  details: unknown;
  provider: HeroFacts;
  logTag: string;
}

/** The service's facts merged under the provider's, with the ids it knows; null when off or failed. */
export async function enrichHero(o: HeroEnrichmentInput): Promise<{ merged: HeroFacts | null; tmdbId: number | null; tvdbId: number | null } | null> {
  if (!isTmdbActive()) return null;
  try {
    const r = await getEnrichmentWithIds({
      kind: o.kind,
      playlistId: o.playlistId,
      itemId: o.id,
      name: o.name,
      year: o.year,
      providerTmdbId: providerTmdbIdOf(o.recordTmdb, o.details),
    });
    return { merged: r.enrichment ? mergeHeroEnrichment(o.provider, r.enrichment) : null, tmdbId: r.tmdbId, tvdbId: r.tvdbId };
  } catch (e) {
    log.warn(`${o.logTag} enrichment failed:`, e);
    return null;
  }
}

type Detail = { playlistId?: string; kind?: string; id?: unknown; seriesId?: unknown } | undefined;

export interface DetailEventHandlers {
  kind: Kind;
  playlistId: () => string;
  id: number;
  /** Whether a progress event concerns the title. */
  progressOf: (d: Detail) => boolean;
  actions: () => void;
  progress: () => void;
  variants: () => void;
  locale: () => void;
}

/** The listeners that redraw a detail view; the removers are returned. */
export function listenDetailEvents(h: DetailEventHandlers): (() => void)[] {
  const mine = (d: Detail) => !!d && d.playlistId === h.playlistId() && d.kind === h.kind && Number(d.id) === h.id;
  return [
    on(FAVORITES_CHANGED_EVENT, (d) => mine(d) && h.actions()),
    on(WATCHLIST_CHANGED_EVENT, (d) => mine(d) && h.actions()),
    on(PROGRESS_CHANGED_EVENT, (d) => h.progressOf(d as Detail) && h.progress()),
    on(DOWNLOADS_CHANGED_EVENT, () => h.actions()),
    on(DOWNLOAD_PROGRESS_EVENT, () => h.actions()),
    on(LANGUAGE_GROUPING_EVENT, () => h.variants()),
    on(CONTENT_LANGUAGE_EVENT, () => h.variants()),
    on(GROUP_LANGS_CHANGED_EVENT, () => h.variants()),
    on(LOCALE_CHANGED_EVENT, () => h.locale()),
  ];
}

/** Runs `draw` once the page has come in and the machine has a moment, unless `dead` by then. */
export function whenPageSettled(dead: () => boolean, draw: () => void): void {
  whenIdle(() => !dead() && draw(), SECTIONS_IDLE_TIMEOUT_MS, SECTIONS_IDLE_FALLBACK_MS);
}
