// What the movie and series detail pages share around their content: the back link, the loading
// skeleton, facts and their texts (year, runtime, rating, resume time), trailer addresses and the
// provider's people, the meta line, the hero and the failure state. Outside text always goes into
// the page as text.

import { translate } from '../../i18n/i18n';
import { splitLanguagePrefix } from '../catalog/content-language';
import { renderDetailHero, setAmbientBackdrop } from './morph-detail';

export const TRAILER_WATCH_BASE = 'https://www.youtube.com/watch?v=';

/** A plain left click goes back in history when the list page led here. */
export function bindDetailBack(link: HTMLAnchorElement, listPath: string): () => void {
  link.href = listPath;
  const onClick = (e: MouseEvent) => {
    if (e.button !== 0 || e.metaKey || e.ctrlKey || e.shiftKey || e.altKey) return;
    let fromList = false;
    try {
      const ref = new URL(document.referrer);
      fromList = ref.origin === location.origin && ref.pathname.replace(/\/+$/, '') === listPath;
    } catch {
      fromList = false;
    }
    if (history.length > 1 && fromList) {
      e.preventDefault();
      history.back();
    }
  };
  link.addEventListener('click', onClick);
  return () => link.removeEventListener('click', onClick);
}

export function showDetailSkeleton({ titleEl, metaEl, plotEl }: { titleEl: HTMLElement; metaEl: HTMLElement; plotEl: HTMLElement }): void {
  for (const el of [titleEl, metaEl, plotEl]) el.hidden = true;
  for (const s of document.querySelectorAll<HTMLElement>('[data-detail-skeleton]')) s.hidden = false;
}

export function hideDetailSkeleton(): void {
  for (const s of document.querySelectorAll<HTMLElement>('[data-detail-skeleton]')) s.hidden = true;
}

// The video site's own hosts; an id-looking path of any other site is no trailer of it.
const TRAILER_HOSTS = ['youtube.com', 'youtu.be', 'youtube-nocookie.com'];
const isTrailerHost = (host: string) => TRAILER_HOSTS.some((h) => host === h || host.endsWith(`.${h}`));

/** An 11-character video id from an id or a watch/short/embed address of the video site, else "". */
export function trailerVideoId(value: unknown): string {
  const t = String(value ?? '').trim();
  if (/^[A-Za-z0-9_-]{11}$/.test(t)) return t;
  try {
    const u = new URL(t);
    if (!/^https?:$/.test(u.protocol) || !isTrailerHost(u.hostname.toLowerCase())) return '';
    const v = u.searchParams.get('v');
    if (v && /^[A-Za-z0-9_-]{11}$/.test(v)) return v;
    const last = u.pathname.split('/').filter(Boolean).at(-1) ?? '';
    return /^[A-Za-z0-9_-]{11}$/.test(last) ? last : '';
  } catch {
    return '';
  }
}

/** An http(s) address stays, an 11-character id becomes a watch address, anything else is "". */
export function normaliseTrailerUrl(value: unknown): string {
  const t = String(value ?? '').trim();
  if (/^https?:\/\//i.test(t)) return t;
  return /^[A-Za-z0-9_-]{11}$/.test(t) ? TRAILER_WATCH_BASE + t : '';
}

export function stripLanguageTag(name: unknown): string {
  return splitLanguagePrefix(String(name ?? '')).rest.trim() || String(name ?? '').trim();
}

/** The first four-digit year from 19xx or 20xx in the text, else the text as it is. */
export function yearText(value: unknown): string {
  const t = String(value ?? '').trim();
  const m = /(?<!\d)(19|20)\d{2}(?!\d)/.exec(t);
  return m ? m[0] : t;
}

/** Markup-safe text for the rare place where HTML is assembled. */
export function escapeText(value: unknown): string {
  return String(value ?? '').replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

/** Minutes as "1h 05m" from one hour on, else "42 min"; colons read as h:m:s or m:s. */
export function runtimeText(durationSecs: unknown, duration: unknown, minUnit = ' min'): string {
  const secs = Number(durationSecs);
  let minutes: number | null = null;
  if (Number.isFinite(secs) && secs > 0) minutes = Math.round(secs / 60);
  const raw = String(duration ?? '').trim();
  if (minutes === null && raw) {
    if (raw.includes(':')) {
      const parts = raw.split(':').map((p) => Number(p));
      if ((parts.length === 2 || parts.length === 3) && parts.every((p) => Number.isFinite(p) && p >= 0)) {
        const [h, m, s] = parts.length === 3 ? parts : [0, parts[0]!, parts[1]!];
        const total = h! * 60 + m! + s! / 60;
        if (total > 0) minutes = Math.round(total);
      }
    } else if (/^\d+(\.\d+)?$/.test(raw) && Number(raw) > 0) {
      minutes = Math.round(Number(raw));
    }
    if (minutes === null) return raw;
  }
  if (minutes === null) return '';
  if (minutes >= 60) return `${Math.floor(minutes / 60)}h ${String(minutes % 60).padStart(2, '0')}m`;
  return `${minutes}${minUnit}`;
}

/** One decimal, capped at "10.0", "" when not positive; `rating_5based` doubles. */
export function ratingText(rating: unknown, rating5?: unknown): string {
  let r = Number(typeof rating === 'string' ? rating.trim() || Number.NaN : rating ?? Number.NaN);
  if (!(r > 0)) r = Number(rating5) * 2;
  if (!(r > 0) || !Number.isFinite(r)) return '';
  return Math.min(r, 10).toFixed(1);
}

/** "1:02:03" from one hour on, else "2:03". */
export function clockText(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const ss = String(s % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${m}:${ss}`;
}

/** Shows the fact block when it has a value, with the value as text. */
export function setFact(id: string, value: string): void {
  const el = document.getElementById(id);
  if (!el) return;
  const v = el.querySelector<HTMLElement>('[data-role="fact-value"]');
  if (v) v.textContent = value;
  el.hidden = !value;
}

export function personFilterHref(listPath: string, name: string, personId?: number | null): string {
  const q = new URLSearchParams({ person: name });
  if (personId && personId > 0) q.set('personId', String(personId));
  return `${listPath}?${q}`;
}

/** The director first, then the cast, without repeats, at most `limit`. */
export function peopleNames({ castNames, directorName }: { castNames: unknown; directorName: unknown }, limit = 8): string[] {
  const director = String(directorName ?? '').split(',')[0]?.trim() ?? '';
  const cast = String(castNames ?? '').split(',').map((n) => n.trim());
  const out: string[] = [];
  for (const n of [director, ...cast]) if (n && !out.includes(n) && out.length < limit) out.push(n);
  return out;
}

export function renderProviderPeople(row: HTMLElement, list: HTMLElement, names: string[], listPath: string): void {
  list.replaceChildren(
    ...names.map((n) => {
      const a = document.createElement('a');
      a.className = 'detail-person-chip';
      a.href = personFilterHref(listPath, n);
      a.textContent = n;
      return a;
    }),
  );
  row.hidden = names.length === 0;
}

/** The meta line: one span a `[class, text]` part, then the rating out of ten when there is one. */
export function drawDetailMeta(meta: HTMLElement, parts: [string, string][], rating: string | undefined): void {
  meta.replaceChildren(
    ...parts.map(([cls, t]) => {
      const s = document.createElement('span');
      s.className = cls;
      s.textContent = t;
      return s;
    }),
  );
  if (rating) {
    const r = document.createElement('span');
    r.className = 'detail-meta__rating';
    r.textContent = `★ ${rating}/10`;
    r.setAttribute('aria-label', translate('detail.imdbRatingAria', { rating }));
    meta.append(r);
  }
}

/** The director line, hidden without a director. */
export function drawDirector(el: HTMLElement, director: string | undefined): void {
  if (director) {
    el.textContent = `${translate('detail.director')}: ${director}`;
    el.hidden = false;
  } else el.hidden = true;
}

/** The page could not load: the skeleton goes, the title and plot say why. */
export function showDetailFailure({ titleEl, plotEl }: { titleEl: HTMLElement; plotEl: HTMLElement }, titleKey: string, plotKey: string): void {
  hideDetailSkeleton();
  titleEl.textContent = translate(titleKey);
  plotEl.textContent = translate(plotKey);
  titleEl.hidden = false;
  plotEl.hidden = false;
}

/** The hero and the ambient backdrop, drawn again only when the poster changes; `reset` forgets it. */
export function createDetailHero(posterEl: HTMLElement, ambientEl: HTMLElement) {
  let shownPoster: string | null | undefined;
  return {
    draw(name: string, poster: string | null, backdrop: string | null | undefined): void {
      if (shownPoster === poster) return;
      shownPoster = poster;
      renderDetailHero(posterEl, { name, posterUrl: poster, backdropUrls: backdrop ? [backdrop] : [] });
      setAmbientBackdrop(ambientEl, backdrop || poster);
    },
    reset(): void {
      shownPoster = undefined;
    },
  };
}

/** The page's item with the name and poster the provider's facts add where the list had none. */
export function withFactsNameAndPoster<T extends { name: string; logo: string | null }>(
  item: T,
  placeholder: boolean,
  facts: { name: string; poster: string },
): { item: T; placeholder: boolean } {
  let next = item;
  let stillPlaceholder = placeholder;
  if (facts.name && (placeholder || !item.name)) {
    next = { ...next, name: facts.name };
    stillPlaceholder = false;
  }
  if (!next.logo && facts.poster) next = { ...next, logo: facts.poster };
  return { item: next, placeholder: stillPlaceholder };
}

/** The parts both detail pages have, found by the page's id prefix ("movie", "series"). */
export function detailChromeElements(prefix: string) {
  const byId = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(`${prefix}-${id}`) as T;
  return {
    back: byId<HTMLAnchorElement>('detail-back'),
    ambient: byId('detail-ambient'),
    title: byId('detail-title'),
    meta: byId('detail-meta'),
    poster: byId('detail-poster'),
    playerWrap: byId('detail-player-wrap'),
    video: byId<HTMLVideoElement>('player'),
    fav: byId<HTMLButtonElement>('detail-fav'),
    watch: byId<HTMLButtonElement>('detail-watch'),
    watchLabel: byId('detail-watch-label'),
    plot: byId('detail-plot'),
    director: byId('detail-director'),
    people: byId('detail-provider-people'),
    peopleList: byId('detail-provider-people-list'),
  };
}

export type DetailChromeElements = ReturnType<typeof detailChromeElements>;

/** A new load: the poster instead of the player, no facts, the skeleton instead of the texts. */
export function resetDetailChrome(el: DetailChromeElements, prefix: string): void {
  el.poster.hidden = false;
  el.playerWrap.hidden = true;
  el.director.hidden = true;
  el.people.hidden = true;
  setFact(`${prefix}-detail-fact-genre`, '');
  setFact(`${prefix}-detail-fact-rating`, '');
  showDetailSkeleton({ titleEl: el.title, metaEl: el.meta, plotEl: el.plot });
}

/** The skeleton gives way to the title, meta line and plot; `draw` fills what they show first. */
export function revealDetailChrome(el: DetailChromeElements, draw: () => void): void {
  hideDetailSkeleton();
  draw();
  for (const e of [el.title, el.meta, el.plot]) e.hidden = false;
}

/** The genre and rating blocks, the director line and the provider's people from the facts. */
export function drawDetailFactBlocks(
  el: DetailChromeElements,
  prefix: string,
  facts: { genre: string; rating: string; cast: string; director: string } | null,
  listPath: string,
): void {
  setFact(`${prefix}-detail-fact-genre`, facts?.genre ?? '');
  setFact(`${prefix}-detail-fact-rating`, facts?.rating ? `${facts.rating}/10` : '');
  drawDirector(el.director, facts?.director);
  renderProviderPeople(el.people, el.peopleList, facts ? peopleNames({ castNames: facts.cast, directorName: facts.director }) : [], listPath);
}

/** The heading and the window title: the shown name, else the text of `fallbackKey`. */
export function drawDetailTitle(titleEl: HTMLElement, name: string, fallbackKey: string): void {
  const t = name || translate(fallbackKey);
  titleEl.textContent = t;
  document.title = t;
}
