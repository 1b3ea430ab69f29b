// Links that leave the program open in the system browser.
import { log } from '../core/log';
import { invoke, isNativeHost } from './native';

function openWindow(url: string): void {
  globalThis.open?.(url, '_blank', 'noopener,noreferrer');
}

export async function openExternal(url: string): Promise<void> {
  if (!url) return;
  if (!isNativeHost()) return openWindow(url);
  try {
    await invoke('opener:open_url', { url });
  } catch (e) {
    log.warn('[xt:external] openUrl failed:', e);
    openWindow(url);
  }
}

export function bindExternalLinks(root: ParentNode = document): void {
  for (const a of Array.from(root.querySelectorAll<HTMLAnchorElement>('a[data-external]'))) {
    if (a.getAttribute('data-external-bound') === '1') continue;
    a.setAttribute('data-external-bound', '1');
    a.addEventListener('click', (e) => {
      const href = a.getAttribute('href') ?? '';
      if (!/^https?:\/\//i.test(href)) return;
      e.preventDefault();
      void openExternal(href);
    });
  }
}
