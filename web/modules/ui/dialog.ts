// Opening and closing the pages' modal dialogs: one place for the fallback where `showModal` is
// missing, the backdrop click, and focus going back to where it was when the dialog opened.

const returnTo = new WeakMap<HTMLDialogElement, Element | null>();
const wired = new WeakSet<HTMLDialogElement>();

function wire(dialog: HTMLDialogElement): void {
  if (wired.has(dialog)) return;
  wired.add(dialog);
  dialog.addEventListener('close', () => {
    const back = returnTo.get(dialog);
    returnTo.delete(dialog);
    if (back && back.isConnected && !dialog.contains(back)) (back as HTMLElement).focus?.({ preventScroll: true });
  });
}

/** Shows `dialog` modally (or as an open dialog where the engine lacks `showModal`) and
 *  remembers the focused element, which gets focus back when the dialog closes. */
export function openDialog(dialog: HTMLDialogElement): void {
  wire(dialog);
  if (dialog.open) return;
  returnTo.set(dialog, dialog.ownerDocument.activeElement);
  if (typeof dialog.showModal === 'function') dialog.showModal();
  else dialog.setAttribute('open', '');
}

/** Closes `dialog` if open; its `close` event fires either way a real close happens. */
export function closeDialog(dialog: HTMLDialogElement): void {
  if (!dialog.open) return;
  if (typeof dialog.close === 'function') dialog.close();
  else {
    dialog.removeAttribute('open');
    dialog.dispatchEvent(new Event('close'));
  }
}

/** A click on the dialog element itself is a click on its backdrop: it closes the dialog
 *  (through `onBackdrop` when given, so a caller can answer first). */
export function closeOnBackdrop(dialog: HTMLDialogElement, onBackdrop: () => void = () => closeDialog(dialog)): void {
  dialog.addEventListener('click', (e) => {
    if (e.target === dialog) onBackdrop();
  });
}
