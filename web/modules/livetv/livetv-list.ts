// A virtual list of fixed-height rows: the spacer is as tall as every row, only the rows in view
// and a few on each side exist, and scrolling redraws at most once per animation frame. It keeps
// tens of thousands of channels as cheap to scroll as a dozen.

import { getDensityFactor } from '../stores/app-settings';

export const OVERSCAN = 6;
export const OVERSCAN_PERF = 2;
export const MIN_ROW_HEIGHT = 48;

export function computeRowHeight(rootFontPx: number, density: number): number {
  return Math.max(MIN_ROW_HEIGHT, Math.round(rootFontPx * 4.25 * density));
}

export interface VirtualListOptions<T> {
  list: HTMLElement;
  spacer: HTMLElement;
  viewport: HTMLElement;
  /** Builds one row; the list positions it. */
  renderRow: (item: T, index: number) => HTMLElement;
}

export function createVirtualList<T>({ list, spacer, viewport, renderRow }: VirtualListOptions<T>) {
  let items: readonly T[] = [];
  let rowHeight = measureRowHeight();
  let queued = false;
  let first = 0;
  let last = -1;
  // Rows still in range are kept from one frame to the next: a scroll step builds only the rows
  // it brings into view, and their logos stay loaded.
  let built = new Map<number, HTMLElement>();

  function measureRowHeight(): number {
    const px = parseFloat(getComputedStyle(document.documentElement).fontSize) || 16;
    return computeRowHeight(px, getDensityFactor());
  }

  const overscan = () => (document.documentElement.dataset.perfMode === 'on' ? OVERSCAN_PERF : OVERSCAN);

  function draw(): void {
    queued = false;
    const top = list.scrollTop;
    const height = list.clientHeight || window.innerHeight;
    const from = Math.max(0, Math.floor(top / rowHeight) - overscan());
    const to = Math.min(items.length - 1, Math.ceil((top + height) / rowHeight) + overscan());
    first = from;
    last = to;
    const old = built;
    const next = new Map<number, HTMLElement>();
    const before: HTMLElement[] = [];
    const after: HTMLElement[] = [];
    let kept = 0;
    for (let i = from; i <= to; i++) {
      let row = old.get(i);
      if (row) kept++;
      else {
        row = renderRow(items[i], i);
        row.dataset.index = String(i);
        row.style.height = `${rowHeight}px`;
        (kept ? after : before).push(row);
      }
      next.set(i, row);
    }
    built = next;
    viewport.style.transform = `translateY(${from * rowHeight}px)`;
    // Rows still in range stay where they are; only those that left are taken out and the new
    // ones put at either end, so a scroll step touches a few rows instead of re-inserting all.
    if (kept && viewport.childElementCount === old.size) {
      for (const [i, row] of old) if (!next.has(i)) row.remove();
      if (before.length) viewport.prepend(...before);
      if (after.length) viewport.append(...after);
    } else viewport.replaceChildren(...next.values());
  }

  /** Builds every row in range afresh (new items). */
  function rebuild(): void {
    built = new Map();
    draw();
  }

  /** Refills the rows in range in place (same items, changed content): the elements stay, so
   * focus and a press under way keep their target. */
  function refresh(): void {
    for (const [i, row] of built) {
      if (i >= items.length) continue;
      const fresh = renderRow(items[i], i);
      for (const name of row.getAttributeNames()) if (!fresh.hasAttribute(name)) row.removeAttribute(name);
      for (const name of fresh.getAttributeNames()) row.setAttribute(name, fresh.getAttribute(name)!);
      row.dataset.index = String(i);
      row.style.height = `${rowHeight}px`;
      row.replaceChildren(...fresh.childNodes);
    }
    draw();
  }

  function schedule(): void {
    if (queued) return;
    queued = true;
    requestAnimationFrame(draw);
  }

  list.addEventListener('scroll', schedule, { passive: true });

  return {
    get rowHeight() {
      return rowHeight;
    },
    get items() {
      return items;
    },
    setItems(next: readonly T[]): void {
      items = next;
      spacer.style.height = `${items.length * rowHeight}px`;
      if (list.scrollTop > Math.max(0, items.length * rowHeight - list.clientHeight)) list.scrollTop = 0;
      rebuild();
    },
    redraw: refresh,
    /** Recomputes the row height (a resize or a density change); true when it changed. */
    remeasure(): boolean {
      const h = measureRowHeight();
      if (h === rowHeight) return false;
      rowHeight = h;
      spacer.style.height = `${items.length * rowHeight}px`;
      rebuild();
      return true;
    },
    /** Scrolls a row into view with a margin of rows, draws it and returns its element. */
    reveal(index: number, margin = 2): HTMLElement | null {
      if (index < 0 || index >= items.length) return null;
      const top = index * rowHeight;
      const pad = margin * rowHeight;
      if (top - pad < list.scrollTop) list.scrollTop = Math.max(0, top - pad);
      else if (top + rowHeight + pad > list.scrollTop + list.clientHeight) list.scrollTop = top + rowHeight + pad - list.clientHeight;
      if (index < first || index > last || queued) draw();
      return viewport.querySelector<HTMLElement>(`[data-index="${index}"]`);
    },
    pageRows(): number {
      return Math.max(1, Math.floor(list.clientHeight / rowHeight) - 1);
    },
    skeleton(): void {
      const count = Math.max(14, Math.ceil(Math.max(list.clientHeight, window.innerHeight - 120) / rowHeight) + 4);
      const rows: HTMLElement[] = [];
      for (let i = 0; i < count; i++) {
        const row = document.createElement('div');
        row.className = 'livetv-row livetv-row--skeleton';
        row.style.height = `${rowHeight}px`;
        row.style.animationDelay = `${(i % 8) * 80}ms`;
        rows.push(row);
      }
      built = new Map();
      viewport.style.transform = '';
      viewport.replaceChildren(...rows);
    },
  };
}

export type VirtualList<T> = ReturnType<typeof createVirtualList<T>>;
