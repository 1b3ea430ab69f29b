// The hero of a detail page: backdrops tried in order, else the poster whole over a blurred copy,
// else a "No poster" tile with the name; and the ambient layer behind the page.

import { translate } from '../../i18n/i18n';

export { guessVodMime } from './vod-plan';

const SMALL_TMDB = /\/t\/p\/(w92\/|w154\/|w185\/|w342\/|w500\/|w600_and_h900)/;

/** A backdrop worth showing: the first of a list, trimmed, not the poster, not a small TMDb size. */
export function pickBackdropUrl(candidate: unknown, posterUrl: string | null | undefined): string | null {
  const first = Array.isArray(candidate) ? candidate[0] : candidate;
  const url = typeof first === 'string' ? first.trim() : '';
  if (!url || url === (posterUrl ?? '').trim() || SMALL_TMDB.test(url)) return null;
  return url;
}

export function setAmbientBackdrop(el: HTMLElement, url: string | null | undefined): void {
  if (!url) return clearAmbientBackdrop(el);
  el.style.backgroundImage = `url(${JSON.stringify(url)})`;
  el.dataset.ready = 'true';
}

export function clearAmbientBackdrop(el: HTMLElement): void {
  el.style.backgroundImage = '';
  delete el.dataset.ready;
}

function noPosterTile(name: string): HTMLElement {
  const tile = document.createElement('div');
  tile.className = 'detail-hero__none';
  const label = document.createElement('span');
  label.className = 'detail-hero__none-label';
  label.textContent = translate('common.noPoster');
  const title = document.createElement('span');
  title.className = 'detail-hero__none-name';
  title.textContent = name;
  tile.append(label, title);
  return tile;
}

const httpUrl = (u: unknown): u is string => typeof u === 'string' && /^https?:\/\//i.test(u.trim());

export function renderDetailHero(el: HTMLElement, { name, posterUrl, backdropUrls = [] }: { name: string; posterUrl: string | null; backdropUrls?: (string | null)[] }): void {
  const backdrops = backdropUrls.filter(httpUrl);
  const img = (cls: string, src: string) => {
    const i = document.createElement('img');
    i.className = cls;
    i.alt = '';
    i.decoding = 'async';
    i.src = src;
    return i;
  };
  const showPoster = () => {
    if (!httpUrl(posterUrl)) return el.replaceChildren(noPosterTile(name));
    const blur = img('detail-hero__blur', posterUrl);
    const whole = img('detail-hero__poster', posterUrl);
    whole.alt = name;
    whole.addEventListener('error', () => el.replaceChildren(noPosterTile(name)), { once: true });
    el.replaceChildren(blur, whole);
  };
  const tryBackdrop = (i: number) => {
    if (i >= backdrops.length) return showPoster();
    const b = img('detail-hero__backdrop', backdrops[i]!);
    b.addEventListener('error', () => tryBackdrop(i + 1), { once: true });
    el.replaceChildren(b);
  };
  tryBackdrop(0);
}
