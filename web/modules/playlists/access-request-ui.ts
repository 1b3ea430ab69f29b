// The setup-code dialog: one at a time; a redeemed code hands its account to the caller.
import { translate } from '../../i18n/i18n';
import { formatSetupCodeInput, normaliseSetupCode, redeemSetupCode, type SetupAccount } from './access-request';
import { registerBackStep } from '../ui/back-handler';
import { closeDialog, openDialog } from '../ui/dialog';
import { el } from '../ui/dom';
import { isBackKey } from '../ui/tv-keys';

export const SETUP_DIALOG_ID = 'tamo-setup-dialog';

interface OpenDialog {
  input: HTMLInputElement;
  close: () => void;
}

let current: OpenDialog | null = null;

/** Opens the dialog (or focuses the open one); the returned function closes it. */
export function openSetupCodeDialog(
  onSuccess: (account: SetupAccount) => void | Promise<void>,
  { tv = false }: { tv?: boolean } = {},
): () => void {
  if (current) {
    current.input.focus();
    return current.close;
  }
  const dialog = el('dialog', { className: 'xt-dialog xt-setup-dialog' });
  dialog.id = SETUP_DIALOG_ID;
  dialog.setAttribute('aria-labelledby', 'tamo-setup-title');
  const form = el('form');
  form.method = 'dialog';
  const title = el('h2', { className: 'text-base font-semibold', i18n: 'setup.title' });
  title.id = 'tamo-setup-title';
  const label = el('label', { className: 'mt-4 block text-sm text-fg-2', i18n: 'setup.label' });
  label.htmlFor = 'tamo-setup-code';
  const input = el('input', { className: 'field-input mt-1 w-full text-center text-lg tracking-widest' });
  input.id = 'tamo-setup-code';
  input.maxLength = 9;
  input.inputMode = 'numeric';
  input.autocomplete = 'one-time-code';
  const status = el('p', { className: 'mt-3 min-h-5 text-sm text-bad' });
  status.id = 'tamo-setup-status';
  status.setAttribute('role', 'status');
  const row = el('div', { className: 'mt-5 flex flex-wrap justify-end gap-2' });
  const cancel = el('button', { className: 'btn', i18n: 'setup.cancel' });
  cancel.type = 'button';
  cancel.dataset.setupCancel = '';
  const connect = el('button', { className: 'btn-primary', i18n: 'setup.connect' });
  connect.type = 'submit';
  connect.dataset.setupConnect = '';
  // The chat link comes from the offers feed, which this build does not load yet: no chat button.
  row.append(cancel, connect);
  form.append(title, label, input, status, row);
  dialog.append(form);
  document.body.append(dialog);

  let closed = false;
  let busy = false;
  // In the TV layout the shell traps spatial navigation inside every open dialog, this one too.
  const unregisterBack = registerBackStep(() => {
    close();
    return true;
  });

  const controls = () =>
    [input, connect, cancel].filter((c) => !c.hidden && !c.disabled && c.getClientRects().length > 0);
  const move = (step: number) => {
    const list = controls();
    if (list.length === 0) return;
    const at = list.indexOf(document.activeElement as HTMLInputElement & HTMLButtonElement);
    list[(at + step + list.length) % list.length].focus();
  };
  const onKey = (e: KeyboardEvent) => {
    if (isBackKey(e)) {
      e.preventDefault();
      e.stopPropagation();
      close();
      return;
    }
    let step = 0;
    if (e.key === 'Tab') step = e.shiftKey ? -1 : 1;
    else if (tv && (e.key === 'ArrowUp' || e.key === 'ArrowDown')) step = e.key === 'ArrowUp' ? -1 : 1;
    else if (tv && document.activeElement !== input && (e.key === 'ArrowLeft' || e.key === 'ArrowRight')) {
      step = e.key === 'ArrowLeft' ? -1 : 1;
    }
    if (!step) return;
    e.preventDefault();
    e.stopPropagation();
    move(step);
  };
  const onInput = () => {
    const shown = formatSetupCodeInput(input.value);
    if (shown !== input.value) input.value = shown;
    status.textContent = '';
  };
  const setBusy = (on: boolean) => {
    busy = on;
    input.disabled = on;
    connect.disabled = on;
    const key = on ? 'setup.connecting' : 'setup.connect';
    connect.dataset.i18n = key;
    connect.textContent = translate(key);
  };
  const onSubmit = async (e: Event) => {
    e.preventDefault();
    if (busy) return;
    const code = normaliseSetupCode(input.value);
    if (!code) {
      status.textContent = translate('setup.invalid');
      status.dataset.i18n = 'setup.invalid';
      return;
    }
    setBusy(true);
    const result = await redeemSetupCode(code);
    if (closed) return;
    setBusy(false);
    if (!result.ok) {
      status.dataset.i18n = result.key;
      status.textContent = translate(result.key);
      input.focus();
      return;
    }
    try {
      await onSuccess(result.account);
    } finally {
      close();
    }
  };

  function close() {
    if (closed) return;
    closed = true;
    current = null;
    listening.abort();
    unregisterBack();
    input.value = '';
    closeDialog(dialog);
    dialog.remove();
  }
  const onCancel = (e: Event) => {
    e.preventDefault();
    close();
  };

  const listening = new AbortController();
  const { signal } = listening;
  dialog.addEventListener('keydown', onKey, { capture: true, signal });
  dialog.addEventListener('cancel', onCancel, { signal });
  input.addEventListener('input', onInput, { signal });
  form.addEventListener('submit', onSubmit, { signal });
  cancel.addEventListener('click', close, { signal });
  openDialog(dialog);
  input.focus();
  current = { input, close };
  return close;
}
