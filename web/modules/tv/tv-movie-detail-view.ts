// The TV view of one movie ("/tv/movies/detail?id="): the hero from the cached record at once
// (a placeholder name when there is none), the provider's information (cached 7 days) and the
// metadata service's over it, Play or Resume, the favourite, watch-later and Download actions,
// and "More like this". Late answers of a torn-down view are dropped.

import { translate } from '../../i18n/i18n';
import { catalogCache } from '../catalog/catalog-cache';
import type { VodItem } from '../catalog/catalog-records';
import { log } from '../core/log';
import type { DownloadSource } from '../downloads/downloads';
import type { Creds } from '../playlists/playlist-entry';
import { playlistStore } from '../playlists/playlist-store';
import { playTvMovie } from '../player/tv-playback';
import { buildMovieStreamUrl } from '../provider/stream-urls';
import { xtreamApiFetch } from '../provider/xtream-api';
import { prefs } from '../stores/preferences';
import type { TvView } from '../ui/tv-view';
import { ratingText, stripLanguageTag } from '../vod/detail-chrome';
import { readVodInfo, VOD_INFO_TTL_MS, vodInfoKind, type VodFacts } from '../vod/vod-info';
import { resumePosition } from '../vod/vod-plan';
import type { DetailAction, DetailHero, HeroFacts } from './detail';
import { createSimilarRail, createVariantsRow, downloadAction, languageChips, playbackFailed, RESUME_MIN_SECONDS, savedActions } from './detail-parts';
import { createDetailPrepaint, detailIdOf, enrichHero, listenDetailEvents, whenPageSettled } from './detail-view';

const TAG = '[xt:tv-movie-detail]';
const DETAIL_BASE = '/tv/movies/detail';

type Item = Pick<VodItem, 'id' | 'name' | 'logo'> & Partial<VodItem>;

/** The file extension of the provider's information, "mp4" without one. */
export function containerExtOf(answer: unknown): string {
  const o = (answer && typeof answer === 'object' ? answer : {}) as Record<string, Record<string, unknown> | undefined>;
  const ext = [o.movie_data?.container_extension, o.info?.container_extension].find((v) => typeof v === 'string' && v.trim());
  return typeof ext === 'string' ? ext.trim().replace(/^\.+/, '').toLowerCase() : 'mp4';
}

/** "Resume · 42%" for a stored position past the resume threshold that is not completed, else "Play". */
export function playLabel(p: { position?: number; duration?: number; completed?: boolean } | null): string {
  const pos = Number(p?.position);
  const dur = Number(p?.duration);
  if (!p || p.completed || !(pos > RESUME_MIN_SECONDS)) return translate('detail.action.play');
  const percent = dur > 0 ? Math.min(100, Math.round((pos / dur) * 100)) : 0;
  return translate('tv.detail.resumePercent', { percent });
}

function heroOf(item: Item, placeholder: boolean, facts: VodFacts | null, merged: HeroFacts | null): DetailHero {
  const subtitle = [merged?.year || facts?.year || item.year || '', facts?.runtime ?? '', merged?.genre || facts?.genre || ''].filter(Boolean).join(' · ');
  return {
    backdropUrl: merged?.backdropUrl ?? facts?.backdrop ?? null,
    posterUrl: facts?.poster || item.logo || null,
    title: placeholder ? item.name : stripLanguageTag(item.name) || item.name,
    subtitle,
    metaChips: placeholder ? [] : languageChips(item.name),
    description: merged?.description || facts?.plot || item.plot || translate('detail.noDescription'),
    rating: merged?.rating || facts?.rating || ratingText(item.rating),
  };
}

export function createTvMovieDetailView(): TvView {
  const quick = createDetailPrepaint<VodItem>('vod', (r) => heroOf(r, false, null, null));

  function mount(root: HTMLElement, { url }: { url: URL }): () => void {
    // 0 for a missing or bad id: the view says so and stops.
    const id = detailIdOf(url) ?? 0;
    const layout = quick.layoutFor(root, id);
    let dead = false;
    let pid = '';
    let creds: Creds | null = null;
    let item: Item = { id, name: '', logo: null };
    let placeholder = true;
    let answer: unknown = null;
    let facts: VodFacts | null = null;
    let merged: HeroFacts | null = null;
    let ready = false;
    const similar = createSimilarRail();
    const variants = createVariantsRow('vod', DETAIL_BASE);
    const drawVariants = () => pid && !dead && variants.draw(pid, id);
    const autoplay = url.searchParams.get('autoplay') === '1';

    const fail = (plotKey: string) => {
      layout.setHero({ title: translate('detail.error.cantLoad'), description: translate(plotKey) });
      layout.setSkeleton(false);
      layout.setActions([]);
    };
    let offs: (() => void)[] = [];
    const teardown = () => {
      dead = true;
      for (const off of offs) off();
      similar.destroy();
      layout.destroy();
    };
    if (!id) {
      fail('detail.error.noMovieId');
      return teardown;
    }

    const shownName = () => (placeholder ? item.name : stripLanguageTag(item.name) || item.name);
    const meta = () => ({ name: placeholder ? '' : item.name, logo: item.logo ?? null });
    const streamUrl = () => (creds?.host && creds.user && creds.pass ? buildMovieStreamUrl(creds, id, containerExtOf(answer)) : '');
    const source = (): DownloadSource | null => (pid ? { kind: 'vod', playlistId: pid, id, logo: item.logo ?? null } : null);

    function drawHero(): void {
      layout.setHero(heroOf(item, placeholder, facts, merged));
    }

    async function play(): Promise<void> {
      const stored = prefs.getProgress(pid, 'vod', id);
      const ok = await playTvMovie(
        {
          playlistId: pid,
          movieId: id,
          containerExt: containerExtOf(answer),
          title: shownName(),
          logo: facts?.poster || item.logo || null,
          resumeSeconds: resumePosition(stored),
          durationSeconds: facts?.durationSeconds || Number(stored?.duration) || 0,
        },
        { onEnded: () => !dead && drawActions() },
      );
      if (!ok && !dead) playbackFailed();
    }

    function drawActions(): void {
      if (dead || !ready) return;
      const list: DetailAction[] = [
        { id: 'play', label: playLabel(prefs.getProgress(pid, 'vod', id)), icon: 'player-play', primary: true, onActivate: () => void play() },
        ...savedActions(pid, 'vod', id, meta),
        downloadAction({ url: streamUrl, source, title: shownName, confirmName: shownName, logTag: TAG }),
      ];
      layout.setSkeleton(false);
      layout.setActions(list);
    }

    async function enrich(): Promise<void> {
      if (placeholder) return;
      const provider = { backdropUrl: facts?.backdrop ?? null, description: facts?.plot || item.plot || '', genre: facts?.genre ?? '', rating: facts?.rating || ratingText(item.rating), year: facts?.year || item.year || '' };
      const r = await enrichHero({ kind: 'movie', playlistId: pid, id, name: item.name, year: provider.year, recordTmdb: item.tmdb, details: answer, provider, logTag: TAG });
      if (dead || !r?.merged) return;
      merged = r.merged;
      drawHero();
    }

    function applyInfo(a: unknown): void {
      answer = a;
      facts = readVodInfo(a, id, creds);
      if (placeholder && facts.name) {
        item = { ...item, name: facts.name, logo: item.logo || facts.poster || null };
        placeholder = false;
      } else if (!item.logo && facts.poster) item = { ...item, logo: facts.poster };
      drawHero();
    }

    async function load(): Promise<void> {
      const entry = await playlistStore.getActiveEntry();
      if (dead) return;
      if (!entry) return fail('detail.error.noPlaylist');
      pid = entry._id;
      quick.remember(pid);
      await prefs.ensureLoaded();
      creds = await playlistStore.loadCreds();
      await catalogCache.hydrate(pid, 'vod').catch(() => {});
      if (dead) return;
      const list = catalogCache.getCached<VodItem[]>(pid, 'vod')?.data;
      const cached = Array.isArray(list) ? list.find((m) => Number(m.id) === id) : undefined;
      placeholder = !cached;
      item = cached ? { ...cached } : { id, name: translate('list.movieFallback', { id: String(id) }), logo: null };
      drawHero();

      await catalogCache.hydrate(pid, vodInfoKind(id)).catch(() => {});
      if (dead) return;
      const stored = catalogCache.getCached(pid, vodInfoKind(id));
      if (stored) applyInfo(stored.data);
      if (creds.host && creds.user && creds.pass) {
        try {
          const r = await xtreamApiFetch('get_vod_info', { vod_id: id }, { entryId: pid });
          if (!r.ok) throw new Error(`get_vod_info ${r.status}`);
          const fresh: unknown = await r.json();
          if (dead) return;
          void catalogCache.setCached(pid, vodInfoKind(id), fresh, VOD_INFO_TTL_MS);
          applyInfo(fresh);
        } catch (e) {
          if (dead) return;
          log.warn(`${TAG} vod_info fetch failed:`, e);
        }
      }
      ready = true;
      drawActions();
      layout.settle();
      layout.focusActions();
      if (autoplay) void play();
      void enrich();
      whenPageSettled(() => dead, () => {
        layout.sections.append(variants.el, similar.rail.el);
        drawVariants();
        void similar.fill({ kind: 'vod', playlistId: pid, creds, item: { id, category: item.category }, detailBase: DETAIL_BASE, logTag: TAG, stale: () => dead }).then(drawVariants);
      });
    }

    offs = listenDetailEvents({
      kind: 'vod',
      playlistId: () => pid,
      id,
      progressOf: (d) => !!d && d.playlistId === pid && d.kind === 'vod' && Number(d.id) === id,
      actions: drawActions,
      progress: drawActions,
      variants: drawVariants,
      locale: () => {
        if (!pid) return;
        drawVariants();
        if (placeholder) item = { ...item, name: translate('list.movieFallback', { id: String(id) }) };
        drawHero();
        drawActions();
      },
    });
    void load();
    return teardown;
  }

  return { mount, prepaint: quick.prepaint, releasePrepaint: quick.releasePrepaint };
}

export default createTvMovieDetailView();
