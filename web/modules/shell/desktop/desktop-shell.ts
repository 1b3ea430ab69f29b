// Start-up of every desktop page: shared page services in a fixed order, the splash, shortcuts,
// the tray bridge and the receiver hand-off. Pages are separate documents, so once-per-run work
// is guarded by session-storage flags.
import { initI18n, translate } from '../../../i18n/i18n';
import { installBackHandler } from '../../ui/back-handler';
import { installWindowControls } from './window-controls';
import { installSidebar } from './sidebar';
import { installKeyboardHelp } from './keyboard-help';
import { installFocusGlide } from '../../ui/focus-glide';
import { initCompositingTrialPrompt } from '../compositing';
import { ACTIVE_CHANGED_EVENT, LOCALE_CHANGED_EVENT, on } from '../../core/events';
import { log } from '../../core/log';
import { invoke, isNativeDesktop, listen } from '../../native/native';
import { sendSystemNotification } from '../../native/notify';
import { getEffectiveReceiverDeviceName, getReceiverModeEnabled, syncCloseToTrayToBackend } from '../shell-settings';
import { installUiSounds } from '../../ui/ui-sounds';
import { installHaptics } from '../../ui/haptics';
import { installAccentSync, installConnectivityWatcher, loadSpatialNavigation } from '../page-guards';
import { installDesktopKeyboardNav } from './keyboard-nav';
import { installIdlePresence } from './idle-presence';

function underLogin(path: string): boolean {
  return path === '/login' || path.startsWith('/login/');
}

export const TRAY_ROUTES: readonly string[] = [
  '/', '/livetv', '/movies', '/series', '/search', '/epg', '/downloads', '/settings', '/favorites',
  '/watchlist', '/recently-added',
];

function runSplash(): void {
  const root = document.documentElement;
  const splash = document.getElementById('xt-app-splash');
  if (new URLSearchParams(location.search).has('splash-hold')) {
    root.removeAttribute('data-splash-done');
    return;
  }
  if (root.hasAttribute('data-splash-done')) return;
  const started = performance.now();
  const quick =
    !!matchMedia?.('(prefers-reduced-motion: reduce)').matches || root.getAttribute('data-perf-mode') === 'on';
  let retired = false;
  const retire = () => {
    if (retired) return;
    retired = true;
    root.setAttribute('data-splash-done', '');
    try {
      sessionStorage.setItem('xt_splash_done', '1');
    } catch {
      /* the splash may show again */
    }
    splash?.remove();
  };
  const afterLoad = () => {
    const wait = Math.max(0, (quick ? 500 : 900) - (performance.now() - started));
    setTimeout(() => {
      if (quick || !splash) return retire();
      splash.dataset.hiding = 'true';
      splash.addEventListener('transitionend', retire, { once: true });
      setTimeout(retire, 600);
    }, wait);
  };
  if (document.readyState === 'complete') afterLoad();
  else addEventListener('load', afterLoad, { once: true });
}

function installSearchShortcut(): void {
  document.addEventListener('keydown', (e) => {
    if (!(e.ctrlKey || e.metaKey) || e.key.toLowerCase() !== 'k') return;
    e.preventDefault();
    const path = location.pathname.replace(/\/+$/, '');
    if (path === '/search' || path.startsWith('/search/')) {
      const field = document.querySelector<HTMLInputElement>('main input[type="search"], main input');
      field?.focus();
      field?.select();
    } else {
      location.href = '/search';
    }
  });
}

async function installTrayBridge(): Promise<void> {
  if (!isNativeDesktop()) return;
  syncCloseToTrayToBackend();
  try {
    await listen<string>('xt:tray:navigate', (payload) => {
      const route = String(payload ?? '').trim();
      if (!TRAY_ROUTES.includes(route)) {
        log.warn('[xt:tray] unknown navigate route:', route);
        return;
      }
      const here = location.pathname.replace(/\/+$/, '') || '/';
      if (here !== route) location.href = route;
    });
    await listen('xt:tray:hidden-to-tray', () => {
      try {
        if (localStorage.getItem('xt_tray_notice_shown') === '1') return;
        localStorage.setItem('xt_tray_notice_shown', '1');
      } catch {
        return;
      }
      void sendSystemNotification({ title: translate('tray.notice.title'), body: translate('tray.notice.body') });
    });
  } catch (e) {
    log.warn('[xt:tray] handler init failed:', e);
  }
}

async function installReceiverHandOff(): Promise<void> {
  if (!isNativeDesktop()) return;
  try {
    await listen<{ descriptor?: unknown }>('xt:receiver-play', (payload) => {
      try {
        sessionStorage.setItem('xt_receiver_pending_play', JSON.stringify(payload?.descriptor ?? null));
      } catch {
        /* the receiver page starts idle */
      }
      location.href = '/receiver';
    });
  } catch {
    return;
  }
  if (!getReceiverModeEnabled()) return;
  const name = getEffectiveReceiverDeviceName();
  invoke('receiver_start', name ? { name } : {}).catch(() => {});
}

function installExpirySlots(): void {
  if (underLogin(location.pathname)) return;
  const fill = () =>
    void import('../../playlists/expiration')
      .then((m) => m.injectExpirationDate())
      .catch((e) => log.warn('[xt:shell] account expiry fill failed:', e));
  fill();
  on(ACTIVE_CHANGED_EVENT, fill);
  // The slots' texts and dates are said again in a newly chosen language.
  on(LOCALE_CHANGED_EVENT, fill);
}

export function startDesktopShell(): void {
  void loadSpatialNavigation();
  void initI18n().catch(() => {});
  installConnectivityWatcher();
  installUiSounds();
  installHaptics();
  installAccentSync();
  installBackHandler();
  installWindowControls();
  installSidebar();
  runSplash();
  // The banner is for the developer console only; the page logger drops `log` lines.
  console.log('%c∞ Tamo VURU App', 'font-weight:600;font-size:14px');
  console.log('Downloads and release notes: see the project page.');
  installExpirySlots();
  installSearchShortcut();
  installFocusGlide();
  installKeyboardHelp();
  installDesktopKeyboardNav();
  void installTrayBridge();
  void initCompositingTrialPrompt();
  installIdlePresence();
  void installReceiverHandOff();
}
