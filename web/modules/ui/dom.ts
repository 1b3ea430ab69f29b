// A small element builder for the modules that build their DOM by hand. Texts go in as text,
// never as markup.
import { translate } from '../../i18n/i18n';

export interface ElementSpec {
  className?: string;
  id?: string;
  text?: string;
  /** A text catalogue key: the element shows its text and is said again on a language change. */
  i18n?: string;
  attrs?: Record<string, string>;
  data?: Record<string, string>;
  hidden?: boolean;
  /** For buttons: defaults to "button", so a button inside a form never submits it. */
  type?: string;
}

export function el<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  spec: ElementSpec = {},
  ...children: (Node | string)[]
): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  if (spec.className) e.className = spec.className;
  if (spec.id) e.id = spec.id;
  if (spec.text !== undefined) e.textContent = spec.text;
  if (spec.i18n) {
    e.dataset.i18n = spec.i18n;
    e.textContent = translate(spec.i18n);
  }
  if (spec.hidden) e.hidden = true;
  for (const [k, v] of Object.entries(spec.attrs ?? {})) e.setAttribute(k, v);
  for (const [k, v] of Object.entries(spec.data ?? {})) e.dataset[k] = v;
  if (e instanceof HTMLButtonElement) e.type = (spec.type ?? 'button') as HTMLButtonElement['type'];
  else if (spec.type) e.setAttribute('type', spec.type);
  if (children.length) e.append(...children);
  return e;
}
