// The context menu of a poster: open, favourite, watch later, watched, download and the stream
// URL. One menu at a time; it opens at the pointer or beside its anchor and closes on any outside
// press, Escape, blur, resize or scroll.

import { translate } from '../../i18n/i18n';
import { log } from '../core/log';
import { writeClipboardText } from '../native/clipboard';
import { showToast } from '../ui/toast';

export interface PosterMenuOptions {
  kind: 'live' | 'vod' | 'series';
  entry: { id: number | string; name?: string };
  activePlaylistId: string;
  anchor: HTMLElement;
  point?: { x: number; y: number } | null;
  onOpen: () => void;
  onPlayOnTv?: () => void;
  favoriteActive?: boolean;
  onToggleFavorite?: () => void;
  watchlistActive?: boolean;
  onToggleWatchlist?: () => void;
  watchedActive?: boolean;
  onToggleWatched?: () => void;
  onDownload?: () => void;
  buildStreamUrl?: () => string | Promise<string>;
}

let current: { close: () => void } | null = null;

export function closePosterMenu(): void {
  current?.close();
}

export interface ActionMenuItem {
  label: string;
  action: string;
  run: () => unknown;
}

/** Copies a stream URL with the usual toasts; a failure is logged under `failLog`. */
export async function copyStreamUrl(build: () => string | Promise<string>, failLog: string): Promise<void> {
  try {
    await writeClipboardText(await build());
    showToast({ title: translate('stream.toast.copied'), duration: 2200 });
  } catch (e) {
    log.warn(failLog, e);
    showToast({ title: translate('toast.copyError'), variant: 'warn', duration: 2800 });
  }
}

export function openPosterMenu(o: PosterMenuOptions): HTMLElement {
  const items: ActionMenuItem[] = [];
  const item = (label: string, run: () => unknown, action: string) => items.push({ label, run, action });
  item(translate('list.menu.open'), o.onOpen, 'open');
  if (o.onPlayOnTv) item(translate('cast.menu.playOnTv'), o.onPlayOnTv, 'play-on-tv');
  if (o.onToggleFavorite) {
    item(translate(o.favoriteActive ? 'list.menu.favoriteRemove' : 'list.menu.favoriteAdd'), o.onToggleFavorite, 'favorite');
  }
  if (o.kind !== 'live') {
    if (o.onToggleWatchlist) {
      item(translate(o.watchlistActive ? 'list.menu.watchlistRemove' : 'list.menu.watchlistAdd'), o.onToggleWatchlist, 'watchlist');
    }
    if (o.onToggleWatched) {
      item(translate(o.watchedActive ? 'list.menu.watchedUnmark' : 'list.menu.watchedMark'), o.onToggleWatched, 'watched');
    }
  }
  if (o.kind === 'vod' && o.onDownload) item(translate('list.menu.download'), o.onDownload, 'download');
  const build = o.buildStreamUrl;
  if (o.kind !== 'series' && build) {
    item(translate('list.menu.copyUrl'), () => copyStreamUrl(build, '[xt:poster-menu] copy stream URL failed:'), 'copy-url');
  }
  const name = o.entry.name?.trim();
  return openActionMenu({
    label: name ? translate('list.menu.ariaFor', { name }) : translate('list.fallbackTitle'),
    anchor: o.anchor,
    point: o.point ?? null,
    items,
    threwLog: '[xt:poster-menu] handler threw:',
  });
}

/** One menu at a time, at the pointer or beside its anchor; it closes on an outside press, Escape, blur, resize or scroll. */
export function openActionMenu(o: {
  label: string;
  anchor: HTMLElement;
  point: { x: number; y: number } | null;
  items: ActionMenuItem[];
  threwLog: string;
}): HTMLElement {
  current?.close();
  const menu = document.createElement('div');
  menu.className = 'poster-menu';
  menu.setAttribute('role', 'menu');
  menu.setAttribute('aria-label', o.label);
  for (const it of o.items) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'poster-menu__item';
    b.setAttribute('role', 'menuitem');
    b.dataset.action = it.action;
    b.textContent = it.label;
    b.addEventListener('click', () => {
      close();
      try {
        const r = it.run();
        if (r instanceof Promise) r.catch((e) => log.warn(o.threwLog, e));
      } catch (e) {
        log.warn(o.threwLog, e);
      }
    });
    menu.append(b);
  }
  document.body.append(menu);
  place(menu, o.anchor, o.point);

  const ac = new AbortController();
  const close = () => {
    if (current !== handle) return;
    current = null;
    ac.abort();
    menu.remove();
  };
  const handle = { close };
  current = handle;
  const opts = { signal: ac.signal, capture: true } as const;
  document.addEventListener('pointerdown', (e) => {
    if (!menu.contains(e.target as Node)) close();
  }, opts);
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      close();
      o.anchor.focus();
      return;
    }
    const items = [...menu.querySelectorAll<HTMLElement>('.poster-menu__item')];
    const at = items.indexOf(document.activeElement as HTMLElement);
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      items[(at + (e.key === 'ArrowDown' ? 1 : -1) + items.length) % items.length]?.focus();
    }
  }, opts);
  window.addEventListener('blur', close, { signal: ac.signal });
  window.addEventListener('resize', close, { signal: ac.signal });
  document.addEventListener('scroll', close, opts);
  menu.querySelector<HTMLElement>('.poster-menu__item')?.focus();
  return menu;
}

function place(menu: HTMLElement, anchor: HTMLElement, point: { x: number; y: number } | null): void {
  const r = anchor.getBoundingClientRect();
  let x = point ? point.x : r.right + 6;
  let y = point ? point.y : r.top;
  const w = menu.offsetWidth;
  const h = menu.offsetHeight;
  x = Math.max(8, Math.min(x, window.innerWidth - w - 8));
  y = Math.max(8, Math.min(y, window.innerHeight - h - 8));
  menu.style.left = `${x}px`;
  menu.style.top = `${y}px`;
}
