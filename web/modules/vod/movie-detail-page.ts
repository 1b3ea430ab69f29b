// The page script of "/movies/detail": one movie of the active playlist with its facts, the
// favourite, Watch later and Play / Continue / Start over actions, and playback in the page's
// embedded player through the VOD mount. A page load and a play request each carry a generation;
// a step that finds a newer one stops.

import { translate } from '../../i18n/i18n';
import { ACTIVE_CHANGED_EVENT, on, PROGRESS_CHANGED_EVENT } from '../core/events';
import { log } from '../core/log';
import { catalogCache } from '../catalog/catalog-cache';
import type { VodItem } from '../catalog/catalog-records';
import { playlistStore } from '../playlists/playlist-store';
import type { Creds } from '../playlists/playlist-entry';
import { xtreamApiFetch } from '../provider/xtream-api';
import { prefs } from '../stores/preferences';
import {
  bindDetailBack,
  clockText,
  createDetailHero,
  detailChromeElements,
  drawDetailFactBlocks,
  drawDetailMeta,
  drawDetailTitle,
  resetDetailChrome,
  revealDetailChrome,
  showDetailFailure,
  normaliseTrailerUrl,
  stripLanguageTag,
  withFactsNameAndPoster,
} from './detail-chrome';
import { cachedAnswer, cachedListItem } from './detail-cache';
import { createDetailEnrichment, enrichmentInput } from './detail-enrichment';
import { bindDetailSaved } from './detail-saved';
import { clearAmbientBackdrop } from './morph-detail';
import { readVodInfo, VOD_INFO_TTL_MS, vodInfoKind, type VodFacts } from './vod-info';
import { createDetailPlayer } from './detail-player';
import { bindDetailExternalButton } from './detail-external';
import { bindPlayOnTvButton, createPageTrailer, type VodMountDeps, type VodRemuxClient } from './vod-mount';
import { hasResumePoint, resumePosition } from './vod-plan';
import { bindDetailDownloadButton, downloadFor } from '../downloads/detail-download-button';
import { localDownloadPath, type DownloadSource } from '../downloads/downloads';

const TAG = '[xt:movie-detail]';
const PLAY_URL_WAIT_MS = 4000;
const LIST_PATH = '/movies';
const PREFIX = 'movie';

const byId = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;

export interface MovieDetailOptions {
  /** The remux client; by default the program's own, "unavailable" outside the desktop program. */
  remux?: VodRemuxClient;
  extras?: Pick<VodMountDeps, 'attachQualityChip' | 'health'>;
}

export function createMovieDetailPage(options: MovieDetailOptions = {}) {
  const el = {
    ...detailChromeElements(PREFIX),
    play: byId<HTMLButtonElement>('movie-detail-play'),
    playLabel: byId('movie-detail-play-label'),
    playSub: byId('movie-detail-play-sub'),
    restart: byId<HTMLButtonElement>('movie-detail-restart'),
    trailer: byId<HTMLButtonElement>('movie-detail-trailer'),
  };
  const player = createDetailPlayer({
    tag: TAG,
    posterEl: el.poster,
    playerWrap: el.playerWrap,
    videoEl: el.video,
    remux: options.remux,
    replay: () => void play(),
    extras: options.extras,
    statsButton: byId<HTMLButtonElement>('movie-detail-stats'),
    healthButton: byId<HTMLButtonElement>('movie-detail-health'),
    scaleButton: byId<HTMLButtonElement>('movie-detail-scale'),
    pipButton: byId<HTMLButtonElement>('movie-detail-pip'),
    subtitleDelay: { button: byId<HTMLButtonElement>('movie-subtitle-delay-btn'), dialogId: 'movie-subtitle-delay-dialog' },
  });
  const trailer = createPageTrailer('movie', { posterEl: el.poster, playerWrap: el.playerWrap, onOpen: () => player.media()?.pause() });

  const id = Number(new URLSearchParams(location.search).get('id'));
  const validId = Number.isInteger(id) && id > 0;
  let loadGen = 0;
  let playGen = 0;
  let pid = '';
  let creds: Creds | null = null;
  let item: Pick<VodItem, 'id' | 'name' | 'logo'> & Partial<VodItem> = { id, name: '', logo: null };
  let placeholder = true;
  let facts: VodFacts | null = null;
  let playUrl = '';
  let builder: ((c: Creds) => string) | null = null;
  let playing = false;
  const hero = createDetailHero(el.poster, el.ambient);
  const enrichment = createDetailEnrichment({ prefix: PREFIX, listPath: LIST_PATH, el });
  const saved = bindDetailSaved({
    fav: el.fav,
    watch: el.watch,
    watchLabel: el.watchLabel,
    kind: 'vod',
    id,
    validId,
    playlistId: () => pid,
    meta: () => ({ name: placeholder ? '' : item.name, logo: item.logo ?? null }),
  });

  bindDetailBack(el.back, LIST_PATH);

  const placeholderName = () => translate('list.movieFallback', { id: String(id) });
  const shownName = () => (placeholder ? item.name : stripLanguageTag(item.name));

  function releasePlayer(): void {
    player.release();
    playing = false;
  }

  // ---- drawing --------------------------------------------------------------------------------

  function drawTitle(): void {
    drawDetailTitle(el.title, shownName(), 'detail.error.cantLoad');
  }

  function drawHero(): void {
    hero.draw(shownName(), facts?.poster || item.logo || null, facts?.backdrop);
  }

  function drawPlay(): void {
    const p = pid ? prefs.getProgress(pid, 'vod', id) : null;
    if (hasResumePoint(p)) {
      const time = clockText(p.position);
      el.playLabel.textContent = translate('detail.action.continue');
      el.playSub.textContent = translate('detail.action.continueFrom', { time });
      el.playSub.hidden = false;
      el.play.setAttribute('aria-label', translate('detail.action.continueAria', { time }));
      el.restart.hidden = false;
    } else {
      el.playLabel.textContent = translate('detail.action.play');
      el.playSub.textContent = '';
      el.playSub.hidden = true;
      el.play.setAttribute('aria-label', translate('detail.action.playAria'));
      el.restart.hidden = true;
    }
  }

  /** The provider's trailer, else the metadata service's. */
  function trailerUrl(): string {
    return facts?.trailer || normaliseTrailerUrl(enrichment.state().record?.trailerYoutubeKey);
  }

  function drawTrailer(): void {
    el.trailer.hidden = !trailerUrl();
  }

  function drawFacts(): void {
    const f = facts;
    const parts: [string, string][] = [];
    if (f?.year || item.year) parts.push(['detail-meta__year', f?.year || item.year || '']);
    if (f?.runtime) parts.push(['detail-meta__runtime', f.runtime]);
    if (f?.genre) parts.push(['detail-meta__genre', f.genre]);
    drawDetailMeta(el.meta, parts, f?.rating);
    el.plot.textContent = f?.plot || translate('detail.noDescription');
    drawDetailFactBlocks(el, PREFIX, f, LIST_PATH);
    drawTrailer();
  }

  function reveal(): void {
    revealDetailChrome(el, () => {
      drawTitle();
      drawHero();
    });
  }

  function fail(plotKey: string): void {
    showDetailFailure({ titleEl: el.title, plotEl: el.plot }, 'detail.error.cantLoad', plotKey);
  }

  function applyInfo(answer: unknown): void {
    facts = readVodInfo(answer, id, creds);
    ({ item, placeholder } = withFactsNameAndPoster(item, placeholder, facts));
    if (facts.playUrl) {
      playUrl = facts.playUrl;
      builder = null;
    } else if (facts.builder) {
      builder = facts.builder;
      playUrl = creds ? facts.builder(creds) : '';
    }
    drawTitle();
    drawFacts();
    external.refresh();
    playTv.refresh();
  }

  // ---- load -----------------------------------------------------------------------------------

  async function load(): Promise<void> {
    const gen = ++loadGen;
    playGen++;
    const stale = () => gen !== loadGen;
    releasePlayer();
    trailer.close();
    facts = null;
    playUrl = '';
    builder = null;
    external.refresh();
    playTv.refresh();
    drawTrailer();
    hero.reset();
    enrichment.reset();
    resetDetailChrome(el, PREFIX);
    if (!validId) {
      el.play.disabled = true;
      return fail('detail.error.noMovieId');
    }
    el.play.disabled = false;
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

    const cached = await cachedListItem<VodItem>(pid, 'vod', id);
    placeholder = !cached;
    item = cached ? { ...cached } : { id, name: placeholderName(), logo: null };
    // A finished or queued copy plays (and names the movie) without the provider.
    const saved0 = downloadFor('', downloadSource());
    if (saved0) {
      if (saved0.url) playUrl = saved0.url;
      if (!cached && saved0.title) item = { ...item, name: saved0.title, logo: saved0.source?.logo ?? null };
      download.refresh();
    }
    drawTitle();
    drawHero();
    saved.draw();
    drawPlay();

    let applied = false;
    const cachedInfo = await cachedAnswer(pid, vodInfoKind(id));
    if (stale()) return;
    if (cachedInfo) {
      applyInfo(cachedInfo.data);
      applied = true;
      reveal();
    }

    if (creds.host && creds.user && creds.pass) {
      try {
        const r = await xtreamApiFetch('get_vod_info', { vod_id: id }, { entryId: pid });
        if (!r.ok) throw new Error(await r.text());
        const answer: unknown = await r.json();
        if (stale()) return;
        void catalogCache.setCached(pid, vodInfoKind(id), answer, VOD_INFO_TTL_MS);
        applyInfo(answer);
        applied = true;
        reveal();
      } catch (e) {
        if (stale()) return;
        log.warn(`${TAG} info fetch failed:`, e);
        if (!applied) {
          reveal();
          el.plot.textContent = translate(saved0 ? 'detail.error.offlineLocal' : 'detail.error.failedTryPlay');
        }
      }
    } else if (!applied) {
      reveal();
      el.plot.textContent = translate(saved0 ? 'detail.error.localAvailable' : 'detail.error.noPlaylist');
    }
    if (stale()) return;
    if (!applied && !facts) {
      // Without provider information the stream form still plays from the playlist's login.
      if (creds.host && creds.user && creds.pass) {
        const c = readVodInfo(null, id, creds);
        builder = c.builder;
        playUrl = builder ? builder(creds) : '';
      }
    }
    external.refresh();
    playTv.refresh();
    download.refresh();
    // Set by applyInfo, which the narrowing above cannot see.
    const f = facts as VodFacts | null;
    void enrichment.apply(enrichmentInput({ playlistId: pid, itemId: id, name: shownName() }, f, item)).then(() => !stale() && drawTrailer());
    const params = new URLSearchParams(location.search);
    if (params.get('download') === '1') {
      params.delete('download');
      history.replaceState(history.state, '', `${location.pathname}?${params}`);
      void download.press();
    }
    if (params.get('autoplay') === '1') {
      params.delete('autoplay');
      history.replaceState(history.state, '', `${location.pathname}?${params}`);
      void play();
    } else el.play.focus();
  }

  // ---- play -----------------------------------------------------------------------------------

  async function waitForPlayUrl(gen: number): Promise<boolean> {
    for (let waited = 0; !playUrl && waited < PLAY_URL_WAIT_MS; waited += 100) {
      await new Promise((r) => setTimeout(r, 100));
      if (gen !== playGen) return false;
    }
    return !!playUrl;
  }

  async function play(): Promise<void> {
    trailer.close();
    const gen = ++playGen;
    const stale = () => gen !== playGen;
    if (!(await waitForPlayUrl(gen))) {
      if (!stale()) el.plot.textContent = translate('detail.error.noStream');
      return;
    }
    const local = await localDownloadPath(playUrl, downloadSource());
    if (stale()) return;
    if (builder && !local) {
      const resolved = await player.probe(builder);
      if (stale()) return;
      if (resolved) playUrl = resolved;
    }
    player.teardown();
    prefs.pushRecent(pid, 'vod', id, placeholder ? '' : item.name, item.logo ?? null);
    const stored = prefs.getProgress(pid, 'vod', id);
    const resumePos = resumePosition(stored);
    playing = true;
    const thisPid = pid;
    await player.mount({
      playSrc: playUrl,
      localDownloadPath: local,
      remuxContentKind: 'movie',
      contentId: id,
      playlistId: thisPid,
      resumePos,
      savedProgress: stored,
      nameHintSource: item.name,
      healthLabel: shownName(),
      prematureEndedLogTag: '[xt:movies-detail]',
      isStale: stale,
      getKnownDurationSeconds: () => facts?.durationSeconds || Number(prefs.getProgress(thisPid, 'vod', id)?.duration) || 0,
      hasActiveContent: () => !stale() && thisPid === pid,
      writeProgress: (position, duration) =>
        prefs.setProgress(thisPid, 'vod', id, position, duration, { name: placeholder ? '' : item.name, logo: item.logo ?? null }),
      markContentCompleted: (duration) => prefs.markCompleted(thisPid, 'vod', id, { duration }),
    });
  }

  function storePositionAtExit(): void {
    const el2 = player.media();
    if (!playing || !el2 || !pid) return;
    const pos = el2.currentTime;
    if (pos > 1) prefs.setProgress(pid, 'vod', id, pos, Number.isFinite(el2.duration) ? el2.duration : 0, { name: placeholder ? '' : item.name, logo: item.logo ?? null });
  }

  // ---- wiring ---------------------------------------------------------------------------------

  const external = bindDetailExternalButton(byId('movie-detail-open-external'), {
    url: () => playUrl,
    title: shownName,
    playingMedia: () => (playing ? player.media() : null),
    storedResumeSeconds: () => resumePosition(pid ? prefs.getProgress(pid, 'vod', id) : null),
    leave: () => {
      const played = playing;
      storePositionAtExit();
      playGen++;
      releasePlayer();
      player.showPoster();
      return played ? () => void play() : null;
    },
  });

  function downloadSource(): DownloadSource | null {
    return pid && validId ? { kind: 'vod', playlistId: pid, id, logo: item.logo ?? null } : null;
  }
  const download = bindDetailDownloadButton(byId<HTMLButtonElement>('movie-detail-download'), byId('movie-detail-download-label'), {
    url: () => playUrl,
    title: () => (placeholder ? item.name : stripLanguageTag(item.name)) || placeholderName(),
    source: downloadSource,
    nfo: () => ({
      kind: 'movie',
      title: shownName(),
      year: facts?.year,
      plot: facts?.plot,
      genre: facts?.genre,
      rating: facts?.rating,
      runtime: facts?.runtime,
      poster: facts?.poster || item.logo || null,
    }),
  });

  const playTv = bindPlayOnTvButton(byId<HTMLButtonElement>('movie-detail-play-tv'), {
    getSrcBuilder: () => builder,
    getSrc: () => playUrl,
    getTitle: shownName,
    getLogo: () => facts?.poster || item.logo || null,
    getResumeSeconds: () => resumePosition(pid ? prefs.getProgress(pid, 'vod', id) : null),
    getDurationSeconds: () => facts?.durationSeconds || 0,
    getCastContext: () => ({ vodContext: { playlistId: pid, vodId: id } }),
    beforeCast: () => player.media()?.pause(),
  });

  el.trailer.addEventListener('click', () => trailer.open(trailerUrl(), shownName()));
  el.play.addEventListener('click', () => void play());
  el.restart.addEventListener('click', () => {
    if (pid) prefs.clearProgress(pid, 'vod', id);
    drawPlay();
    void play();
  });
  const mine = (d: { playlistId?: string; kind?: string; id?: unknown }) => d.playlistId === pid && d.kind === 'vod' && Number(d.id) === id;
  on(PROGRESS_CHANGED_EVENT, (d) => mine(d) && drawPlay());
  on(ACTIVE_CHANGED_EVENT, () => void load());
  window.addEventListener('pagehide', () => {
    storePositionAtExit();
    releasePlayer();
    clearAmbientBackdrop(el.ambient);
  });

  return {
    load,
    play,
    state: () => ({ playUrl, playing, pid, enrichment: enrichment.state(), trailerOpen: trailer.isOpen() }),
    audioSource: () => player.audioSource(),
    /** Opens a trailer address as the Trailer button does with the item's own. */
    openTrailer: (url: string) => trailer.open(url, shownName()),
  };
}

export function startMovieDetailPage(options?: MovieDetailOptions) {
  if (!document.getElementById('movie-detail-play')) return null;
  const page = createMovieDetailPage(options);
  void page.load();
  (window as unknown as { __xtMovieDetail?: unknown }).__xtMovieDetail = page;
  return page;
}
