// How rich the TV effects may be.
export type EffectsTier = 'full' | 'lite';

let tier: EffectsTier | undefined;

export function motionEnabled(): boolean {
  if (document.documentElement.getAttribute('data-perf-mode') === 'on') return false;
  return !matchMedia('(prefers-reduced-motion: reduce)').matches;
}

/** Decided once per page: a stored choice, else the device's memory, cores and processor. */
export function getTvEffectsTier(): EffectsTier {
  if (tier) return tier;
  let stored: string | null = null;
  try {
    stored = localStorage.getItem('xt_tv_effects');
  } catch {
    /* decide from the device */
  }
  if (stored === 'full' || stored === 'lite') tier = stored;
  else {
    const nav = navigator as Navigator & { deviceMemory?: number };
    const ua = navigator.userAgent.toLowerCase();
    const lowMem = typeof nav.deviceMemory === 'number' && nav.deviceMemory <= 2;
    const weakAndroid = ua.includes('android') && (navigator.hardwareConcurrency || 8) <= 4;
    const armv7 = ua.includes('armv7') || ua.includes('armeabi');
    tier = lowMem || weakAndroid || armv7 ? 'lite' : 'full';
  }
  document.documentElement.setAttribute('data-tv-effects', tier);
  return tier;
}

export function isLiteTier(): boolean {
  return getTvEffectsTier() === 'lite';
}

/** Motion allowed and the device strong enough for the rich effects. */
export function richTvEffects(): boolean {
  return motionEnabled() && getTvEffectsTier() === 'full';
}

const LITE_GUIDE_BACK_MS = 6 * 3600_000;
const LITE_GUIDE_AHEAD_MS = 48 * 3600_000;

/** The part of the guide a lite device keeps: 6 hours back, 48 ahead; a full device keeps it all. */
export function liteGuideWindow(now = Date.now()): { fromMs: number; toMs: number } | undefined {
  return isLiteTier() ? { fromMs: now - LITE_GUIDE_BACK_MS, toMs: now + LITE_GUIDE_AHEAD_MS } : undefined;
}

export type GuideDetailMode = 'now-next' | 'full';
export function guideDetailMode(): GuideDetailMode {
  return isLiteTier() ? 'now-next' : 'full';
}

/** How often views refresh a now-next guide. */
export const LITE_GUIDE_REFRESH_MS = 1_800_000;

export const EASE_OUT_EXPO = 'cubic-bezier(0.16, 1, 0.3, 1)';

// View transitions started here: none while the client router prepares a swap.
let suppressed = false;
let running: { skipTransition(): void; finished: Promise<void> } | null = null;
export function suppressViewTransitions(): void {
  suppressed = true;
}
export function resumeViewTransitions(): void {
  suppressed = false;
}

type VtDocument = Document & {
  startViewTransition?: (update: () => void | Promise<void>) => { skipTransition(): void; finished: Promise<void> };
};

export async function withViewTransition(update: () => void | Promise<void>): Promise<void> {
  const doc = document as VtDocument;
  if (!motionEnabled() || !doc.startViewTransition || suppressed || document.documentElement.hasAttribute('data-astro-transition')) {
    await update();
    return;
  }
  running?.skipTransition();
  const vt = doc.startViewTransition(update);
  running = vt;
  try {
    await vt.finished;
  } catch {
    /* a skipped transition still ran the update */
  } finally {
    if (running === vt) running = null;
  }
}

