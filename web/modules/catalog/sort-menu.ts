// The "View" menu of the grids: each native select marked `data-sort-menu` becomes a button that
// opens a panel of its options, with toggles and secondary selects beside them. The select stays
// the source of truth: the page reads and writes it, the menu follows.

import { on, SORT_MENU_REFRESH_EVENT } from '../core/events';

const bound = new WeakSet<Element>();
const roots = new Set<SortMenu>();

interface SortMenu {
  close(focusButton?: boolean): void;
}

function optionButtons(panel: HTMLElement): HTMLElement[] {
  return [...panel.querySelectorAll<HTMLElement>('[data-value]')].filter((b) => !b.closest('[hidden]'));
}

function bindOne(root: HTMLElement): void {
  if (bound.has(root)) return;
  bound.add(root);
  const select = root.querySelector<HTMLSelectElement>('[data-sort-menu-select]');
  const button = root.querySelector<HTMLElement>('[data-sort-menu-button]');
  const panel = root.querySelector<HTMLElement>('[data-sort-menu-panel]');
  const label = root.querySelector<HTMLElement>('[data-sort-menu-value]');
  if (!select || !button || !panel) return;
  const toggles = [...root.querySelectorAll<HTMLInputElement>('[data-sort-menu-toggle]')];
  const secondaries = [...root.querySelectorAll<HTMLSelectElement>('[data-sort-menu-select-secondary]')];

  const paint = () => {
    const chosen = select.selectedOptions[0];
    if (label) {
      label.textContent = chosen?.textContent ?? '';
      // The label takes the option's text key too, so a table that arrives later translates it.
      if (chosen?.dataset.i18n) label.dataset.i18n = chosen.dataset.i18n;
      else delete label.dataset.i18n;
    }
    for (const b of panel.querySelectorAll<HTMLElement>('[data-value]')) {
      const owner = b.closest<HTMLElement>('[data-sort-menu-secondary-options]');
      const sel = owner ? secondaries.find((s) => s.id === owner.dataset.sortMenuSecondaryOptions) : select;
      b.setAttribute('aria-checked', String(!!sel && sel.value === b.dataset.value));
    }
    root.dataset.togglesActive = String(toggles.some((t) => t.checked));
  };

  const renderSecondary = (sel: HTMLSelectElement) => {
    const box = root.querySelector<HTMLElement>(`[data-sort-menu-secondary-options="${CSS.escape(sel.id)}"]`);
    const section = root.querySelector<HTMLElement>(`[data-sort-menu-secondary-section="${CSS.escape(sel.id)}"]`);
    if (section) section.hidden = sel.options.length <= 1;
    if (!box) return;
    box.replaceChildren(
      ...[...sel.options].map((o) => {
        const b = document.createElement('button');
        b.type = 'button';
        b.className = 'sort-menu__option';
        b.setAttribute('role', 'menuitemradio');
        b.dataset.value = o.value;
        b.textContent = o.textContent;
        b.addEventListener('click', () => choose(sel, o.value));
        return b;
      }),
    );
  };

  function choose(sel: HTMLSelectElement, value: string): void {
    if (sel.value !== value) {
      sel.value = value;
      sel.dispatchEvent(new Event('change', { bubbles: true }));
    }
    paint();
    menu.close(true);
  }

  for (const b of panel.querySelectorAll<HTMLElement>('[data-value]')) {
    if (b.closest('[data-sort-menu-secondary-options]')) continue;
    b.addEventListener('click', () => choose(select, b.dataset.value ?? ''));
  }
  for (const t of toggles) t.addEventListener('change', paint);
  for (const sel of secondaries) {
    renderSecondary(sel);
    on(SORT_MENU_REFRESH_EVENT, () => {
      renderSecondary(sel);
      paint();
    }, { target: sel });
    sel.addEventListener('change', paint);
  }
  select.addEventListener('change', paint);
  // A value set from code moves the label too.
  const proto = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value');
  if (proto?.set && proto.get) {
    for (const sel of [select, ...secondaries]) {
      Object.defineProperty(sel, 'value', {
        configurable: true,
        get: () => proto.get!.call(sel),
        set: (v: string) => {
          proto.set!.call(sel, v);
          paint();
        },
      });
    }
  }

  const menu: SortMenu = {
    close(focusButton = false) {
      if (panel.hidden) return;
      panel.hidden = true;
      button.setAttribute('aria-expanded', 'false');
      if (focusButton) button.focus();
    },
  };
  roots.add(menu);
  const open = () => {
    for (const m of roots) if (m !== menu) m.close();
    panel.hidden = false;
    button.setAttribute('aria-expanded', 'true');
    paint();
    const items = optionButtons(panel);
    (items.find((b) => b.getAttribute('aria-checked') === 'true' && !b.closest('[data-sort-menu-secondary-options]')) ?? items[0])?.focus();
  };
  button.setAttribute('aria-haspopup', 'true');
  button.setAttribute('aria-expanded', 'false');
  panel.hidden = true;
  button.addEventListener('click', () => (panel.hidden ? open() : menu.close()));
  panel.addEventListener('keydown', (e) => {
    const items = optionButtons(panel);
    const at = items.indexOf(document.activeElement as HTMLElement);
    const move = (i: number) => items[(i + items.length) % items.length]?.focus();
    switch (e.key) {
      case 'ArrowDown':
        move(at + 1);
        break;
      case 'ArrowUp':
        move(at - 1);
        break;
      case 'Home':
        move(0);
        break;
      case 'End':
        move(items.length - 1);
        break;
      case 'Escape':
        menu.close(true);
        break;
      case 'Tab':
      case 'ArrowLeft':
      case 'ArrowRight':
        menu.close();
        return;
      default:
        return;
    }
    e.preventDefault();
    e.stopPropagation();
  });
  const outside = (e: Event) => {
    if (!panel.hidden && !root.contains(e.target as Node)) menu.close();
  };
  document.addEventListener('pointerdown', outside, true);
  document.addEventListener('focusin', outside, true);
  paint();
}

/** Binds every `data-sort-menu` root under `scope` once. */
export function bindSortMenus(scope: ParentNode = document): void {
  for (const root of scope.querySelectorAll<HTMLElement>('[data-sort-menu]')) bindOne(root);
}
