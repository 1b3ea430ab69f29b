// The home page's three tiles: posters of the cached movies and series cross-fading every eight
// seconds while the page is visible, the Live TV tile with the last channel and what it shows
// now, and the greeting line with the channel count.

import { getLocale, initI18n, translate } from '../../i18n/i18n';
import { ACTIVE_CHANGED_EVENT, CATALOG_WARMED_EVENT, LOCALE_CHANGED_EVENT, on } from '../core/events';
import { whenIdle } from '../core/idle';
import { log } from '../core/log';
import { catalogCache } from '../catalog/catalog-cache';
import type { LiveChannel } from '../catalog/catalog-records';
import { attachCachedImage } from '../catalog/img-cache';
import { readCachedLiveChannels } from '../catalog/live-catalog';
import { effectiveTvgId, getNowNext, getProgrammesSync, loadProgrammes } from '../epg/epg-data';
import { playlistStore } from '../playlists/playlist-store';
import { prefs } from '../stores/preferences';
import { greetingKey, pickRandom, TILE_POSTERS } from './hub-model';

export const ROTATE_MS = 8000;
const GREETING_MS = 30_000;

export interface HubTilesElements {
  movies: HTMLElement | null;
  series: HTMLElement | null;
  live: HTMLElement | null;
  liveSub: HTMLElement | null;
  greeting: HTMLElement | null;
}

export function greetingLine(date: Date, channels: number, locale: string): string {
  const time = date.toLocaleTimeString(locale, { hour: 'numeric', minute: '2-digit' });
  const parts = [translate(`hub.greeting.${greetingKey(date.getHours())}`), time];
  if (channels > 0) parts.push(translate('hub.channelCount', { count: channels }));
  return parts.join(' · ');
}

/** Two stacked image layers; the hidden one takes the next poster and fades in. */
function rotate(art: HTMLElement, urls: string[], signal: AbortSignal): void {
  art.replaceChildren();
  if (urls.length === 0) return;
  const layers = [0, 1].map(() => {
    const img = document.createElement('img');
    img.className = 'hub-tile__poster';
    img.alt = '';
    img.decoding = 'async';
    img.addEventListener('error', () => {
      img.hidden = true;
    });
    art.append(img);
    return img;
  });
  let at = 0;
  let front = 0;
  const show = (layer: HTMLImageElement, url: string) => {
    layer.hidden = false;
    layer.dataset.poster = url;
    attachCachedImage(layer, url, 'poster');
  };
  show(layers[0], urls[0]);
  layers[0].dataset.active = 'true';
  if (urls.length < 2) return;
  const timer = setInterval(() => {
    if (document.visibilityState !== 'visible') return;
    at = (at + 1) % urls.length;
    const next = layers[1 - front];
    show(next, urls[at]);
    next.dataset.active = 'true';
    delete layers[front].dataset.active;
    front = 1 - front;
  }, ROTATE_MS);
  signal.addEventListener('abort', () => clearInterval(timer));
}

const postersOf = (rows: unknown): string[] =>
  (Array.isArray(rows) ? rows : [])
    .map((r) => (r && typeof r === 'object' ? (r as { logo?: unknown }).logo : null))
    .filter((l): l is string => typeof l === 'string' && l.trim() !== '');

export function mountHubTiles(els: HubTilesElements): () => void {
  const ac = new AbortController();
  let runAc = new AbortController();
  let channels = 0;
  let gen = 0;

  const paintGreeting = () => {
    if (els.greeting) els.greeting.textContent = greetingLine(new Date(), channels, getLocale());
  };

  let shown: { ch: { name: string } | null; programme: string | null } = { ch: null, programme: null };
  function liveSub(ch: { name: string } | null, programme: string | null): void {
    shown = { ch, programme };
    const sub = els.liveSub;
    if (!sub) return;
    if (!ch) {
      sub.textContent = translate('hub.tile.livetv.sub');
      delete sub.dataset.state;
      return;
    }
    if (programme !== null) {
      const tag = document.createElement('span');
      tag.className = 'hub-tile__on-now';
      tag.textContent = translate('hub.tile.livetv.onNow');
      sub.replaceChildren(tag, ' ', ch.name, ' · ', programme);
      sub.dataset.state = 'on-now';
      return;
    }
    sub.textContent = translate('hub.tile.livetv.lastWatched', { name: ch.name });
    sub.dataset.state = 'last-watched';
  }

  async function liveTile(pid: string, isCurrent: () => boolean): Promise<void> {
    await prefs.ensureLoaded();
    if (!isCurrent()) return;
    const list = readCachedLiveChannels(pid);
    channels = list.length;
    paintGreeting();
    const recent = prefs.getRecents(pid, 'live')[0];
    if (!recent) {
      if (els.live) els.live.replaceChildren();
      return liveSub(null, null);
    }
    const found = list.find((c) => String(c.id) === String(recent.id));
    const ch: Pick<LiveChannel, 'id' | 'name' | 'logo' | 'tvgId'> = found ?? { id: Number(recent.id), name: recent.name || String(recent.id), logo: recent.logo };
    if (els.live) {
      els.live.replaceChildren();
      if (ch.logo) {
        const img = document.createElement('img');
        img.className = 'hub-tile__logo';
        img.alt = '';
        img.addEventListener('error', () => img.remove());
        attachCachedImage(img, ch.logo, 'logo');
        els.live.append(img);
      }
    }
    const running = () => {
      const record = getProgrammesSync(pid);
      if (!record || !ch.tvgId) return null;
      return getNowNext(record.programmes, effectiveTvgId({ id: String(ch.id), name: ch.name, tvgId: ch.tvgId }, pid)).current?.title ?? null;
    };
    liveSub(ch, running());
    if (running() !== null || !ch.tvgId) return;
    const entry = await playlistStore.getActiveEntry();
    const creds = playlistStore.entryToCreds(entry);
    if (!creds.host || !isCurrent()) return;
    await loadProgrammes(pid, creds);
    if (isCurrent()) liveSub(ch, running());
  }

  async function setupTileArt(): Promise<void> {
    runAc.abort();
    runAc = new AbortController();
    const signal = runAc.signal;
    const mine = ++gen;
    const isCurrent = () => mine === gen && !ac.signal.aborted;
    try {
      const entry = await playlistStore.getActiveEntry();
      if (!entry || !isCurrent()) return;
      const pid = entry._id;
      await Promise.all(['vod', 'series', 'live', 'm3u'].map((k) => catalogCache.hydrate(pid, k).catch(() => undefined)));
      if (!isCurrent()) return;
      for (const [kind, art] of [['vod', els.movies], ['series', els.series]] as const) {
        if (art) rotate(art, pickRandom(postersOf(catalogCache.getCached(pid, kind)?.data), TILE_POSTERS), signal);
      }
      await liveTile(pid, isCurrent);
    } catch (e) {
      log.warn('[hub] setupTileArt failed:', e);
    }
  }

  paintGreeting();
  liveSub(null, null);
  void initI18n().then(() => {
    paintGreeting();
    liveSub(shown.ch, shown.programme);
  }, () => {});
  const clock = setInterval(paintGreeting, GREETING_MS);
  ac.signal.addEventListener('abort', () => {
    clearInterval(clock);
    runAc.abort();
  });
  on(LOCALE_CHANGED_EVENT, () => {
    paintGreeting();
    liveSub(shown.ch, shown.programme);
  }, { signal: ac.signal });
  on(ACTIVE_CHANGED_EVENT, () => void setupTileArt(), { signal: ac.signal });
  on(CATALOG_WARMED_EVENT, () => void setupTileArt(), { signal: ac.signal });
  whenIdle(() => void setupTileArt(), 1500, 400);
  return () => ac.abort();
}
