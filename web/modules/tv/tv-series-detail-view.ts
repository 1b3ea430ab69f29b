// The TV view of one series ("/tv/series/detail?id=", with `season` and `episode` to open at an
// episode): the hero, the next episode to watch as the primary action, the favourite, watch-later
// and Download actions, season chips (two seasons or more), the season's episode rows, and
// "More like this". Episodes whose provider titles say nothing get TheTVDB's names.

import { translate } from '../../i18n/i18n';
import { resolveSeriesNextUp, type NextUp } from '../cast/tv-cast-next';
import { catalogCache } from '../catalog/catalog-cache';
import type { SeriesItem } from '../catalog/catalog-records';
import { attachCachedImage, releaseImages } from '../catalog/img-cache';
import { requestSeriesInfo, seasonsLabel } from '../catalog/series-seasons';
import { validTmdbId } from '../catalog/tmdb-enrich';
import { log } from '../core/log';
import type { DownloadSource } from '../downloads/downloads';
import type { Creds } from '../playlists/playlist-entry';
import { playlistStore } from '../playlists/playlist-store';
import { playTvEpisode } from '../player/tv-playback';
import { prefs } from '../stores/preferences';
import { registerFocusSection } from '../ui/focus';
import { checkIcon } from '../ui/icons';
import type { TvView } from '../ui/tv-view';
import { clockText, ratingText, stripLanguageTag } from '../vod/detail-chrome';
import { episodeDownloadTitle, episodeUrl, groupSeasons, readSeriesFacts, type Episode, type SeasonModel, type SeriesFacts } from '../vod/series-episodes';
import { lengthSeconds } from '../vod/vod-info';
import { mergeEpisodes, seasonNeedsEnrichment, tvdbSeasonEpisodes, type DetailAction, type DetailHero, type HeroFacts, type TvEpisode } from './detail';
import { createSimilarRail, createVariantsRow, downloadAction, languageChips, playbackFailed, RESUME_MIN_SECONDS, savedActions } from './detail-parts';
import { createDetailPrepaint, detailIdOf, enrichHero, listenDetailEvents, whenPageSettled } from './detail-view';

const TAG = '[xt:tv-series-detail]';
const DETAIL_BASE = '/tv/series/detail';

type Item = Pick<SeriesItem, 'id' | 'name' | 'logo'> & Partial<SeriesItem>;
type Obj = Record<string, unknown>;
const str = (v: unknown): string => (typeof v === 'string' ? v.trim() : typeof v === 'number' && Number.isFinite(v) ? String(v) : '');
const httpUrl = (v: unknown): string | null => (/^https?:\/\//i.test(str(v)) ? str(v) : null);

/** A provider episode as a row shows and plays it. */
export function tvEpisodeOf(e: Episode): TvEpisode {
  const info = e.info as Obj;
  const secs = lengthSeconds(str(info.duration_secs), str(info.duration));
  return {
    id: e.id,
    season: e.season,
    episodeNum: e.episodeNum,
    title: e.title,
    containerExt: e.containerExtension,
    durationText: str(info.duration) || (secs > 0 ? clockText(secs) : ''),
    durationSeconds: secs,
    thumbnail: httpUrl(info.movie_image),
    plot: str(info.plot),
    directUrl: e.directUrl,
  };
}

const episodeName = (ep: Pick<TvEpisode, 'title' | 'episodeNum'>) => ep.title || translate('series.episode.fallback', { n: ep.episodeNum ?? '?' });

function el<K extends keyof HTMLElementTagNameMap>(tag: K, className: string, text?: string): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

export function createTvSeriesDetailView(): TvView {
  function heroOf(item: Item, placeholder: boolean, facts: SeriesFacts | null, seasons: number, merged: HeroFacts | null): DetailHero {
    const year = merged?.year || facts?.year || item.year || '';
    const genre = merged?.genre || facts?.genre || item.genre || '';
    return {
      backdropUrl: merged?.backdropUrl ?? facts?.backdrop ?? null,
      posterUrl: facts?.poster || item.logo || null,
      title: placeholder ? item.name : stripLanguageTag(item.name) || item.name,
      subtitle: [year, seasons > 0 ? seasonsLabel(seasons) : '', genre].filter(Boolean).join(' · '),
      metaChips: placeholder ? [] : languageChips(item.name),
      description: merged?.description || facts?.plot || item.plot || translate('detail.noDescription'),
      rating: merged?.rating || facts?.rating || ratingText(item.rating),
    };
  }

  const quick = createDetailPrepaint<SeriesItem>('series', (r) => heroOf(r, false, null, 0, null));

  function mount(root: HTMLElement, { url }: { url: URL }): () => void {
    // 0 for a missing or bad id: the view says so and stops.
    const id = detailIdOf(url) ?? 0;
    const layout = quick.layoutFor(root, id);
    let dead = false;
    let offs: (() => void)[] = [];
    let pid = '';
    let creds: Creds | null = null;
    let item: Item = { id, name: '', logo: null };
    let placeholder = true;
    let answer: unknown = null;
    let facts: SeriesFacts | null = null;
    let merged: HeroFacts | null = null;
    let model: SeasonModel = { seasons: [], bySeason: new Map() };
    let season = '';
    // Episodes of each season as drawn, with what TheTVDB added.
    const shown = new Map<string, TvEpisode[]>();
    let ids: { tmdbId: number | null; tvdbId: number | null } = { tmdbId: null, tvdbId: null };
    let enrichSeq = 0;
    let ready = false;
    let wanted: { season: string | null; episode: number | null } = {
      season: url.searchParams.get('season'),
      episode: Number(url.searchParams.get('episode')) || null,
    };

    const seasonsEl = el('div', 'tv-detail__seasons');
    seasonsEl.setAttribute('role', 'tablist');
    seasonsEl.hidden = true;
    const episodesEl = el('div', 'tv-detail__episodes');
    episodesEl.setAttribute('role', 'list');
    const similar = createSimilarRail();
    const variants = createVariantsRow('series', DETAIL_BASE);
    const drawVariants = () => pid && !dead && variants.draw(pid, id);
    const removers = [
      registerFocusSection('tv-detail-seasons', seasonsEl, { enterTo: 'last-focused' }),
      registerFocusSection('tv-detail-episodes', episodesEl, { enterTo: 'last-focused' }),
    ];

    const fail = (plotKey: string) => {
      layout.setHero({ title: translate('detail.error.cantLoadSeries'), description: translate(plotKey) });
      layout.setSkeleton(false);
      layout.setActions([]);
    };
    const teardown = () => {
      dead = true;
      for (const off of offs) off();
      for (const r of removers) r();
      similar.destroy();
      releaseImages(episodesEl);
      layout.destroy();
    };
    if (!id) {
      fail('detail.error.noSeriesId');
      return teardown;
    }
    layout.sections.append(seasonsEl, episodesEl);

    const seriesName = () => (placeholder ? item.name : stripLanguageTag(item.name) || item.name);
    const meta = () => ({ name: placeholder ? '' : item.name, logo: item.logo ?? null });
    const logo = () => facts?.poster || item.logo || null;
    const episodesOf = (s: string): TvEpisode[] => shown.get(s) ?? (model.bySeason.get(s) ?? []).map(tvEpisodeOf);
    const allEpisodes = () => model.seasons.flatMap(episodesOf);
    const progressOf = (ep: TvEpisode) => prefs.getProgress(pid, 'episode', ep.id);
    const asEpisode = (ep: TvEpisode): Episode =>
      model.bySeason.get(ep.season)?.find((e) => e.id === ep.id) ?? { id: ep.id, episodeNum: ep.episodeNum, title: ep.title, season: ep.season, containerExtension: ep.containerExt, info: {} };

    function drawHero(): void {
      layout.setHero(heroOf(item, placeholder, facts, model.seasons.length, merged));
    }

    async function playEpisode(ep: TvEpisode): Promise<void> {
      const p = progressOf(ep);
      const ok = await playTvEpisode(
        {
          playlistId: pid,
          seriesId: id,
          season: Number(ep.season) || 0,
          episodeNum: ep.episodeNum ?? 0,
          episodeId: ep.id,
          containerExt: ep.containerExt || null,
          title: episodeName(ep),
          seriesName: seriesName(),
          logo: logo(),
          resumeSeconds: p && !p.completed ? Number(p.position) || 0 : 0,
        },
        {
          onEnded: () => {
            if (dead) return;
            drawRows();
            void refreshNext();
          },
        },
      );
      if (!ok && !dead) playbackFailed();
    }

    /** The episode to watch next (the one left unfinished, the one after the last finished, else
     * the first), worked out again after playback and on progress; a newer answer wins. */
    let upNext: NextUp | null = null;
    let nextSeq = 0;
    async function refreshNext(): Promise<void> {
      const my = ++nextSeq;
      let found: NextUp | null = null;
      try {
        found = model.seasons.length ? await resolveSeriesNextUp(pid, id) : null;
      } catch (e) {
        log.warn(`${TAG} resolveSeriesNextUp failed:`, e);
      }
      if (dead || my !== nextSeq) return;
      upNext = found;
      drawActions();
    }

    /** The next-up episode as its row shows it (with TheTVDB's names when they came). */
    function nextUp(): TvEpisode | null {
      const n = upNext;
      if (!n) return null;
      return allEpisodes().find((e) => e.id === Number(n.episodeId)) ?? {
        id: Number(n.episodeId), season: String(n.season), episodeNum: n.episodeNum, title: n.title ?? '', containerExt: n.containerExt ?? '',
        durationText: '', durationSeconds: 0, thumbnail: null, plot: '',
      };
    }

    function drawActions(): void {
      if (dead || !ready) return;
      const next = nextUp();
      const list: DetailAction[] = [];
      if (next) {
        const resume = (upNext?.resumeSeconds ?? 0) > RESUME_MIN_SECONDS;
        list.push({
          id: 'play',
          label: resume
            ? translate('detail.action.continue')
            : translate('tv.detail.playEpisode', { season: next.season, episode: next.episodeNum ?? '?', title: episodeName(next) }),
          icon: 'player-play',
          primary: true,
          onActivate: () => void playEpisode(next),
        });
      }
      list.push(...savedActions(pid, 'series', id, meta));
      if (next) {
        const source = (): DownloadSource => ({
          kind: 'episode',
          playlistId: pid,
          id: next.id,
          seriesId: id,
          seriesName: seriesName(),
          season: Number(next.season) || undefined,
          episode: next.episodeNum ?? undefined,
          logo: logo(),
        });
        list.push(
          downloadAction({
            url: () => episodeUrl(asEpisode(next), creds),
            source,
            title: () => episodeDownloadTitle(seriesName(), asEpisode(next)),
            confirmName: () => `${seriesName()} S${next.season}E${next.episodeNum ?? '?'}`,
            logTag: TAG,
          }),
        );
      }
      layout.setSkeleton(false);
      layout.setActions(list);
    }

    function drawSeasons(): void {
      const several = model.seasons.length >= 2;
      seasonsEl.hidden = !several;
      if (!several) return seasonsEl.replaceChildren();
      const focused = seasonsEl.contains(document.activeElement) ? (document.activeElement as HTMLElement).dataset.season : null;
      seasonsEl.replaceChildren(
        ...model.seasons.map((s) => {
          const b = el('button', 'tv-detail__season tv-focus-ring', translate('series.season', { n: s }));
          b.type = 'button';
          b.setAttribute('role', 'tab');
          b.dataset.season = s;
          b.dataset.focusKey = `tv-detail-season-${s}`;
          b.setAttribute('aria-selected', String(s === season));
          b.addEventListener('click', () => chooseSeason(s));
          return b;
        }),
      );
      if (focused) seasonsEl.querySelector<HTMLElement>(`[data-season="${CSS.escape(focused)}"]`)?.focus({ preventScroll: true });
    }

    function row(ep: TvEpisode): HTMLElement {
      const b = el('button', 'tv-episode tv-focus-ring');
      b.type = 'button';
      b.setAttribute('role', 'listitem');
      b.dataset.episodeId = String(ep.id);
      b.dataset.focusKey = `tv-detail-episode-${ep.id}`;
      const thumb = el('div', 'tv-episode__thumb');
      if (ep.thumbnail) {
        const img = el('img', 'tv-episode__img');
        img.alt = '';
        img.decoding = 'async';
        img.loading = 'lazy';
        img.referrerPolicy = 'no-referrer';
        img.addEventListener('error', () => img.remove(), { once: true });
        attachCachedImage(img, ep.thumbnail, 'poster');
        thumb.append(img);
      }
      const p = progressOf(ep);
      if (p?.completed) {
        const badge = el('span', 'tv-episode__done');
        badge.innerHTML = checkIcon;
        thumb.append(badge);
      } else if (p && Number(p.duration) > 0 && Number(p.position) > 0) {
        const bar = el('span', 'tv-episode__progress');
        bar.style.setProperty('--p', String(Math.min(1, Number(p.position) / Number(p.duration))));
        thumb.append(bar);
      }
      const text = el('div', 'tv-episode__text');
      text.append(el('span', 'tv-episode__title', `E${ep.episodeNum ?? '?'} · ${episodeName(ep)}`));
      if (ep.plot) text.append(el('span', 'tv-episode__plot', ep.plot));
      b.append(thumb, text, el('span', 'tv-episode__duration', ep.durationText));
      b.addEventListener('click', () => void playEpisode(ep));
      return b;
    }

    function drawRows(): void {
      const focusKey = episodesEl.contains(document.activeElement) ? (document.activeElement as HTMLElement).dataset.focusKey : null;
      releaseImages(episodesEl);
      const eps = episodesOf(season);
      episodesEl.replaceChildren(...(eps.length ? eps.map(row) : [el('p', 'tv-detail__empty', translate('series.episodes.empty'))]));
      if (focusKey) episodesEl.querySelector<HTMLElement>(`[data-focus-key="${CSS.escape(focusKey)}"]`)?.focus({ preventScroll: true });
    }

    /** TheTVDB's names, stills and overviews for a season that lacks them; a newer run wins. */
    async function enrichSeason(s: string): Promise<void> {
      const my = ++enrichSeq;
      const n = Number(s);
      const eps = episodesOf(s);
      if (!Number.isInteger(n) || !eps.length || !seasonNeedsEnrichment(eps, seriesName())) return;
      if (!ids.tvdbId && !ids.tmdbId) return;
      const found = await tvdbSeasonEpisodes(ids, n);
      if (dead || my !== enrichSeq || !found?.length) return;
      shown.set(s, mergeEpisodes(episodesOf(s), found, seriesName()));
      if (s === season) drawRows();
      drawActions();
    }

    function chooseSeason(s: string): void {
      if (!model.bySeason.has(s)) return;
      season = s;
      drawSeasons();
      drawRows();
      void enrichSeason(s);
    }

    /** The season and episode the address asks for take the focus once. */
    function focusWanted(): void {
      if (!wanted.season) return;
      const rows = [...episodesEl.querySelectorAll<HTMLElement>('.tv-episode')];
      const target = rows.find((r) => Number(r.dataset.episodeId) === wanted.episode) ?? rows[0];
      wanted = { season: null, episode: null };
      target?.focus();
    }

    function applyInfo(a: unknown): void {
      answer = a;
      facts = readSeriesFacts(a);
      model = groupSeasons(a);
      shown.clear();
      if (placeholder && facts.name) {
        item = { ...item, name: facts.name, logo: item.logo || facts.poster || null };
        placeholder = false;
      } else if (!item.logo && facts.poster) item = { ...item, logo: facts.poster };
      const asked = wanted.season && model.bySeason.has(wanted.season) ? wanted.season : null;
      season = asked ?? (model.bySeason.has(season) ? season : (model.seasons[0] ?? ''));
      drawHero();
      drawSeasons();
      drawRows();
    }

    async function enrich(): Promise<void> {
      if (placeholder) return;
      const provider = { backdropUrl: facts?.backdrop ?? null, description: facts?.plot || item.plot || '', genre: facts?.genre || item.genre || '', rating: facts?.rating || ratingText(item.rating), year: facts?.year || item.year || '' };
      const r = await enrichHero({ kind: 'series', playlistId: pid, id, name: item.name, year: provider.year, recordTmdb: item.tmdb, details: answer, provider, logTag: TAG });
      if (dead || !r) return;
      ids = { tmdbId: r.tmdbId ?? validTmdbId(item.tmdb), tvdbId: r.tvdbId };
      if (!r.merged) return;
      merged = r.merged;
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
      await catalogCache.hydrate(pid, 'series').catch(() => {});
      if (dead) return;
      const list = catalogCache.getCached<SeriesItem[]>(pid, 'series')?.data;
      const cached = Array.isArray(list) ? list.find((m) => Number(m.id) === id) : undefined;
      placeholder = !cached;
      item = cached ? { ...cached } : { id: id, name: translate('list.seriesFallback', { id: String(id) }), logo: null };
      ids = { tmdbId: validTmdbId(item.tmdb), tvdbId: null };
      drawHero();
      try {
        const info = await requestSeriesInfo(pid, id);
        if (dead) return;
        if (info) applyInfo(info);
      } catch (e) {
        if (dead) return;
        log.warn(`${TAG} series_info fetch failed:`, e);
      }
      if (!model.seasons.length) episodesEl.replaceChildren(el('p', 'tv-detail__empty', translate('series.error.cantLoadEpisodes')));
      ready = true;
      await refreshNext();
      if (dead) return;
      layout.settle();
      if (wanted.season) focusWanted();
      else layout.focusActions();
      await enrich();
      if (dead) return;
      void enrichSeason(season);
      whenPageSettled(() => dead, () => {
        layout.sections.append(variants.el, similar.rail.el);
        drawVariants();
        void similar.fill({ kind: 'series', playlistId: pid, creds, item: { id, category: item.category }, detailBase: DETAIL_BASE, logTag: TAG, stale: () => dead }).then(drawVariants);
      });
    }

    const redrawEpisodes = () => {
      drawRows();
      void refreshNext();
    };
    offs = listenDetailEvents({
      kind: 'series',
      playlistId: () => pid,
      id,
      // An episode of this series: by the series the event names, else by the episode's id.
      progressOf: (d) => !!d && d.playlistId === pid && d.kind === 'episode' && (Number(d.seriesId) === id || allEpisodes().some((e) => e.id === Number(d.id))),
      actions: drawActions,
      progress: redrawEpisodes,
      variants: drawVariants,
      locale: () => {
        if (!pid) return;
        drawVariants();
        if (placeholder) item = { ...item, name: translate('list.seriesFallback', { id: String(id) }) };
        drawHero();
        drawSeasons();
        redrawEpisodes();
      },
    });
    void load();
    return teardown;
  }

  return { mount, prepaint: quick.prepaint, releasePrepaint: quick.releasePrepaint };
}

export default createTvSeriesDetailView();
