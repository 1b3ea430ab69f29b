// The TV layout's test: the head script marks an accepted TV device on the root.
declare global {
  interface Window {
    XtAndroidDevice?: { isTv?: () => boolean };
  }
}

export function isTvUi(): boolean {
  if (typeof document === 'undefined') return false;
  if (document.documentElement.getAttribute('data-tv') === '1') return true;
  try {
    return window.XtAndroidDevice?.isTv?.() === true;
  } catch {
    return false;
  }
}

export function isRtl(): boolean {
  return typeof document !== 'undefined' && document.documentElement.getAttribute('dir') === 'rtl';
}
