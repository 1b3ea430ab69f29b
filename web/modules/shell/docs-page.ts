// The documentation page: the maker's site in an embedded frame, asked to render in the user's
// theme and accent, and kept in step when another window changes either. A frame whose site cannot
// be reached never loads (no event tells of the failure), so after a bounded wait the page says so.
import { DOCS_BASE, DOCS_ORIGIN } from '../core/services';

export const ACCENT_PRESETS = ['fuchsia', 'rose', 'ember', 'emerald', 'cyan', 'blue', 'violet'] as const;
export type AccentPreset = (typeof ACCENT_PRESETS)[number];
export type DocsTheme = 'light' | 'dark';

const DEFAULT_ACCENT: AccentPreset = 'fuchsia';

/** How long the placeholder waits for the site before the offline notice takes its place. */
export const DOCS_OFFLINE_AFTER_MS = 10_000;

/** A documentation path from untrusted query text: only letters, digits, "/", "_" and "-" survive, so it can never leave the site. */
export function sanitizePath(raw: string | null | undefined): string {
  if (!raw) return '';
  const path = raw.replace(/[^A-Za-z0-9/_-]/g, '').replace(/^\/+/, '');
  return path === '' || path.endsWith('/') ? path : `${path}/`;
}

export function resolveTheme(stored: string | null, prefersDark: boolean): DocsTheme {
  const theme = stored ?? 'dark';
  if (theme === 'light' || theme === 'dark') return theme;
  return prefersDark ? 'dark' : 'light';
}

export function resolveAccent(stored: string | null): AccentPreset {
  const accent = stored ?? DEFAULT_ACCENT;
  return (ACCENT_PRESETS as readonly string[]).includes(accent) ? (accent as AccentPreset) : DEFAULT_ACCENT;
}

export function buildSrc(search: string, theme: DocsTheme, accent: AccentPreset, base = DOCS_BASE): string {
  const path = sanitizePath(new URLSearchParams(search).get('p'));
  const url = new URL(`${base}/${path}`);
  url.searchParams.set('embed', '1');
  url.searchParams.set('theme', theme);
  if (accent !== DEFAULT_ACCENT) url.searchParams.set('accent', accent);
  return url.toString();
}

interface DocsEnv {
  storage: Pick<Storage, 'getItem'>;
  darkQuery: MediaQueryList | null;
  search: string;
}

function readStorage(storage: DocsEnv['storage'], key: string): string | null {
  try {
    return storage.getItem(key);
  } catch {
    return null;
  }
}

/** The page's own storage, colour-scheme query and address. */
export const docsEnv = (): DocsEnv => ({ storage: localStorage, darkQuery: matchMedia('(prefers-color-scheme: dark)'), search: location.search });

/**
 * Wires the frame and returns the clean-up; does nothing when `frame` is not a frame. `offline`:
 * the notice shown instead of the placeholder while the site has not loaded after
 * DOCS_OFFLINE_AFTER_MS; a load that comes later still shows the frame.
 */
export function startDocsPage(
  frame: Element | null,
  skeleton: HTMLElement | null,
  env: DocsEnv = docsEnv(),
  offline: HTMLElement | null = null,
): () => void {
  if (!(frame instanceof HTMLIFrameElement)) return () => {};

  const link = document.createElement('link');
  link.rel = 'preconnect';
  link.href = DOCS_ORIGIN;
  link.setAttribute('crossorigin', '');
  document.head.appendChild(link);

  const theme = () => resolveTheme(readStorage(env.storage, 'xt_theme'), env.darkQuery?.matches ?? false);
  const accent = () => resolveAccent(readStorage(env.storage, 'xt_accent'));
  // Only ever to the docs origin: whatever else the frame navigates to must not see our settings.
  const post = (message: object) => {
    try {
      frame.contentWindow?.postMessage(message, DOCS_ORIGIN);
    } catch {
      /* a frame that is gone or elsewhere simply misses the update */
    }
  };
  const pushTheme = () => post({ type: 'xt-docs:theme', theme: theme() });
  const pushAccent = () => post({ type: 'xt-docs:accent', accent: accent() });

  let loaded = false;
  const onLoad = () => {
    loaded = true;
    clearTimeout(offlineTimer);
    if (skeleton) skeleton.hidden = true;
    if (offline) offline.hidden = true;
    frame.hidden = false;
  };
  const offlineTimer = setTimeout(() => {
    if (loaded || !offline) return;
    if (skeleton) skeleton.hidden = true;
    offline.hidden = false;
  }, DOCS_OFFLINE_AFTER_MS);
  const onStorage = (e: StorageEvent) => {
    if (e.key === 'xt_theme') pushTheme();
    else if (e.key === 'xt_accent') pushAccent();
  };
  const listening = new AbortController();
  const { signal } = listening;
  frame.addEventListener('load', onLoad, { signal });
  frame.src = buildSrc(env.search, theme(), accent());
  window.addEventListener('storage', onStorage, { signal });
  env.darkQuery?.addEventListener('change', pushTheme, { signal });

  return () => {
    clearTimeout(offlineTimer);
    listening.abort();
  };
}
