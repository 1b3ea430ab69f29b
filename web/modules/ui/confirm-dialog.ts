// The one shared confirmation dialog. A newer question answers the older one with "no".
import { translate } from '../../i18n/i18n';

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
  if (p.dialog.open) {
    if (typeof p.dialog.close === 'function') p.dialog.close();
    else p.dialog.removeAttribute('open');
  }
}

function build(doc: Document): Parts {
  const dialog = doc.createElement('dialog');
  dialog.id = ID;
  dialog.className = 'xt-dialog';
  dialog.setAttribute('aria-labelledby', `${ID}-title`);
  const title = doc.createElement('h2');
  title.id = `${ID}-title`;
  title.className = 'text-base font-semibold';
  const message = doc.createElement('p');
  message.className = 'mt-2 text-sm text-fg-2 whitespace-pre-line';
  const link = doc.createElement('button');
  link.type = 'button';
  link.className = 'mt-2 text-sm text-accent underline';
  link.hidden = true;
  const row = doc.createElement('div');
  row.className = 'mt-5 flex justify-end gap-2';
  const cancel = doc.createElement('button');
  cancel.type = 'button';
  cancel.className = 'btn';
  cancel.dataset.confirmCancel = '';
  const confirm = doc.createElement('button');
  confirm.type = 'button';
  confirm.className = 'btn-primary';
  confirm.dataset.confirmOk = '';
  row.append(cancel, confirm);
  dialog.append(title, message, link, row);
  doc.body.appendChild(dialog);
  const p: Parts = { dialog, title, message, link, cancel, confirm };
  confirm.addEventListener('click', () => close(p, true));
  cancel.addEventListener('click', () => close(p, false));
  link.addEventListener('click', () => {
    const run = onLink;
    close(p, false);
    run?.();
  });
  // A click on the dialog element itself is a click on its backdrop.
  dialog.addEventListener('click', (e) => {
    if (e.target === dialog) close(p, false);
  });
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
  if (!p.dialog.open) {
    if (typeof p.dialog.showModal === 'function') p.dialog.showModal();
    else p.dialog.setAttribute('open', '');
  }
  p.cancel.focus?.();
  return answer;
}
