// The cards of the home page's strips: a link with its picture (through the image cache), a
// badge, the name and a subtitle, an optional progress bar and remove button, and the poster
// menu. Every text from the provider or the stored preferences goes in as text.

import { translate } from '../../i18n/i18n';
import { log } from '../core/log';
import { attachCachedImage } from '../catalog/img-cache';
import { noPosterTile, ratingText } from '../catalog/entry-card';
import { attachPosterContextMenu, openPosterMenu } from '../catalog/poster-menu-facade';
import { el } from '../ui/dom';
import { ICONS } from '../ui/icons';
import { prefs } from '../stores/preferences';
import { buildLiveStreamUrl, buildMovieStreamUrl } from '../provider/stream-urls';
import type { Creds } from '../playlists/playlist-entry';
import { libraryHref } from './library-rows';
import { CASTING_AVAILABLE, castingUnavailable } from '../cast/tv-cast';

export type HubCardKind = 'live' | 'vod' | 'series' | 'episode';

export interface HubCard {
  kind: HubCardKind;
  id: number | string;
  name: string;
  logo: string | null;
  subtitle?: string;
  href: string;
  /** 0..1 when the card shows a progress bar. */
  percent?: number;
  badge?: 'kind' | 'live' | 'bookmark';
  unavailable?: boolean;
  rating?: unknown;
  seriesId?: number | string;
  seriesName?: string;
  /** The channel's own stream address (M3U playlists). */
  streamUrl?: string;
  containerExtension?: string;
  /** Where an unfinished item stands, for a resume that skips its page (the TV home). */
  resume?: { seconds: number; durationSeconds: number; season?: number; episodeNum?: number };
  remove?: { label: string; run: () => void };
}

export interface CardContext {
  playlistId: string;
  creds: Creds | null;
}

/** Without casting the menu leaves "Play on TV" out, and a caller that asks anyway is told why. */
export const CAN_PLAY_ON_TV = CASTING_AVAILABLE;
export function playCardOnTv(card: Pick<HubCard, 'kind' | 'id'>): Promise<never> {
  return Promise.reject(castingUnavailable(`${card.kind} ${card.id}`));
}

/** The title a card's menu acts on: an episode stands for its series. */
function menuTitle(c: HubCard): { kind: 'live' | 'vod' | 'series'; id: number | string; name: string } {
  if (c.kind === 'episode') return { kind: 'series', id: c.seriesId ?? c.id, name: c.seriesName || c.name };
  return { kind: c.kind, id: c.id, name: c.name };
}

const completeCreds = (c: Creds | null): c is Creds => !!(c?.host && c.user && c.pass);

async function movieExtensionOf(pid: string, c: HubCard): Promise<string> {
  const { movieExtension } = await import('../catalog/grid-page');
  return movieExtension(pid, { id: Number(c.id), container_extension: c.containerExtension });
}

function openMenu(c: HubCard, ctx: CardContext, anchor: HTMLElement, point: { x: number; y: number } | null): void {
  const t = menuTitle(c);
  const pid = ctx.playlistId;
  const creds = ctx.creds;
  const href = libraryHref(t.kind, t.id);
  const meta = { name: t.name, logo: c.logo };
  let buildStreamUrl: (() => string | Promise<string>) | undefined;
  if (t.kind === 'vod' && completeCreds(creds)) buildStreamUrl = async () => buildMovieStreamUrl(creds, t.id, await movieExtensionOf(pid, c));
  else if (t.kind === 'live' && c.streamUrl) buildStreamUrl = () => c.streamUrl!;
  else if (t.kind === 'live' && completeCreds(creds)) buildStreamUrl = () => buildLiveStreamUrl(creds, t.id, creds.liveContainer);
  void openPosterMenu({
    kind: t.kind,
    entry: { id: t.id, name: t.name },
    activePlaylistId: pid,
    anchor,
    point,
    onOpen: () => location.assign(href),
    onPlayOnTv: CAN_PLAY_ON_TV ? () => playCardOnTv(c) : undefined,
    favoriteActive: prefs.isFavorite(pid, t.kind, Number(t.id)),
    onToggleFavorite: () => prefs.toggleFavorite(pid, t.kind, Number(t.id), meta),
    ...(t.kind === 'live'
      ? {}
      : {
          watchlistActive: prefs.isOnWatchlist(pid, t.kind, Number(t.id)),
          onToggleWatchlist: () => prefs.toggleWatchlist(pid, t.kind, Number(t.id), meta),
        }),
    onDownload: t.kind === 'vod' ? () => location.assign(`${href}&download=1`) : undefined,
    buildStreamUrl,
  }).catch((e) => log.warn('[hub] poster menu failed:', e));
}

function badgeOf(c: HubCard): HTMLElement | null {
  if (c.badge === 'live') return el('span', { className: 'hub-card__badge hub-card__badge--live', text: translate('livetv.live') });
  if (c.badge === 'kind') return el('span', { className: 'hub-card__badge', text: translate(`kind.${c.kind === 'episode' ? 'series' : c.kind}`) });
  if (c.badge === 'bookmark') {
    const b = el('span', { className: 'hub-card__badge hub-card__badge--icon' });
    b.innerHTML = ICONS['bookmark'];
    b.setAttribute('aria-hidden', 'true');
    return b;
  }
  return null;
}

export function buildHubCard(c: HubCard, ctx: CardContext): HTMLElement {
  const card = el('div', { className: 'hub-card' });
  card.dataset.kind = c.kind;
  card.dataset.id = String(c.id);
  const link = el('a', { className: 'hub-card__link' });
  link.setAttribute('aria-label', c.subtitle ? `${c.name}, ${c.subtitle}` : c.name);
  link.draggable = false;
  const art = el('div', { className: c.kind === 'live' ? 'hub-card__art hub-card__art--logo' : 'hub-card__art' });
  if (c.logo) {
    const img = el('img', { className: 'hub-card__img' });
    img.alt = '';
    img.decoding = 'async';
    img.draggable = false;
    img.addEventListener('error', () => {
      img.remove();
      art.prepend(noPosterTile(c.name));
    }, { once: true });
    attachCachedImage(img, c.logo, c.kind === 'live' ? 'logo' : 'poster');
    art.append(img);
  } else art.append(noPosterTile(c.name));
  const badge = badgeOf(c);
  if (badge) art.append(badge);
  const rating = ratingText(c.rating);
  if (rating) {
    const r = el('span', { className: 'hub-card__rating', text: `★ ${rating}` });
    r.setAttribute('aria-label', translate('list.ratingAria', { rating }));
    art.append(r);
  }
  if (c.percent !== undefined) {
    const bar = el('span', { className: 'hub-card__progress' });
    bar.style.setProperty('--p', String(Math.min(1, Math.max(0, c.percent))));
    art.append(bar);
  }
  link.append(art, el('span', { className: 'hub-card__name', text: c.name }));
  if (c.subtitle) link.append(el('span', { className: 'hub-card__sub', text: c.subtitle }));
  card.append(link);
  if (c.unavailable) {
    card.classList.add('hub-card--unavailable');
    link.setAttribute('aria-disabled', 'true');
    link.tabIndex = 0;
    link.addEventListener('click', (e) => e.preventDefault());
  } else {
    link.href = c.href;
    attachPosterContextMenu(link, (anchor, point) => openMenu(c, ctx, anchor, point));
  }
  if (c.remove) {
    const { label, run } = c.remove;
    const b = el('button', { className: 'hub-card__remove' });
    b.type = 'button';
    b.innerHTML = ICONS['x'];
    b.setAttribute('aria-label', label);
    b.title = label;
    b.addEventListener('click', (e) => {
      e.preventDefault();
      run();
    });
    card.append(b);
  }
  return card;
}
