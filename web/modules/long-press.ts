// Long press by Enter or pointer on list items; a short press activates.
export interface LongPressOptions<T> {
  container: HTMLElement;
  targetSelector: string;
  resolveTarget: (el: Element) => T | null | undefined;
  onLongPress: (t: T) => void;
  onActivate: (t: T) => void;
  holdMs?: number;
  moveThresholdPx?: number;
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
      o.onLongPress(t);
    }, holdMs);
  };
  const keyup = (e: KeyboardEvent) => {
    if (e.key !== 'Enter') return;
    stop();
    if (keyTarget === null) return;
    e.preventDefault();
    const t = keyTarget;
    keyTarget = null;
    if (!keyLong) o.onActivate(t);
  };
  const down = (e: PointerEvent) => {
    const t = find(e);
    if (t === null) return;
    ptrTarget = t;
    ptrX = e.clientX;
    ptrY = e.clientY;
    stop();
    timer = setTimeout(() => {
      timer = undefined;
      swallowClick = true;
      o.onLongPress(t);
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
    const t = find(e);
    if (t === null) return;
    e.preventDefault();
    o.onActivate(t);
  };
  const c = o.container;
  c.addEventListener('keydown', keydown);
  c.addEventListener('keyup', keyup);
  c.addEventListener('pointerdown', down);
  c.addEventListener('pointermove', move);
  c.addEventListener('pointerup', up);
  c.addEventListener('pointercancel', up);
  c.addEventListener('click', click, true);
  return {
    destroy() {
      stop();
      c.removeEventListener('keydown', keydown);
      c.removeEventListener('keyup', keyup);
      c.removeEventListener('pointerdown', down);
      c.removeEventListener('pointermove', move);
      c.removeEventListener('pointerup', up);
      c.removeEventListener('pointercancel', up);
      c.removeEventListener('click', click, true);
    },
  };
}
