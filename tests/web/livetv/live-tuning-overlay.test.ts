// The tuning card's life: how long each kind may stand, one card at a time, and the channel's
// name as text.
import { describe, expect, it, vi } from 'vitest';
// No public logo list from here: the card's logo tile is the channel's initials.
vi.mock('../../../web/modules/catalog/logo-fallback', () => ({ requestLogoFallback: async () => {} }));
import { createTuningOverlay, TUNING_LIVE_MS, TUNING_REPLAY_MS, type TuningClock } from '../../../web/modules/livetv/live-tuning-overlay';

function setup() {
  let t = 0;
  const timers = new Map<number, { at: number; fn: () => void }>();
  let next = 1;
  const clock: TuningClock = {
    setTimeout: (fn, ms) => {
      timers.set(next, { at: t + ms, fn });
      return next++;
    },
    clearTimeout: (id) => void timers.delete(id as number),
  };
  const advance = (ms: number) => {
    t += ms;
    for (const [id, x] of [...timers].sort((a, b) => a[1].at - b[1].at)) {
      if (x.at > t) continue;
      timers.delete(id);
      x.fn();
    }
  };
  const wrap = document.createElement('div');
  document.body.replaceChildren(wrap);
  return { wrap, advance, overlay: createTuningOverlay(wrap, clock) };
}

const cards = (wrap: HTMLElement) => wrap.querySelectorAll('.livetv-tuning');

describe('the tuning card', () => {
  it.each([
    ['live', TUNING_LIVE_MS, 8000],
    ['replay', TUNING_REPLAY_MS, 22000],
  ] as const)('a %s card stands until %i ms have passed', (kind, limit, ms) => {
    expect(limit).toBe(ms);
    const { wrap, advance, overlay } = setup();
    overlay.show({ id: 103, name: 'Arte', logo: null }, kind);
    advance(ms - 1);
    expect(cards(wrap)).toHaveLength(1);
    advance(1);
    expect(cards(wrap)).toHaveLength(0);
  });

  it('a new tune replaces the card and its time; hide takes it at once', () => {
    const { wrap, advance, overlay } = setup();
    overlay.show({ id: 101, name: 'Eins', logo: null }, 'live');
    advance(7000);
    overlay.show({ id: 103, name: 'Arte', logo: null }, 'replay');
    advance(2000);
    expect(cards(wrap)).toHaveLength(1);
    expect((cards(wrap)[0] as HTMLElement).dataset.kind).toBe('replay');
    overlay.hide();
    expect(cards(wrap)).toHaveLength(0);
  });

  it('shows a provider name as text, never as markup', () => {
    const { wrap, overlay } = setup();
    overlay.show({ id: 108, name: '<b>News</b><img src=x onerror=alert(1)>', logo: null }, 'live');
    const name = wrap.querySelector('.livetv-tuning__name')!;
    expect(name.textContent).toBe('<b>News</b><img src=x onerror=alert(1)>');
    expect(wrap.querySelector('.livetv-tuning img[src="x"], .livetv-tuning b')).toBeNull();
  });
});
