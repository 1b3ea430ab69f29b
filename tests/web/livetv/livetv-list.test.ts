// The virtual list keeps rows still in range as they are while it scrolls: the rows on screen
// must stay one run of consecutive indexes in order, whatever the steps.
import { describe, expect, it } from 'vitest';
import { createVirtualList } from '../../../web/modules/livetv/livetv-list';

function setup(count: number) {
  document.body.innerHTML = '<div id="list"><div id="spacer"><div id="viewport"></div></div></div>';
  const list = document.getElementById('list')!;
  Object.defineProperty(list, 'clientHeight', { value: 480 });
  const viewport = document.getElementById('viewport')!;
  let builds = 0;
  const vl = createVirtualList<number>({
    list,
    spacer: document.getElementById('spacer')!,
    viewport,
    renderRow: (n) => {
      builds++;
      const row = document.createElement('div');
      row.textContent = `channel ${n}`;
      return row;
    },
  });
  vl.setItems(Array.from({ length: count }, (_, i) => i));
  const scrollTo = async (rows: number) => {
    list.scrollTop = rows * vl.rowHeight;
    list.dispatchEvent(new Event('scroll'));
    await new Promise((r) => requestAnimationFrame(r));
  };
  const shown = () => [...viewport.children].map((r) => Number((r as HTMLElement).dataset.index));
  return { vl, viewport, scrollTo, shown, builds: () => builds };
}

describe('createVirtualList', () => {
  it('shows one ordered run of rows after steps down, up, a jump and back, building only new rows', async () => {
    const { viewport, scrollTo, shown, builds } = setup(20_000);
    // [first row in view, rows that must be built by this step]
    const steps: [number, number][] = [
      [2, 2],
      [5, 3],
      [4, 0],
      [1, 0],
      [0, 0],
      [9_000, -1],
      [8_998, 2],
      [9_003, 5],
      [19_990, -1],
    ];
    for (const [top, built] of steps) {
      const keep = new Map([...viewport.children].map((r) => [(r as HTMLElement).dataset.index, r]));
      const before = builds();
      await scrollTo(top);
      const idx = shown();
      expect(idx.length).toBeGreaterThan(0);
      expect(idx).toEqual(idx.map((_, k) => idx[0]! + k));
      expect(idx[0]).toBeLessThanOrEqual(top);
      expect(idx.at(-1)).toBeGreaterThanOrEqual(Math.min(19_999, top + 10));
      if (built >= 0) expect([top, builds() - before]).toEqual([top, built]);
      for (const r of viewport.children) {
        const old = keep.get((r as HTMLElement).dataset.index);
        if (old) expect(r).toBe(old);
      }
    }
  });
});
