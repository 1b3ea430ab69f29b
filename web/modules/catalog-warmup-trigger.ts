// Starts the active playlist's catalogue warm-up once the page is idle (and, for the desktop
// sidebar, after every playlist switch). The catalogue module loads only then.

export function warmCatalogWhenIdle({ onActiveChange = false }: { onActiveChange?: boolean } = {}): void {
  const path = location.pathname.replace(/\/+$/, '');
  if (path === '/login' || path.startsWith('/login/')) return;
  const warm = () => {
    import('./catalog').then((m) => m.warmupActive()).catch(() => {});
  };
  const ric = (globalThis as { requestIdleCallback?: (cb: () => void, o: { timeout: number }) => void }).requestIdleCallback;
  if (typeof ric === 'function') ric(warm, { timeout: 2000 });
  else setTimeout(warm, 500);
  if (onActiveChange) document.addEventListener('xt:active-changed', warm);
}
