// The account-expiry slots of a page (elements marked `data-account-expiration`): the sidebar's
// warning link, the home page's banner and the settings page's plain date.

import { initI18n, translate, uiLocale } from '../../i18n/i18n';
import { accountInfo, expirationMsOf } from '../provider/account-info';
import { playlistStore } from './playlist-store';
import type { Creds, PlaylistEntry } from './playlist-entry';
import { ensureUserInfo } from '../provider/xtream-api';

export const EXPIRATION_ATTR = 'data-account-expiration';
const DAY_MS = 86_400_000;
const WARN_DAYS = 7;
const CRITICAL_DAYS = 2;

export interface ExpiryView {
  expired: boolean;
  days: number;
}

export function expiryView(expiresAt: number, now: number): ExpiryView {
  const remaining = expiresAt - now;
  return { expired: remaining <= 0, days: Math.max(0, Math.ceil(remaining / DAY_MS)) };
}

/** The date in the interface's language (not the system's: a German page says "14. Jan. 2027"). */
export function formatExpiryDate(ms: number, locale: string | undefined = uiLocale()): string {
  const options: Intl.DateTimeFormatOptions = {
    year: 'numeric',
    month: 'short',
    day: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
  };
  try {
    return new Date(ms).toLocaleString(locale, options);
  } catch {
    return new Date(ms).toLocaleString(undefined, options);
  }
}

type T = (key: string, params?: Record<string, unknown>) => string;

/** Fills one slot from the expiry time (null: no date known). */
export function fillExpirationSlot(
  el: HTMLElement,
  expiresAt: number | null,
  now: number,
  t: T = translate,
  formatDate: (ms: number) => string = formatExpiryDate,
): void {
  const kind = el.getAttribute(EXPIRATION_ATTR) ?? '';
  if (kind === 'banner' || kind === 'hub-banner') {
    const view = expiresAt === null ? null : expiryView(expiresAt, now);
    if (!view || (!view.expired && view.days > WARN_DAYS)) {
      el.hidden = true;
      el.textContent = '';
      el.removeAttribute('data-state');
      return;
    }
    el.hidden = false;
    el.dataset.state = view.expired ? 'expired' : view.days <= CRITICAL_DAYS ? 'critical' : 'warning';
    el.textContent = view.expired
      ? kind === 'hub-banner'
        ? t('expiration.expiredOn', { date: formatDate(expiresAt!) })
        : t('expiration.expired')
      : view.days === 1
        ? t('expiration.daysOne')
        : t('expiration.daysOther', { n: view.days });
    return;
  }
  if (kind === 'raw') {
    el.textContent = expiresAt === null ? '-' : formatDate(expiresAt);
    return;
  }
  el.textContent = expiresAt === null ? '' : t('settings.about.expiresOn', { date: formatDate(expiresAt) });
}

export interface ExpirationDeps {
  root: () => ParentNode | null;
  languageReady: () => Promise<unknown>;
  getActiveEntry: () => Promise<PlaylistEntry | null>;
  entryToCreds: (e: PlaylistEntry | null) => Creds;
  getExpirationMsSync: (playlistId: string) => number | null;
  /** Loads the account information from the cache or the provider; absent: the cached copy only. */
  ensureUserInfo?: (creds: Creds, playlistId: string) => Promise<unknown>;
  expirationOf: (info: unknown) => number | null;
  now: () => number;
  t?: T;
}

export function createExpiration(d: ExpirationDeps) {
  // A fill that started later wins over one still waiting for the provider.
  let generation = 0;

  async function injectExpirationDate(): Promise<void> {
    const slots = Array.from(d.root()?.querySelectorAll<HTMLElement>(`[${EXPIRATION_ATTR}]`) ?? []);
    if (slots.length === 0) return;
    const mine = ++generation;
    const fill = (at: number | null) => {
      if (mine !== generation) return;
      for (const el of slots) fillExpirationSlot(el, at, d.now(), d.t);
    };
    const [, entry] = await Promise.all([d.languageReady().catch(() => {}), d.getActiveEntry().catch(() => null)]);
    const creds = d.entryToCreds(entry);
    if (!entry || !creds.host || !creds.user || !creds.pass) return fill(null);
    const cached = d.getExpirationMsSync(entry._id);
    const load = async () => {
      if (!d.ensureUserInfo) return null;
      try {
        return d.expirationOf(await d.ensureUserInfo(creds, entry._id));
      } catch {
        return null;
      }
    };
    if (cached !== null) {
      fill(cached);
      void load().then((at) => {
        if (at !== null) fill(at);
      });
      return;
    }
    fill(await load());
  }

  return { injectExpirationDate };
}

// The page's filler.
export const { injectExpirationDate } = createExpiration({
  root: () => (typeof document === 'undefined' ? null : document),
  languageReady: initI18n,
  getActiveEntry: playlistStore.getActiveEntry,
  entryToCreds: playlistStore.entryToCreds,
  getExpirationMsSync: accountInfo.getExpirationMsSync,
  expirationOf: expirationMsOf,
  ensureUserInfo,
  now: () => Date.now(),
});
