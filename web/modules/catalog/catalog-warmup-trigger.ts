// Starts the active playlist's catalogue warm-up once the page is idle (and, for the desktop
// sidebar, after every playlist switch). The catalogue module loads only then.

const WARMING_EVENTS = ['xt:catalog-warming-start', 'xt:catalog-warming-progress', 'xt:catalog-warming-bytes', 'xt:catalog-warmed'];
const sinceStart: { type: string; detail: unknown }[] = [];
let recording = false;

/** The warm-up events since the last start: a warm-up can begin before the strip's island has
 * hydrated, and the island catches up from these. */
export function warmingEventsSoFar(): readonly { type: string; detail: unknown }[] {
  return sinceStart;
}

function recordWarmingEvents(): void {
  if (recording || typeof document === 'undefined') return;
  recording = true;
  for (const type of WARMING_EVENTS) {
    document.addEventListener(type, (e) => {
      if (type === WARMING_EVENTS[0]) sinceStart.length = 0;
      sinceStart.push({ type, detail: (e as CustomEvent).detail });
    });
  }
}

export function warmCatalogWhenIdle({ onActiveChange = false }: { onActiveChange?: boolean } = {}): void {
  recordWarmingEvents();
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
