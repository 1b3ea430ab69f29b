// The inline trailer of a detail page: the video site's embed player in a frame where the poster
// or the player was. The frame is another origin: the page only posts it the "listening" hello and
// reads the events it posts back, and only those that come from that very frame.

import { translate } from '../../i18n/i18n';
import { TRAILER_EMBED_BASE } from '../core/services';
import { openExternal } from '../native/external-link';
import { showToast } from '../ui/toast';
import { trailerVideoId } from './detail-chrome';

const EMBED_QUERY = 'autoplay=1&rel=0&enablejsapi=1';
const LISTENING = JSON.stringify({ event: 'listening', id: 'xt-trailer', channel: 'widget' });
const BLOCKED_TOAST_MS = 2600;

export interface TrailerPlayerOptions {
  wrapEl: HTMLElement;
  frameEl: HTMLIFrameElement;
  closeBtn: HTMLElement;
  externalBtn: HTMLElement;
  posterEl: HTMLElement;
  playerWrap: HTMLElement;
  onOpen?(): void;
  onStateChange?(open: boolean): void;
  /** The embed endpoint's origin; the configured one by default. */
  embedBase?: string;
  openUrl?(url: string): void;
}

export interface TrailerPlayer {
  open(url: string, title?: string): void;
  close(): void;
  isOpen(): boolean;
}

/** The embed address of a video id. */
export function trailerEmbedUrl(id: string, base: string = TRAILER_EMBED_BASE): string {
  return `${base}/embed/${encodeURIComponent(id)}?${EMBED_QUERY}`;
}

/** A message's data as an object: JSON text is parsed, anything that is not JSON is nothing. */
function messageData(data: unknown): Record<string, unknown> | null {
  let v = data;
  if (typeof v === 'string') {
    try {
      v = JSON.parse(v);
    } catch {
      return null;
    }
  }
  return v && typeof v === 'object' ? (v as Record<string, unknown>) : null;
}

/** The trailer of a detail page whose elements are named "<page>-detail-trailer-…". */
export function createPageTrailer(page: 'movie' | 'series', around: { posterEl: HTMLElement; playerWrap: HTMLElement; onOpen(): void }): TrailerPlayer {
  const part = <T extends HTMLElement = HTMLElement>(name: string) => document.getElementById(`${page}-detail-trailer-${name}`) as T;
  return createTrailerPlayer({
    wrapEl: part('wrap'),
    frameEl: part<HTMLIFrameElement>('frame'),
    closeBtn: part('close'),
    externalBtn: part('external'),
    ...around,
  });
}

export function createTrailerPlayer(o: TrailerPlayerOptions): TrailerPlayer {
  const base = new URL(o.embedBase ?? TRAILER_EMBED_BASE).origin;
  const openUrl = o.openUrl ?? ((url: string) => void openExternal(url));
  let open = false;
  let url = '';
  let shownBefore: HTMLElement | null = null;
  let focusBefore: Element | null = null;

  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Escape' && !e.defaultPrevented) {
      e.preventDefault();
      close();
    }
  };

  const onMessage = (e: MessageEvent) => {
    if (!open || !e.source || e.source !== o.frameEl.contentWindow) return;
    const data = messageData(e.data);
    if (data?.event !== 'onError') return;
    // The site refuses to be embedded for this video: it plays on the site itself.
    const refused = url;
    close();
    openUrl(refused);
    showToast({ title: translate('detail.trailer.embedBlocked'), duration: BLOCKED_TOAST_MS });
  };

  o.frameEl.addEventListener('load', () => {
    if (!open || !o.frameEl.getAttribute('src')) return;
    delete o.wrapEl.dataset.loading;
    // Makes the embedded player report its events (errors among them) to this page.
    o.frameEl.contentWindow?.postMessage(LISTENING, base);
  });

  function close(): void {
    if (!open) return;
    open = false;
    document.removeEventListener('keydown', onKey);
    window.removeEventListener('message', onMessage);
    // An empty document stops the trailer's sound with its page.
    o.frameEl.src = 'about:blank';
    o.wrapEl.hidden = true;
    delete o.wrapEl.dataset.loading;
    if (shownBefore) shownBefore.hidden = false;
    shownBefore = null;
    const active = document.activeElement;
    const lost = !active || active === document.body || o.wrapEl.contains(active);
    if (lost && focusBefore instanceof HTMLElement && focusBefore.isConnected) focusBefore.focus({ preventScroll: true });
    focusBefore = null;
    o.onStateChange?.(false);
  }

  function start(next: string, title?: string): void {
    const id = trailerVideoId(next);
    if (!id) {
      openUrl(next);
      return;
    }
    url = next;
    o.frameEl.title = title || translate('detail.action.trailer');
    const src = trailerEmbedUrl(id, base);
    if (open) {
      o.wrapEl.dataset.loading = 'true';
      o.frameEl.src = src;
      return;
    }
    o.onOpen?.();
    shownBefore = !o.playerWrap.hidden ? o.playerWrap : !o.posterEl.hidden ? o.posterEl : null;
    o.posterEl.hidden = true;
    o.playerWrap.hidden = true;
    o.wrapEl.hidden = false;
    o.wrapEl.dataset.loading = 'true';
    open = true;
    window.addEventListener('message', onMessage);
    o.frameEl.src = src;
    focusBefore = document.activeElement;
    document.addEventListener('keydown', onKey);
    o.wrapEl.scrollIntoView({ block: 'nearest' });
    requestAnimationFrame(() => {
      if (open) o.closeBtn.focus({ preventScroll: true });
    });
    o.onStateChange?.(true);
  }

  o.closeBtn.addEventListener('click', () => close());
  o.externalBtn.addEventListener('click', () => {
    const current = url;
    close();
    if (current) openUrl(current);
  });

  return { open: start, close, isOpen: () => open };
}
