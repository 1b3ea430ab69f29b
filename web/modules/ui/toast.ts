// Transient notifications at the top centre of the window. Titles and descriptions often carry
// outside text (provider names, error messages), so everything is set as text, never as markup.
import { translate } from '../../i18n/i18n';
import { LOCALE_CHANGED_EVENT, on } from '../core/events';
import { xIcon } from './icons';
import { EASE_OUT_EXPO } from './motion';

export type ToastVariant = 'default' | 'success' | 'warn' | 'error';

export interface ToastOptions {
  title?: string;
  description?: string;
  variant?: ToastVariant;
  duration?: number;
  action?: { label?: string; onClick?: () => void };
}

export type Dismiss = () => void;

const STYLE_ID = '_xt_toast_styles';
const CONTAINER_ID = '_xt_toast_container';
export const MAX_TOASTS = 4;
const DEFAULT_DURATION = 4000;
const MIN_RESUME_MS = 400;
const EASE_IN = EASE_OUT_EXPO;
const EASE_OUT = 'cubic-bezier(0.4, 0, 1, 1)';

const DEPTHS: ReadonlyArray<[number, number]> = [
  [1, 1],
  [0.985, 0.92],
  [0.97, 0.78],
  [0.955, 0.62],
];

/** The toasts' own style sheet, added to a document with its first toast (every layout shows toasts). */
export const TOAST_STYLES = `
#${CONTAINER_ID}{position:fixed;left:50%;transform:translateX(-50%);
top:calc(max(1rem, env(safe-area-inset-top)) + var(--xt-titlebar-h, 0px) + var(--xt-tv-overscan, 0) * 1vh);
z-index:10001;display:flex;flex-direction:column;gap:8px;margin:0;padding:0;list-style:none;
width:max-content;max-width:min(28rem, calc(100vw - 2rem));pointer-events:none}
@media (max-width:40em){#${CONTAINER_ID}{max-width:calc(100vw - 2rem)}}
.xt-toast{pointer-events:auto;position:relative;display:flex;gap:.75rem;align-items:flex-start;
min-width:18rem;max-width:28rem;border-radius:.75rem;overflow:hidden;background:var(--color-surface);
border:1px solid var(--color-line);color:var(--color-fg);padding:.75rem .75rem .75rem 1rem;
box-shadow:0 10px 30px rgb(0 0 0 / .25);transition:transform 200ms ${EASE_IN},opacity 200ms ${EASE_IN}}
.xt-toast__bar{position:absolute;inset-block:0;inset-inline-start:0;width:3px;background:var(--xt-toast-c)}
.xt-toast__body{flex:1;min-width:0}
.xt-toast__title{font-size:.8125rem;font-weight:600}
.xt-toast__desc{font-size:.6875rem;color:var(--color-fg-2);white-space:pre-line;margin-top:.125rem}
.xt-toast__action{display:block;margin-inline-start:auto;margin-top:.5rem;font-size:.75rem;color:var(--color-accent)}
.xt-toast__close{flex:none;width:1.5rem;height:1.5rem;display:grid;place-items:center;color:var(--color-fg-3);border-radius:.375rem}
.xt-toast__close:hover{color:var(--color-fg)}
@media (pointer:coarse){.xt-toast__close,.xt-toast__action{min-width:2.75rem;min-height:2.75rem}}
.xt-toast__progress{position:absolute;inset-inline:0;bottom:0;height:2px;background:var(--xt-toast-c);opacity:.45;transform-origin:left center}
`;

const COLOURS: Record<ToastVariant, string> = {
  default: 'var(--color-accent)',
  success: 'var(--color-ok)',
  warn: 'var(--color-warn)',
  error: 'var(--color-bad)',
};

interface Live {
  el: HTMLLIElement;
  leaving: boolean;
  dismiss: Dismiss;
}

const live: Live[] = [];

function container(doc: Document): HTMLOListElement {
  if (!doc.getElementById(STYLE_ID)) {
    const style = doc.createElement('style');
    style.id = STYLE_ID;
    style.textContent = TOAST_STYLES;
    doc.head.appendChild(style);
  }
  let list = doc.getElementById(CONTAINER_ID) as HTMLOListElement | null;
  if (!list || !list.isConnected) {
    list = doc.createElement('ol');
    list.id = CONTAINER_ID;
    list.setAttribute('role', 'region');
    list.setAttribute('aria-label', translate('common.notifications'));
    const region = list;
    on(LOCALE_CHANGED_EVENT, () => region.setAttribute('aria-label', translate('common.notifications')), { target: doc });
    doc.body.appendChild(list);
  }
  return list;
}

function restack(): void {
  const standing = live.filter((t) => !t.leaving);
  standing.forEach((t, i) => {
    const [scale, opacity] = DEPTHS[Math.min(standing.length - 1 - i, DEPTHS.length - 1)];
    t.el.style.transform = scale === 1 ? '' : `scale(${scale})`;
    t.el.style.opacity = String(opacity);
    t.el.dataset.depth = String(Math.min(standing.length - 1 - i, 3));
  });
}

function reducedMotion(): boolean {
  return !!globalThis.matchMedia?.('(prefers-reduced-motion: reduce)').matches;
}

export function showToast(opts: ToastOptions): Dismiss {
  const doc = globalThis.document;
  if (!doc || !opts || !opts.title) return () => {};
  const variant: ToastVariant = opts.variant && opts.variant in COLOURS ? opts.variant : 'default';
  const duration = typeof opts.duration === 'number' ? opts.duration : DEFAULT_DURATION;
  const timed = duration > 0;
  const still = reducedMotion();

  const el = doc.createElement('li');
  el.className = 'xt-toast';
  el.dataset.variant = variant;
  el.style.setProperty('--xt-toast-c', COLOURS[variant]);
  const urgent = variant === 'error';
  el.setAttribute('role', urgent ? 'alert' : 'status');
  el.setAttribute('aria-live', urgent ? 'assertive' : 'polite');

  const bar = doc.createElement('span');
  bar.className = 'xt-toast__bar';
  const body = doc.createElement('div');
  body.className = 'xt-toast__body';
  const title = doc.createElement('div');
  title.className = 'xt-toast__title';
  title.textContent = opts.title;
  body.appendChild(title);
  if (opts.description) {
    const desc = doc.createElement('div');
    desc.className = 'xt-toast__desc';
    desc.textContent = opts.description;
    body.appendChild(desc);
  }
  const close = doc.createElement('button');
  close.type = 'button';
  close.className = 'xt-toast__close';
  close.setAttribute('aria-label', translate('common.dismissNotification'));
  close.innerHTML = xIcon;
  el.append(bar, body, close);

  let timer: ReturnType<typeof setTimeout> | undefined;
  let remaining = duration;
  let startedAt = 0;
  let progress: Animation | undefined;

  const entry: Live = { el, leaving: false, dismiss: () => {} };
  const dismiss: Dismiss = () => {
    if (entry.leaving) return;
    entry.leaving = true;
    if (timer !== undefined) clearTimeout(timer);
    progress?.pause();
    restack();
    el.dataset.leaving = 'true';
    let removed = false;
    const remove = () => {
      if (removed) return;
      removed = true;
      el.remove();
      const i = live.indexOf(entry);
      if (i >= 0) live.splice(i, 1);
      restack();
    };
    const exit = el.animate?.(
      [
        { opacity: el.style.opacity || '1', transform: el.style.transform || 'none' },
        { opacity: 0, transform: 'translateY(-6px) scale(0.98)' },
      ],
      { duration: still ? 0.01 : 180, easing: EASE_OUT, fill: 'forwards' },
    );
    if (exit) exit.onfinish = remove;
    // An exit animation that never finishes must not leave the toast behind.
    setTimeout(remove, still ? 0 : 250);
  };
  entry.dismiss = dismiss;

  if (opts.action?.label && typeof opts.action.onClick === 'function') {
    const action = doc.createElement('button');
    action.type = 'button';
    action.className = 'xt-toast__action';
    action.textContent = opts.action.label;
    const run = opts.action.onClick;
    action.addEventListener('click', () => {
      try {
        run();
      } finally {
        dismiss();
      }
    });
    body.appendChild(action);
  }
  close.addEventListener('click', dismiss);

  if (timed) {
    const line = doc.createElement('span');
    line.className = 'xt-toast__progress';
    if (still) line.hidden = true;
    el.appendChild(line);
    const start = (ms: number) => {
      startedAt = Date.now();
      remaining = ms;
      timer = setTimeout(dismiss, ms);
    };
    start(duration);
    if (!still) {
      progress = line.animate?.([{ transform: 'scaleX(1)' }, { transform: 'scaleX(0)' }], {
        duration,
        easing: 'linear',
        fill: 'forwards',
      });
      const ease = (to: number) => {
        if (!progress) return;
        // Ease the bar's speed instead of stopping it dead.
        const from = progress.playbackRate;
        const t0 = Date.now();
        const step = () => {
          const k = Math.min(1, (Date.now() - t0) / 180);
          if (progress) progress.playbackRate = from + (to - from) * (1 - (1 - k) * (1 - k));
          if (k < 1 && !entry.leaving) globalThis.requestAnimationFrame?.(step);
        };
        step();
      };
      let paused = false;
      const pause = () => {
        if (paused || entry.leaving) return;
        paused = true;
        if (timer !== undefined) clearTimeout(timer);
        timer = undefined;
        remaining = Math.max(0, remaining - (Date.now() - startedAt));
        ease(0);
      };
      const resume = () => {
        if (!paused || entry.leaving) return;
        paused = false;
        start(Math.max(MIN_RESUME_MS, remaining));
        ease(1);
      };
      el.addEventListener('pointerenter', pause);
      el.addEventListener('pointerleave', resume);
      el.addEventListener('focusin', pause);
      el.addEventListener('focusout', (e) => {
        if (!el.contains((e as FocusEvent).relatedTarget as Node | null)) resume();
      });
    }
  }

  container(doc).appendChild(el);
  live.push(entry);
  el.animate?.(
    [
      { opacity: 0, transform: 'translateY(-6px)' },
      { opacity: 1, transform: 'none' },
    ],
    { duration: still ? 0.01 : 200, easing: EASE_IN },
  );
  const standing = live.filter((t) => !t.leaving);
  for (let i = 0; i < standing.length - MAX_TOASTS; i++) standing[i].dismiss();
  restack();
  return dismiss;
}

type Rest = Omit<ToastOptions, 'title' | 'variant'>;
export const toastSuccess = (title: string, rest: Rest = {}) => showToast({ ...rest, title, variant: 'success' });
export const toastWarn = (title: string, rest: Rest = {}) => showToast({ ...rest, title, variant: 'warn' });
export const toastError = (title: string, rest: Rest = {}) => showToast({ ...rest, title, variant: 'error' });
