// Dialog traps: while any dialog holds the focus, the page section is off; only the last trap
// released turns it back on, so stacked dialogs give the page back after both close.
import { MAIN_SECTION_ID } from './focus';
import { sn } from './spatial-navigation';

const DIALOG_SELECTOR =
  "button, a, [role='tab'], input, select, textarea, summary, [tabindex]:not([tabindex='-1'])";

let activeTraps = 0;

function acquire(): void {
  if (activeTraps++ === 0) {
    try {
      sn()?.disable(MAIN_SECTION_ID);
    } catch {
      /* no main section */
    }
  }
}

function release(): void {
  if (activeTraps === 0) return;
  if (--activeTraps === 0) {
    try {
      sn()?.enable(MAIN_SECTION_ID);
    } catch {
      /* no main section */
    }
  }
}

export interface TrapOptions {
  id: string;
  selector: string;
  defaultElement?: string;
}

export interface SpatialTrap {
  open(): void;
  close(): void;
  teardown(): void;
}

export function createSpatialTrap({ id, selector, defaultElement }: TrapOptions): SpatialTrap {
  let open = false;
  const close = () => {
    if (!open) return;
    open = false;
    try {
      sn()?.remove(id);
    } catch {
      /* already gone */
    }
    release();
  };
  return {
    open() {
      const lib = sn();
      if (open || !lib) return;
      try {
        lib.remove(id);
      } catch {
        /* not there */
      }
      try {
        lib.add({ id, selector, restrict: 'self-only', enterTo: 'default-element', defaultElement: defaultElement ?? selector });
      } catch {
        return;
      }
      open = true;
      acquire();
      try {
        lib.makeFocusable(id);
      } catch {
        /* nothing focusable yet */
      }
    },
    close,
    teardown: close,
  };
}

export interface DialogNavOptions {
  id?: string;
  selector?: string;
  defaultElement?: string;
}

/** Traps spatial navigation inside `dialog` while it is open; returns the teardown. */
export function bindDialogSpatialNav(dialog: HTMLElement, options: DialogNavOptions = {}): () => void {
  if (!sn() || !dialog.id) return () => {};
  const scope = `#${CSS.escape(dialog.id)}`;
  const selector = options.selector ?? DIALOG_SELECTOR.split(',').map((s) => `${scope} ${s.trim()}`).join(', ');
  const trap = createSpatialTrap({ id: options.id ?? `${dialog.id}-section`, selector, defaultElement: options.defaultElement });
  let isOpen = false;
  const onOpen = () => {
    if (isOpen) return;
    isOpen = true;
    trap.open();
    if (dialog.contains(document.activeElement)) return;
    const first =
      (options.defaultElement && dialog.querySelector<HTMLElement>(options.defaultElement)) ||
      Array.from(document.querySelectorAll<HTMLElement>(selector)).find((el) => dialog.contains(el));
    (first as (HTMLElement & { focus(o?: { focusVisible?: boolean }): void }) | undefined)?.focus({ focusVisible: true });
  };
  const onClose = () => {
    if (!isOpen) return;
    isOpen = false;
    trap.close();
  };
  const sync = () => (dialog.hasAttribute('open') ? onOpen() : onClose());
  const observer = new MutationObserver(sync);
  observer.observe(dialog, { attributes: true, attributeFilter: ['open'] });
  const listening = new AbortController();
  const { signal } = listening;
  dialog.addEventListener('close', onClose, { signal });
  document.addEventListener('astro:before-swap', () => onClose(), { signal });
  document.addEventListener('astro:after-swap', () => {
    if (!dialog.isConnected) teardown();
  }, { signal });
  function teardown() {
    observer.disconnect();
    listening.abort();
    onClose();
    trap.teardown();
  }
  sync();
  return teardown;
}

let autoBinding = false;

/** Every dialog of the page gets its own trap while open (ids are given to those without one). */
export function installDialogTraps(): void {
  if (autoBinding || typeof document === 'undefined') return;
  autoBinding = true;
  const bound = new Map<HTMLDialogElement, () => void>();
  const bind = (d: HTMLDialogElement) => {
    if (bound.has(d)) return;
    if (!d.id) d.id = `xt-dialog-${Math.random().toString(36).slice(2, 9)}`;
    bound.set(d, bindDialogSpatialNav(d));
  };
  const scan = (root: ParentNode) => {
    if (root instanceof HTMLDialogElement) bind(root);
    root.querySelectorAll?.('dialog').forEach((d) => bind(d as HTMLDialogElement));
  };
  scan(document);
  new MutationObserver((records) => {
    let removed = false;
    for (const r of records) {
      r.addedNodes.forEach((n) => n.nodeType === 1 && scan(n as Element));
      removed ||= r.removedNodes.length > 0;
    }
    if (!removed) return;
    // A dialog taken out of the page while open must not keep the page section off.
    for (const [d, teardown] of bound) {
      if (d.isConnected) continue;
      teardown();
      bound.delete(d);
    }
  }).observe(document.documentElement, { childList: true, subtree: true });
}
