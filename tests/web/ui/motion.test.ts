import { afterEach, describe, expect, it, vi } from 'vitest';

// The tier is decided once per page, so each case loads the module afresh.
async function freshMotion(stored: string | null, device: { memory?: number; ua?: string; cores?: number } = {}) {
  vi.resetModules();
  localStorage.clear();
  if (stored !== null) localStorage.setItem('xt_tv_effects', stored);
  vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(device.ua ?? 'Mozilla/5.0 (X11; Linux x86_64)');
  vi.spyOn(navigator, 'hardwareConcurrency', 'get').mockReturnValue(device.cores ?? 8);
  Object.defineProperty(navigator, 'deviceMemory', { value: device.memory, configurable: true });
  return import('../../../web/modules/ui/motion');
}

afterEach(() => {
  vi.restoreAllMocks();
  document.documentElement.removeAttribute('data-tv-effects');
  document.documentElement.removeAttribute('data-perf-mode');
});

describe('effects tier', () => {
  it.each([
    ['stored lite', 'lite', {}, 'lite'],
    ['stored full wins over a weak device', 'full', { memory: 1 }, 'full'],
    ['2 GB of memory', null, { memory: 2 }, 'lite'],
    ['4 GB of memory', null, { memory: 4 }, 'full'],
    ['Android with 4 cores', null, { ua: 'Mozilla/5.0 (Linux; Android 11)', cores: 4 }, 'lite'],
    ['Android with 8 cores', null, { ua: 'Mozilla/5.0 (Linux; Android 11)', cores: 8 }, 'full'],
    ['ARMv7 processor', null, { ua: 'Mozilla/5.0 (Linux; armv7l)' }, 'lite'],
    ['a stored value that is no tier', 'ultra', {}, 'full'],
  ] as const)('%s → %s', async (_name, stored, device, tier) => {
    const m = await freshMotion(stored, device);
    expect(m.getTvEffectsTier()).toBe(tier);
    expect(m.isLiteTier()).toBe(tier === 'lite');
    expect(document.documentElement.getAttribute('data-tv-effects')).toBe(tier);
  });

  it('a lite device keeps 6 hours back and 48 ahead of the guide, now and next only', async () => {
    const m = await freshMotion('lite');
    const now = Date.UTC(2026, 0, 1, 12);
    expect(m.liteGuideWindow(now)).toEqual({ fromMs: now - 6 * 3600_000, toMs: now + 48 * 3600_000 });
    expect(m.guideDetailMode()).toBe('now-next');
    expect(m.richTvEffects()).toBe(false);
  });

  it('a full device keeps the whole guide; rich effects only while motion is allowed', async () => {
    const m = await freshMotion('full');
    expect(m.liteGuideWindow()).toBeUndefined();
    expect(m.guideDetailMode()).toBe('full');
    expect(m.richTvEffects()).toBe(true);
    document.documentElement.setAttribute('data-perf-mode', 'on');
    expect(m.richTvEffects()).toBe(false);
  });
});

describe('withViewTransition', () => {
  it('runs the update directly while transitions are suppressed, inside one when resumed', async () => {
    const m = await freshMotion('full');
    const start = vi.fn((update: () => void) => {
      update();
      return { skipTransition() {}, finished: Promise.resolve() };
    });
    (document as unknown as { startViewTransition: typeof start }).startViewTransition = start;
    const update = vi.fn();
    m.suppressViewTransitions();
    await m.withViewTransition(update);
    expect(start).not.toHaveBeenCalled();
    m.resumeViewTransitions();
    await m.withViewTransition(update);
    expect(start).toHaveBeenCalledTimes(1);
    expect(update).toHaveBeenCalledTimes(2);
    delete (document as unknown as { startViewTransition?: unknown }).startViewTransition;
  });
});
