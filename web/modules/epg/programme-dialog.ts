// One programme's details with its watch actions, in a single modal dialog built on first use.
import { translate, uiLocale } from '../../i18n/i18n';
import { LOCALE_CHANGED_EVENT, on } from '../core/events';
import { bindDialogSpatialNav } from '../ui/dialog-spatial-nav';

export interface ProgrammeDialogOptions {
  channelName?: string;
  title?: string;
  start: number;
  stop: number;
  desc?: string;
  channelId?: string | number | null;
  onWatch?: () => void;
  onWatchFromStart?: () => void;
  onCatchup?: () => void;
}

const ID = 'programme-dialog';

interface Parts {
  dialog: HTMLDialogElement;
  meta: HTMLElement;
  title: HTMLElement;
  time: HTMLElement;
  desc: HTMLElement;
  actions: HTMLElement;
  close: HTMLButtonElement;
}

let parts: Parts | null = null;
let current: ProgrammeDialogOptions | null = null;

function closeDialog(): void {
  const d = parts?.dialog;
  if (d?.open) {
    if (typeof d.close === 'function') d.close();
    else d.removeAttribute('open');
  }
}

function build(doc: Document): Parts {
  const dialog = doc.createElement('dialog');
  dialog.id = ID;
  dialog.className = 'xt-dialog';
  dialog.setAttribute('aria-labelledby', `${ID}-title`);
  const meta = doc.createElement('p');
  meta.className = 'text-xs text-fg-2';
  meta.dataset.programmeMeta = '';
  const title = doc.createElement('h2');
  title.id = `${ID}-title`;
  title.className = 'mt-1 text-base font-semibold';
  const time = doc.createElement('p');
  time.className = 'mt-1 text-sm text-fg-2';
  time.dataset.programmeTime = '';
  const desc = doc.createElement('div');
  desc.className = 'mt-3 text-sm space-y-2';
  desc.dataset.programmeDesc = '';
  const actions = doc.createElement('div');
  actions.className = 'mt-5 flex flex-wrap gap-2';
  actions.dataset.programmeActions = '';
  const close = doc.createElement('button');
  close.type = 'button';
  close.className = 'btn absolute top-3 right-3';
  close.dataset.programmeClose = '';
  close.addEventListener('click', closeDialog);
  dialog.append(close, meta, title, time, desc, actions);
  doc.body.appendChild(dialog);
  // A click on the dialog element itself is a click on its backdrop.
  dialog.addEventListener('click', (e) => {
    if (e.target === dialog) closeDialog();
  });
  dialog.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') closeDialog();
  });
  dialog.addEventListener('close', () => {
    current = null;
  });
  bindDialogSpatialNav(dialog);
  on(
    LOCALE_CHANGED_EVENT,
    () => {
      if (current && dialog.open) render(current);
    },
    { target: doc },
  );
  return { dialog, meta, title, time, desc, actions, close };
}

const clock = (ms: number) => new Date(ms).toLocaleTimeString(uiLocale(), { hour: 'numeric', minute: '2-digit' });

export function formatProgrammeDuration(startMs: number, stopMs: number): string {
  const minutes = Math.round((stopMs - startMs) / 60_000);
  if (minutes < 1) return '';
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  if (!h) return `${m}m`;
  return m ? `${h}h ${m}m` : `${h}h`;
}

function render(o: ProgrammeDialogOptions): void {
  const p = parts!;
  const doc = p.dialog.ownerDocument;
  const now = Date.now();
  const live = o.start <= now && now < o.stop;
  const ended = now >= o.stop;
  const state = translate(live ? 'programme.live' : ended ? 'programme.ended' : 'programme.upcoming');
  const metaParts = [o.channelName, state].filter((s): s is string => !!s);
  if (!live) metaParts.push(new Date(o.start).toLocaleDateString(uiLocale(), { weekday: 'short', month: 'short', day: 'numeric' }));
  p.meta.textContent = metaParts.join(' · ');
  p.title.textContent = o.title?.trim() || translate('programme.untitled');
  const duration = formatProgrammeDuration(o.start, o.stop);
  p.time.textContent = `${clock(o.start)} – ${clock(o.stop)}${duration ? ` · ${duration}` : ''}`;
  // Text nodes only: the description comes from the provider.
  p.desc.replaceChildren();
  const text = (o.desc ?? '').trim();
  if (!text) {
    const para = doc.createElement('p');
    para.className = 'text-fg-2';
    para.textContent = translate('detail.noDescription');
    p.desc.append(para);
  } else {
    for (const chunk of text.split(/(?:\r?\n)+/)) {
      const para = doc.createElement('p');
      para.textContent = chunk;
      p.desc.append(para);
    }
  }
  p.close.textContent = translate('common.close');
  p.actions.replaceChildren();
  const action = (key: string, run: () => void, primary: boolean) => {
    const b = doc.createElement('button');
    b.type = 'button';
    b.className = primary ? 'btn-primary' : 'btn';
    b.dataset.programmeAction = key;
    b.textContent = translate(key);
    b.addEventListener('click', () => {
      closeDialog();
      run();
    });
    p.actions.append(b);
  };
  if (live && (o.onWatch || (o.channelId !== undefined && o.channelId !== null && o.channelId !== ''))) {
    action(
      'programme.watchNow',
      () => {
        if (o.onWatch) o.onWatch();
        else globalThis.location.assign(`/livetv?channel=${encodeURIComponent(String(o.channelId))}`);
      },
      true,
    );
  }
  if (live && o.onWatchFromStart) action('programme.watchFromStart', o.onWatchFromStart, false);
  if (ended && o.onCatchup) action('programme.watchCatchup', o.onCatchup, true);
  p.actions.hidden = p.actions.childElementCount === 0;
}

export function openProgrammeDialog(o: ProgrammeDialogOptions): void {
  const doc = globalThis.document;
  if (!doc) return;
  if (!parts || !parts.dialog.isConnected) parts = build(doc);
  current = o;
  render(o);
  const d = parts.dialog;
  if (!d.open) {
    if (typeof d.showModal === 'function') d.showModal();
    else d.setAttribute('open', '');
  }
  const first = parts.actions.hidden ? null : (parts.actions.querySelector('button') as HTMLButtonElement | null);
  (first ?? parts.close).focus?.();
}
