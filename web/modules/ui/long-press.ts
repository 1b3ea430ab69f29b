// Long press by Enter or pointer on list items; a short press activates.
export interface LongPressOptions<T> {
  container: HTMLElement;
  targetSelector: string;
  resolveTarget: (el: Element) => T | null | undefined;
  /** `at` is where the pointer was held; null for a held Enter key. */
  onLongPress: (t: T, at: { x: number; y: number } | null) => void;
  /** Without it a short press is left to the container's own handlers. */
  onActivate?: (t: T) => void;
  holdMs?: number;
  moveThresholdPx?: number;
  /** Enter held on an item counts too (default true). */
  keyboard?: boolean;
  /** Pointer types that can long-press (default every type). */
  pointerTypes?: readonly string[];
}

export function createLongPress<T>(o: LongPressOptions<T>): { destroy(): void } {
  const holdMs = o.holdMs ?? 650;
  const slop = o.moveThresholdPx ?? 8;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let keyTarget: T | null = null;
  let keyLong = false;
  let ptrTarget: T | null = null;
  let ptrX = 0;
  let ptrY = 0;
  let swallowClick = false;

  const find = (e: Event): T | null => {
    const el = (e.target as Element | null)?.closest?.(o.targetSelector);
    if (!el || !o.container.contains(el)) return null;
    return o.resolveTarget(el) ?? null;
  };
  const stop = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  };
  const keydown = (e: KeyboardEvent) => {
    if (e.key !== 'Enter') return;
    const t = find(e);
    if (t === null) return;
    e.preventDefault();
    if (e.repeat) return;
    keyTarget = t;
    keyLong = false;
    stop();
    timer = setTimeout(() => {
      timer = undefined;
      keyLong = true;
      o.onLongPress(t, null);
    }, holdMs);
  };
  const keyup = (e: KeyboardEvent) => {
    if (e.key !== 'Enter') return;
    stop();
    if (keyTarget === null) return;
    e.preventDefault();
    const t = keyTarget;
    keyTarget = null;
    if (!keyLong) o.onActivate?.(t);
  };
  const down = (e: PointerEvent) => {
    if (o.pointerTypes && !o.pointerTypes.includes(e.pointerType)) return;
    swallowClick = false;
    const t = find(e);
    if (t === null) return;
    ptrTarget = t;
    ptrX = e.clientX;
    ptrY = e.clientY;
    stop();
    const at = { x: ptrX, y: ptrY };
    timer = setTimeout(() => {
      timer = undefined;
      swallowClick = true;
      o.onLongPress(t, at);
    }, holdMs);
  };
  const move = (e: PointerEvent) => {
    if (timer === undefined || ptrTarget === null) return;
    if (Math.abs(e.clientX - ptrX) > slop || Math.abs(e.clientY - ptrY) > slop) {
      stop();
      ptrTarget = null;
    }
  };
  const up = () => {
    stop();
    ptrTarget = null;
  };
  const click = (e: MouseEvent) => {
    if (swallowClick) {
      swallowClick = false;
      e.preventDefault();
      e.stopPropagation();
      return;
    }
    if (!o.onActivate) return;
    const t = find(e);
    if (t === null) return;
    e.preventDefault();
    o.onActivate(t);
  };
  // A scroll under a held finger is a drag, not a press.
  const scrolled = () => {
    stop();
    ptrTarget = null;
  };
  const listeners: [string, EventListener, AddEventListenerOptions?][] = [
    ['pointerdown', down as EventListener],
    ['pointermove', move as EventListener],
    ['pointerup', up],
    ['pointercancel', up],
    ['scroll', scrolled, { passive: true }],
    ['click', click as EventListener, { capture: true }],
  ];
  if (o.keyboard !== false) listeners.push(['keydown', keydown as EventListener], ['keyup', keyup as EventListener]);
  const c = o.container;
  for (const [type, fn, opts] of listeners) c.addEventListener(type, fn, opts);
  return {
    destroy() {
      stop();
      for (const [type, fn, opts] of listeners) c.removeEventListener(type, fn, opts);
    },
  };
}
