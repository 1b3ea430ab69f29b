// The subtitle delay of a detail page's player: a button (shown only while a subtitle track
// shows), its dialog with −, +, Reset and Close, and the "z" / "x" keys. The delay itself lives in
// the player's subtitle manager; this only steps it and shows the value.

import { translate } from '../../i18n/i18n';
import { closeDialog, closeOnBackdrop, openDialog } from '../ui/dialog';
import { bindDialogSpatialNav } from '../ui/dialog-spatial-nav';
import { el } from '../ui/dom';
import { showToast, type Dismiss } from '../ui/toast';

const STEP_S = 0.1;
const RECHECK_MS = 5000;
const TOAST_MS = 1500;

export interface SubtitleDelayOptions {
  dialogId: string;
  button: HTMLButtonElement;
  /** Steps the delay by `delta` seconds (0 reads it); null while no subtitle track shows. */
  nudge(delta: number): number | null;
  getMediaElement(): HTMLMediaElement | null;
}

export interface SubtitleDelayControl {
  setup(): void;
  teardown(): void;
  handleKeydown(e: KeyboardEvent): void;
}

/** "+0.3s", "-1.2s", "+0.0s": one decimal, a plus sign from zero up. */
export function delayText(seconds: number): string {
  const v = Math.round(seconds * 10) / 10;
  return `${v >= 0 ? '+' : '-'}${Math.abs(v).toFixed(1)}s`;
}

const TRACK_EVENTS = ['change', 'addtrack', 'removetrack'] as const;

function typingIn(target: EventTarget | null): boolean {
  const t = target instanceof HTMLElement ? target : null;
  if (!t) return false;
  return t.isContentEditable || t instanceof HTMLInputElement || t instanceof HTMLTextAreaElement || t instanceof HTMLSelectElement;
}

export function createSubtitleDelayControl(o: SubtitleDelayOptions): SubtitleDelayControl {
  let dialog: HTMLDialogElement | null = null;
  let valueEl: HTMLOutputElement | null = null;
  let resetBtn: HTMLButtonElement | null = null;
  let watched: TextTrackList | null = null;
  let timer: ReturnType<typeof setInterval> | null = null;
  let lastToast: Dismiss | null = null;
  let current = 0;

  const refresh = () => {
    watch();
    o.button.hidden = o.nudge(0) === null;
    if (o.button.hidden && dialog?.open) closeDialog(dialog);
  };

  // The media element may be replaced (a back-end's own element, a remux restart): the list
  // watched follows it on each check.
  function watch(): void {
    const list = o.getMediaElement()?.textTracks ?? null;
    if (list === watched) return;
    for (const t of TRACK_EVENTS) watched?.removeEventListener(t, refresh);
    watched = list;
    for (const t of TRACK_EVENTS) watched?.addEventListener(t, refresh);
  }

  function show(delay: number): void {
    current = Math.round(delay * 10) / 10;
    if (valueEl) valueEl.textContent = delayText(current);
    if (resetBtn) resetBtn.disabled = Math.abs(current) < 0.05;
  }

  function step(delta: number): void {
    const delay = o.nudge(delta);
    if (delay === null) return;
    show(delay);
    if (dialog?.open) return;
    lastToast?.();
    lastToast = showToast({ title: translate('player.subtitleDelay', { value: delayText(current) }), duration: TOAST_MS });
  }

  function build(): HTMLDialogElement {
    const titleId = `${o.dialogId}-title`;
    const earlier = el('button', { className: 'btn subtitle-delay__step', text: '−', data: { step: 'earlier' }, attrs: { 'aria-label': translate('detail.subtitleDelayEarlier') } });
    const later = el('button', { className: 'btn subtitle-delay__step', text: '+', data: { step: 'later' }, attrs: { 'aria-label': translate('detail.subtitleDelayLater') } });
    valueEl = el('output', { className: 'subtitle-delay__value', text: '0.0s', attrs: { 'aria-live': 'polite' } });
    resetBtn = el('button', { className: 'btn', text: translate('detail.subtitleDelayReset'), data: { action: 'reset' } });
    const close = el('button', { className: 'btn', text: translate('common.close'), data: { action: 'close' } });
    const d = el(
      'dialog',
      { className: 'xt-dialog subtitle-delay', id: o.dialogId, attrs: { 'aria-labelledby': titleId } },
      el('h2', { className: 'subtitle-delay__title', id: titleId, text: translate('detail.subtitleDelay') }),
      el('div', { className: 'subtitle-delay__row' }, earlier, valueEl, later),
      el('div', { className: 'subtitle-delay__actions' }, resetBtn, close),
    );
    earlier.addEventListener('click', () => step(-STEP_S));
    later.addEventListener('click', () => step(STEP_S));
    resetBtn.addEventListener('click', () => step(-current));
    close.addEventListener('click', () => closeDialog(d));
    closeOnBackdrop(d);
    document.body.append(d);
    bindDialogSpatialNav(d, { defaultElement: '[data-step="earlier"]' });
    return d;
  }

  o.button.addEventListener('click', () => {
    const delay = o.nudge(0);
    if (delay === null) return refresh();
    dialog ??= build();
    show(delay);
    openDialog(dialog);
    dialog.querySelector<HTMLElement>('[data-step="earlier"]')?.focus();
  });

  return {
    setup() {
      if (timer === null) timer = setInterval(refresh, RECHECK_MS);
      refresh();
    },
    teardown() {
      if (timer !== null) clearInterval(timer);
      timer = null;
      for (const t of TRACK_EVENTS) watched?.removeEventListener(t, refresh);
      watched = null;
      o.button.hidden = true;
      if (dialog?.open) closeDialog(dialog);
    },
    handleKeydown(e) {
      if (e.ctrlKey || e.altKey || e.metaKey || e.defaultPrevented) return;
      const key = e.key.toLowerCase();
      if (key !== 'z' && key !== 'x') return;
      if (typingIn(e.target) || typingIn(document.activeElement)) return;
      if (document.querySelector('dialog[open]')) return;
      step(key === 'z' ? -STEP_S : STEP_S);
    },
  };
}
