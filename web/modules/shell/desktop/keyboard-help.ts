// The "?" dialog that lists the keyboard shortcuts, built in the page's language on first use.
import { translate } from '../../../i18n/i18n';

type Keys = string[][]; // alternatives, each a chord of keys pressed together
const to = 'to';
const slash = 'slash';
type Row = [Keys, string, ('to' | 'slash')?];

export const KEYBOARD_HELP: ReadonlyArray<[string, Row[]]> = [
  ['global', [
    [[['Ctrl', 'K']], 'openSearch'],
    [[['?']], 'showHelp'],
    [[['Esc']], 'closeDialogs'],
  ]],
  ['livetvList', [
    [[['0'], ['9']], 'jumpChannelNumber', to],
    [[['Enter']], 'commitNumber'],
    [[['['], ['Ch-']], 'previousChannel', slash],
    [[[']'], ['Ch+']], 'nextChannel', slash],
    [[['\\']], 'lastChannel'],
    [[['↑'], ['↓']], 'moveRow', slash],
    [[['PgUp'], ['PgDn']], 'movePage', slash],
    [[['Home'], ['End']], 'firstLast', slash],
  ]],
  ['moviesSeries', [[[['R']], 'surpriseMe']]],
  ['castRemote', [
    [[['Space'], ['K']], 'playPause', slash],
    [[['M']], 'muteToggle'],
    [[['P'], ['N']], 'castPrevNext', slash],
    [[['C']], 'castChannels'],
    [[['Esc']], 'castBack'],
  ]],
  ['player', [
    [[['Space']], 'playPause'],
    [[['M']], 'muteToggle'],
    [[['F']], 'fullscreenToggle'],
    [[['J']], 'seekBack'],
    [[['L']], 'seekForward'],
    [[['Z'], ['X']], 'subtitleDelay', slash],
    [[['Ctrl', 'Shift', 'S']], 'statsOverlay'],
  ]],
];

let dialog: HTMLDialogElement | undefined;
let returnTo: Element | null = null;

function build(): HTMLDialogElement {
  const d = document.createElement('dialog');
  d.id = 'xt-keyboard-help';
  d.className = 'xt-dialog';
  d.style.maxWidth = 'min(34rem, calc(100vw - 2rem))';
  const head = document.createElement('div');
  head.className = 'flex items-center justify-between gap-4';
  const title = document.createElement('h2');
  title.className = 'text-base font-semibold';
  title.textContent = translate('keyboardHelp.title');
  const close = document.createElement('button');
  close.type = 'button';
  close.className = 'btn';
  close.dataset.close = '';
  close.textContent = translate('common.close');
  head.append(title, close);
  d.appendChild(head);
  for (const [section, rows] of KEYBOARD_HELP) {
    const h = document.createElement('h3');
    h.className = 'mt-4 mb-1 text-eyebrow uppercase text-fg-3';
    h.textContent = translate(`keyboardHelp.section.${section}`);
    const list = document.createElement('dl');
    list.className = 'grid grid-cols-[auto_1fr] gap-x-4 gap-y-1 text-sm';
    for (const [alternatives, desc, joiner] of rows) {
      const dt = document.createElement('dt');
      dt.className = 'flex items-center gap-1';
      alternatives.forEach((chord, i) => {
        if (i > 0) {
          const j = document.createElement('span');
          j.className = 'text-fg-3 text-2xs';
          j.textContent = translate(`keyboardHelp.joiner.${joiner ?? 'slash'}`);
          dt.appendChild(j);
        }
        chord.forEach((key, k) => {
          if (k > 0) dt.append('+');
          const cap = document.createElement('kbd');
          cap.className = 'xt-kbd';
          cap.textContent = key;
          dt.appendChild(cap);
        });
      });
      const dd = document.createElement('dd');
      dd.className = 'text-fg-2';
      dd.textContent = translate(`keyboardHelp.desc.${desc}`);
      list.append(dt, dd);
    }
    d.append(h, list);
  }
  close.addEventListener('click', () => d.close());
  d.addEventListener('click', (e) => {
    if (e.target === d) d.close();
  });
  d.addEventListener('close', () => {
    if (returnTo && returnTo.isConnected) (returnTo as HTMLElement).focus?.();
  });
  document.body.appendChild(d);
  return d;
}

function typing(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || !el.tagName) return false;
  return /^(INPUT|TEXTAREA|SELECT)$/.test(el.tagName) || el.isContentEditable;
}

let installed = false;
export function installKeyboardHelp(): void {
  if (installed) return;
  installed = true;
  document.addEventListener('keydown', (e) => {
    if (e.key !== '?' || e.ctrlKey || e.altKey || e.metaKey || typing(e.target)) return;
    if (dialog?.open) return;
    e.preventDefault();
    dialog ??= build();
    returnTo = document.activeElement;
    dialog.showModal();
    requestAnimationFrame(() => dialog?.querySelector<HTMLElement>('[data-close]')?.focus({ preventScroll: true }));
  });
}
