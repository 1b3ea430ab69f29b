// Page-wide guards shared by both shells: the offline notice and the accent sync.
import { translate } from '../i18n/i18n';
import { isAccentPreset } from './accents';
import { getAccent, resolveAccentForDisplay } from './app-settings';
import { showToast, type Dismiss } from './toast';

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
    document.dispatchEvent(new CustomEvent('xt:reconnected', { detail: {} }));
    // The catalogue module warms the active playlist again here once it lands.
  });
  if (navigator.onLine === false) offline();
}

// The playlist store owns the active entry; until it lands the sync reads its stored form.
function activeEntryAccent(): string | null {
  try {
    const store = JSON.parse(localStorage.getItem('xt_playlists') ?? 'null');
    const entries: Array<{ _id?: string; accent?: unknown }> = Array.isArray(store?.entries) ? store.entries : [];
    const active = entries.find((e) => e && e._id === store.selectedId) ?? entries[0];
    return isAccentPreset(active?.accent) ? active!.accent : null;
  } catch {
    return null;
  }
}

/** Paints the active playlist's accent, else the app accent, and caches it for the next head. */
export function applyAccent(): void {
  const own = activeEntryAccent();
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
  applyAccent();
  for (const ev of ['xt:active-changed', 'xt:entries-updated', 'xt:accent-changed']) document.addEventListener(ev, applyAccent);
}
