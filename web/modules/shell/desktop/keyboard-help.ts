// The "?" dialog that lists the keyboard shortcuts, built in the page's language on first use.
import { translate } from '../../../i18n/i18n';
import { closeDialog, closeOnBackdrop, openDialog } from '../../ui/dialog';
import { el } from '../../ui/dom';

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

function keysOf(alternatives: Keys, joiner: Row[2]): HTMLElement {
  const dt = el('dt', { className: 'flex items-center gap-1' });
  alternatives.forEach((chord, i) => {
    if (i > 0) dt.append(el('span', { className: 'text-fg-3 text-2xs', text: translate(`keyboardHelp.joiner.${joiner ?? 'slash'}`) }));
    chord.forEach((key, k) => {
      if (k > 0) dt.append('+');
      dt.append(el('kbd', { className: 'xt-kbd', text: key }));
    });
  });
  return dt;
}

function build(): HTMLDialogElement {
  const close = el('button', { className: 'btn', data: { close: '' }, text: translate('common.close') });
  const d = el('dialog', { id: 'xt-keyboard-help', className: 'xt-dialog' },
    el('div', { className: 'flex items-center justify-between gap-4' },
      el('h2', { className: 'text-base font-semibold', text: translate('keyboardHelp.title') }), close));
  d.style.maxWidth = 'min(34rem, calc(100vw - 2rem))';
  for (const [section, rows] of KEYBOARD_HELP) {
    const list = el('dl', { className: 'grid grid-cols-[auto_1fr] gap-x-4 gap-y-1 text-sm' });
    for (const [alternatives, desc, joiner] of rows) {
      list.append(keysOf(alternatives, joiner), el('dd', { className: 'text-fg-2', text: translate(`keyboardHelp.desc.${desc}`) }));
    }
    d.append(el('h3', { className: 'mt-4 mb-1 text-eyebrow uppercase text-fg-3', text: translate(`keyboardHelp.section.${section}`) }), list);
  }
  close.addEventListener('click', () => closeDialog(d));
  closeOnBackdrop(d);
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
    openDialog(dialog);
    requestAnimationFrame(() => dialog?.querySelector<HTMLElement>('[data-close]')?.focus({ preventScroll: true }));
  });
}
