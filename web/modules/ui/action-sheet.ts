// A modal list of actions under a title. Labels are set as text.
import { translate } from '../../i18n/i18n';
import { closeDialog, closeOnBackdrop, openDialog } from './dialog';
import { bindDialogSpatialNav } from './dialog-spatial-nav';
import { el } from './dom';
import { xIcon } from './icons';

export interface Action {
  label: string;
  onSelect: () => void;
}

export function createActionSheet(id: string): { open(title: string, actions: Action[]): void; destroy(): void } {
  let dialog: HTMLDialogElement | null = null;
  let heading: HTMLElement;
  let column: HTMLElement;
  let untrap = () => {};

  const build = () => {
    heading = el('h2', { className: 'flex-1 truncate text-base font-semibold' });
    const close = el('button', { className: 'btn !min-h-0 !p-2', attrs: { 'aria-label': translate('common.close') } });
    close.innerHTML = xIcon;
    column = el('div', { className: 'flex flex-col gap-1' });
    const d = el('dialog', { id, className: 'xt-dialog' }, el('div', { className: 'mb-3 flex items-center gap-2' }, heading, close), column);
    d.style.width = '22rem';
    d.style.maxWidth = '90vw';
    close.addEventListener('click', () => closeDialog(d));
    closeOnBackdrop(d);
    document.body.appendChild(d);
    // The arrow keys stay inside the sheet while it is open.
    untrap = bindDialogSpatialNav(d);
    return d;
  };

  return {
    open(title, actions) {
      dialog ??= build();
      heading.textContent = title;
      column.replaceChildren(
        ...actions.map((a) => {
          const b = el('button', { className: 'btn tv-focus-inset w-full !justify-start', text: a.label });
          b.addEventListener('click', () => {
            if (dialog) closeDialog(dialog);
            a.onSelect();
          });
          return b;
        }),
      );
      openDialog(dialog);
    },
    destroy() {
      if (dialog) closeDialog(dialog);
      untrap();
      untrap = () => {};
      dialog?.remove();
      dialog = null;
    },
  };
}
