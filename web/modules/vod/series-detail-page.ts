// The page script of "/series/detail": one series of the active playlist with its seasons and
// episodes, playback of an episode in the page's embedded player with resume, the watched markers,
// the episode menu and the up-next card. A page load and a play request each carry a generation;
// a step that finds a newer one stops, so an answer for an older load or playlist is never drawn.

import { translate } from '../../i18n/i18n';
import { ACTIVE_CHANGED_EVENT, on, PROGRESS_CHANGED_EVENT } from '../core/events';
import { log } from '../core/log';
import { catalogCache } from '../catalog/catalog-cache';
import type { SeriesItem } from '../catalog/catalog-records';
import { copyStreamUrl, openActionMenu, type ActionMenuItem } from '../catalog/poster-menu';
import { SERIES_INFO_TTL_MS, seriesInfoKind, seasonsLabel } from '../catalog/series-seasons';
import { playlistStore } from '../playlists/playlist-store';
import type { Creds } from '../playlists/playlist-entry';
import { buildSeriesStreamUrl } from '../provider/stream-urls';
import { xtreamApiFetch } from '../provider/xtream-api';
import { prefs } from '../stores/preferences';
import { sn } from '../ui/spatial-navigation';
import {
  bindDetailBack,
  createDetailHero,
  detailChromeElements,
  drawDetailFactBlocks,
  drawDetailMeta,
  drawDetailTitle,
  normaliseTrailerUrl,
  resetDetailChrome,
  revealDetailChrome,
  showDetailFailure,
  stripLanguageTag,
  withFactsNameAndPoster,
} from './detail-chrome';
import { cachedAnswer, cachedListItem } from './detail-cache';
import { createDetailPlayer } from './detail-player';
import { bindPlayOnTvButton, createPageTrailer } from './vod-mount';
import { bindDetailExternalButton } from './detail-external';
import { bindDetailSaved } from './detail-saved';
import { clearAmbientBackdrop } from './morph-detail';
import {
  defaultTvEpisode,
  episodeDisplayTitle,
  episodeDownloadTitle,
  episodeUrl,
  findEpisode,
  groupSeasons,
  nextEpisode,
  progressExtras,
  readSeriesFacts,
  seasonsFromDownloads,
  type Episode,
  type SeasonModel,
  type SeriesFacts,
} from './series-episodes';
import { createDetailEnrichment, enrichmentInput } from './detail-enrichment';
import type { VodMountDeps, VodRemuxClient } from './vod-mount';
import { hasResumePoint, resumePosition } from './vod-plan';
import { episodeDownloadButton } from '../downloads/detail-download-button';
import { listDownloads, localDownloadPath, type DownloadSource } from '../downloads/downloads';

const TAG = '[xt:series-detail]';
const LIST_PATH = '/series';
const PREFIX = 'series';
export const UP_NEXT_SECONDS = 10;

const byId = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;
const reducedMotion = () => globalThis.matchMedia?.('(prefers-reduced-motion: reduce)').matches === true;

export interface SeriesDetailOptions {
  remux?: VodRemuxClient;
  extras?: Pick<VodMountDeps, 'attachQualityChip' | 'health'>;
}

export function createSeriesDetailPage(options: SeriesDetailOptions = {}) {
  const el = {
    ...detailChromeElements(PREFIX),
    nowPlaying: byId('series-now-playing'),
    tabs: byId('series-season-tabs'),
    list: byId('series-episode-list'),
    trailer: byId<HTMLButtonElement>('series-detail-trailer'),
  };
  const player = createDetailPlayer({
    tag: TAG,
    posterEl: el.poster,
    playerWrap: el.playerWrap,
    videoEl: el.video,
    remux: options.remux,
    replay: () => {
      if (playingEp) void playEpisode(playingEp);
    },
    extras: options.extras,
    statsButton: byId<HTMLButtonElement>('series-detail-stats'),
    healthButton: byId<HTMLButtonElement>('series-detail-health'),
    scaleButton: byId<HTMLButtonElement>('series-detail-scale'),
    pipButton: byId<HTMLButtonElement>('series-detail-pip'),
    subtitleDelay: { button: byId<HTMLButtonElement>('series-subtitle-delay-btn'), dialogId: 'series-subtitle-delay-dialog' },
  });
  const trailer = createPageTrailer('series', { posterEl: el.poster, playerWrap: el.playerWrap, onOpen: () => player.media()?.pause() });

  const id = Number(new URLSearchParams(location.search).get('id'));
  const validId = Number.isInteger(id) && id > 0;
  let loadGen = 0;
  let playGen = 0;
  let pid = '';
  let creds: Creds | null = null;
  let item: Pick<SeriesItem, 'id' | 'name' | 'logo'> & Partial<SeriesItem> = { id, name: '', logo: null };
  let placeholder = true;
  let facts: SeriesFacts | null = null;
  let model: SeasonModel = { seasons: [], bySeason: new Map() };
  let season = '';
  let playingEp: Episode | null = null;
  let playingUrl = '';
  let tvDefault: Episode | null = null;
  let firstDraw = true;
  let stopUpNext: (() => void) | null = null;
  const hero = createDetailHero(el.poster, el.ambient);
  const enrichment = createDetailEnrichment({ prefix: PREFIX, listPath: LIST_PATH, el });
  let lastAnswer: unknown = null;

  bindDetailBack(el.back, LIST_PATH);

  const placeholderName = () => translate('list.seriesFallback', { id: String(id) });
  const shownName = () => (placeholder ? item.name : stripLanguageTag(item.name));
  const seriesName = () => (placeholder ? '' : item.name);
  const saved = bindDetailSaved({
    fav: el.fav,
    watch: el.watch,
    watchLabel: el.watchLabel,
    kind: 'series',
    id,
    validId,
    playlistId: () => pid,
    meta: () => ({ name: seriesName(), logo: item.logo ?? null }),
  });
  const epTitle = (ep: Episode) => ep.title || translate('series.episode.fallback', { n: String(ep.episodeNum ?? '?') });
  const extrasOf = (ep: Episode) => progressExtras(id, ep, { name: seriesName(), logo: item.logo ?? null });

  function releasePlayer(): void {
    player.release();
    playingEp = null;
    playingUrl = '';
    external.refresh();
    playTv.refresh();
  }

  /** The provider's trailer, else the metadata service's. */
  function trailerUrl(): string {
    return facts?.trailer || normaliseTrailerUrl(enrichment.state().record?.trailerYoutubeKey);
  }

  function drawTrailer(): void {
    el.trailer.hidden = !trailerUrl();
  }

  // ---- drawing: series ------------------------------------------------------------------------

  function drawTitle(): void {
    drawDetailTitle(el.title, shownName(), 'detail.error.cantLoadSeries');
  }

  function drawHero(): void {
    hero.draw(shownName(), facts?.poster || item.logo || null, facts?.backdrop);
  }

  function drawFacts(): void {
    const f = facts;
    const parts: [string, string][] = [];
    if (f?.year || item.year) parts.push(['detail-meta__year', f?.year || item.year || '']);
    if (f?.seasonCount) parts.push(['detail-meta__seasons', seasonsLabel(f.seasonCount)]);
    if (f?.genre) parts.push(['detail-meta__genre', f.genre]);
    drawDetailMeta(el.meta, parts, f?.rating);
    el.plot.textContent = f?.plot || (f?.cast ? translate('series.castPrefix', { cast: f.cast }) : translate('detail.noDescription'));
    drawDetailFactBlocks(el, PREFIX, f, LIST_PATH);
    drawTrailer();
  }

  function reveal(): void {
    revealDetailChrome(el, () => {
      drawTitle();
      drawHero();
    });
  }

  // ---- drawing: seasons and episodes ----------------------------------------------------------

  function drawTabs(): void {
    el.tabs.replaceChildren();
    el.tabs.hidden = model.seasons.length === 0;
    model.seasons.forEach((s, i) => {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'series-season-tab';
      b.setAttribute('role', 'tab');
      b.dataset.season = s;
      b.textContent = translate('series.season', { n: s });
      b.setAttribute('aria-selected', String(s === season));
      if (firstDraw && !reducedMotion()) {
        b.dataset.enter = 'true';
        b.style.animationDelay = `${340 + 50 * i}ms`;
      }
      b.addEventListener('click', () => chooseSeason(s));
      el.tabs.append(b);
    });
  }

  function chooseSeason(s: string, focusTab = true): void {
    if (s === season) return;
    const up = Number(s) > Number(season);
    season = s;
    drawTabs();
    if (focusTab) el.tabs.querySelector<HTMLElement>(`[data-season="${CSS.escape(s)}"]`)?.focus();
    if (reducedMotion() || typeof el.list.animate !== 'function') return drawList();
    const dy = up ? -16 : 16;
    const out = el.list.animate([{ opacity: 1, transform: 'none' }, { opacity: 0, transform: `translateY(${dy}px)` }], { duration: 180, easing: 'ease-in' });
    out.onfinish = () => {
      drawList();
      el.list.animate([{ opacity: 0, transform: `translateY(${-dy}px)` }, { opacity: 1, transform: 'none' }], { duration: 280, easing: 'ease-out' });
    };
  }

  function infoLine(ep: Episode): string {
    const dur = typeof ep.info.duration === 'string' ? ep.info.duration.trim() : '';
    const date = String(ep.info.release_date ?? ep.info.releaseDate ?? '').trim();
    return [dur, date].filter(Boolean).join(' • ');
  }

  function episodeRow(ep: Episode, i: number): HTMLElement {
    const row = document.createElement('li');
    row.className = 'series-episode';
    row.dataset.episodeId = String(ep.id);
    row.dataset.episodeNum = String(ep.episodeNum ?? '');
    if (playingEp?.id === ep.id) row.dataset.playing = 'true';
    const p = pid ? prefs.getProgress(pid, 'episode', ep.id) : null;
    if (p?.completed) row.dataset.watched = 'true';
    if (firstDraw && !reducedMotion()) {
      row.dataset.enter = 'true';
      row.style.animationDelay = `${400 + 40 * Math.min(i, 9)}ms`;
    }

    const main = document.createElement('button');
    main.type = 'button';
    main.className = 'series-episode__main';
    const tile = document.createElement('span');
    tile.className = 'series-episode__num';
    tile.textContent = ep.episodeNum !== null ? `E${ep.episodeNum}` : 'E?';
    const body = document.createElement('span');
    body.className = 'series-episode__body';
    const title = document.createElement('span');
    title.className = 'series-episode__title';
    title.textContent = epTitle(ep);
    const line = document.createElement('span');
    line.className = 'series-episode__info';
    line.textContent = infoLine(ep);
    const overview = document.createElement('span');
    overview.className = 'series-episode__overview';
    overview.hidden = true;
    body.append(title, line, overview);
    const glyph = document.createElement('span');
    glyph.className = 'series-episode__glyph';
    glyph.setAttribute('aria-hidden', 'true');
    glyph.textContent = '▶';
    main.append(tile, body, glyph);
    main.addEventListener('click', () => void playEpisode(ep));
    row.append(main, episodeDownloadButton(() => episodeDownload(ep)));

    if (hasResumePoint(p)) {
      const restart = document.createElement('button');
      restart.type = 'button';
      restart.className = 'series-episode__restart';
      restart.textContent = '↺';
      restart.title = translate('detail.action.startBeginning');
      restart.setAttribute('aria-label', translate('series.episode.startBeginningAria', { title: epTitle(ep) }));
      restart.addEventListener('click', () => {
        prefs.clearProgress(pid, 'episode', ep.id);
        void playEpisode(ep);
      });
      row.append(restart);
      const bar = document.createElement('span');
      bar.className = 'series-episode__progress';
      const fill = document.createElement('span');
      fill.className = 'series-episode__progress-fill';
      fill.style.width = `${Math.min(100, p.duration > 0 ? (p.position / p.duration) * 100 : 0)}%`;
      bar.append(fill);
      row.append(bar);
    }
    const openMenu = (point: { x: number; y: number } | null) => openEpisodeMenu(ep, main, point);
    row.addEventListener('contextmenu', (e) => {
      e.preventDefault();
      openMenu({ x: e.clientX, y: e.clientY });
    });
    main.addEventListener('keydown', (e) => {
      if (e.key === 'ContextMenu' || (e.shiftKey && e.key === 'F10')) {
        e.preventDefault();
        openMenu(null);
      }
    });
    let press: ReturnType<typeof setTimeout> | null = null;
    main.addEventListener('touchstart', () => (press = setTimeout(() => openMenu(null), 550)), { passive: true });
    for (const end of ['touchend', 'touchmove', 'touchcancel']) main.addEventListener(end, () => press && clearTimeout(press));
    return row;
  }

  function drawList(): void {
    const eps = model.bySeason.get(season) ?? [];
    if (!eps.length) {
      const empty = document.createElement('li');
      empty.className = 'series-episode-empty';
      empty.textContent = translate('series.episodes.empty');
      el.list.replaceChildren(empty);
    } else {
      el.list.replaceChildren(...eps.map(episodeRow));
      void enrichment.decorateEpisodes(el.list, Number(season), seriesName());
    }
    tvDefault = defaultTvEpisode(model, pid ? prefs.getSeriesProgressSummary(pid, id) : null);
    sn()?.makeFocusable();
  }

  function drawSeasons(): void {
    drawTabs();
    drawList();
    firstDraw = false;
  }

  function listMessage(key: string): void {
    const li = document.createElement('li');
    li.className = 'series-episode-empty';
    li.textContent = translate(key);
    el.list.replaceChildren(li);
  }

  function redrawMarkers(): void {
    for (const row of el.list.querySelectorAll<HTMLElement>('.series-episode')) {
      const eid = Number(row.dataset.episodeId);
      if (playingEp?.id === eid) row.dataset.playing = 'true';
      else delete row.dataset.playing;
      if (pid && prefs.isCompleted(pid, 'episode', eid)) row.dataset.watched = 'true';
      else delete row.dataset.watched;
    }
  }

  // ---- episode menu ---------------------------------------------------------------------------

  function openEpisodeMenu(ep: Episode, anchor: HTMLElement, point: { x: number; y: number } | null): void {
    const url = episodeUrl(ep, creds);
    if (!url) return;
    const watched = prefs.isCompleted(pid, 'episode', ep.id);
    const items: ActionMenuItem[] = [
      {
        label: translate(watched ? 'list.menu.watchedUnmark' : 'list.menu.watchedMark'),
        action: 'watched',
        run: () => {
          if (watched) prefs.clearProgress(pid, 'episode', ep.id);
          else prefs.markCompleted(pid, 'episode', ep.id, { ...extrasOf(ep) });
          drawList();
        },
      },
      { label: translate('stream.menu.test'), action: 'test-stream', run: () => void testStream(url, epTitle(ep)) },
      { label: translate('list.menu.copyUrl'), action: 'copy-url', run: () => copyStreamUrl(() => url, `${TAG} copy stream URL failed:`) },
    ];
    openActionMenu({ label: translate('list.menu.ariaFor', { name: epTitle(ep) }), anchor, point, items, threwLog: `${TAG} episode menu handler threw:` });
  }

  async function testStream(url: string, title: string): Promise<void> {
    try {
      const { openStreamDiagnostic } = await import('../player/stream-diagnostic-dialog');
      openStreamDiagnostic({ url, title });
    } catch (e) {
      log.warn(`${TAG} stream test failed to open:`, e instanceof Error ? e.message : String(e));
    }
  }

  // ---- up next --------------------------------------------------------------------------------

  function hideUpNext(): void {
    stopUpNext?.();
    stopUpNext = null;
  }

  function showUpNext(next: Episode): void {
    hideUpNext();
    const card = document.createElement('div');
    card.className = 'series-up-next';
    card.setAttribute('role', 'dialog');
    card.setAttribute('aria-label', translate('detail.upNext'));
    const head = document.createElement('span');
    head.className = 'series-up-next__head';
    head.textContent = translate('detail.upNext');
    const code = document.createElement('span');
    code.className = 'series-up-next__code';
    code.textContent = next.season
      ? `S${next.season} · E${next.episodeNum ?? '?'}`
      : translate('series.episode.fallback', { n: String(next.episodeNum ?? '?') });
    const title = document.createElement('span');
    title.className = 'series-up-next__title';
    title.textContent = epTitle(next);
    const bar = document.createElement('span');
    bar.className = 'series-up-next__bar';
    const fill = document.createElement('span');
    fill.className = 'series-up-next__bar-fill';
    fill.style.animationDuration = `${UP_NEXT_SECONDS}s`;
    bar.append(fill);
    const count = document.createElement('span');
    count.className = 'series-up-next__count';
    const buttons = document.createElement('div');
    buttons.className = 'series-up-next__buttons';
    const cancel = document.createElement('button');
    cancel.type = 'button';
    cancel.className = 'btn';
    cancel.textContent = translate('common.cancel');
    const now = document.createElement('button');
    now.type = 'button';
    now.className = 'btn-primary';
    now.textContent = translate('detail.action.playNow');
    buttons.append(cancel, now);
    card.append(head, code, title, bar, count, buttons);
    el.playerWrap.append(card);

    let left = UP_NEXT_SECONDS;
    const tick = () => (count.textContent = translate('series.upNext.playingIn', { seconds: String(left) }));
    tick();
    const timer = setInterval(() => {
      left -= 1;
      if (left <= 0) return start();
      tick();
    }, 1000);
    const onKey = (e: KeyboardEvent) => {
      if (e.ctrlKey || e.altKey || e.metaKey) return;
      e.preventDefault();
      e.stopPropagation();
      if (e.key === 'Enter') start();
      else hideUpNext();
    };
    const start = () => {
      hideUpNext();
      void playEpisode(next);
    };
    cancel.addEventListener('click', hideUpNext);
    now.addEventListener('click', start);
    document.addEventListener('keydown', onKey, true);
    stopUpNext = () => {
      clearInterval(timer);
      document.removeEventListener('keydown', onKey, true);
      card.remove();
    };
  }

  // ---- load -----------------------------------------------------------------------------------

  function applyInfo(answer: unknown): void {
    lastAnswer = answer;
    facts = readSeriesFacts(answer);
    ({ item, placeholder } = withFactsNameAndPoster(item, placeholder, facts));
    model = groupSeasons(answer);
    if (!model.bySeason.has(season)) season = model.seasons[0] ?? '';
    drawTitle();
    drawFacts();
  }

  /** Draws the seasons; an episode the address asks for becomes current and plays. */
  function drawAndMaybePlay(): void {
    const params = new URLSearchParams(location.search);
    const want = params.get('autoplay') === '1' ? Number(params.get('episode')) : NaN;
    const ep = Number.isFinite(want) ? findEpisode(model, want) : null;
    if (!ep) return drawSeasons();
    params.delete('autoplay');
    params.delete('episode');
    history.replaceState(history.state, '', `${location.pathname}?${params}`);
    season = ep.season;
    playingEp = ep;
    drawSeasons();
    void playEpisode(ep);
  }

  async function load(): Promise<void> {
    const gen = ++loadGen;
    playGen++;
    const stale = () => gen !== loadGen;
    hideUpNext();
    releasePlayer();
    trailer.close();
    el.nowPlaying.hidden = true;
    facts = null;
    model = { seasons: [], bySeason: new Map() };
    season = '';
    tvDefault = null;
    hero.reset();
    enrichment.reset();
    lastAnswer = null;
    firstDraw = true;
    el.tabs.replaceChildren();
    el.tabs.hidden = true;
    el.list.replaceChildren();
    resetDetailChrome(el, PREFIX);
    const fail = (plotKey: string) => showDetailFailure({ titleEl: el.title, plotEl: el.plot }, 'detail.error.cantLoadSeries', plotKey);
    if (!validId) return fail('detail.error.noSeriesId');
    const entry = await playlistStore.getActiveEntry();
    if (stale()) return;
    if (!entry) {
      pid = '';
      return fail('detail.error.noPlaylist');
    }
    pid = entry._id;
    await prefs.ensureLoaded();
    creds = await playlistStore.loadCreds();
    if (stale()) return;

    const cached = await cachedListItem<SeriesItem>(pid, 'series', id);
    if (stale()) return;
    placeholder = !cached;
    item = cached ? { ...cached } : { id, name: placeholderName(), logo: null };
    // The downloaded episodes name the series and play without the provider.
    const saved0 = seasonsFromDownloads(listDownloads(), pid, id);
    const hasDownloads = saved0.seasons.length > 0;
    if (!cached) {
      const named = listDownloads().find((d) => d.source?.kind === 'episode' && d.source.playlistId === pid && Number(d.source.seriesId) === id && d.source.seriesName);
      if (named?.source) {
        item = { id, name: named.source.seriesName ?? '', logo: named.source.logo ?? null };
        placeholder = false;
      }
    }
    drawTitle();
    drawHero();
    saved.draw();

    let shown = false;
    const cachedInfo = await cachedAnswer(pid, seriesInfoKind(id));
    if (stale()) return;
    if (cachedInfo) {
      applyInfo(cachedInfo.data);
      shown = true;
      reveal();
    } else if (hasDownloads) {
      model = saved0;
      season = model.seasons[0] ?? '';
      drawAndMaybePlay();
    }
    const offline = (withProvider: boolean) => {
      reveal();
      if (hasDownloads) {
        el.plot.textContent = translate(withProvider ? 'series.error.offlineLocal' : 'series.error.localPlayable');
        if (!playingEp) el.fav.focus();
        return;
      }
      el.plot.textContent = translate(withProvider ? 'series.error.failedDetails' : 'detail.error.noPlaylist');
      if (withProvider) listMessage('series.error.cantLoadEpisodes');
      el.fav.focus();
    };

    const thisPid = pid;
    if (creds.host && creds.user && creds.pass) {
      try {
        const r = await xtreamApiFetch('get_series_info', { series_id: String(id), series: String(id) }, { entryId: thisPid });
        if (!r.ok) throw new Error(`get_series_info ${r.status}`);
        const answer: unknown = await r.json();
        // An answer for an older load or another playlist is neither drawn nor cached.
        if (stale() || thisPid !== pid) return;
        void catalogCache.setCached(thisPid, seriesInfoKind(id), answer, SERIES_INFO_TTL_MS);
        applyInfo(answer);
        shown = true;
        reveal();
      } catch (e) {
        if (stale()) return;
        log.warn(`${TAG} info fetch failed:`, e);
        if (!shown) return offline(true);
      }
    } else if (!shown) {
      return offline(false);
    }
    if (stale()) return;
    drawAndMaybePlay();
    if (!playingEp) el.fav.focus();
    // Set by applyInfo, which the narrowing above cannot see.
    const f = facts as SeriesFacts | null;
    void enrichment
      .apply({ ...enrichmentInput({ playlistId: pid, itemId: id, name: shownName() }, f, item), seriesAnswer: lastAnswer })
      .then(() => {
        if (!stale()) void enrichment.decorateEpisodes(el.list, Number(season), seriesName());
      });
  }

  // ---- play -----------------------------------------------------------------------------------

  function episodeSource(ep: Episode): DownloadSource | null {
    if (!pid) return null;
    const season = Number(ep.season);
    return {
      kind: 'episode', playlistId: pid, id: ep.id, logo: item.logo ?? null, seriesId: id, seriesName: seriesName(),
      ...(Number.isFinite(season) ? { season } : {}), ...(ep.episodeNum !== null ? { episode: ep.episodeNum } : {}),
    };
  }
  function episodeDownload(ep: Episode) {
    const source = episodeSource(ep);
    const url = episodeUrl(ep, creds);
    if (!source || !url) return null;
    const info = ep.info as Record<string, unknown>;
    const secs = Number(info.duration_secs);
    return {
      url,
      title: episodeDownloadTitle(seriesName(), ep),
      ext: ep.containerExtension,
      source,
      // The episode's own facts first, then the series', then the catalogue item's.
      nfo: {
        kind: 'episode' as const, title: epTitle(ep), showTitle: seriesName(), season: ep.season, episode: ep.episodeNum,
        aired: String(info.release_date ?? info.releaseDate ?? info.air_date ?? ''),
        plot: String(info.plot ?? '') || facts?.plot || '',
        genre: facts?.genre || item.genre || '',
        rating: String(info.rating ?? '') || facts?.rating || '',
        runtime: Number.isFinite(secs) && secs > 0 ? secs / 60 : null,
        poster: String(info.movie_image ?? '') || facts?.poster || item.logo || null,
      },
    };
  }

  async function playEpisode(ep: Episode): Promise<void> {
    trailer.close();
    const gen = ++playGen;
    const stale = () => gen !== playGen;
    hideUpNext();
    const local = await localDownloadPath(episodeUrl(ep, creds), episodeSource(ep));
    if (stale()) return;
    let url = ep.directUrl ?? (local ? episodeUrl(ep, creds) || local : '');
    if (!url && creds?.host && creds.user && creds.pass) {
      url = (await player.probe((c) => buildSeriesStreamUrl(c, ep.id, ep.containerExtension))) || episodeUrl(ep, creds);
    }
    if (stale() || !url) return;
    player.teardown();
    const thisPid = pid;
    prefs.pushRecent(thisPid, 'series', id, seriesName(), item.logo ?? null);
    playingEp = ep;
    playingUrl = url;
    external.refresh();
    playTv.refresh();
    if (ep.season !== season) {
      season = ep.season;
      drawTabs();
      drawList();
    } else redrawMarkers();
    el.nowPlaying.textContent = `S${ep.season || '?'}E${ep.episodeNum ?? '?'} · ${epTitle(ep)}`;
    el.nowPlaying.hidden = false;
    const stored = prefs.getProgress(thisPid, 'episode', ep.id);
    const extras = extrasOf(ep);
    await player.mount({
      playSrc: url,
      localDownloadPath: local,
      remuxContentKind: 'episode',
      contentId: ep.id,
      playlistId: thisPid,
      resumePos: resumePosition(stored),
      savedProgress: stored,
      nameHintSource: ep.title || item.name,
      healthLabel: [seriesName(), epTitle(ep)].filter(Boolean).join(' - '),
      prematureEndedLogTag: TAG,
      isStale: stale,
      getKnownDurationSeconds: () => Number(prefs.getProgress(thisPid, 'episode', ep.id)?.duration) || 0,
      hasActiveContent: () => !stale() && thisPid === pid,
      writeProgress: (position, duration) => prefs.setProgress(thisPid, 'episode', ep.id, position, duration, { ...extras }),
      markContentCompleted: (duration) => {
        prefs.markCompleted(thisPid, 'episode', ep.id, { duration, ...extras });
        const next = nextEpisode(model, ep);
        if (next && !stale()) showUpNext(next);
      },
    });
  }

  function storePositionAtExit(): void {
    const m = player.media();
    if (!playingEp || !m || !pid) return;
    if (m.currentTime > 1) {
      prefs.setProgress(pid, 'episode', playingEp.id, m.currentTime, Number.isFinite(m.duration) ? m.duration : 0, { ...extrasOf(playingEp) });
    }
  }

  // ---- wiring ---------------------------------------------------------------------------------

  const external = bindDetailExternalButton(byId('series-detail-open-external'), {
    url: () => (playingEp ? playingUrl : ''),
    title: () => (playingEp ? episodeDisplayTitle(seriesName(), playingEp) : ''),
    playingMedia: () => (playingEp ? player.media() : null),
    storedResumeSeconds: () => (playingEp && pid ? resumePosition(prefs.getProgress(pid, 'episode', playingEp.id)) : 0),
    leave: () => {
      const ep = playingEp;
      storePositionAtExit();
      playGen++;
      hideUpNext();
      releasePlayer();
      player.showPoster();
      el.nowPlaying.hidden = true;
      redrawMarkers();
      return ep ? () => void playEpisode(ep) : null;
    },
  });

  const playTv = bindPlayOnTvButton(byId<HTMLButtonElement>('series-detail-play-tv'), {
    getSrcBuilder: () => null,
    getSrc: () => (playingEp ? playingUrl : ''),
    getTitle: () => (playingEp ? episodeDisplayTitle(seriesName(), playingEp) : ''),
    getLogo: () => item.logo ?? null,
    getResumeSeconds: () => (playingEp && pid ? resumePosition(prefs.getProgress(pid, 'episode', playingEp.id)) : 0),
    getDurationSeconds: () => (playingEp && pid ? Number(prefs.getProgress(pid, 'episode', playingEp.id)?.duration) || 0 : 0),
    getCastContext: () => (playingEp ? { seriesContext: { playlistId: pid, seriesId: id, episodeId: playingEp.id } } : {}),
    beforeCast: () => player.media()?.pause(),
  });
  el.trailer.addEventListener('click', () => trailer.open(trailerUrl(), shownName()));

  on(PROGRESS_CHANGED_EVENT, (d) => {
    if (d.playlistId !== pid || d.kind !== 'episode') return;
    redrawMarkers();
  });
  on(ACTIVE_CHANGED_EVENT, () => void load());
  window.addEventListener('pagehide', () => {
    storePositionAtExit();
    hideUpNext();
    releasePlayer();
    clearAmbientBackdrop(el.ambient);
  });

  return {
    load,
    playEpisode: (episodeId: number) => {
      const ep = findEpisode(model, episodeId);
      return ep ? playEpisode(ep) : Promise.resolve();
    },
    state: () => ({ pid, season, seasons: [...model.seasons], playing: playingEp?.id ?? null, tvDefault: tvDefault?.id ?? null, enrichment: enrichment.state() }),
  };
}

export function startSeriesDetailPage(options?: SeriesDetailOptions) {
  if (!document.getElementById('series-episode-list')) return null;
  const page = createSeriesDetailPage(options);
  void page.load();
  (window as unknown as { __xtSeriesDetail?: unknown }).__xtSeriesDetail = page;
  return page;
}
