// A titled row of TV cards: placeholders while loading, then the cards, reused by entry key when
// a new list arrives so that the focus and the drawn posters stay. The track is a
// spatial-navigation section of its own and slides to keep the focused card in view.

import { translate } from '../../i18n/i18n';
import { releaseImages } from '../catalog/img-cache';
import { keepInView, registerFocusSection } from '../ui/focus';
import { createLongPress } from '../ui/long-press';
import { isLiteTier, motionEnabled } from '../ui/motion';
import { activateCard, buildCard, cardItemOf, entryKey, updateCard, type CardItem } from './card';

export const RAIL_PLACEHOLDERS = 6;
export const PREFETCH_NEIGHBOURS = 2;
export const PREFETCH_REMEMBERED = 64;
const PLACEHOLDER_FADE_MS = 200;
const ENTER_STEP_MS = 30;
const ENTER_STEPS = 9;

export interface RailOptions {
  title: string;
  focusSectionId: string;
}

export interface RailItemsOptions {
  /** New cards fade up one after another (with motion). */
  animateNew?: boolean;
  /** The first cards load their artwork at once. */
  eagerCount?: number;
}

export interface Rail {
  el: HTMLElement;
  setLoading(): void;
  setItems(items: readonly CardItem[], options?: RailItemsOptions): void;
  /** A new title (the language changed). */
  setTitle(title: string): void;
  destroy(): void;
}

// Artwork already asked for, shared by every rail of the page; the oldest is forgotten first.
const prefetched = new Set<string>();

/** Remembers `url`; false when it was remembered already. */
export function notePrefetch(url: string): boolean {
  if (prefetched.has(url)) {
    prefetched.delete(url);
    prefetched.add(url);
    return false;
  }
  prefetched.add(url);
  while (prefetched.size > PREFETCH_REMEMBERED) prefetched.delete(prefetched.values().next().value as string);
  return true;
}

function saveData(): boolean {
  return !!(navigator as Navigator & { connection?: { saveData?: boolean } }).connection?.saveData;
}

/** Fetches artwork ahead, once per remembered address; nothing on the lite tier or to save data. */
export function prefetchImage(url: string | null | undefined): void {
  if (!url || isLiteTier() || saveData() || !notePrefetch(url)) return;
  const img = new Image();
  img.decoding = 'async';
  img.referrerPolicy = 'no-referrer';
  img.src = url;
}

function prefetchAround(cards: readonly Element[], at: number): void {
  for (let d = -PREFETCH_NEIGHBOURS; d <= PREFETCH_NEIGHBOURS; d++) {
    if (d !== 0) prefetchImage((cards[at + d] as HTMLElement | undefined)?.dataset.prefetchUrl);
  }
}

function el<K extends keyof HTMLElementTagNameMap>(tag: K, className: string, text?: string): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

export function createRail({ title, focusSectionId }: RailOptions): Rail {
  const root = el('section', 'tv-rail');
  root.dataset.railId = focusSectionId;
  const head = el('header', 'tv-rail__head');
  const heading = el('h2', 'tv-rail__title', title);
  const count = el('span', 'tv-rail__count');
  head.append(heading, count);
  const viewport = el('div', 'tv-rail__viewport');
  const track = el('div', 'tv-rail__track');
  viewport.append(track);
  root.append(head, viewport);
  root.setAttribute('aria-label', title);
  const ac = new AbortController();
  let fadeTimer: ReturnType<typeof setTimeout> | undefined;
  let pending: { items: readonly CardItem[]; options: RailItemsOptions } | null = null;

  const removeSection = registerFocusSection(focusSectionId, track);
  const stopKeep = keepInView(viewport, 'x');
  const cards = () => [...track.querySelectorAll<HTMLElement>(':scope > .tv-card:not(.tv-card--placeholder)')];

  // The key still held after a long press repeats: the repeats must not choose in the sheet.
  const holdUntilKeyUp = () => {
    const swallow = (e: KeyboardEvent) => {
      if (e.key !== 'Enter' || (e.type === 'keydown' && !e.repeat)) return;
      if (e.type === 'keyup') {
        document.removeEventListener('keydown', swallow, true);
        document.removeEventListener('keyup', swallow, true);
      }
      e.preventDefault();
      e.stopPropagation();
    };
    document.addEventListener('keydown', swallow, { capture: true, signal: ac.signal });
    document.addEventListener('keyup', swallow, { capture: true, signal: ac.signal });
  };
  const press = createLongPress<HTMLElement>({
    container: track,
    targetSelector: '.tv-card',
    resolveTarget: (card) => (cardItemOf(card) ? (card as HTMLElement) : null),
    onActivate: (card) => activateCard(card),
    onLongPress: (card, at) => {
      const item = cardItemOf(card);
      if (!item?.onLongPress) return;
      if (!at) holdUntilKeyUp();
      item.onLongPress();
    },
  });

  track.addEventListener('focusin', (e) => {
    const card = (e.target as HTMLElement).closest<HTMLElement>('.tv-card');
    const list = cards();
    const at = card ? list.indexOf(card) : -1;
    if (at >= 0) prefetchAround(list, at);
  }, { signal: ac.signal });

  function clearFade(): void {
    if (fadeTimer !== undefined) clearTimeout(fadeTimer);
    fadeTimer = undefined;
  }

  function setLoading(): void {
    clearFade();
    pending = null;
    root.hidden = false;
    releaseImages(track);
    const holders = Array.from({ length: RAIL_PLACEHOLDERS }, () => {
      const p = el('div', 'tv-card tv-card--placeholder');
      p.setAttribute('aria-hidden', 'true');
      p.append(el('div', 'tv-card__poster'));
      return p;
    });
    track.replaceChildren(...holders);
    count.textContent = '';
  }

  function place(items: readonly CardItem[], { animateNew = false, eagerCount = 0 }: RailItemsOptions): void {
    const focused = document.activeElement instanceof HTMLElement && track.contains(document.activeElement) ? document.activeElement : null;
    track.querySelectorAll('.tv-card--placeholder').forEach((p) => p.remove());
    const byKey = new Map<string, HTMLElement>();
    for (const c of cards()) {
      const item = cardItemOf(c);
      if (item) byKey.set(entryKey(item), c);
    }
    const animate = animateNew && motionEnabled();
    let fresh = 0;
    const wanted: HTMLElement[] = [];
    items.forEach((item, i) => {
      const key = entryKey(item);
      let card = byKey.get(key);
      if (card) {
        byKey.delete(key);
        updateCard(card, item);
      } else {
        card = buildCard(item, { eager: i < eagerCount });
        if (animate) {
          card.classList.add('tv-card--enter');
          card.style.animationDelay = `${Math.min(fresh, ENTER_STEPS) * ENTER_STEP_MS}ms`;
          card.addEventListener('animationend', () => card!.classList.remove('tv-card--enter'), { once: true });
        }
        fresh++;
      }
      wanted.push(card);
    });
    for (const gone of byKey.values()) {
      releaseImages(gone);
      gone.remove();
    }
    // Moves only what is out of place, so a card that keeps its place keeps its focus.
    wanted.forEach((card, i) => {
      if (track.children[i] !== card) track.insertBefore(card, track.children[i] ?? null);
    });
    if (focused && focused.isConnected && document.activeElement !== focused) focused.focus({ preventScroll: true });
    count.textContent = translate('tv.rail.count', { count: items.length });
  }

  function setItems(items: readonly CardItem[], options: RailItemsOptions = {}): void {
    clearFade();
    pending = null;
    if (!items.length) {
      root.hidden = true;
      releaseImages(track);
      track.replaceChildren();
      count.textContent = '';
      return;
    }
    root.hidden = false;
    const holders = track.querySelectorAll<HTMLElement>('.tv-card--placeholder');
    if (!holders.length || !motionEnabled()) return place(items, options);
    holders.forEach((p) => p.classList.add('tv-card--leaving'));
    pending = { items, options };
    fadeTimer = setTimeout(() => {
      fadeTimer = undefined;
      const p = pending;
      pending = null;
      if (p) place(p.items, p.options);
    }, PLACEHOLDER_FADE_MS);
  }

  function destroy(): void {
    clearFade();
    pending = null;
    ac.abort();
    press.destroy();
    stopKeep();
    removeSection();
    releaseImages(root);
    root.remove();
  }

  function setTitle(text: string): void {
    heading.textContent = text;
    root.setAttribute('aria-label', text);
  }

  return { el: root, setLoading, setItems, setTitle, destroy };
}
