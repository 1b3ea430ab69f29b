// The "Stream health" dialog: the page's last playback sessions, newest first, each with its
// summary and its entries; it follows the log while open and copies it as JSON.

import { translate } from '../../i18n/i18n';
import { createLogger } from '../core/log';
import { writeClipboardText } from '../native/clipboard';
import { closeDialog, closeOnBackdrop, openDialog } from '../ui/dialog';
import { el } from '../ui/dom';
import { formatHealthOffset, listHealthSessions, subscribeHealth, summarizeHealthSession, type HealthSession } from './stream-health';

const log = createLogger('stream-health');
const COPIED_MS = 1400;

function sessionBlock(s: HealthSession, open: boolean): HTMLElement {
  const sum = summarizeHealthSession(s);
  const summary = el(
    'summary',
    { className: 'stream-health__summary' },
    el('span', { className: 'stream-health__label', text: s.label }),
    el('span', { className: 'stream-health__meta', text: translate('stream.health.sessionMeta', { kind: s.kind, backend: s.backend }) }),
    el('span', {
      className: 'stream-health__counts',
      text: translate('stream.health.summary', {
        variants: sum.variants,
        stalls: sum.stalls,
        waits: sum.waits,
        dropped: sum.droppedFrames,
        errors: sum.errors,
        duration: formatHealthOffset(sum.durationMs, 0).slice(1),
      }),
    }),
  );
  const list = el('ol', { className: 'stream-health__entries' });
  for (const e of s.entries) {
    list.append(
      el(
        'li',
        { className: 'stream-health__entry', data: { kind: e.kind } },
        el('span', { className: 'stream-health__offset', text: formatHealthOffset(e.at, s.startedAt) }),
        el('span', { className: 'stream-health__kind', text: translate(`stream.health.kind.${e.kind}`) }),
        el('span', { className: 'stream-health__detail', text: e.detail }),
        ...(e.count > 1 ? [el('span', { className: 'stream-health__count', text: translate('stream.health.repeat', { count: e.count }) })] : []),
      ),
    );
  }
  const block = el('details', { className: 'stream-health__session', data: { sessionId: String(s.id) } }, summary, list);
  block.open = open;
  return block;
}

export function openStreamHealthDialog(): HTMLDialogElement {
  document.getElementById('xt-stream-health')?.remove();
  const body = el('div', { className: 'stream-health__sessions' });
  const copy = el('button', { className: 'btn', text: translate('stream.health.copy'), data: { action: 'copy' } });
  const close = el('button', { className: 'btn-primary', text: translate('common.close'), data: { action: 'close' } });
  const dialog = el(
    'dialog',
    { id: 'xt-stream-health', className: 'xt-dialog stream-health', attrs: { 'aria-labelledby': 'xt-stream-health-title' } },
    el('h2', { className: 'stream-health__title', id: 'xt-stream-health-title', text: translate('stream.health.title') }),
    body,
    el('div', { className: 'stream-health__actions' }, copy, close),
  );
  // Which sessions the user opened or closed survives a redraw.
  const openState = new Map<number, boolean>();
  body.addEventListener('toggle', (e) => {
    const d = e.target as HTMLDetailsElement;
    if (d.dataset?.sessionId) openState.set(Number(d.dataset.sessionId), d.open);
  }, true);

  function draw(): void {
    const sessions = listHealthSessions();
    if (!sessions.length) {
      body.replaceChildren(el('p', { className: 'stream-health__empty', text: translate('stream.health.empty') }));
      return;
    }
    body.replaceChildren(...sessions.map((s, i) => sessionBlock(s, openState.get(s.id) ?? i === 0)));
  }

  let frame = 0;
  const unsubscribe = subscribeHealth(() => {
    if (frame) return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      if (dialog.open) draw();
    });
  });
  let copiedTimer: ReturnType<typeof setTimeout> | null = null;
  copy.addEventListener('click', () => {
    writeClipboardText(JSON.stringify(listHealthSessions(), null, 2)).then(
      () => {
        copy.textContent = translate('stream.health.copied');
        if (copiedTimer) clearTimeout(copiedTimer);
        copiedTimer = setTimeout(() => (copy.textContent = translate('stream.health.copy')), COPIED_MS);
      },
      (e) => log.warn('[xt:stream-health] copy failed:', e instanceof Error ? e.message : String(e)),
    );
  });
  close.addEventListener('click', () => closeDialog(dialog));
  closeOnBackdrop(dialog);
  dialog.addEventListener('close', () => {
    unsubscribe();
    if (frame) cancelAnimationFrame(frame);
    if (copiedTimer) clearTimeout(copiedTimer);
    dialog.remove();
  });
  draw();
  document.body.appendChild(dialog);
  openDialog(dialog);
  close.focus();
  return dialog;
}
