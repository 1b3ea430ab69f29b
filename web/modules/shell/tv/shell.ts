// Boot of the TV shell, once per window: the rail, spatial navigation, feedback and the router.
import { initI18n } from '../../../i18n/i18n';
import { LOCALE_CHANGED_EVENT, on } from '../../core/events';
import { installBackHandler } from '../../ui/back-handler';
import { installDialogTraps } from '../../ui/dialog-spatial-nav';
import { setupShellSections } from '../../ui/focus';
import { installHaptics } from '../../ui/haptics';
import {
  installAccentSync,
  installConnectivityWatcher,
  installTextInputGuard,
  loadSpatialNavigation,
} from '../page-guards';
import { installUiSounds } from '../../ui/ui-sounds';
import { installFocusMemory } from './focus-memory';
import { installTvFocusGlide } from './tv-focus-glide';
import { installPlaylistButton } from './playlist-button';
import { installTvRouter } from './router';
import { installWarmupIndicator } from './warmup-indicator';
import { warmCatalogWhenIdle } from '../../catalog/catalog-warmup-trigger';
import { getTvEffectsTier } from '../../ui/motion';
import { tvRoutePath } from './views';

declare global {
  interface Window {
    __xtTvShellBooted?: boolean;
  }
}

const RAIL_TARGETS = ['/tv', '/tv/live', '/tv/movies', '/tv/series', '/tv/search', '/tv/downloads', '/tv/settings'];

/** The rail item a path belongs to; detail pages count as their grid. */
export function railTargetFor(path: string): string | null {
  const p = path.replace(/\/+$/, '') || '/';
  if (p.startsWith('/tv/movies/')) return '/tv/movies';
  if (p.startsWith('/tv/series/')) return '/tv/series';
  return RAIL_TARGETS.includes(p) ? p : null;
}

function markActiveRailItem(): void {
  const match = railTargetFor(location.pathname);
  document.querySelectorAll<HTMLAnchorElement>('#tv-nav a[data-tv-nav-item]').forEach((a) => {
    const on = match !== null && a.getAttribute('href') === match;
    a.dataset.tvNavActive = on ? 'true' : 'false';
    if (on) a.setAttribute('aria-current', 'page');
    else a.removeAttribute('aria-current');
  });
}

/** Appearance, TV markers and language survive the swap of the root element's attributes. */
export function carryRootAttributes(from: HTMLElement, to: HTMLElement): void {
  for (const { name, value } of Array.from(from.attributes)) {
    const carried =
      name === 'style' || name === 'lang' || name === 'dir' || (name.startsWith('data-') && !name.startsWith('data-astro-transition'));
    if (carried) to.setAttribute(name, value);
  }
}

function installLinkPrefetch(): void {
  let hinted = new Set<string>();
  document.addEventListener('astro:after-swap', () => (hinted = new Set()));
  document.addEventListener('focusin', (e) => {
    const href = (e.target as Element).closest?.('a[href]')?.getAttribute('href');
    if (!href || !href.startsWith('/tv') || hinted.has(href)) return;
    hinted.add(href);
    const link = document.createElement('link');
    link.rel = 'prefetch';
    link.href = href;
    document.head.appendChild(link);
  });
}

export async function bootTvShell(): Promise<void> {
  if (window.__xtTvShellBooted) return;
  window.__xtTvShellBooted = true;
  getTvEffectsTier();
  await loadSpatialNavigation();
  void initI18n().catch(() => {});
  installBackHandler();
  installTextInputGuard();
  installConnectivityWatcher();
  installUiSounds();
  installHaptics();
  installAccentSync();
  setupShellSections();
  installDialogTraps();
  installTvFocusGlide();
  document.addEventListener('astro:before-swap', (e) => {
    const next = (e as Event & { newDocument?: Document }).newDocument;
    if (next) carryRootAttributes(document.documentElement, next.documentElement);
    document.querySelectorAll<HTMLDialogElement>('dialog[open]').forEach((d) => d.close());
  });
  markActiveRailItem();
  document.addEventListener('astro:page-load', markActiveRailItem);
  on(LOCALE_CHANGED_EVENT, markActiveRailItem);
  installPlaylistButton();
  installLinkPrefetch();
  installFocusMemory();
  installWarmupIndicator();
  warmCatalogWhenIdle();
  installTvRouter();
}
