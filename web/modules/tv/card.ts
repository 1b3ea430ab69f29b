// The cards of the TV rails: poster cards (movies, series, episodes) that link to their page, and
// channel cards that play. A card is drawn once and updated in place, so a rail that receives a
// new list keeps its elements, its focus and the poster it already shows. Every outside text goes
// in as text.

import { navigate } from 'astro:transitions/client';
import { attachCachedImage, releaseImages } from '../catalog/img-cache';
import { ratingText } from '../catalog/entry-card';

export type PosterKind = 'vod' | 'series' | 'episode';

interface CardBase {
  railId: string;
  id: string | number;
  name: string;
  ariaLabel?: string;
  onActivate?: () => void;
  onLongPress?: () => void;
}

export interface PosterCardItem extends CardBase {
  kind: PosterKind;
  href?: string;
  posterUrl?: string | null;
  meta?: string;
  progressPercent?: number;
  /** The language chip of a card that stands for several variants ("EN +2"). */
  chip?: { text: string; title: string } | null;
}

export interface ChannelCardItem extends CardBase {
  kind: 'live';
  logoUrl?: string | null;
  nowTitle?: string;
}

export type CardItem = PosterCardItem | ChannelCardItem;

/** How long the card's poster and title keep the names the detail hero grows out of. */
export const HERO_LINK_MS = 1200;
const TV_DETAIL_ROUTE = /^\/tv\/(movies|series)\/detail(\?|$)/;

/** One entry across rails: the kind and the id. */
export const entryKey = (item: Pick<CardItem, 'kind' | 'id'>): string => `${item.kind}:${item.id}`;

/** One card in one rail: the rail, the kind and the id. */
export const focusKey = (item: Pick<CardItem, 'railId' | 'kind' | 'id'>): string => `${item.railId}:${item.kind}:${item.id}`;

/** The year's first four digits and the formatted rating, " · " between them. */
export function cardMeta(year: unknown, rating: unknown): string {
  const y = /\d{4}/.exec(String(year ?? ''))?.[0] ?? '';
  return [y, ratingText(rating)].filter(Boolean).join(' · ');
}

const items = new WeakMap<HTMLElement, CardItem>();

/** The item a card shows now (its handlers follow the last update). */
export const cardItemOf = (card: Element): CardItem | null => items.get(card as HTMLElement) ?? null;

function el<K extends keyof HTMLElementTagNameMap>(tag: K, className: string, text?: string): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

const clampPercent = (p: unknown): number => {
  const n = Number(p);
  return Number.isFinite(n) ? Math.min(100, Math.max(0, n)) : 0;
};

function artOf(item: CardItem): { url: string; kind: 'poster' | 'logo' } | null {
  const url = item.kind === 'live' ? item.logoUrl : item.posterUrl;
  return url ? { url, kind: item.kind === 'live' ? 'logo' : 'poster' } : null;
}

function noPoster(name: string): HTMLElement {
  const tile = el('div', 'tv-card__noposter');
  tile.append(el('span', 'tv-card__noposter-name', name));
  return tile;
}

function image(className: string, url: string, kind: 'poster' | 'logo', eager: boolean): HTMLImageElement {
  const img = el('img', className);
  img.alt = '';
  img.decoding = 'async';
  img.loading = eager ? 'eager' : 'lazy';
  img.referrerPolicy = 'no-referrer';
  attachCachedImage(img, url, kind);
  return img;
}

/** The artwork of a card: the poster, the logo over a blurred copy of itself, or the no-poster tile. */
function drawArt(wrap: HTMLElement, item: CardItem, eager: boolean): void {
  releaseImages(wrap);
  const art = artOf(item);
  const keep = [...wrap.querySelectorAll<HTMLElement>('.tv-card__progress, .tv-card__chip')];
  const parts: HTMLElement[] = [];
  if (!art) parts.push(noPoster(item.name));
  else if (art.kind === 'logo') parts.push(image('tv-card__logo-blur', art.url, 'logo', eager), image('tv-card__logo', art.url, 'logo', eager));
  else {
    const img = image('tv-card__img', art.url, 'poster', eager);
    img.addEventListener('error', () => img.replaceWith(noPoster(item.name)), { once: true });
    parts.push(img);
  }
  wrap.replaceChildren(...parts, ...keep);
  wrap.dataset.artUrl = art?.url ?? '';
}

function drawProgress(wrap: HTMLElement, item: CardItem): void {
  const p = item.kind === 'live' ? 0 : clampPercent(item.progressPercent);
  let bar = wrap.querySelector<HTMLElement>('.tv-card__progress');
  if (p <= 0) return bar?.remove();
  if (!bar) {
    bar = el('span', 'tv-card__progress');
    wrap.append(bar);
  }
  bar.style.setProperty('--p', String(p / 100));
}

function drawChip(wrap: HTMLElement, item: CardItem): void {
  const chip = item.kind === 'live' ? null : item.chip;
  let tag = wrap.querySelector<HTMLElement>('.tv-card__chip');
  if (!chip) return tag?.remove();
  if (!tag) {
    tag = el('span', 'tv-card__chip');
    wrap.append(tag);
  }
  tag.textContent = chip.text;
  tag.title = chip.title;
}

function drawTexts(card: HTMLElement, item: CardItem): void {
  card.querySelector('.tv-card__name')!.textContent = item.name;
  card.querySelector('.tv-card__meta')!.textContent = item.kind === 'live' ? (item.nowTitle ?? '') : (item.meta ?? '');
  const label = item.ariaLabel || item.name;
  card.setAttribute('aria-label', label);
  card.title = item.name;
  if (card instanceof HTMLAnchorElement && item.kind !== 'live') {
    if (item.href) card.href = item.href;
    else card.removeAttribute('href');
  }
  card.dataset.focusKey = focusKey(item);
  card.dataset.entryKey = entryKey(item);
  const art = artOf(item);
  if (art) card.dataset.prefetchUrl = art.url;
  else delete card.dataset.prefetchUrl;
}

/** A card for `item`: a link for posters, a button for channels. `eager` loads its image at once. */
export function buildCard(item: CardItem, { eager = false }: { eager?: boolean } = {}): HTMLElement {
  const live = item.kind === 'live';
  const card = live ? el('button', 'tv-card tv-card--channel tv-focus-card') : el('a', 'tv-card tv-card--poster tv-focus-card');
  if (card instanceof HTMLButtonElement) card.type = 'button';
  const wrap = el('div', live ? 'tv-card__poster tv-card__poster--logo' : 'tv-card__poster');
  wrap.dataset.posterWrap = '';
  card.append(wrap, el('span', 'tv-card__name'), el('span', 'tv-card__meta'));
  drawArt(wrap, item, eager);
  drawProgress(wrap, item);
  drawChip(wrap, item);
  drawTexts(card, item);
  items.set(card, item);
  return card;
}

/** Updates a card in place: the artwork only when its address changed (the progress bar and chip
 * stay), then the progress, chip, texts, keys and handlers. */
export function updateCard(card: HTMLElement, item: CardItem): void {
  const wrap = card.querySelector<HTMLElement>('.tv-card__poster');
  if (!wrap) return;
  if ((wrap.dataset.artUrl ?? '') !== (artOf(item)?.url ?? '')) drawArt(wrap, item, false);
  drawProgress(wrap, item);
  drawChip(wrap, item);
  drawTexts(card, item);
  items.set(card, item);
}

/** The detail hero grows out of this card's poster and title while the next page comes in. */
export function linkCardToHero(card: HTMLElement): void {
  const parts: [HTMLElement | null, string][] = [
    [card.querySelector<HTMLElement>('.tv-card__poster'), 'tv-active-poster'],
    [card.querySelector<HTMLElement>('.tv-card__name'), 'tv-active-title'],
  ];
  // No two elements of a page may carry one name: an older link gives it up.
  for (const [, name] of parts) {
    for (const other of document.querySelectorAll<HTMLElement>('.tv-card__poster, .tv-card__name')) {
      if (other.style.viewTransitionName === name) other.style.viewTransitionName = '';
    }
  }
  for (const [part, name] of parts) if (part) part.style.viewTransitionName = name;
  setTimeout(() => {
    for (const [part, name] of parts) if (part && part.style.viewTransitionName === name) part.style.viewTransitionName = '';
  }, HERO_LINK_MS);
}

/** A short press on a card: its own handler, else its link (a TV detail link grows the hero). */
export function activateCard(card: HTMLElement): void {
  const item = cardItemOf(card);
  if (!item) return;
  if (item.onActivate) return item.onActivate();
  const href = item.kind === 'live' ? '' : item.href;
  if (!href) return;
  if (TV_DETAIL_ROUTE.test(href)) linkCardToHero(card);
  void navigate(href);
}
