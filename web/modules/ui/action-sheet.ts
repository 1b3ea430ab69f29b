// A modal list of actions under a title. Labels are set as text.
import { translate } from '../../i18n/i18n';
import { xIcon } from './icons';

export interface Action {
  label: string;
  onSelect: () => void;
}

export function createActionSheet(id: string): { open(title: string, actions: Action[]): void; destroy(): void } {
  let dialog: HTMLDialogElement | null = null;
  let heading: HTMLElement;
  let column: HTMLElement;

  const build = () => {
    const d = document.createElement('dialog');
    d.id = id;
    d.className = 'xt-dialog';
    d.style.width = '22rem';
    d.style.maxWidth = '90vw';
    const head = document.createElement('div');
    head.className = 'mb-3 flex items-center gap-2';
    heading = document.createElement('h2');
    heading.className = 'flex-1 truncate text-base font-semibold';
    const close = document.createElement('button');
    close.type = 'button';
    close.className = 'btn !min-h-0 !p-2';
    close.setAttribute('aria-label', translate('common.close'));
    close.innerHTML = xIcon;
    close.addEventListener('click', () => d.close());
    head.append(heading, close);
    column = document.createElement('div');
    column.className = 'flex flex-col gap-1';
    d.append(head, column);
    d.addEventListener('click', (e) => {
      if (e.target === d) d.close();
    });
    document.body.appendChild(d);
    return d;
  };

  return {
    open(title, actions) {
      dialog ??= build();
      heading.textContent = title;
      column.replaceChildren(
        ...actions.map((a) => {
          const b = document.createElement('button');
          b.type = 'button';
          b.className = 'btn w-full !justify-start';
          b.textContent = a.label;
          b.addEventListener('click', () => {
            dialog?.close();
            a.onSelect();
          });
          return b;
        }),
      );
      if (!dialog.open) dialog.showModal();
    },
    destroy() {
      if (dialog?.open) dialog.close();
      dialog?.remove();
      dialog = null;
    },
  };
}
