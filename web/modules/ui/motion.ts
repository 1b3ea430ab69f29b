// How rich the TV effects may be.
export type EffectsTier = 'full' | 'lite';

let tier: EffectsTier | undefined;

export function motionEnabled(): boolean {
  if (document.documentElement.getAttribute('data-perf-mode') === 'on') return false;
  return !matchMedia('(prefers-reduced-motion: reduce)').matches;
}

/** Decided once per page: a stored choice, else the device's memory, cores and processor. */
export function effectsTier(): EffectsTier {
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
