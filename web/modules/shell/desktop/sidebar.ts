// The navigation rail and the narrow-screen tab bar: collapse toggle, "More" panel, download
// badges and completion toasts.
import { translate } from '../../../i18n/i18n';
import { DOWNLOAD_PROGRESS_EVENT, DOWNLOADS_CHANGED_EVENT, LOCALE_CHANGED_EVENT, on } from '../../core/events';
import { toastError, toastSuccess } from '../../ui/toast';
import { warmCatalogWhenIdle } from '../../catalog/catalog-warmup-trigger';

export interface QueueEntry {
  id?: string;
  status?: string;
  title?: string;
  fileName?: string;
  error?: string;
  bytesDone?: number;
  bytesTotal?: number;
}

const ACTIVE = new Set(['downloading', 'queued', 'stalled']);

// The download module owns the queue; until it exists the frame reads its stored form directly.
function readQueue(): QueueEntry[] {
  try {
    const v = JSON.parse(localStorage.getItem('xt_downloads') ?? '[]');
    const list = Array.isArray(v) ? v : Array.isArray(v?.items) ? v.items : [];
    return list.filter((e: unknown): e is QueueEntry => !!e && typeof e === 'object');
  } catch {
    return [];
  }
}

export function badgeText(count: number): string {
  return count <= 0 ? '' : count > 9 ? '9+' : String(count);
}

/** Sub-text under the downloads entry: a percentage once bytes are moving, else the count. */
export function downloadsSubText(queue: readonly QueueEntry[]): string {
  const active = queue.filter((e) => ACTIVE.has(e.status ?? ''));
  if (!active.length) return '';
  const sized = active.filter((e) => (e.bytesTotal ?? 0) > 0);
  if (active.some((e) => e.status === 'downloading') && sized.length) {
    const done = sized.reduce((s, e) => s + (e.bytesDone ?? 0), 0);
    const total = sized.reduce((s, e) => s + (e.bytesTotal ?? 0), 0);
    return `${Math.round(Math.min(100, Math.max(0, (done / total) * 100)))}%`;
  }
  return String(active.length);
}

function renderBadges(): void {
  const queue = readQueue();
  const text = badgeText(queue.filter((e) => ACTIVE.has(e.status ?? '')).length);
  for (const id of ['sidebar-downloads-badge', 'mobile-more-btn-badge', 'mobile-more-downloads-badge']) {
    const el = document.getElementById(id);
    if (!el) continue;
    el.textContent = text;
    el.hidden = text === '';
  }
  const sub = downloadsSubText(queue);
  for (const id of ['sidebar-downloads-sub', 'mobile-more-downloads-sub']) {
    const el = document.getElementById(id);
    if (el) el.textContent = sub;
  }
}

function watchCompletions(): void {
  const seen = new Map(readQueue().map((e) => [e.id, e.status]));
  on(DOWNLOADS_CHANGED_EVENT, () => {
    const queue = readQueue();
    const ids = new Set<unknown>();
    for (const e of queue) {
      ids.add(e.id);
      const before = seen.get(e.id);
      const changed = !seen.has(e.id) || before !== e.status;
      seen.set(e.id, e.status);
      if (!changed) continue;
      const name = e.title || e.fileName || '';
      if (e.status === 'done') toastSuccess(translate('downloads.toast.complete'), { description: name });
      else if (e.status === 'error')
        toastError(translate('downloads.toast.failed'), {
          description: [name, e.error ?? ''].filter(Boolean).join('\n'),
          duration: 6000,
        });
    }
    for (const id of Array.from(seen.keys())) if (!ids.has(id)) seen.delete(id);
  });
}

function installMorePanel(): void {
  const btn = document.getElementById('mobile-more-btn');
  const panel = document.getElementById('mobile-more-panel');
  const nav = document.querySelector('[data-mobile-nav]');
  if (!btn || !panel || !nav) return;
  const set = (open: boolean) => {
    btn.setAttribute('aria-expanded', String(open));
    panel.dataset.open = String(open);
    panel.setAttribute('aria-hidden', String(!open));
    panel.toggleAttribute('inert', !open);
  };
  set(false);
  btn.addEventListener('click', (e) => {
    e.stopPropagation();
    set(panel.dataset.open !== 'true');
  });
  document.addEventListener('click', (e) => {
    if (panel.dataset.open === 'true' && !nav.contains(e.target as Node)) set(false);
  });
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || panel.dataset.open !== 'true') return;
    e.stopPropagation();
    e.preventDefault();
    set(false);
    btn.focus();
  });
}

function installCollapseToggle(): void {
  const toggle = document.getElementById('sidebar-collapse-toggle');
  if (!toggle) return;
  const root = document.documentElement;
  const label = () => {
    const collapsed = root.hasAttribute('data-sidebar-collapsed');
    const text = translate(collapsed ? 'sidebar.expand' : 'sidebar.collapse');
    toggle.setAttribute('aria-label', text);
    toggle.title = text;
    toggle.setAttribute('aria-expanded', String(!collapsed));
  };
  label();
  on(LOCALE_CHANGED_EVENT, label);
  toggle.addEventListener('click', () => {
    const collapsed = !root.hasAttribute('data-sidebar-collapsed');
    root.toggleAttribute('data-sidebar-collapsed', collapsed);
    try {
      localStorage.setItem('xt_sidebar_collapsed', collapsed ? '1' : '0');
    } catch {
      /* the collapse still applies to this page */
    }
    root.setAttribute('data-rail-animating', '');
    const rail = document.querySelector('[data-sidebar-rail]');
    let done = false;
    const end = () => {
      if (done) return;
      done = true;
      root.removeAttribute('data-rail-animating');
    };
    rail?.addEventListener('transitionend', end, { once: true });
    setTimeout(end, 500);
    label();
  });
}

export function installSidebar(): void {
  renderBadges();
  on(DOWNLOADS_CHANGED_EVENT, renderBadges);
  on(DOWNLOAD_PROGRESS_EVENT, renderBadges);
  watchCompletions();
  installMorePanel();
  installCollapseToggle();
  warmCatalogWhenIdle({ onActiveChange: true });
}
