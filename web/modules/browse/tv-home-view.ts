// The TV layout's home: a hero over rails of the user's hub strips. The hero follows the focused
// card (and, while nothing is focused, rotates through what to watch next); cards resume and play
// through the TV playback controller, falling back to their page when it cannot.

import { navigate } from 'astro:transitions/client';
import { translate } from '../../i18n/i18n';
import {
  ACTIVE_CHANGED_EVENT, CATALOG_WARMED_EVENT, EPG_LOADED_EVENT, FAVORITES_CHANGED_EVENT, FAVORITES_ORDER_CHANGED_EVENT,
  HUB_STRIPS_EVENT, LOCALE_CHANGED_EVENT, on, PROGRESS_CHANGED_EVENT, RECENTS_CHANGED_EVENT, WARMING_PROGRESS_EVENT, WARMING_START_EVENT, WATCHLIST_CHANGED_EVENT, emit,
  CONTENT_LANGUAGE_EVENT, LANGUAGE_GROUPING_EVENT,
} from '../core/events';
import { debounce } from '../core/debounce';
import { whenIdle } from '../core/idle';
import { log } from '../core/log';
import { catalogCache } from '../catalog/catalog-cache';
import type { SeriesItem, VodItem } from '../catalog/catalog-records';
import { applyAmbient, clearAmbient } from '../ambient/ambient-color';
import { attachCachedImage, releaseImages } from '../catalog/img-cache';
import { ensureOverridesReady, readCachedLiveChannels } from '../catalog/live-catalog';
import { kindLabel } from '../catalog/kinds';
import { createTvGuideSource, type Line, type TvGuideSource } from '../livetv/tv-guide-source';
import { playTvEpisode, playTvMovie } from '../player/tv-playback';
import { playlistStore } from '../playlists/playlist-store';
import { getHubStrips, type HubStrip } from '../stores/app-settings';
import { prefs } from '../stores/preferences';
import { createActionSheet } from '../ui/action-sheet';
import { el } from '../ui/dom';
import { keepInView, refreshKeepInView, registerFocusSection } from '../ui/focus';
import { isLiteTier, motionEnabled } from '../ui/motion';
import type { TvView } from '../ui/tv-view';
import { resolveSeriesNextUp } from '../cast/tv-cast-next';
import { foldLanguageVariants, tvGroupingFor, type CardChip } from '../catalog/language-cards';
import { cardItemOf, cardMeta, type CardItem } from '../tv/card';
import { createRail, prefetchImage, type Rail } from '../tv/rail';
import { openRailCardMenu } from '../tv/rail-card-menu';
import { vodInfoKind } from '../vod/vod-info';
import { artKey, createHeroArt, type HeroArtItem } from './tv-home-art';
import type { HubCard } from './hub-cards';
import { pickRandom } from './hub-model';
import { stripCards, stripNeeds } from './hub-strips';
import { TV_CONTINUE, TV_STRIP_ITEMS, TV_STRIP_TITLES, tvHomeStrips } from './tv-home-model';

const HERO_DEBOUNCE_MS = 80;
const ROTATE_MS = 10_000;
const EAGER_IMAGES = 8;
const NEAR_RAILS_VIEWPORTS = 1.5;
const APP_NAME = 'Tamo VURU App';
const LIMITS = { items: TV_STRIP_ITEMS, continueWatching: TV_CONTINUE };
const CATALOG_KINDS = ['vod', 'series', 'live', 'm3u'];

export interface HeroRecord {
  eyebrow: string;
  title: string;
  meta: string;
  progressPercent?: number;
  imageUrl?: string | null;
  imageKind?: 'banner' | 'backdrop' | 'poster' | 'logo';
  cta?: { href: string; label: string; autofocus?: boolean };
  onActivate?: () => void;
  ariaLabel?: string;
}

/** One card of a rail with what the hero needs to describe it. */
interface Entry {
  strip: HubStrip;
  card: HubCard;
  item: CardItem;
}

const hhmm = (ms: number) => new Date(ms).toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' });

function buildHero() {
  const art = el('div', { className: 'tv-home__hero-art' });
  const eyebrow = el('p', { className: 'tv-home__eyebrow' });
  const title = el('h1', { className: 'tv-home__title' });
  const meta = el('p', { className: 'tv-home__meta' });
  const progress = el('span', { className: 'tv-home__progress', hidden: true });
  const cta = el('button', { className: 'btn-primary tv-home__cta', data: { focusKey: 'hero' } });
  const text = el('div', { className: 'tv-home__hero-text' }, eyebrow, title, meta, progress, cta);
  const shade = el('div', { className: 'tv-home__hero-shade' });
  const hero = el('section', { className: 'tv-home__hero' }, art, shade, text);
  return { hero, art, shade, text, eyebrow, title, meta, progress, cta };
}
type Hero = ReturnType<typeof buildHero>;

/** Draws a hero record: a new image layer fades in over the old ones, the texts swap. */
function paintHero(h: Hero, r: HeroRecord, lite: boolean): void {
  const moving = motionEnabled();
  const swapText = () => {
    h.eyebrow.textContent = r.eyebrow;
    h.title.textContent = r.title;
    h.meta.textContent = r.meta;
    h.meta.hidden = !r.meta;
    const p = Math.min(100, Math.max(0, Number(r.progressPercent) || 0));
    h.progress.hidden = !(p > 0);
    h.progress.style.setProperty('--p', String(p / 100));
    h.cta.hidden = !r.cta;
    h.cta.textContent = r.cta?.label ?? '';
    h.cta.setAttribute('aria-label', r.ariaLabel ?? h.cta.textContent);
    h.text.classList.remove('tv-home__hero-text--out');
  };
  const same = h.eyebrow.textContent === r.eyebrow && h.title.textContent === r.title && h.meta.textContent === r.meta && h.cta.textContent === (r.cta?.label ?? '');
  // A better picture for the same item swaps only the picture.
  if (same) swapText();
  else if (moving && h.title.textContent) {
    h.text.classList.add('tv-home__hero-text--out');
    setTimeout(swapText, 120);
  } else swapText();
  const url = r.imageUrl ?? '';
  if ((h.art.lastElementChild as HTMLElement | null)?.dataset.url === url) return;
  // The shade takes the colour of the artwork; a channel's logo on its blurred copy tints nothing.
  if (url && r.imageKind !== 'logo') void applyAmbient(h.shade, url, { kind: r.imageKind === 'poster' ? 'poster' : 'backdrop' });
  else clearAmbient(h.shade);
  const layer = el('div', { className: `tv-home__layer tv-home__layer--${r.imageKind ?? 'none'}`, data: { url } });
  if (url) {
    if (r.imageKind === 'logo') layer.append(el('img', { className: 'tv-home__layer-blur', attrs: { alt: '' } }));
    layer.append(el('img', { className: 'tv-home__layer-img', attrs: { alt: '' } }));
    const kind = r.imageKind === 'logo' ? 'logo' : r.imageKind === 'poster' ? 'poster' : 'backdrop';
    for (const img of layer.querySelectorAll('img')) attachCachedImage(img, url, kind);
  }
  const old = [...h.art.children] as HTMLElement[];
  h.art.append(layer);
  const show = () => {
    layer.classList.add('tv-home__layer--in');
    for (const o of old) {
      o.classList.remove('tv-home__layer--in');
      setTimeout(() => {
        releaseImages(o);
        o.remove();
      }, moving ? (lite ? 240 : 480) : 0);
    }
  };
  if (!moving) return show();
  // Shown once its image is in, or after 300 ms at the latest.
  const img = layer.querySelector('img');
  const t = setTimeout(show, 300);
  img?.addEventListener('load', () => {
    clearTimeout(t);
    requestAnimationFrame(show);
  }, { once: true });
  if (!img) {
    clearTimeout(t);
    requestAnimationFrame(show);
  }
}

// What the last mount showed, drawn again from memory before the next mount (the first two filled
// rails and the hero of their first card), and the page drawn that way until the mount takes over.
let memory: { pid: string; hero: HeroRecord; rails: { strip: HubStrip; items: CardItem[] }[] } | null = null;
let prepainted: { root: HTMLElement; page: HTMLElement; rails: Rail[] } | null = null;

/** A card as memory keeps it: the link stays, the handlers of the mount that made it do not. */
function remembered(item: CardItem): CardItem {
  if (item.kind === 'live') {
    const href = `/tv/live?channel=${encodeURIComponent(String(item.id))}`;
    return { ...item, onActivate: () => void navigate(href), onLongPress: undefined };
  }
  return { ...item, onActivate: undefined, onLongPress: undefined };
}

function releasePrepaint(): void {
  const p = prepainted;
  prepainted = null;
  if (!p) return;
  for (const r of p.rails) r.destroy();
  releaseImages(p.page);
  p.page.remove();
}

const view: TvView = {
  prepaint(root) {
    const m = memory;
    if (!m || !m.rails.some((r) => r.items.length)) return false;
    releasePrepaint();
    const h = buildHero();
    const rails = m.rails.map(({ strip, items }) => {
      const rail = createRail({ title: translate(TV_STRIP_TITLES[strip.id]), focusSectionId: `tv-home-prepaint:${strip.id}` });
      rail.setItems(items, { eagerCount: EAGER_IMAGES });
      return rail;
    });
    paintHero(h, { ...m.hero, onActivate: undefined }, true);
    const page = el('div', { className: 'tv-home' }, el('div', { className: 'tv-home__track' }, h.hero, el('div', { className: 'tv-home__rails' }, ...rails.map((r) => r.el))));
    root.replaceChildren(page);
    prepainted = { root, page, rails };
    return true;
  },
  releasePrepaint,
  mount(root) {
    const ac = new AbortController();
    const offs: (() => void)[] = [];
    const lite = isLiteTier();
    const h = buildHero();
    const rails = el('div', { className: 'tv-home__rails' });
    const plans = el('a', { className: 'tv-home__plans', attrs: { href: '/tv/plans' }, data: { focusKey: 'tv-home-plans' } },
      el('span', { className: 'tv-home__plans-title', i18n: 'offers.title' }));
    const plansWrap = el('div', { className: 'tv-home__plans-wrap' }, plans);
    const track = el('div', { className: 'tv-home__track' }, h.hero, rails, plansWrap);
    const page = el('div', { className: 'tv-home' }, track);
    // A page drawn from memory stays until this one has its rails.
    const adopting = prepainted?.root === root;
    let attached = false;
    const attach = () => {
      if (attached) return;
      attached = true;
      releasePrepaint();
      root.replaceChildren(page);
    };
    if (!adopting) attach();
    const sheet = createActionSheet('tv-home-actions');
    // The hero has a section of its own: the page's section does not let the focus leave it downwards.
    const removeHeroSection = registerFocusSection('tv-home-hero', h.hero);
    const removePlans = registerFocusSection('tv-home-plans', plansWrap);
    // The focus is kept 40 % down the screen. A card of the first rail moves the page only as far
    // as the card needs to show whole, and never past the hero's title: on a short window the
    // title stays in sight above the rail.
    const stopKeep = keepInView(page, 'y', (focused) => {
      const at = (e: Element) => e.getBoundingClientRect().top - track.getBoundingClientRect().top;
      const first = rails.querySelector('.tv-rail:not([hidden]) .tv-rail__track');
      const base = Math.max(page.clientHeight * 0.4, first ? at(first) : 0);
      if (!first?.contains(focused)) return base;
      const top = at(focused);
      const need = top + focused.getBoundingClientRect().height - page.clientHeight;
      // Two pixels spare: the keeper measures the card in whole pixels.
      return top - Math.min(Math.max(need, 0), Math.max(Math.floor(at(h.title)) - 2, 0));
    });
    // The hero's text settles later (its fonts, a longer title on two lines): the page is placed
    // again for where the title now stands.
    const heroResize = typeof ResizeObserver === 'function' ? new ResizeObserver(() => {
      if (rails.contains(document.activeElement)) refreshKeepInView(page);
    }) : null;
    heroResize?.observe(h.text);
    // The page moves by the keeper's transform alone: the reveal of a focused card must not scroll
    // it as well (the two added up lifted the hero's title out of sight).
    const unscroll = () => {
      if (page.scrollTop) page.scrollTop = 0;
    };
    page.addEventListener('scroll', unscroll, { signal: ac.signal });
    // The reveal runs inside focus(), after its events: undone before the next frame is drawn.
    page.addEventListener('focusin', () => queueMicrotask(unscroll), { signal: ac.signal });

    let pid = '';
    let built: { strip: HubStrip; rail: Rail }[] = [];
    let entries = new Map<string, Entry>();
    let heroEntry: Entry | null = null;
    let rotation: Entry[] = [];
    let rotateAt = 0;
    let seq = 0;
    let warmed = false;
    let canAsk = false;

    const showHero = (r: HeroRecord) => {
      heroActivate = r.onActivate ?? (r.cta ? () => void navigate(r.cta!.href) : null);
      paintHero(h, r, lite);
    };
    let heroActivate: (() => void) | null = null;
    h.cta.addEventListener('click', () => heroActivate?.(), { signal: ac.signal });

    // ---- what a card shows and does ----

    // Channel cards' lines: the short guide per card, or the XMLTV guide; made with the rails.
    let guide: TvGuideSource | null = null;
    const liveById = () => new Map(readCachedLiveChannels(pid, { includeHidden: true }).map((c) => [c.id, c]));
    const nowOn = (id: number, live = liveById()): Line | null => {
      const c = live.get(id);
      return c && guide ? guide.nowNext(c).current : null;
    };
    const catalogItem = (kind: string, id: unknown) =>
      (catalogCache.getCached<(VodItem | SeriesItem)[]>(pid, kind)?.data ?? []).find((r) => String(r.id) === String(id)) ?? null;

    /** The title whose picture the hero shows for an entry: the movie, the series (of an episode too). */
    function heroArtItem(e: Entry): HeroArtItem | null {
      const c = e.card;
      if (c.kind === 'live') return null;
      const series = c.kind === 'episode';
      if (series && (c.seriesId === undefined || c.seriesId === '')) return null;
      const kind = c.kind === 'vod' ? 'vod' : 'series';
      const id = series ? c.seriesId! : c.id;
      const rec = catalogItem(kind, id);
      return { kind, id, name: rec?.name ?? (series ? (c.seriesName ?? c.name) : c.name), year: rec?.year, tmdb: rec?.tmdb, poster: c.logo };
    }

    const art = createHeroArt({
      playlistId: () => pid,
      canAsk: () => canAsk,
      arrived: (key) => {
        const a = heroEntry && !ac.signal.aborted ? heroArtItem(heroEntry) : null;
        if (a && artKey(a) === key) showHero(heroOf(heroEntry!));
      },
    });

    function resumeMovie(c: HubCard): void {
      const href = `/tv/movies/detail?id=${encodeURIComponent(String(c.id))}&autoplay=1`;
      const info = catalogCache.getCached<{ movie_data?: { container_extension?: string } }>(pid, vodInfoKind(String(c.id)))?.data;
      void playTvMovie({
        playlistId: pid, movieId: Number(c.id), containerExt: info?.movie_data?.container_extension ?? c.containerExtension ?? null, title: c.name,
        logo: c.logo, resumeSeconds: c.resume?.seconds, durationSeconds: c.resume?.durationSeconds,
      }).then((ok) => {
        if (ok || ac.signal.aborted) return;
        log.warn('[xt:tv-resume] resume playback failed:', `movie ${c.id}`);
        void navigate(href);
      });
    }

    /** The series' next-up episode plays where it was left (the card's own episode when the next
     * one cannot be worked out); its page opens when playback cannot start. */
    function resumeEpisode(c: HubCard, href: string): void {
      const seriesId = Number(c.seriesId);
      const own = {
        season: c.resume?.season ?? 1, episodeNum: c.resume?.episodeNum ?? 1, episodeId: c.id as string | number,
        containerExt: c.containerExtension ?? null, title: c.name, resumeSeconds: c.resume?.seconds,
      };
      void resolveSeriesNextUp(pid, seriesId)
        .catch((e) => {
          log.warn('[xt:tv-resume] resolveSeriesNextUp failed:', e);
          return null;
        })
        .then((n) => {
          if (ac.signal.aborted) return true;
          const ep = n
            ? { season: n.season, episodeNum: n.episodeNum, episodeId: n.episodeId, containerExt: n.containerExt, title: n.title || `S${n.season}E${n.episodeNum}`, resumeSeconds: n.resumeSeconds }
            : own;
          return playTvEpisode({ playlistId: pid, seriesId, seriesName: c.seriesName, logo: c.logo, ...ep });
        })
        .then((ok) => {
          if (ok || ac.signal.aborted) return;
          log.warn('[xt:tv-resume] resume playback failed:', `episode ${c.id}`);
          void navigate(href);
        });
    }

    function continueMenu(c: HubCard, open: string): void {
      sheet.open(translate('list.menu.ariaFor', { name: c.name }), [
        { label: translate('detail.action.continue'), onSelect: () => (c.kind === 'vod' ? resumeMovie(c) : resumeEpisode(c, open)) },
        { label: translate('list.menu.open'), onSelect: () => void navigate(open) },
        { label: translate('list.menu.removeContinueWatching'), onSelect: () => c.remove?.run() },
      ]);
    }

    function toItem(strip: HubStrip, c: HubCard, live: ReturnType<typeof liveById>, chip: CardChip | null = null): CardItem {
      const railId = `tv-home-rail:${strip.id}`;
      const continuing = strip.type === 'continue-watching';
      const id = Number(c.id);
      if (c.kind === 'live') {
        const href = `/tv/live?channel=${encodeURIComponent(String(c.id))}`;
        return {
          railId, kind: 'live', id: c.id, name: c.name, logoUrl: c.logo, nowTitle: nowOn(id, live)?.title ?? kindLabel('live'),
          ariaLabel: translate('tv.aria.watch', { name: c.name }),
          onActivate: () => void navigate(href),
          onLongPress: () => openRailCardMenu(sheet, { playlistId: pid, kind: 'live', id, name: c.name, logo: c.logo, open: () => void navigate(href) }),
        };
      }
      if (c.kind === 'episode') {
        const sid = encodeURIComponent(String(c.seriesId ?? ''));
        const href = `/tv/series/detail?id=${sid}&season=${c.resume?.season ?? ''}&episode=${c.resume?.episodeNum ?? ''}`;
        return {
          railId, kind: 'episode', id: c.id, name: c.name, posterUrl: c.logo, meta: c.subtitle ?? '', href,
          progressPercent: (c.percent ?? 0) * 100, ariaLabel: translate('tv.aria.resume', { name: c.name }),
          onActivate: () => resumeEpisode(c, href), onLongPress: () => continueMenu(c, href),
        };
      }
      const kind = c.kind === 'vod' ? 'vod' : 'series';
      const detail = `/tv/${kind === 'vod' ? 'movies' : 'series'}/detail?id=${encodeURIComponent(String(c.id))}`;
      if (continuing && kind === 'vod') {
        return {
          railId, kind, id: c.id, name: c.name, posterUrl: c.logo, meta: kindLabel('vod'), href: `${detail}&autoplay=1`,
          progressPercent: (c.percent ?? 0) * 100, ariaLabel: translate('tv.aria.resume', { name: c.name }),
          onActivate: () => resumeMovie(c), onLongPress: () => continueMenu(c, detail),
        };
      }
      const rec = catalogItem(kind, c.id);
      return {
        railId, kind, id: c.id, name: c.name, chip, posterUrl: c.logo, meta: cardMeta(rec?.year, rec?.rating ?? c.rating), href: detail,
        ariaLabel: translate('tv.aria.open', { name: c.name }),
        onLongPress: () => openRailCardMenu(sheet, { playlistId: pid, kind, id, name: c.name, logo: c.logo, open: () => void navigate(detail) }, {
          includeWatchlist: strip.type !== 'favorites',
        }),
      };
    }

    function heroOf(e: Entry): HeroRecord {
      const { strip, card: c, item } = e;
      const eyebrow = translate(TV_STRIP_TITLES[strip.id]);
      const activate = () => (item.onActivate ? item.onActivate() : item.kind !== 'live' && item.href ? void navigate(item.href) : undefined);
      const label = translate(strip.type === 'continue-watching' ? 'detail.action.continue' : c.kind === 'live' ? 'detail.action.play' : 'list.menu.open');
      const href = item.kind === 'live' ? `/tv/live?channel=${encodeURIComponent(String(c.id))}` : (item.href ?? '');
      const base = { eyebrow, title: c.name, onActivate: activate, ariaLabel: item.ariaLabel, cta: { href, label } };
      if (c.kind === 'live') {
        const now = nowOn(Number(c.id));
        const meta = now ? translate('tv.home.liveNow', { title: now.title, range: `${hhmm(now.start)}–${hhmm(now.stop)}` }) : kindLabel('live');
        const progress = now ? ((Date.now() - now.start) / Math.max(1, now.stop - now.start)) * 100 : 0;
        return { ...base, meta, progressPercent: progress, imageUrl: c.logo, imageKind: 'logo' };
      }
      const a = heroArtItem(e);
      const pic = a ? art.artOf(a) : { url: c.logo, kind: 'poster' as const };
      const image = { imageUrl: pic.url, imageKind: pic.kind };
      if (strip.type === 'continue-watching') {
        const pct = Math.round((c.percent ?? 0) * 100);
        return { ...base, ...image, meta: pct >= 1 ? translate('tv.home.resumeAt', { percent: pct }) : translate('hub.strip.continueWatching'), progressPercent: pct };
      }
      const rec = catalogItem(c.kind === 'vod' ? 'vod' : 'series', c.id);
      return { ...base, ...image, meta: cardMeta(rec?.year, rec?.rating ?? c.rating) };
    }

    const followFocus = debounce(() => {
      const card = document.activeElement instanceof HTMLElement ? document.activeElement.closest('.tv-card') : null;
      const item = card && rails.contains(card) ? cardItemOf(card) : null;
      const e = item ? entries.get(`${item.railId}|${item.kind}:${item.id}`) : null;
      if (!e || e === heroEntry) return;
      heroEntry = e;
      showHero(heroOf(e));
    }, HERO_DEBOUNCE_MS);
    rails.addEventListener('focusin', () => followFocus(), { signal: ac.signal });

    // Neighbouring rails' first images, fetched ahead while the focus moves (full tier).
    rails.addEventListener('focusin', (ev) => {
      if (lite) return;
      const card = (ev.target as HTMLElement).closest('.tv-card');
      for (const near of [card?.previousElementSibling, card?.nextElementSibling]) {
        const item = near ? cardItemOf(near) : null;
        const e = item ? entries.get(`${item.railId}|${item.kind}:${item.id}`) : null;
        const a = e ? heroArtItem(e) : null;
        if (a) prefetchImage(art.prefetch(a));
      }
      const rail = (ev.target as HTMLElement).closest('.tv-rail');
      for (const near of [rail?.previousElementSibling, rail?.nextElementSibling]) {
        for (const img of [...(near?.querySelectorAll<HTMLImageElement>('.tv-card img') ?? [])].slice(0, EAGER_IMAGES)) img.loading = 'eager';
      }
    }, { signal: ac.signal });

    // ---- drawing ----

    function welcome(): void {
      attach();
      memory = null;
      for (const b of built) b.rail.destroy();
      built = [];
      rails.replaceChildren();
      showHero({
        eyebrow: translate('welcome.eyebrow'), title: APP_NAME, meta: translate('welcome.sub'),
        cta: { href: '/tv/login', label: translate('playlist.addCta'), autofocus: true },
      });
      h.cta.dataset.tvAutofocus = '';
      h.cta.focus();
    }

    function buildRails(): void {
      for (const b of built) b.rail.destroy();
      built = tvHomeStrips(getHubStrips()).map((strip) => {
        const rail = createRail({ title: translate(TV_STRIP_TITLES[strip.id]), focusSectionId: `tv-home-rail:${strip.id}` });
        rail.setLoading();
        return { strip, rail };
      });
      rails.replaceChildren(...built.map((b) => b.rail.el));
    }

    /** Movies and series of a strip folded by language (Continue watching keeps each entry). */
    function foldCards(strip: HubStrip, cards: HubCard[]): { card: HubCard; chip: CardChip | null }[] {
      let out = cards.map((card) => ({ card, chip: null as CardChip | null }));
      if (strip.type === 'continue-watching') return out;
      for (const kind of ['vod', 'series'] as const) {
        const mine = out.filter((x) => x.card.kind === kind);
        if (!mine.length) continue;
        const list = catalogCache.getCached<(VodItem | SeriesItem)[]>(pid, kind)?.data ?? [];
        const wanted = new Set(mine.map((x) => String(x.card.id)));
        const byId = new Map(list.filter((r) => wanted.has(String(r.id))).map((r) => [String(r.id), r]));
        const folded = new Map(foldLanguageVariants(mine, (x) => byId.get(String(x.card.id)), list, tvGroupingFor(pid, kind), (x) => x.card.name).map((f) => [f.item, f]));
        out = out.flatMap((x) => {
          if (x.card.kind !== kind) return [x];
          const f = folded.get(x);
          return f ? [{ card: { ...x.card, name: f.name }, chip: f.chip }] : [];
        });
      }
      return out;
    }

    function fill(): void {
      attach();
      const live = liveById();
      const now = Date.now();
      entries = new Map();
      const near = page.clientHeight * NEAR_RAILS_VIEWPORTS;
      const cont: Entry[] = [];
      const recent: Entry[] = [];
      for (const { strip, rail } of built) {
        const cards = foldCards(strip, stripCards(pid, strip, now, LIMITS) ?? []);
        const list = cards.map(({ card, chip }) => {
          const e: Entry = { strip, card, item: toItem(strip, card, live, chip) };
          entries.set(`${e.item.railId}|${e.item.kind}:${e.item.id}`, e);
          return e;
        });
        if (strip.type === 'continue-watching') cont.push(...list);
        if (strip.type === 'recently-added') recent.push(...list);
        const eager = !lite && rail.el.offsetTop < near ? EAGER_IMAGES : 0;
        rail.setItems(list.map((e) => e.item), { animateNew: !lite, eagerCount: eager });
      }
      const firstLive = cont.find((e) => e.card.kind === 'live');
      if (!rotation.length) rotation = pickRandom([...cont.filter((e) => e.card.kind !== 'live' || e === firstLive), ...recent], Infinity);
      else rotation = rotation.map((e) => entries.get(`${e.item.railId}|${e.item.kind}:${e.item.id}`)).filter((e): e is Entry => !!e);
      // The hero starts on the first card of the first rail that has one, and stays on its item.
      const again = heroEntry ? entries.get(`${heroEntry.item.railId}|${heroEntry.item.kind}:${heroEntry.item.id}`) : null;
      const first = built.map((b) => [...entries.values()].find((e) => e.strip === b.strip)).find(Boolean) ?? null;
      heroEntry = again ?? first;
      if (heroEntry) showHero(heroOf(heroEntry));
      else showHero({ eyebrow: translate('welcome.eyebrow'), title: APP_NAME, meta: '', cta: { href: '/tv/live', label: translate('nav.livetv') } });
      // Focus left on nothing (a redrawn or prepainted card gone) goes to the hero; focus the user
      // put somewhere stays there.
      if (!document.activeElement || document.activeElement === document.body) h.cta.focus();
      const filled = built.map((b) => ({ strip: b.strip, items: [...entries.values()].filter((e) => e.strip === b.strip).map((e) => remembered(e.item)) }))
        .filter((r) => r.items.length)
        .slice(0, 2);
      const firstOfThem = filled.length ? [...entries.values()].find((e) => e.strip === filled[0].strip) : null;
      memory = firstOfThem ? { pid, hero: heroOf(firstOfThem), rails: filled } : null;
    }

    async function load(): Promise<void> {
      const my = ++seq;
      await prefs.ensureLoaded().catch(() => undefined);
      const entry = await playlistStore.getActiveEntry();
      if (ac.signal.aborted || my !== seq) return;
      if (!entry) {
        guide?.destroy();
        guide = null;
        return welcome();
      }
      pid = entry._id;
      delete h.cta.dataset.tvAutofocus;
      const creds = playlistStore.entryToCreds(entry);
      canAsk = !!(creds.host && creds.user && creds.pass);
      buildRails();
      guide?.destroy();
      guide = built.some((b) => stripNeeds(b.strip).includes('live'))
        ? createTvGuideSource({ playlistId: pid, creds, onChange: () => refill(), logTag: '[xt:tv-home]' })
        : null;
      const inMemory = CATALOG_KINDS.every((k) => catalogCache.getCached(pid, k) !== null);
      if (!inMemory) emit(WARMING_START_EVENT, { playlistId: pid, kinds: ['live', 'vod', 'series'] });
      await Promise.all(CATALOG_KINDS.map((k) => catalogCache.hydrate(pid, k).catch(() => undefined).then(() => {
        const d = catalogCache.getCached<unknown[]>(pid, k)?.data;
        if (!inMemory && k !== 'm3u') emit(WARMING_PROGRESS_EVENT, { playlistId: pid, kind: k, status: 'done', count: Array.isArray(d) ? d.length : 0 });
      })));
      await ensureOverridesReady();
      if (ac.signal.aborted || my !== seq) return;
      fill();
      if (!inMemory) emit(CATALOG_WARMED_EVENT, { playlistId: pid, errors: {} });
      if (!warmed) {
        warmed = true;
        whenIdle(() => {
          if (!ac.signal.aborted) import('../catalog/catalog').then((m) => m.warmupActive(pid)).catch(() => {});
        }, 2000, 500);
      }
      // Channel cards show what is on: the guide once, in the background.
      void guide?.load();
    }

    const refill = debounce(() => {
      if (pid && built.length) fill();
    }, 50);
    const mine = (d: { playlistId?: string } | null | undefined) => !d?.playlistId || d.playlistId === pid;
    offs.push(
      on(CATALOG_WARMED_EVENT, (d) => mine(d) && refill()),
      on(FAVORITES_CHANGED_EVENT, (d) => mine(d) && refill()),
      on(FAVORITES_ORDER_CHANGED_EVENT, (d) => mine(d) && refill()),
      on(WATCHLIST_CHANGED_EVENT, (d) => mine(d) && refill()),
      on(PROGRESS_CHANGED_EVENT, (d) => mine(d) && refill()),
      on(RECENTS_CHANGED_EVENT, (d) => mine(d) && refill()),
      on(EPG_LOADED_EVENT, (d) => mine(d) && refill()),
      on(CONTENT_LANGUAGE_EVENT, () => refill()),
      on(LANGUAGE_GROUPING_EVENT, () => refill()),
      on(HUB_STRIPS_EVENT, () => {
        if (!pid) return;
        buildRails();
        fill();
      }),
      on(ACTIVE_CHANGED_EVENT, () => {
        art.reset();
        rotation = [];
        heroEntry = null;
        void load();
      }),
      on(LOCALE_CHANGED_EVENT, () => {
        if (!pid) return void welcome();
        buildRails();
        fill();
      }),
    );

    // Rotation: while no card has the focus, on the full tier, with two candidates or more.
    const rotate = setInterval(() => {
      if (lite || rotation.length < 2 || rails.contains(document.activeElement)) return;
      rotateAt = (rotateAt + 1) % rotation.length;
      heroEntry = rotation[rotateAt];
      showHero(heroOf(heroEntry));
    }, ROTATE_MS);

    void load();
    return () => {
      seq += 1;
      ac.abort();
      clearInterval(rotate);
      guide?.destroy();
      for (const off of offs) off();
      for (const b of built) b.rail.destroy();
      removePlans();
      removeHeroSection();
      stopKeep();
      heroResize?.disconnect();
      sheet.destroy();
      if (!attached) releasePrepaint();
      releaseImages(root);
      root.replaceChildren();
    };
  },
};

export default view;
