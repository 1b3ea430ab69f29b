// The poster card of the movie and series grids (and of every other place that shows a title as a
// poster): a link to the detail page with the poster, rating, watchlist badge, favourite star and
// meta line. Every text from the provider goes in as text.

import { translate } from '../../i18n/i18n';
import { attachCachedImage } from './img-cache';
import { ratingValue, type GridRecord } from './grid-view';

export interface EntryCardOptions<T extends GridRecord> {
  entry: T;
  idx: number;
  kind: 'live' | 'vod' | 'series';
  activePlaylistId: string;
  detailHref: (entry: T) => string;
  fallbackTitle: (entry: T) => string;
  metaText: (entry: T) => string;
  /** The name the card shows; the entry's own unless told. */
  displayName?: (entry: T) => string;
  decoratePoster?: (posterWrap: HTMLElement, entry: T) => void;
  starLabel: (entry: T, isFav: boolean) => string;
  favoriteState: (entry: T) => boolean;
  onToggleFavorite: (entry: T, isFav: boolean) => void;
  watchlistState: (entry: T) => boolean;
  onContextMenu?: (entry: T, anchor: HTMLElement, point: { x: number; y: number } | null) => void;
}

const ANIMATED_CARDS = 12;

function el<K extends keyof HTMLElementTagNameMap>(tag: K, className: string, text?: string): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

/** "7.9" for a rating, at most "10.0"; empty for none. */
export function ratingText(rating: unknown): string {
  const n = ratingValue(rating);
  return n > 0 ? Math.min(10, n).toFixed(1) : '';
}

export function noPosterTile(name: string): HTMLElement {
  const tile = el('div', 'entry-card__noposter');
  tile.append(el('span', 'entry-card__noposter-name', name || translate('list.noPosterFallback')));
  return tile;
}

function paintStar(star: HTMLButtonElement, label: string, isFav: boolean): void {
  star.setAttribute('aria-pressed', String(isFav));
  star.setAttribute('aria-label', label);
  star.title = label;
  star.textContent = isFav ? '★' : '☆';
  star.classList.toggle('entry-card__star--on', isFav);
}

export function buildEntryCard<T extends GridRecord>(o: EntryCardOptions<T>): HTMLAnchorElement {
  const { entry } = o;
  const name = (o.displayName ? o.displayName(entry) : entry.name) || o.fallbackTitle(entry);
  const card = el('a', 'entry-card');
  card.href = o.detailHref(entry);
  card.title = name;
  card.setAttribute('aria-label', translate('list.openAria', { name }));
  card.dataset.entryId = String(entry.id);
  if (o.idx < ANIMATED_CARDS) {
    card.classList.add('entry-card--enter');
    card.style.animationDelay = `${o.idx * 28}ms`;
  }
  const posterWrap = el('div', 'entry-card__poster');
  if (entry.logo) {
    const img = el('img', 'entry-card__img');
    img.alt = '';
    img.loading = 'lazy';
    img.decoding = 'async';
    img.width = 200;
    img.height = 300;
    img.referrerPolicy = 'no-referrer';
    img.setAttribute('fetchpriority', 'low');
    img.addEventListener('error', () => img.replaceWith(noPosterTile(name)), { once: true });
    posterWrap.append(img);
    attachCachedImage(img, entry.logo, 'poster');
  } else {
    posterWrap.append(noPosterTile(name));
  }
  const rating = ratingText(entry.rating);
  if (rating) {
    const chip = el('span', 'entry-card__rating', `★ ${rating}`);
    chip.setAttribute('aria-label', translate('list.ratingAria', { rating }));
    posterWrap.append(chip);
  }
  const bookmark = el('span', 'entry-card__bookmark', '🔖');
  bookmark.title = translate('list.onWatchlist');
  bookmark.hidden = !o.watchlistState(entry);
  posterWrap.append(bookmark);
  const star = el('button', 'entry-card__star');
  star.type = 'button';
  paintStar(star, o.starLabel(entry, o.favoriteState(entry)), o.favoriteState(entry));
  star.addEventListener('click', (e) => {
    e.preventDefault();
    e.stopPropagation();
    const now = o.favoriteState(entry);
    o.onToggleFavorite(entry, now);
  });
  posterWrap.append(star);
  o.decoratePoster?.(posterWrap, entry);
  const body = el('div', 'entry-card__body');
  body.append(el('span', 'entry-card__name', name));
  const meta = o.metaText(entry);
  const metaEl = el('span', 'entry-card__meta', meta);
  body.append(metaEl);
  card.append(posterWrap, body);
  card.addEventListener('click', () => {
    const img = posterWrap.querySelector<HTMLElement>('img');
    if (img) img.style.viewTransitionName = 'active-poster';
  });
  if (o.onContextMenu) {
    const open = o.onContextMenu;
    card.addEventListener('contextmenu', (e) => {
      e.preventDefault();
      open(entry, card, { x: e.clientX, y: e.clientY });
    });
  }
  return card;
}

/** Redraws the star and the bookmark of a card in place. */
export function refreshCardState(card: HTMLElement, isFav: boolean, favLabel: string, onWatchlist: boolean): void {
  const star = card.querySelector<HTMLButtonElement>('.entry-card__star');
  if (star) paintStar(star, favLabel, isFav);
  const bm = card.querySelector<HTMLElement>('.entry-card__bookmark');
  if (bm) bm.hidden = !onWatchlist;
}

/** The "Watched" badge, bottom right. */
export function watchedBadge(): HTMLElement {
  return el('span', 'entry-watched-badge', translate('list.watchedBadge'));
}

/** The language chip; it moves up when another badge sits at the bottom. */
export function languageChipElement(text: string, title: string): HTMLElement {
  const chip = el('span', 'entry-language-chips', text);
  if (title) chip.title = title;
  return chip;
}

export function liftLanguageChip(posterWrap: HTMLElement): void {
  const chip = posterWrap.querySelector('.entry-language-chips');
  const badge = posterWrap.querySelector('.entry-watched-badge, .entry-progress-badge');
  chip?.classList.toggle('entry-language-chips--raised', !!badge);
}
