// Mouse drag scrolls a horizontal rail; a press that never became a drag keeps its click.
export function enableDragScroll(el: HTMLElement): { destroy(): void } {
  let id: number | null = null;
  let startX = 0;
  let startScroll = 0;
  let dragging = false;
  let snap = '';

  const end = () => {
    if (id === null) return;
    if (dragging) {
      el.removeAttribute('data-drag-scrolling');
      el.style.scrollSnapType = snap;
      try {
        el.releasePointerCapture(id);
      } catch {
        /* already released */
      }
      const swallow = (e: Event) => {
        e.preventDefault();
        e.stopPropagation();
      };
      window.addEventListener('click', swallow, { capture: true, once: true });
      setTimeout(() => window.removeEventListener('click', swallow, { capture: true }), 0);
    }
    id = null;
    dragging = false;
  };
  const down = (e: PointerEvent) => {
    if (e.pointerType !== 'mouse' || e.button !== 0) return;
    id = e.pointerId;
    startX = e.clientX;
    startScroll = el.scrollLeft;
  };
  const move = (e: PointerEvent) => {
    if (id !== e.pointerId) return;
    if (!(e.buttons & 1)) return end();
    const travel = e.clientX - startX;
    if (!dragging) {
      if (Math.abs(travel) < 6) return;
      dragging = true;
      el.setPointerCapture(e.pointerId);
      el.setAttribute('data-drag-scrolling', 'true');
      snap = el.style.scrollSnapType;
      el.style.scrollSnapType = 'none';
    }
    el.scrollLeft = startScroll - travel;
  };
  const block = (e: Event) => {
    if (id !== null) e.preventDefault();
  };
  const listening = new AbortController();
  const { signal } = listening;
  el.addEventListener('pointerdown', down, { signal });
  el.addEventListener('pointermove', move, { signal });
  el.addEventListener('pointerup', end, { signal });
  el.addEventListener('pointercancel', end, { signal });
  el.addEventListener('dragstart', block, { signal });
  return {
    destroy() {
      end();
      listening.abort();
    },
  };
}
