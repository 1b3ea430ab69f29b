// The layout both TV detail views share: a hero (backdrop, or the poster blurred, under two
// gradient layers tinted with the artwork's colour; poster, title, subtitle, rating, chips and a
// three-line description), the action row, and a container for the view's own sections. Also the
// data steps both views take: the metadata service's facts where the provider has none, a season
// of episodes from TheTVDB, and those episodes laid over the provider's.

import { translate } from '../../i18n/i18n';
import { applyAmbient, clearAmbient } from '../ambient/ambient-color';
import { attachCachedImage, releaseImages } from '../catalog/img-cache';
import type { EnrichmentRecord, SeasonEpisode } from '../catalog/tmdb-enrich';
import { fetchTvdbSeason } from '../catalog/tvdb-proxy';
import { log } from '../core/log';
import { registerFocusSection } from '../ui/focus';
import { ICONS, type IconName } from '../ui/icons';
import { ratingText } from '../vod/detail-chrome';
import { isGenericEpisodeTitle } from '../vod/episode-title';

export const ACTIONS_SECTION_ID = 'tv-detail-actions';
const SKELETON_ACTIONS = 3;

export interface DetailHero {
  backdropUrl?: string | null;
  posterUrl?: string | null;
  title: string;
  subtitle?: string;
  metaChips?: readonly string[];
  description?: string;
  rating?: string;
}

export interface DetailAction {
  id: string;
  label: string;
  icon?: IconName;
  primary?: boolean;
  pressed?: boolean;
  disabled?: boolean;
  onActivate: () => void;
}

export interface DetailLayout {
  el: HTMLElement;
  setHero(hero: DetailHero): void;
  setActions(actions: readonly DetailAction[]): void;
  setSkeleton(on: boolean): void;
  /** Where the view puts its rails and lists, below the actions. */
  sections: HTMLElement;
  /** The page has come in: the poster gives up the name the card's poster grew into. */
  settle(): void;
  /** Focuses the primary action (else the first), unless the user moved the focus since the layout came. */
  focusActions(): void;
  destroy(): void;
}

function el<K extends keyof HTMLElementTagNameMap>(tag: K, className: string, text?: string): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

function scrollToTop(from: HTMLElement): void {
  for (let p: HTMLElement | null = from.parentElement; p; p = p.parentElement) if (p.scrollTop) p.scrollTop = 0;
  if (window.scrollY) window.scrollTo(0, 0);
}

/** One layout in `root` (which it fills); `destroy` empties the root again. */
export function createDetailLayout(root: HTMLElement): DetailLayout {
  const page = el('div', 'tv-detail');
  const hero = el('section', 'tv-detail__hero');
  const backdrop = el('div', 'tv-detail__backdrop');
  const shadeSide = el('div', 'tv-detail__shade tv-detail__shade--side');
  const shadeFoot = el('div', 'tv-detail__shade tv-detail__shade--foot');
  const body = el('div', 'tv-detail__body');
  const poster = el('div', 'tv-detail__poster');
  poster.style.viewTransitionName = 'tv-active-poster';
  const info = el('div', 'tv-detail__info');
  const title = el('h1', 'tv-detail__title');
  const subtitle = el('p', 'tv-detail__subtitle');
  const chips = el('div', 'tv-detail__chips');
  const desc = el('p', 'tv-detail__desc');
  const more = el('button', 'tv-detail__more tv-focus-ring');
  more.type = 'button';
  more.hidden = true;
  info.append(title, subtitle, chips, desc, more);
  body.append(poster, info);
  hero.append(backdrop, shadeSide, shadeFoot, body);
  const skeleton = el('div', 'tv-detail__skeleton');
  for (let i = 0; i < SKELETON_ACTIONS; i++) skeleton.append(el('span', 'tv-detail__skeleton-action'));
  const actions = el('div', 'tv-detail__actions');
  actions.setAttribute('role', 'toolbar');
  const sections = el('div', 'tv-detail__sections');
  page.append(hero, skeleton, actions, sections);
  root.replaceChildren(page);

  const ac = new AbortController();
  let art: { backdrop: string; poster: string } | null = null;
  let current: readonly DetailAction[] = [];
  const removeSection = registerFocusSection(ACTIONS_SECTION_ID, actions, {
    enterTo: 'last-focused',
    leaveFor: { up: '.tv-detail__more:not([hidden])' },
  });

  more.addEventListener('click', () => {
    const open = desc.dataset.expanded !== 'true';
    desc.dataset.expanded = String(open);
    more.textContent = translate(open ? 'tv.detail.less' : 'tv.detail.more');
    more.setAttribute('aria-expanded', String(open));
  }, { signal: ac.signal });
  actions.addEventListener('focusin', () => scrollToTop(page), { signal: ac.signal });
  actions.addEventListener('click', (e) => {
    const b = (e.target as HTMLElement).closest<HTMLButtonElement>('.tv-detail__action');
    const a = b && !b.disabled ? current.find((x) => x.id === b.dataset.actionId) : undefined;
    a?.onActivate();
  }, { signal: ac.signal });

  /** "More" only when the clamped text overflows, measured once laid out. */
  function measureDescription(): void {
    const clamped = desc.dataset.expanded !== 'true';
    if (!clamped) return;
    more.hidden = !(desc.scrollHeight - desc.clientHeight > 1);
  }

  function drawArtwork(h: DetailHero): void {
    const back = h.backdropUrl || '';
    const post = h.posterUrl || '';
    if (art && back === art.backdrop && post === art.poster) return;
    art = { backdrop: back, poster: post };
    releaseImages(backdrop);
    releaseImages(poster);
    const layer = (cls: string, url: string, kind: 'poster' | 'backdrop') => {
      const img = el('img', cls);
      img.alt = '';
      img.decoding = 'async';
      img.referrerPolicy = 'no-referrer';
      attachCachedImage(img, url, kind);
      return img;
    };
    backdrop.replaceChildren(...(back ? [layer('tv-detail__backdrop-img', back, 'backdrop')] : post ? [layer('tv-detail__backdrop-img tv-detail__backdrop-img--blur', post, 'poster')] : []));
    if (post) {
      const img = layer('tv-detail__poster-img', post, 'poster');
      img.addEventListener('error', () => img.replaceWith(el('span', 'tv-detail__poster-none', title.textContent ?? '')), { once: true });
      poster.replaceChildren(img);
    } else poster.replaceChildren(el('span', 'tv-detail__poster-none', h.title));
    // The gradients take the colour of what the hero shows: the backdrop, else the poster.
    const tint = back ? { url: back, kind: 'backdrop' as const } : post ? { url: post, kind: 'poster' as const } : null;
    for (const shade of [shadeSide, shadeFoot]) {
      if (tint) void applyAmbient(shade, tint.url, { kind: tint.kind });
      else clearAmbient(shade);
    }
  }

  function setHero(h: DetailHero): void {
    drawArtwork(h);
    title.textContent = h.title;
    subtitle.textContent = h.subtitle ?? '';
    subtitle.hidden = !h.subtitle;
    const parts: HTMLElement[] = [];
    if (h.rating) {
      const r = el('span', 'tv-detail__rating', `★ ${h.rating}`);
      r.setAttribute('aria-label', translate('detail.imdbRatingAria', { rating: h.rating }));
      parts.push(r);
    }
    for (const c of h.metaChips ?? []) if (c) parts.push(el('span', 'tv-detail__chip', c));
    chips.replaceChildren(...parts);
    chips.hidden = !parts.length;
    if (desc.textContent !== (h.description ?? '')) {
      desc.textContent = h.description ?? '';
      desc.dataset.expanded = 'false';
      more.textContent = translate('tv.detail.more');
      more.setAttribute('aria-expanded', 'false');
    } else if (desc.dataset.expanded !== 'true') more.textContent = translate('tv.detail.more');
    requestAnimationFrame(measureDescription);
  }

  function setActions(list: readonly DetailAction[]): void {
    const focusedId = (document.activeElement as HTMLElement | null)?.closest<HTMLElement>('.tv-detail__action')?.dataset.actionId;
    const hadFocus = !!focusedId && actions.contains(document.activeElement);
    current = list;
    const buttons = list.map((a) => {
      const b = el('button', `tv-detail__action tv-focus-ring${a.primary ? ' tv-detail__action--primary' : ''}`);
      b.type = 'button';
      b.dataset.actionId = a.id;
      b.dataset.focusKey = `tv-detail-action-${a.id}`;
      b.disabled = !!a.disabled;
      if (a.pressed !== undefined) b.setAttribute('aria-pressed', String(a.pressed));
      if (a.icon) {
        const icon = el('span', 'tv-detail__action-icon');
        icon.innerHTML = ICONS[a.icon];
        b.append(icon);
      }
      b.append(el('span', 'tv-detail__action-label', a.label));
      return b;
    });
    actions.replaceChildren(...buttons);
    if (hadFocus) {
      const same = buttons.find((b) => b.dataset.actionId === focusedId && !b.disabled) ?? buttons.find((b) => !b.disabled);
      same?.focus({ preventScroll: true });
    }
  }

  function setSkeleton(on: boolean): void {
    skeleton.hidden = !on;
    actions.hidden = on;
  }

  // A key or pointer since the layout came means the user chose where the focus is.
  let userMoved = false;
  const moved = () => (userMoved = true);
  document.addEventListener('keydown', moved, { capture: true, signal: ac.signal });
  document.addEventListener('pointerdown', moved, { capture: true, signal: ac.signal });

  function focusActions(): void {
    if (userMoved) return;
    const buttons = [...actions.querySelectorAll<HTMLButtonElement>('.tv-detail__action:not(:disabled)')];
    const target = buttons.find((b) => b.classList.contains('tv-detail__action--primary')) ?? buttons[0];
    (target as (HTMLElement & { focus(o?: { focusVisible?: boolean; preventScroll?: boolean }): void }) | undefined)?.focus({ focusVisible: true, preventScroll: true });
  }

  const onResize = () => measureDescription();
  window.addEventListener('resize', onResize, { signal: ac.signal });

  return {
    el: page,
    setHero,
    setActions,
    setSkeleton,
    sections,
    settle: () => {
      poster.style.viewTransitionName = '';
    },
    focusActions,
    destroy() {
      ac.abort();
      removeSection();
      for (const shade of [shadeSide, shadeFoot]) clearAmbient(shade);
      releaseImages(page);
      page.remove();
    },
  };
}

// ---- data ------------------------------------------------------------------------------------

export interface HeroFacts {
  backdropUrl: string | null;
  description: string;
  genre: string;
  rating: string;
  year: string;
}

/** The provider's values win; the metadata service fills what it left empty. */
export function mergeHeroEnrichment(provider: HeroFacts, e: EnrichmentRecord | null): HeroFacts {
  if (!e) return provider;
  return {
    backdropUrl: provider.backdropUrl || e.backdropUrl || null,
    description: provider.description || e.overview || '',
    genre: provider.genre || (e.genres ?? []).filter(Boolean).join(', '),
    rating: provider.rating || ratingText(e.voteAverage),
    year: provider.year || (e.year ? String(e.year) : ''),
  };
}

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => !!v && typeof v === 'object' && !Array.isArray(v);
const str = (v: unknown): string => (typeof v === 'string' ? v.trim() : '');

/** The episodes of a TheTVDB season answer ({episodes: [...]} or the list itself). */
export function readSeasonEpisodes(answer: unknown): SeasonEpisode[] {
  const list = Array.isArray(answer) ? answer : isObj(answer) && Array.isArray(answer.episodes) ? answer.episodes : [];
  const out: SeasonEpisode[] = [];
  for (const raw of list) {
    if (!isObj(raw)) continue;
    const n = Number(raw.episodeNumber ?? raw.number ?? raw.episode_number);
    if (!Number.isInteger(n) || n < 0) continue;
    const still = str(raw.stillUrl) || str(raw.image) || str(raw.still_path);
    out.push({ episodeNumber: n, name: str(raw.name), overview: str(raw.overview), stillUrl: /^https?:\/\//i.test(still) ? still : null });
  }
  return out;
}

/** A season's episodes from TheTVDB (by its id, else the TMDb id); nothing when it fails. */
export async function tvdbSeasonEpisodes(ids: { tvdbId?: number | null; tmdbId?: number | null }, season: number): Promise<SeasonEpisode[] | null> {
  try {
    const answer = await fetchTvdbSeason({ tvdbId: ids.tvdbId ?? undefined, tmdbId: ids.tmdbId ?? undefined }, season);
    return answer ? readSeasonEpisodes(answer) : null;
  } catch (e) {
    log.warn('[xt:tv-detail] TheTVDB season fetch failed:', e);
    return null;
  }
}

export interface TvEpisode {
  id: number;
  season: string;
  episodeNum: number | null;
  title: string;
  containerExt: string;
  durationText: string;
  durationSeconds: number;
  thumbnail: string | null;
  plot: string;
  /** A URL that plays as it is (a finished download). */
  directUrl?: string;
}

/** The service's names where the provider's title says nothing, its stills where there is no
 * thumbnail, its overviews where there is no plot; matched by episode number. */
export function mergeEpisodes(episodes: readonly TvEpisode[], season: readonly SeasonEpisode[], seriesName: string): TvEpisode[] {
  const byNum = new Map(season.map((e) => [e.episodeNumber, e]));
  return episodes.map((ep) => {
    const e = ep.episodeNum === null ? undefined : byNum.get(ep.episodeNum);
    if (!e) return ep;
    const fallbackTitle = translate('series.episode.fallback', { n: ep.episodeNum ?? '?' });
    const generic = isGenericEpisodeTitle(ep.title, { seriesName, fallbackTitle });
    return {
      ...ep,
      title: e.name && generic ? e.name : ep.title,
      thumbnail: ep.thumbnail || e.stillUrl || null,
      plot: ep.plot || e.overview || '',
    };
  });
}

/** Whether a season wants the service's help: a generic title, or no thumbnail or plot. */
export function seasonNeedsEnrichment(episodes: readonly TvEpisode[], seriesName: string): boolean {
  return episodes.some(
    (ep) => !ep.thumbnail || !ep.plot || isGenericEpisodeTitle(ep.title, { seriesName, fallbackTitle: translate('series.episode.fallback', { n: ep.episodeNum ?? '?' }) }),
  );
}
