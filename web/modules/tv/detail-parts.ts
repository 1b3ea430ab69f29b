// What the TV movie and series views both draw besides the layout: the favourite and watch-later
// toggles, the Download action with its states and confirmation, the language chips of a title,
// the "More like this" rail, and the toast when playback cannot start.

import { getLocale, translate } from '../../i18n/i18n';
import { catalogCache } from '../catalog/catalog-cache';
import { ensureSeries, ensureVod } from '../catalog/catalog';
import type { VodItem } from '../catalog/catalog-records';
import { getLanguageTagLabel, getPreferredLanguageTags, getTitleQualityTags, splitLanguagePrefix } from '../catalog/content-language';
import { tvGroupingActive } from '../catalog/catalog-grid';
import { languageVariantChips, renderLanguageVariants } from '../catalog/language-variants';
import { ratingValue } from '../catalog/grid-view';
import { log } from '../core/log';
import { downloadFor } from '../downloads/detail-download-button';
import { downloadsAvailable, pauseDownload, resumeDownload, startDownload, urlExtension, type DownloadSource } from '../downloads/downloads';
import type { Creds } from '../playlists/playlist-entry';
import { prefs } from '../stores/preferences';
import { getContentLanguage } from '../stores/app-settings';
import { createActionSheet } from '../ui/action-sheet';
import { isLiteTier } from '../ui/motion';
import { confirmDialog } from '../ui/confirm-dialog';
import { showToast, toastError } from '../ui/toast';
import { cardMeta, type PosterCardItem } from './card';
import type { DetailAction } from './detail';
import { createRail, type Rail } from './rail';
import { openRailCardMenu } from './rail-card-menu';

export const SIMILAR_LIMIT = 20;
/** Above this many seconds a stored position is a resume point. */
export const RESUME_MIN_SECONDS = 30;

type SavedKind = 'vod' | 'series';

/** The favourite and watch-later toggles of one title. */
export function savedActions(pid: string, kind: SavedKind, id: number, meta: () => { name: string; logo: string | null }): DetailAction[] {
  const fav = prefs.isFavorite(pid, kind, id);
  const later = prefs.isOnWatchlist(pid, kind, id);
  return [
    {
      id: 'favorite',
      label: translate(fav ? 'detail.action.removeFavorite' : 'detail.action.addFavorite'),
      icon: 'star',
      pressed: fav,
      onActivate: () => void prefs.toggleFavorite(pid, kind, id, meta()),
    },
    {
      id: 'watchlist',
      label: translate(later ? 'detail.action.removeWatchlist' : 'detail.action.watchLater'),
      icon: 'bookmark',
      pressed: later,
      onActivate: () => void prefs.toggleWatchlist(pid, kind, id, meta()),
    },
  ];
}

export interface DownloadSubject {
  /** The stream URL; "" when it cannot be built. */
  url(): string;
  source(): DownloadSource | null;
  /** The file's title. */
  title(): string;
  /** What the confirmation names. */
  confirmName(): string;
  logTag: string;
}

/** The label of the Download action for the queue entry (or none). */
export function downloadLabel(item: ReturnType<typeof downloadFor>): string {
  if (!item) return translate('detail.action.download');
  switch (item.status) {
    case 'downloading':
      return item.bytesTotal > 0 ? `${Math.floor((item.bytesDone / item.bytesTotal) * 100)}%` : translate('detail.action.downloading');
    case 'queued':
      return translate('detail.download.queued');
    case 'paused':
      return translate('downloads.action.resume');
    case 'stalled':
    case 'error':
      return translate('common.retry');
    case 'done':
      return translate('detail.action.downloaded');
  }
}

/** The Download action: pauses, resumes, or after a confirmation starts the download. */
export function downloadAction(s: DownloadSubject): DetailAction {
  const native = downloadsAvailable();
  const item = native ? downloadFor(s.url(), s.source()) : null;
  return {
    id: 'download',
    label: downloadLabel(item),
    icon: 'download',
    disabled: !native || item?.status === 'done',
    onActivate: () => void pressDownload(s),
  };
}

async function pressDownload(s: DownloadSubject): Promise<void> {
  const url = s.url();
  const item = downloadFor(url, s.source());
  if (item?.status === 'downloading' || item?.status === 'queued') return void pauseDownload(item.id);
  if (item?.status === 'paused' || item?.status === 'stalled' || item?.status === 'error') return void resumeDownload(item.id);
  if (item?.status === 'done') return;
  const ok = await confirmDialog({
    title: translate('detail.action.download'),
    message: translate('tv.detail.downloadConfirm', { title: s.confirmName() }),
    confirmLabel: translate('detail.action.download'),
  });
  if (!ok) return;
  if (!url) {
    toastError(translate('detail.download.noUrl'));
    return;
  }
  try {
    await startDownload({ url, title: s.title(), ext: urlExtension(url), source: s.source(), nfo: null });
    showToast({ title: translate('detail.download.starting') });
  } catch (e) {
    log.warn(`${s.logTag} download failed:`, e);
    toastError(translate('detail.download.failed'));
  }
}

/** The chips of a title's name: its language, and its quality words. */
export function languageChips(name: string): string[] {
  const { tag } = splitLanguagePrefix(name);
  const quality = getTitleQualityTags(name).join(' ');
  return [tag ? getLanguageTagLabel(tag, getLocale()) : '', quality].filter(Boolean);
}

/** Playback could not start: the user is told, the page stays. */
export function playbackFailed(): void {
  toastError(translate('tv.player.unavailable'));
}

/** The row of the title's other language versions, shown while language grouping is allowed. */
export function createVariantsRow(kind: SavedKind, detailBase: string): { el: HTMLElement; draw(pid: string, id: number): void } {
  const row = document.createElement('nav');
  row.className = 'detail-variants';
  row.hidden = true;
  return {
    el: row,
    draw(pid, id) {
      const list = catalogCache.getCached<CatalogRecord[]>(pid, kind)?.data;
      const allowed = tvGroupingActive(isLiteTier()) && prefs.getGroupLanguages(pid, kind);
      const chips = allowed && Array.isArray(list) ? languageVariantChips({ id }, list, getPreferredLanguageTags(getContentLanguage(), getLocale()), detailBase) : [];
      renderLanguageVariants(row, chips);
    },
  };
}

type CatalogRecord = Pick<VodItem, 'id' | 'name' | 'logo' | 'year' | 'rating' | 'category' | 'tmdb'>;

/** Up to 20 titles of the item's category (any without one), not the item, best rated first. */
export function similarRecords<T extends CatalogRecord>(list: readonly T[], item: { id: number; category?: string | null }): T[] {
  const cat = (item.category ?? '').trim();
  return list
    .filter((r) => Number(r.id) !== item.id && (!cat || (r.category ?? '').trim() === cat))
    .sort((a, b) => ratingValue(b.rating) - ratingValue(a.rating))
    .slice(0, SIMILAR_LIMIT);
}

export interface SimilarRailOptions {
  kind: SavedKind;
  playlistId: string;
  creds: Creds | null;
  item: { id: number; category?: string | null };
  detailBase: string;
  logTag: string;
  stale: () => boolean;
}

/** The "More like this" rail with the card actions on a long press. */
export function createSimilarRail(): { rail: Rail; fill(o: SimilarRailOptions): Promise<void>; destroy(): void } {
  const rail = createRail({ title: translate('tv.detail.similar'), focusSectionId: 'tv-detail-similar' });
  const sheet = createActionSheet('tv-detail-card-actions');
  rail.setLoading();

  async function fill(o: SimilarRailOptions): Promise<void> {
    await catalogCache.hydrate(o.playlistId, o.kind).catch(() => {});
    if (o.stale()) return;
    let list = catalogCache.getCached<CatalogRecord[]>(o.playlistId, o.kind)?.data;
    if (!Array.isArray(list) && o.creds?.user && o.creds.pass) {
      try {
        list = await (o.kind === 'vod' ? ensureVod(o.creds, o.playlistId) : ensureSeries(o.creds, o.playlistId));
      } catch (e) {
        log.warn(`${o.logTag} similar catalog load failed:`, e);
      }
      if (o.stale()) return;
    }
    const fallback = o.kind === 'vod' ? 'list.movieFallback' : 'list.seriesFallback';
    const items = similarRecords(Array.isArray(list) ? list : [], o.item).map((r): PosterCardItem => {
      const name = r.name || translate(fallback, { id: r.id });
      const href = `${o.detailBase}?id=${encodeURIComponent(String(r.id))}`;
      return {
        railId: 'tv-detail-similar',
        kind: o.kind,
        id: r.id,
        name,
        href,
        posterUrl: r.logo,
        meta: cardMeta(r.year, r.rating),
        ariaLabel: translate('tv.aria.open', { name }),
        onLongPress: () =>
          openRailCardMenu(
            sheet,
            { playlistId: o.playlistId, kind: o.kind, id: r.id, name, logo: r.logo, open: () => document.querySelector<HTMLElement>(`.tv-card[data-focus-key="tv-detail-similar:${o.kind}:${r.id}"]`)?.click() },
            { includeWatchlist: true },
          ),
      };
    });
    rail.setItems(items, { animateNew: true, eagerCount: 6 });
  }

  return {
    rail,
    fill,
    destroy() {
      sheet.destroy();
      rail.destroy();
    },
  };
}
