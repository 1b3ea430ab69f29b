// The one shared confirmation dialog. A newer question answers the older one with "no".
import { translate } from '../../i18n/i18n';
import { closeDialog, closeOnBackdrop, openDialog } from './dialog';
import { el } from './dom';

export interface ConfirmOptions {
  title?: string;
  message?: string;
  confirmLabel?: string;
  cancelLabel?: string;
  destructive?: boolean;
  link?: { label: string; onClick: () => void };
}

const ID = 'xt-confirm-dialog';

interface Parts {
  dialog: HTMLDialogElement;
  title: HTMLElement;
  message: HTMLElement;
  link: HTMLButtonElement;
  cancel: HTMLButtonElement;
  confirm: HTMLButtonElement;
}

let parts: Parts | undefined;
let pending: ((v: boolean) => void) | undefined;
let onLink: (() => void) | undefined;

function settle(v: boolean): void {
  const resolve = pending;
  pending = undefined;
  resolve?.(v);
}

function close(p: Parts, v: boolean): void {
  settle(v);
  closeDialog(p.dialog);
}

function build(doc: Document): Parts {
  const title = el('h2', { id: `${ID}-title`, className: 'text-base font-semibold' });
  const message = el('p', { className: 'mt-2 text-sm text-fg-2 whitespace-pre-line' });
  const link = el('button', { className: 'mt-2 text-sm text-accent underline', hidden: true });
  const cancel = el('button', { className: 'btn', data: { confirmCancel: '' } });
  const confirm = el('button', { className: 'btn-primary', data: { confirmOk: '' } });
  const dialog = el('dialog', { id: ID, className: 'xt-dialog', attrs: { 'aria-labelledby': `${ID}-title` } },
    title, message, link, el('div', { className: 'mt-5 flex justify-end gap-2' }, cancel, confirm));
  doc.body.appendChild(dialog);
  const p: Parts = { dialog, title, message, link, cancel, confirm };
  confirm.addEventListener('click', () => close(p, true));
  cancel.addEventListener('click', () => close(p, false));
  link.addEventListener('click', () => {
    const run = onLink;
    close(p, false);
    run?.();
  });
  closeOnBackdrop(dialog, () => close(p, false));
  // Escape, the back handler or any other way of closing answers "no".
  dialog.addEventListener('close', () => settle(false));
  dialog.addEventListener('cancel', () => settle(false));
  dialog.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') close(p, false);
  });
  return p;
}

export function confirmDialog(opts: ConfirmOptions = {}): Promise<boolean> {
  const doc = globalThis.document;
  if (!doc) return Promise.resolve(false);
  settle(false);
  if (!parts || !parts.dialog.isConnected) parts = build(doc);
  const p = parts;
  p.title.textContent = opts.title ?? translate('common.confirmTitle');
  p.message.textContent = opts.message ?? '';
  p.confirm.textContent = opts.confirmLabel ?? translate('common.confirm');
  p.cancel.textContent = opts.cancelLabel ?? translate('common.cancel');
  p.confirm.style.background = opts.destructive ? 'var(--color-bad)' : 'var(--color-accent)';
  p.confirm.style.color = 'var(--color-on-accent)';
  p.confirm.dataset.destructive = opts.destructive ? 'true' : 'false';
  if (opts.link) {
    p.link.hidden = false;
    p.link.textContent = opts.link.label;
    onLink = opts.link.onClick;
  } else {
    p.link.hidden = true;
    p.link.textContent = '';
    onLink = undefined;
  }
  const answer = new Promise<boolean>((resolve) => {
    pending = resolve;
  });
  openDialog(p.dialog);
  p.cancel.focus?.();
  return answer;
}
