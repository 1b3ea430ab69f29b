import { describe, expect, it } from 'vitest';
import { keepInView, resetKeepInView } from '../../../web/modules/ui/focus';

// A 300 px wide rail over a 1000 px track of ten 100 px items (happy-dom has no layout).
function rail() {
  const container = document.createElement('div');
  const track = document.createElement('div');
  container.appendChild(track);
  const items = Array.from({ length: 10 }, (_, i) => {
    const b = document.createElement('button');
    Object.defineProperty(b, 'offsetLeft', { value: i * 100 });
    Object.defineProperty(b, 'offsetParent', { value: track });
    track.appendChild(b);
    return b;
  });
  Object.defineProperty(container, 'clientWidth', { value: 300 });
  Object.defineProperty(track, 'scrollWidth', { value: 1000 });
  document.body.replaceChildren(container);
  return { container, track, items };
}

describe('keepInView', () => {
  it.each([
    [0, 'translate3d(0px, 0, 0)'],
    [5, 'translate3d(-450px, 0, 0)'],
    [9, 'translate3d(-700px, 0, 0)'],
  ])('focus on item %s moves the track by %s', (i, transform) => {
    const { container, track, items } = rail();
    container.scrollLeft = 40;
    keepInView(container, 'x', 50);
    items[i].focus();
    expect(track.style.transform).toBe(transform);
    expect(container.scrollLeft).toBe(0);
    expect(track.classList.contains('tv-keep-in-view-track')).toBe(true);
  });

  it('stops following after removal and resets the track', () => {
    const { container, track, items } = rail();
    const remove = keepInView(container, 'x', () => 0);
    items[3].focus();
    expect(track.style.transform).toBe('translate3d(-300px, 0, 0)');
    remove();
    items[6].focus();
    expect(track.style.transform).toBe('translate3d(-300px, 0, 0)');
    resetKeepInView(container);
    expect(track.style.transform).toBe('');
  });
});
