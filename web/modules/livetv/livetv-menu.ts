// The per-channel menu of the Live TV list: play, test the stream, copy its URL, add it to a custom
// playlist and, for a channel that can carry an override, edit or hide it (with an undo). It opens at the pointer or beside the row, stays
// inside the window and closes on a press outside, the back key, blur, resize and list scroll.

import { translate } from '../../i18n/i18n';
import { getChannelOverrideKey, getChannelSourceIdentity, type ChannelLike } from '../playlists/channel-overrides';
import { writeClipboardText } from '../native/clipboard';
import { log } from '../core/log';
import { prefs } from '../stores/preferences';
import { showToast } from '../ui/toast';
import type { LiveChannel } from '../catalog/catalog-records';
import type { ChannelSource } from '../playlists/custom-playlist';

export const MENU_EDGE_PX = 8;

export interface ChannelMenuOptions {
  channel: LiveChannel;
  /** The channel as the provider lists it, before the user's overrides. */
  providerChannel?: LiveChannel;
  row: HTMLElement;
  x?: number;
  y?: number;
  playlistId: string;
  isM3U: boolean;
  isCustom: boolean;
  streamUrl: () => Promise<string | null>;
  onPlay: () => void;
  closeOn: HTMLElement;
}

/** Where the menu goes: at the pointer, else 6 px right of the row, kept 8 px inside the window. */
export function placeMenu(
  size: { width: number; height: number },
  win: { width: number; height: number },
  pointer: { x: number; y: number } | null,
  row: { right: number; top: number } | null,
): { left: number; top: number } {
  const want = pointer ?? (row ? { x: row.right + 6, y: row.top } : { x: (win.width - size.width) / 2, y: (win.height - size.height) / 2 });
  const clamp = (v: number, span: number, max: number) => Math.max(MENU_EDGE_PX, Math.min(v, max - span - MENU_EDGE_PX));
  return { left: clamp(want.x, size.width, win.width), top: clamp(want.y, size.height, win.height) };
}

/** Where a channel of this playlist comes from, for a custom playlist; null when it cannot be
 *  linked (an M3U channel without a URL). */
export function customSourceOf(ch: LiveChannel, playlistId: string, isM3U: boolean): ChannelSource | null {
  if (!isM3U) return { kind: 'xtream', entryId: playlistId, streamId: ch.id };
  return ch.url ? { kind: 'm3u', entryId: playlistId, url: ch.url, name: ch.name } : null;
}

/** Closes a floating menu on a press outside it, the back key (then `back` puts the focus where it
 * belongs), blur, resize and a scroll of `scroller`. Returns the detach. */
export function dismissMenuOn(menu: HTMLElement, close: () => void, o: { back: () => void; scroller?: HTMLElement | null; except?: HTMLElement | null }): () => void {
  const outside = (e: Event) => {
    const t = e.target as Node;
    if (!menu.contains(t) && !o.except?.contains(t)) close();
  };
  const key = (e: KeyboardEvent) => {
    if (e.key === 'Escape' || e.key === 'GoBack' || e.key === 'BrowserBack') {
      e.preventDefault();
      e.stopPropagation();
      close();
      o.back();
    }
  };
  document.addEventListener('pointerdown', outside, true);
  document.addEventListener('keydown', key, true);
  window.addEventListener('blur', close);
  window.addEventListener('resize', close);
  o.scroller?.addEventListener('scroll', close, { passive: true });
  return () => {
    document.removeEventListener('pointerdown', outside, true);
    document.removeEventListener('keydown', key, true);
    window.removeEventListener('blur', close);
    window.removeEventListener('resize', close);
    o.scroller?.removeEventListener('scroll', close);
  };
}

let open: (() => void) | null = null;

export function closeChannelMenu(): void {
  open?.();
}

export function openChannelMenu(o: ChannelMenuOptions): void {
  closeChannelMenu();
  const ch = o.channel;
  const menu = document.createElement('div');
  menu.className = 'livetv-menu';
  menu.setAttribute('role', 'menu');
  menu.dataset.channelId = String(ch.id);

  const item = (label: string, action: () => void) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.setAttribute('role', 'menuitem');
    b.textContent = label;
    b.addEventListener('click', () => {
      close();
      action();
    });
    menu.append(b);
  };

  item(translate('stream.menu.play'), o.onPlay);
  item(translate('stream.menu.test'), async () => {
    const url = await o.streamUrl();
    if (!url) return;
    try {
      const { openStreamDiagnostic } = await import('../player/stream-diagnostic-dialog');
      openStreamDiagnostic({ url, title: ch.name || `#${ch.id}` });
    } catch (e) {
      log.warn('[xt:livetv] stream test failed to open:', e instanceof Error ? e.message : String(e));
    }
  });
  item(translate('stream.menu.copy'), async () => {
    const url = await o.streamUrl();
    if (!url) return;
    writeClipboardText(url).then(
      () => showToast({ title: translate('stream.toast.copied'), duration: 2200 }),
      (e) => log.warn('[xt:livetv] copy stream URL failed:', e instanceof Error ? e.message : String(e)),
    );
  });
  // "Play on TV" is left out until the cast sender exists.
  const source = o.isCustom ? null : customSourceOf(ch, o.playlistId, o.isM3U);
  if (source) {
    item(translate('stream.menu.addToCustom'), () => {
      void import('../playlists/add-to-custom-dialog').then(
        ({ addToCustomPlaylist }) => addToCustomPlaylist(source, { name: ch.name, logo: ch.logo ?? null, group: ch.category || null, tvgId: ch.tvgId ?? null }),
        (e) => log.warn('[xt:livetv] add to custom playlist failed to open:', e instanceof Error ? e.message : String(e)),
      );
    });
  }
  const like = ch as unknown as ChannelLike;
  const key = getChannelOverrideKey(like, o.isM3U);
  if (!o.isCustom && !ch.unresolved && key) {
    const sep = document.createElement('hr');
    sep.setAttribute('role', 'separator');
    menu.append(sep);
    item(translate('stream.menu.editChannel'), () => {
      // The dialog gives focus back to where it was when it opened: the row, not the menu.
      o.row.focus();
      void import('./channel-edit-dialog').then(
        ({ openChannelEditDialog }) =>
          openChannelEditDialog({
            playlistId: o.playlistId,
            channel: like,
            isM3U: o.isM3U,
            providerName: o.providerChannel?.name ?? null,
            providerLogo: o.providerChannel?.logo ?? null,
          }),
        (e) => log.warn('[xt:livetv] channel edit dialog failed to open:', e instanceof Error ? e.message : String(e)),
      );
    });
    item(translate('stream.menu.hideChannel'), () => {
      const { srcName, srcTvgId } = getChannelSourceIdentity(like);
      prefs.setChannelOverride(o.playlistId, key, { hidden: true, srcName, srcTvgId });
      showToast({
        title: translate('stream.toast.channelHidden', { name: ch.name }),
        duration: 6000,
        action: { label: translate('common.undo'), onClick: () => prefs.setChannelOverride(o.playlistId, key, { hidden: false }) },
      });
    });
  }

  document.body.append(menu);
  const rect = o.row.getBoundingClientRect();
  const pos = placeMenu(
    { width: menu.offsetWidth, height: menu.offsetHeight },
    { width: window.innerWidth, height: window.innerHeight },
    o.x !== undefined && o.y !== undefined ? { x: o.x, y: o.y } : null,
    rect.width ? { right: rect.right, top: rect.top } : null,
  );
  menu.style.left = `${pos.left}px`;
  menu.style.top = `${pos.top}px`;

  let detach = () => {};
  function close(): void {
    if (open !== close) return;
    open = null;
    menu.remove();
    detach();
  }
  open = close;
  detach = dismissMenuOn(menu, close, { back: () => o.row.focus(), scroller: o.closeOn });
  menu.querySelector<HTMLElement>('button')?.focus();
}
