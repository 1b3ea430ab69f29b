// The pill that counts the catalogue kinds while a warm-up runs.
import { translate } from '../../../i18n/i18n';
import { CATALOG_WARMED_EVENT, LOCALE_CHANGED_EVENT, on, WARMING_PROGRESS_EVENT, WARMING_START_EVENT } from '../../core/events';

const CATALOG_KINDS = 3;
const HIDE_AFTER_MS = 900;

export function warmupText(finished: number): string {
  return `${translate('catalog.warming')}… ${finished}/${CATALOG_KINDS}`;
}

export function installWarmupIndicator(): void {
  let pill: HTMLElement | null = null;
  let dot: HTMLElement;
  let text: HTMLElement;
  const finished = new Set<string>();
  let hideTimer: ReturnType<typeof setTimeout> | undefined;

  const ensure = () => {
    if (!pill) {
      pill = document.createElement('div');
      pill.id = 'tv-warmup-indicator';
      pill.setAttribute('role', 'status');
      pill.setAttribute('aria-live', 'polite');
      pill.hidden = true;
      dot = document.createElement('span');
      dot.className = 'tv-warmup-dot';
      text = document.createElement('span');
      pill.append(dot, text);
    }
    if (!pill.isConnected) document.body.appendChild(pill);
    return pill;
  };
  const redraw = () => {
    if (pill) text.textContent = warmupText(finished.size);
  };

  on(WARMING_START_EVENT, () => {
    finished.clear();
    clearTimeout(hideTimer);
    const p = ensure();
    dot.dataset.state = 'pending';
    redraw();
    p.hidden = false;
  });
  on(WARMING_PROGRESS_EVENT, (d) => {
    if (d?.kind && (d.status === 'done' || d.status === 'error')) finished.add(d.kind);
    redraw();
  });
  on(CATALOG_WARMED_EVENT, (d) => {
    if (!pill || d?.kind) return;
    dot.dataset.state = 'done';
    clearTimeout(hideTimer);
    hideTimer = setTimeout(() => pill && (pill.hidden = true), HIDE_AFTER_MS);
  });
  on(LOCALE_CHANGED_EVENT, redraw);
  // A swap replaces the body; the pill moves into the new one.
  document.addEventListener('astro:page-load', () => {
    if (pill && !pill.isConnected) document.body.appendChild(pill);
  });
}
