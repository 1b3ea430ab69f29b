// Interface sounds for keyboard and remote use; pointer and touch activations stay silent, and
// nothing plays over a playing video.
import { FAVORITES_CHANGED_EVENT, on, WATCHLIST_CHANGED_EVENT } from '../core/events';
import { log } from '../core/log';
import { getUiSoundsEnabled } from '../shell/shell-settings';

export type UiSound = 'nav' | 'select' | 'confirm' | 'launch';

const FILES: Record<UiSound, string> = {
  nav: '/sounds/ui-nav.wav',
  select: '/sounds/ui-select.wav',
  confirm: '/sounds/ui-confirm.wav',
  launch: '/sounds/ui-launch.wav',
};
const CHIMED_KEY = 'xt_ui_launch_chimed';
const NAV_GAP_MS = 45;
const KEY_WINDOW_MS = 200;

let ctx: AudioContext | null | undefined;
const buffers = new Map<UiSound, AudioBuffer>();
const loading = new Map<UiSound, Promise<AudioBuffer | null>>();
let lastNav = -Infinity;
let selectTimer: ReturnType<typeof setTimeout> | undefined;

// The player shares this context once it lands; until then the sounds own it.
function audioContext(): AudioContext | null {
  if (ctx !== undefined) return ctx;
  const Ctor = (globalThis as { AudioContext?: typeof AudioContext }).AudioContext;
  try {
    ctx = Ctor ? new Ctor() : null;
  } catch {
    ctx = null;
  }
  return ctx;
}

function videoPlaying(): boolean {
  return Array.from(document.querySelectorAll('video')).some((v) => !v.paused && !v.ended && v.readyState >= 2);
}

// The files' bytes, fetched ahead so the first sound needs only its decoding.
const fetched = new Map<UiSound, Promise<ArrayBuffer>>();

function fetchBytes(name: UiSound): Promise<ArrayBuffer> {
  let p = fetched.get(name);
  if (!p) {
    p = fetch(FILES[name]).then((r) => r.arrayBuffer());
    // A failed fetch is tried again by the next sound.
    p.catch(() => fetched.delete(name));
    fetched.set(name, p);
  }
  return p;
}

function load(name: UiSound, ac: AudioContext): Promise<AudioBuffer | null> {
  const have = buffers.get(name);
  if (have) return Promise.resolve(have);
  let p = loading.get(name);
  if (!p) {
    p = fetchBytes(name)
      .then((bytes) => {
        // Decoding takes the bytes over: should it fail, the next sound fetches them again.
        fetched.delete(name);
        return ac.decodeAudioData(bytes);
      })
      .then((buf) => {
        buffers.set(name, buf);
        return buf;
      })
      .catch((e) => {
        log.warn('[xt:ui-sounds] failed to load', name, e);
        return null;
      })
      .finally(() => loading.delete(name));
    loading.set(name, p);
  }
  return p;
}

export async function playUiSound(name: UiSound): Promise<boolean> {
  if (typeof window === 'undefined' || !getUiSoundsEnabled()) return false;
  if ((name === 'nav' || name === 'select') && videoPlaying()) return false;
  if (name === 'nav') {
    const now = performance.now();
    if (now - lastNav < NAV_GAP_MS) return false;
    lastNav = now;
  }
  if (name !== 'select' && selectTimer !== undefined) {
    clearTimeout(selectTimer);
    selectTimer = undefined;
  }
  const ac = audioContext();
  if (!ac) return false;
  try {
    if (ac.state === 'suspended') await ac.resume();
  } catch {
    return false;
  }
  if (ac.state === 'suspended') return false;
  const buf = await load(name, ac);
  if (!buf) return false;
  try {
    const src = ac.createBufferSource();
    src.buffer = buf;
    src.connect(ac.destination);
    src.start();
    return true;
  } catch {
    return false;
  }
}

export function markLaunchChimed(): void {
  try {
    sessionStorage.setItem(CHIMED_KEY, '1');
  } catch {
    /* the chime may play again */
  }
}

const NAV_KEYS = new Set(['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'PageUp', 'PageDown', 'Home', 'End']);
const ACTIVATABLE = 'button, a, [role="button"], [role="menuitem"], [tabindex]';

let installed = false;
export function installUiSounds(): void {
  if (installed || typeof document === 'undefined') return;
  installed = true;
  let navKeyAt = -Infinity;
  let activationAt = -Infinity;
  let pointerAt = -Infinity;
  const opts = { passive: true, capture: true } as const;
  document.addEventListener('keydown', (e) => {
    if (NAV_KEYS.has(e.key)) navKeyAt = performance.now();
    if (e.key === 'Enter' || e.key === ' ') activationAt = performance.now();
  }, opts);
  document.addEventListener('keyup', (e) => {
    if (e.key === ' ') activationAt = performance.now();
  }, opts);
  document.addEventListener('focusin', () => {
    if (performance.now() - navKeyAt < KEY_WINDOW_MS) void playUiSound('nav');
  }, opts);
  document.addEventListener('pointerdown', (e) => {
    if (e.isTrusted) pointerAt = performance.now();
  }, opts);
  document.addEventListener('click', (e) => {
    if (e.detail !== 0 || performance.now() - activationAt >= KEY_WINDOW_MS) return;
    if (!(e.target as Element | null)?.closest?.(ACTIVATABLE)) return;
    if (selectTimer !== undefined) clearTimeout(selectTimer);
    selectTimer = setTimeout(() => {
      selectTimer = undefined;
      void playUiSound('select');
    }, 20);
  }, opts);
  const confirmIfKeyboard = () => {
    const now = performance.now();
    if (pointerAt < activationAt && now - activationAt < KEY_WINDOW_MS) void playUiSound('confirm');
  };
  on(FAVORITES_CHANGED_EVENT, (d) => {
    if (d?.isFav === true) confirmIfKeyboard();
  });
  on(WATCHLIST_CHANGED_EVENT, (d) => {
    if (d?.onWatchlist === true) confirmIfKeyboard();
  });

  if (!getUiSoundsEnabled()) return;
  // Only the bytes: the audio context waits for the first sound. Making one asks the web
  // process for the session bus, and without one it runs dbus-launch from the page's thread,
  // a fork of the whole process that held the page for 0.1-0.3 s with a large catalogue loaded.
  setTimeout(() => void fetchBytes('nav').catch(() => {}), 300);
  let chimed = false;
  try {
    chimed = sessionStorage.getItem(CHIMED_KEY) !== null;
  } catch {
    /* unknown: play */
  }
  if (!chimed) {
    void playUiSound('launch').then((played) => {
      if (played) markLaunchChimed();
    });
  }
}
