// Starts the active playlist's catalogue warm-up once the page is idle (and, for the desktop
// sidebar, after every playlist switch). The catalogue module loads only then.

import { whenIdle } from '../core/idle';
import {
  ACTIVE_CHANGED_EVENT,
  CATALOG_WARMED_EVENT,
  on,
  WARMING_BYTES_EVENT,
  WARMING_PROGRESS_EVENT,
  WARMING_START_EVENT,
  type PageEvents,
} from '../core/events';

const WARMING_EVENTS = [WARMING_START_EVENT, WARMING_PROGRESS_EVENT, WARMING_BYTES_EVENT, CATALOG_WARMED_EVENT] as const;
type WarmingEventName = (typeof WARMING_EVENTS)[number];

/** One warm-up event as it was heard: its name and detail, kept together. */
export type WarmingEvent = { [K in WarmingEventName]: { type: K; detail: PageEvents[K] } }[WarmingEventName];

const sinceStart: WarmingEvent[] = [];
let recording = false;

/** The warm-up events since the last start: a warm-up can begin before the strip's island has
 * hydrated, and the island catches up from these. */
export function warmingEventsSoFar(): readonly WarmingEvent[] {
  return sinceStart;
}

function record<K extends WarmingEventName>(type: K): void {
  on(type, (detail) => {
    if (type === WARMING_START_EVENT) sinceStart.length = 0;
    sinceStart.push({ type, detail } as WarmingEvent);
  });
}

function recordWarmingEvents(): void {
  if (recording || typeof document === 'undefined') return;
  recording = true;
  for (const type of WARMING_EVENTS) record(type);
}

export function warmCatalogWhenIdle({ onActiveChange = false }: { onActiveChange?: boolean } = {}): void {
  recordWarmingEvents();
  const path = location.pathname.replace(/\/+$/, '');
  if (path === '/login' || path.startsWith('/login/')) return;
  const warm = () => {
    import('./catalog').then((m) => m.warmupActive()).catch(() => {});
  };
  whenIdle(warm, 2000, 500);
  if (onActiveChange) on(ACTIVE_CHANGED_EVENT, warm);
}
