// A channel's logo tile for the guide's and Live TV's rows: its initials under a lazy image through the image
// cache, and the public logo list when the image fails, stalls or there is no safe address.

import { attachCachedImage } from '../catalog/img-cache';
import { LOGO_GIVE_UP_MS, logoGivenUp, watchLogo } from '../catalog/logo-giveup';
import { requestLogoFallback } from '../catalog/logo-fallback';

/** `load` starts the image's download: Live TV's list holds it back while it scrolls. */
export function channelLogoTile(
  ch: { name: string; logo?: string | null; tvgId?: string | null },
  className: string,
  load: (img: HTMLImageElement, url: string) => void = (img, url) => attachCachedImage(img, url, 'logo'),
): HTMLElement {
  const tile = document.createElement('span');
  tile.className = className;
  tile.textContent = ch.name.slice(0, 2).toUpperCase();
  const fallback = () => void requestLogoFallback(tile, { name: ch.name, tvgId: ch.tvgId ?? null });
  const logo = ch.logo ?? '';
  if (logo && /^https?:\/\//i.test(logo) && !logoGivenUp(logo)) {
    const img = document.createElement('img');
    img.alt = '';
    img.loading = 'lazy';
    img.decoding = 'async';
    img.referrerPolicy = 'no-referrer';
    img.setAttribute('fetchpriority', 'low');
    watchLogo(img, logo, LOGO_GIVE_UP_MS, fallback);
    tile.append(img);
    load(img, logo);
  } else fallback();
  return tile;
}
