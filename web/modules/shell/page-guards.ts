// Page-wide guards: the offline notice, the accent sync, the spatial-navigation library and the
// TV text input guard.
import { translate } from '../../i18n/i18n';
import { ACCENT_EVENT, ACTIVE_CHANGED_EVENT, emit, ENTRIES_UPDATED_EVENT, on, RECONNECTED_EVENT } from '../core/events';
import { log } from '../core/log';
import { isAccentPreset } from '../stores/accents';
import { getAccent, resolveAccentForDisplay } from '../stores/app-settings';
import { showToast, type Dismiss } from '../ui/toast';
import { isTvUi } from '../ui/tv-detect';
import { playlistStore } from '../playlists/playlist-store';

let watching = false;

/** One warn toast while the network is gone; "xt:reconnected" when it is back. */
export function installConnectivityWatcher(): void {
  if (watching || typeof window === 'undefined') return;
  watching = true;
  let dismissOffline: Dismiss | undefined;
  const offline = () => {
    if (dismissOffline) return;
    dismissOffline = showToast({
      title: translate('stream.offline.title'),
      description: translate('stream.offline.body'),
      variant: 'warn',
      duration: 0,
    });
  };
  window.addEventListener('offline', offline);
  window.addEventListener('online', () => {
    dismissOffline?.();
    dismissOffline = undefined;
    emit(RECONNECTED_EVENT, {});
    void rewarmAfterReconnect();
  });
  if (navigator.onLine === false) offline();
}

const REWARM_FAILED_TOAST_MS = 4000;

/** What went stale while offline is fetched again; a playlist that still cannot load says so. */
async function rewarmAfterReconnect(): Promise<void> {
  let catalog: typeof import('../catalog/catalog');
  try {
    catalog = await import('../catalog/catalog');
  } catch (e) {
    log.warn('[xt:connectivity] catalog module load failed after reconnect:', e);
    return;
  }
  try {
    const { errors } = await catalog.warmupActive();
    // No playlist or no credentials is nothing to refresh, not trouble.
    const failed = catalog.WARMUP_KINDS.filter((k) => k in errors);
    if (failed.length) throw new Error(failed.map((k) => `${k}: ${errors[k]}`).join('; '));
  } catch (e) {
    log.warn('[xt:connectivity] warmup after reconnect failed:', e);
    showToast({
      title: translate('stream.offline.reconnectFailedTitle'),
      description: translate('stream.offline.reconnectFailedBody'),
      variant: 'warn',
      duration: REWARM_FAILED_TOAST_MS,
    });
  }
}

function accentOf(entry: { accent?: unknown } | null): string | null {
  const accent = entry?.accent;
  return isAccentPreset(accent) ? accent : null;
}

let painted = 0;
/** Paints the active playlist's accent, else the app accent, and caches it for the next head. */
export async function applyAccent(): Promise<void> {
  const turn = ++painted;
  const own = accentOf(await playlistStore.getActiveEntry().catch(() => null));
  if (turn !== painted) return;
  const shown = own ?? resolveAccentForDisplay(getAccent());
  const root = document.documentElement;
  if (shown === 'fuchsia') root.removeAttribute('data-accent');
  else root.setAttribute('data-accent', shown);
  try {
    if (own) localStorage.setItem('xt_accent_active', own);
    else localStorage.removeItem('xt_accent_active');
  } catch {
    /* the next page's first paint may differ for a moment */
  }
}

let syncing = false;
export function installAccentSync(): void {
  if (syncing || typeof document === 'undefined') return;
  syncing = true;
  void applyAccent();
  for (const ev of [ACTIVE_CHANGED_EVENT, ENTRIES_UPDATED_EVENT, ACCENT_EVENT] as const) on(ev, () => void applyAccent());
}

let libraryLoad: Promise<void> | undefined;

/** Runs the patched spatial-navigation library once; it defines `window.SpatialNavigation`. */
export function loadSpatialNavigation(): Promise<void> {
  libraryLoad ??= import('@vendor/js-spatial-navigation/spatial_navigation.js').then(
    () => {},
    (e) => console.warn('[xt:tv] spatial navigation did not load', e),
  );
  return libraryLoad;
}

const GUARDED_TYPES = new Set(['', 'text', 'search', 'email', 'url', 'tel', 'password', 'number']);
const KEYBOARD_CLOSED_SLACK_PX = 40;
const REMOTE_OK_QUIET_MS = 250;

declare global {
  interface Window {
    __xtRemoteOk?: () => void;
    XtAndroidKeyboard?: { show?: () => void; hide?: () => void };
  }
}

function isGuardable(el: Element | null): el is HTMLInputElement | HTMLTextAreaElement {
  if (!el) return false;
  const field = el as HTMLInputElement | HTMLTextAreaElement;
  if (el.tagName === 'INPUT') {
    if (!GUARDED_TYPES.has((el.getAttribute('type') ?? '').toLowerCase())) return false;
  } else if (el.tagName !== 'TEXTAREA') return false;
  return !field.readOnly && el.getAttribute('data-tv-input-guard') !== 'off';
}

function guard(el: HTMLElement): void {
  if (el.dataset.tvGuarded === '1') return;
  const own = el.getAttribute('inputmode');
  if (own !== null) el.dataset.tvOrigInputmode = own;
  el.setAttribute('inputmode', 'none');
  el.dataset.tvGuarded = '1';
}

function keyboard(show: boolean): void {
  try {
    if (show) window.XtAndroidKeyboard?.show?.();
    else window.XtAndroidKeyboard?.hide?.();
  } catch {
    /* no keyboard bridge on this platform */
  }
}

function startEditing(el: HTMLElement): void {
  const own = el.dataset.tvOrigInputmode;
  if (own !== undefined) el.setAttribute('inputmode', own);
  else el.removeAttribute('inputmode');
  el.dataset.tvEditing = '1';
  el.focus();
  keyboard(true);
}

function stopEditing(el: HTMLElement): void {
  if (el.dataset.tvEditing !== '1') return;
  delete el.dataset.tvEditing;
  el.setAttribute('inputmode', 'none');
  keyboard(false);
}

let guarding = false;

/** Text fields take typing only after OK, so moving over them never raises a keyboard. */
export function installTextInputGuard(): void {
  if (guarding || typeof document === 'undefined' || !isTvUi()) return;
  guarding = true;
  const scan = (root: ParentNode) => {
    if (root instanceof Element && isGuardable(root)) guard(root);
    root.querySelectorAll?.('input, textarea').forEach((el) => isGuardable(el) && guard(el as HTMLElement));
  };
  scan(document);
  new MutationObserver((records) => {
    for (const r of records) r.addedNodes.forEach((n) => n.nodeType === 1 && scan(n as Element));
  }).observe(document.documentElement, { childList: true, subtree: true });

  let lastOk = 0;
  const toggle = (el: HTMLElement) => (el.dataset.tvEditing === '1' ? stopEditing(el) : startEditing(el));
  document.addEventListener(
    'keydown',
    (e) => {
      const el = e.target as HTMLElement;
      if (!(el instanceof HTMLElement) || el.dataset.tvGuarded !== '1') return;
      if (e.key === 'Enter' || e.keyCode === 13) {
        // Kept from every other handler: OK never submits a form here.
        e.preventDefault();
        e.stopImmediatePropagation();
        lastOk = Date.now();
        toggle(el);
      } else if (e.key === 'Escape' && el.dataset.tvEditing === '1') {
        e.preventDefault();
        e.stopImmediatePropagation();
        stopEditing(el);
      }
    },
    true,
  );
  document.addEventListener('focusout', (e) => {
    const el = e.target as HTMLElement;
    if (el instanceof HTMLElement && el.dataset.tvGuarded === '1') stopEditing(el);
  });
  const vv = window.visualViewport;
  if (vv) {
    let tallest = vv.height;
    vv.addEventListener('resize', () => {
      tallest = Math.max(tallest, vv.height);
      if (vv.height < tallest - KEYBOARD_CLOSED_SLACK_PX) return;
      const el = document.activeElement as HTMLElement | null;
      if (el?.dataset?.tvGuarded === '1') stopEditing(el);
    });
  }
  window.__xtRemoteOk = () => {
    if (Date.now() - lastOk < REMOTE_OK_QUIET_MS) return;
    const el = document.activeElement as HTMLElement | null;
    if (el?.dataset?.tvGuarded === '1') toggle(el);
  };
}
