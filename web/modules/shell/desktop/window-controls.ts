// The custom title bar and the resize zones of the frameless main window. Window operations go
// through the layer's window module on the calling window.
import { log } from '../../core/log';
import { invoke, isNativeDesktop, listen } from '../../native/native';

export const RESIZE_DIRECTIONS = ['North', 'South', 'East', 'West', 'SouthWest', 'SouthEast'] as const;

async function syncMaximized(bar: HTMLElement | null, edges: HTMLElement | null): Promise<void> {
  try {
    const max = (await invoke<boolean>('window:is_maximized')) === true;
    bar?.toggleAttribute('data-maximized', max);
    edges?.toggleAttribute('data-maximized', max);
    const btn = bar?.querySelector<HTMLButtonElement>('[data-action="maximize"]');
    if (btn) {
      const label = max ? 'Restore' : 'Maximize';
      btn.setAttribute('aria-label', label);
      btn.title = label;
    }
  } catch {
    /* answers may fail or come late; the next resize syncs again */
  }
}

async function syncFullscreen(): Promise<void> {
  try {
    const fs = (await invoke<boolean>('window:is_fullscreen')) === true;
    document.documentElement.toggleAttribute('data-fullscreen', fs);
    try {
      sessionStorage.setItem('xt_fullscreen', fs ? '1' : '0');
    } catch {
      /* the next page only flashes the title bar */
    }
  } catch {
    /* ignored */
  }
}

const ACTIONS: Record<string, string> = {
  minimize: 'window:minimize',
  maximize: 'window:toggle_maximize',
  close: 'window:close',
};

export function installWindowControls(): void {
  if (!isNativeDesktop()) return;
  const bar = document.getElementById('xt-titlebar');
  const edges = document.getElementById('xt-resize-edges');
  const sync = () => {
    void syncMaximized(bar, edges);
    void syncFullscreen();
  };
  sync();
  listen('window:resized', sync).catch((e) => log.warn('[xt:titlebar] window API import failed:', e));

  bar?.querySelectorAll<HTMLButtonElement>('button[data-action]').forEach((btn) => {
    const action = btn.dataset.action!;
    btn.addEventListener('click', async () => {
      try {
        await invoke(ACTIONS[action]);
        if (action === 'maximize') await syncMaximized(bar, edges);
      } catch (e) {
        log.warn('[xt:titlebar] action failed:', action, e);
      }
    });
  });
  bar?.addEventListener('dblclick', (e) => {
    if ((e.target as Element).closest('button')) return;
    invoke('window:toggle_maximize')
      .then(() => syncMaximized(bar, edges))
      .catch((err) => log.warn('[xt:titlebar] action failed:', 'maximize', err));
  });
  // Drag regions: a primary press on the bar outside its buttons moves the window.
  bar?.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || e.detail > 1 || (e.target as Element).closest('button')) return;
    invoke('window:start_dragging').catch(() => {});
  });

  edges?.querySelectorAll<HTMLElement>('[data-direction]').forEach((zone) => {
    zone.addEventListener('mousedown', (e) => {
      if (e.button !== 0) return;
      e.preventDefault();
      invoke('window:start_resize_dragging', { direction: zone.dataset.direction }).catch((err) =>
        log.warn('[xt:resize] startResizeDragging failed:', err),
      );
    });
  });
}
