// The on-screen display over TV playback: the channel banner with now and next, the zap panel of
// typed digits, and the scrub bar of on-demand items. Each panel hides itself after its time;
// outside text (channel names, programme titles) goes in as text.

import { translate, uiLocale } from '../../../i18n/i18n';
import { formatTimeRange } from '../../livetv/tv-cast-catchup';
import { el } from '../../ui/dom';
import { motionEnabled } from '../../ui/motion';
import type { NowNextRecord } from './tv-short-epg';

export const BANNER_SHOWN_MS = 4000;
export const BANNER_REFRESH_MS = 30_000;
export const ZAP_MISS_SHOWN_MS = 1000;
export const SCRUB_SHOWN_MS = 3000;
export const SEEK_DELTA_SHOWN_MS = 900;

export interface BannerChannel {
  number: number | null;
  name: string;
  logo: string | null;
}

/** "1:02:03" or "2:03". */
export function clockText(seconds: number): string {
  const s = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  const h = Math.floor(s / 3600);
  const m = Math.floor(s / 60) % 60;
  const ss = String(s % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${m}:${ss}`;
}

/** The mark of a channel without a logo: its name's first letter, "?" for no name. */
export function channelInitial(name: string): string {
  const first = Array.from(name.trim())[0];
  return first ? first.toLocaleUpperCase() : '?';
}

export function createTvOsd(root: HTMLElement, o: { onBannerRefresh(): void }) {
  const panel = (cls: string, ...children: Node[]) => {
    const p = el('div', { className: `tv-osd ${cls}`, hidden: true }, ...children);
    root.append(p);
    return p;
  };

  const bNumber = el('span', { className: 'tv-osd-banner__number' });
  const bLogo = el('img', { className: 'tv-osd-banner__logo', attrs: { alt: '' } });
  const bInitial = el('span', { className: 'tv-osd-banner__initial' });
  const bName = el('span', { className: 'tv-osd-banner__name' });
  const bNowTitle = el('span', { className: 'tv-osd-banner__now' });
  const bTimes = el('span', { className: 'tv-osd-banner__times' });
  const bFill = el('span', { className: 'tv-osd-banner__fill' });
  const bBar = el('span', { className: 'tv-osd-banner__bar' }, bFill);
  const bNext = el('span', { className: 'tv-osd-banner__next' });
  const banner = panel(
    'tv-osd-banner',
    el('div', { className: 'tv-osd-banner__mark' }, bLogo, bInitial),
    el(
      'div',
      { className: 'tv-osd-banner__body' },
      el('div', { className: 'tv-osd-banner__head' }, bNumber, bName),
      el('div', { className: 'tv-osd-banner__line' }, bNowTitle, bTimes),
      bBar,
      bNext,
    ),
  );
  bLogo.addEventListener('error', () => {
    bLogo.hidden = true;
    bInitial.hidden = false;
  });

  const zDigits = el('span', { className: 'tv-osd-zap__digits' });
  const zMiss = el('span', { className: 'tv-osd-zap__miss', i18n: 'tv.osd.channelNotFound', hidden: true });
  const zap = panel('tv-osd-zap', zDigits, zMiss);

  const sElapsed = el('span', { className: 'tv-osd-scrub__elapsed' });
  const sRemaining = el('span', { className: 'tv-osd-scrub__remaining' });
  const sFill = el('span', { className: 'tv-osd-scrub__fill' });
  const sDelta = el('span', { className: 'tv-osd-scrub__delta', hidden: true });
  const scrub = panel(
    'tv-osd-scrub',
    sDelta,
    el('div', { className: 'tv-osd-scrub__row' }, sElapsed, el('span', { className: 'tv-osd-scrub__bar' }, sFill), sRemaining),
  );

  const timers = new Map<string, ReturnType<typeof setTimeout> | ReturnType<typeof setInterval>>();
  const stop = (k: string) => {
    const t = timers.get(k);
    if (t !== undefined) {
      clearTimeout(t as ReturnType<typeof setTimeout>);
      clearInterval(t as ReturnType<typeof setInterval>);
      timers.delete(k);
    }
  };
  const later = (k: string, ms: number, fn: () => void) => {
    stop(k);
    timers.set(k, setTimeout(() => (timers.delete(k), fn()), ms));
  };

  function reveal(p: HTMLElement): void {
    p.classList.toggle('tv-osd--motion', motionEnabled());
    p.hidden = false;
  }

  function paintGuide(nn: NowNextRecord | null): void {
    const cur = nn?.current ?? null;
    bNowTitle.textContent = cur?.title ?? '';
    bTimes.textContent = cur ? formatTimeRange(cur.start, cur.stop, uiLocale()) : '';
    bBar.hidden = !cur;
    bFill.style.width = `${Math.round((cur?.progress ?? 0) * 1000) / 10}%`;
    bNext.textContent = nn?.next ? `${translate('detail.upNext')} · ${nn.next.title}` : '';
    bNext.hidden = !nn?.next;
  }

  function showBanner(ch: BannerChannel, nn: NowNextRecord | null): void {
    bNumber.textContent = ch.number !== null ? String(ch.number) : '';
    bNumber.hidden = ch.number === null;
    bName.textContent = ch.name;
    bInitial.textContent = channelInitial(ch.name);
    if (ch.logo) {
      if (bLogo.getAttribute('src') !== ch.logo) bLogo.src = ch.logo;
      bLogo.hidden = false;
      bInitial.hidden = true;
    } else {
      bLogo.removeAttribute('src');
      bLogo.hidden = true;
      bInitial.hidden = false;
    }
    paintGuide(nn);
    reveal(banner);
    later('banner', BANNER_SHOWN_MS, hideBanner);
    if (!timers.has('bannerRefresh')) timers.set('bannerRefresh', setInterval(o.onBannerRefresh, BANNER_REFRESH_MS));
  }

  function hideBanner(): void {
    stop('banner');
    stop('bannerRefresh');
    banner.hidden = true;
  }

  function showZap(digits: string): void {
    stop('zap');
    zDigits.textContent = digits;
    zap.classList.remove('tv-osd-zap--miss');
    zMiss.hidden = true;
    reveal(zap);
  }

  function zapMiss(digits: string): void {
    zDigits.textContent = digits;
    zap.classList.add('tv-osd-zap--miss');
    zMiss.hidden = false;
    reveal(zap);
    later('zap', ZAP_MISS_SHOWN_MS, hideZap);
  }

  function hideZap(): void {
    stop('zap');
    zap.hidden = true;
  }

  function showScrub(positionSeconds: number, durationSeconds: number, delta?: string): void {
    sElapsed.textContent = clockText(positionSeconds);
    const known = durationSeconds > 0;
    sRemaining.textContent = known ? `-${clockText(durationSeconds - positionSeconds)}` : '';
    sRemaining.hidden = !known;
    sFill.style.width = known ? `${Math.min(100, (positionSeconds / durationSeconds) * 100).toFixed(1)}%` : '0%';
    if (delta) {
      sDelta.textContent = delta;
      sDelta.hidden = false;
      later('delta', SEEK_DELTA_SHOWN_MS, () => (sDelta.hidden = true));
    }
    reveal(scrub);
    later('scrub', SCRUB_SHOWN_MS, hideScrub);
  }

  function hideScrub(): void {
    stop('scrub');
    stop('delta');
    sDelta.hidden = true;
    scrub.hidden = true;
  }

  return {
    showBanner,
    /** New now-and-next lines for the banner on screen. */
    paintGuide,
    bannerShown: () => !banner.hidden,
    hideBanner,
    showZap,
    zapMiss,
    hideZap,
    showScrub,
    hideScrub,
    hideAll(): void {
      hideBanner();
      hideZap();
      hideScrub();
    },
  };
}

export type TvOsd = ReturnType<typeof createTvOsd>;
