// What went wrong with a provider request, as one of a few kinds the pages can explain, and
// the panel that tells the user.
import { translate, uiLocale } from '../../i18n/i18n';

export type ProviderErrorKind =
  | 'auth_rejected'
  | 'not_found'
  | 'rate_limited'
  | 'server_error'
  | 'http_error'
  | 'timeout'
  | 'cors'
  | 'unreachable'
  | 'bad_response'
  | 'unknown';

export interface ClassifiedError {
  kind: ProviderErrorKind;
  httpStatus?: number;
  raw?: string;
}

export interface ClassifyInput {
  error?: unknown;
  response?: { status: number } | null;
  httpStatus?: number;
  payload?: unknown;
}

function byStatus(status: number): ProviderErrorKind | null {
  if (status === 401 || status === 403) return 'auth_rejected';
  if (status === 404) return 'not_found';
  if (status === 429) return 'rate_limited';
  if (status >= 500 && status <= 599) return 'server_error';
  if (status >= 400 && status <= 599) return 'http_error';
  return null;
}

export function classifyError({ error, response, httpStatus, payload }: ClassifyInput = {}): ClassifiedError {
  const auth = (payload as { user_info?: { auth?: unknown } } | null | undefined)?.user_info?.auth;
  if (auth === 0 || auth === '0') return { kind: 'auth_rejected' };
  const status = typeof httpStatus === 'number' ? httpStatus : response?.status;
  if (typeof status === 'number') {
    const kind = byStatus(status);
    if (kind) return { kind, httpStatus: status };
  }
  if (error !== undefined && error !== null) {
    const name = (error as { name?: unknown }).name;
    const raw = error instanceof Error ? error.message : String((error as { message?: unknown }).message ?? error);
    const m = raw.toLowerCase();
    if (name === 'AbortError' || /timeout|timed out/.test(m)) return { kind: 'timeout', raw };
    if (/cors|access-control|cross-origin|crossorigin/.test(m)) return { kind: 'cors', raw };
    if (name === 'TypeError' || /failed to fetch|load failed|networkerror|fetch failed/.test(m)) return { kind: 'unreachable', raw };
    if (/json|parse|unexpected token|unexpected end/.test(m)) return { kind: 'bad_response', raw };
    return { kind: 'unknown', raw: raw.slice(0, 200) };
  }
  return { kind: 'unknown' };
}

// ---- the error panel -----------------------------------------------------------------------

export type ProviderErrorNoun = 'channels' | 'movies' | 'series' | 'epg' | 'content';

export interface ProviderErrorPanel {
  providerName?: string | null;
  kind?: ProviderErrorNoun | string;
  detail?: string | null;
  /** When the failed request was made; now unless told (a panel drawn again keeps its time). */
  triedAt?: Date;
  onRetry?: () => unknown;
}

const NOUNS = new Set(['channels', 'movies', 'series', 'epg', 'content']);
const SIGNAL_ICON =
  '<svg viewBox="0 0 24 24" width="48" height="48" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M12 20h.01M8.5 16.4a5 5 0 0 1 7 0M5 12.9a10 10 0 0 1 14 0M2 9.3a15 15 0 0 1 20 0"/><path d="M3 3l18 18"/></svg>';

/** Fills `host` with the "Can't reach the provider" panel; every outside text goes in as text. */
export function renderProviderError(host: HTMLElement, { providerName, kind, detail, triedAt, onRetry }: ProviderErrorPanel = {}): void {
  const t = (key: string, params?: Record<string, string>) => translate(key, params);
  host.replaceChildren();
  host.classList.add('provider-error-host');
  const section = document.createElement('section');
  section.className = 'provider-error';
  section.setAttribute('role', 'alert');
  section.setAttribute('aria-live', 'polite');

  const art = document.createElement('div');
  art.className = 'provider-error__art';
  art.innerHTML = SIGNAL_ICON; // a fixed illustration, no outside text
  const title = document.createElement('h2');
  title.className = 'provider-error__title';
  title.textContent = t('providerError.title', { provider: providerName?.trim() || t('providerError.fallback') });
  const noun = NOUNS.has(String(kind)) ? String(kind) : 'content';
  const sub = document.createElement('p');
  sub.className = 'provider-error__sub';
  sub.textContent = t('providerError.sub', { noun: t(`providerError.kind.${noun}`) });
  section.append(art, title, sub);

  if (detail) {
    const d = document.createElement('p');
    d.className = 'provider-error__detail';
    d.textContent = detail;
    section.append(d);
  }
  try {
    const time = (triedAt ?? new Date()).toLocaleTimeString(uiLocale(), { hour: 'numeric', minute: '2-digit' });
    const last = document.createElement('p');
    last.className = 'provider-error__time';
    last.textContent = `${t('providerError.lastTried')} ${time}`;
    section.append(last);
  } catch {
    /* no local time format on this platform */
  }

  const actions = document.createElement('div');
  actions.className = 'provider-error__actions';
  const retry = document.createElement('button');
  retry.type = 'button';
  retry.className = 'btn btn-primary provider-error__retry';
  retry.textContent = t('providerError.tryAgain');
  retry.addEventListener('click', async () => {
    if (retry.disabled) return;
    retry.disabled = true;
    retry.textContent = t('providerError.retrying');
    section.classList.add('provider-error--retrying');
    try {
      await onRetry?.();
    } catch {
      /* the caller shows its own outcome */
    } finally {
      retry.disabled = false;
      retry.textContent = t('providerError.tryAgain');
      section.classList.remove('provider-error--retrying');
    }
  });
  const settings = document.createElement('a');
  settings.href = '/settings';
  settings.className = 'provider-error__settings';
  settings.textContent = t('providerError.checkSettings');
  actions.append(retry, settings);
  section.append(actions);
  host.append(section);
}
