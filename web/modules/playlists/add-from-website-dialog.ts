// "Add from website": the address of a page that plays a stream becomes a playlist. The page is
// sniffed in the background, the manifests found are listed (the HLS ones probed to mark masters
// and label qualities), and one stream is saved as an M3U playlist or streams go to a custom one.

import { translate } from '../../i18n/i18n';
import { createLogger } from '../core/log';
import { invoke } from '../native/native';
import { closeDialog, openDialog } from '../ui/dialog';
import { bindDialogSpatialNav } from '../ui/dialog-spatial-nav';
import { el } from '../ui/dom';
import { toastError, toastSuccess } from '../ui/toast';
import { addManyToCustomPlaylist, addToCustomPlaylist, type CustomItem } from './add-to-custom-dialog';
import type { ChannelSource } from './custom-playlist';
import { safeHttpUrl } from './playlist-entry';
import { httpUrlOf } from '../core/http-url';
import {
  isPublicProbeUrl,
  mediaTypeOf,
  parseHlsManifest,
  saveSniffedStream,
  sniffPage,
  stopSniffing,
  variantLabel,
  type HlsManifestSummary,
  type SniffCandidate,
  type SniffOptions,
  type SniffResult,
} from './stream-sniffer';

const log = createLogger('sniffer');

export const DIALOG_ID = 'add-from-website-dialog';
export const PROBE_TIMEOUT_MS = 4000;
export const PROBE_MAX_BYTES = 2_097_152;
export const MAX_AUTO_PROBES = 3;
const ACCEPTED_TYPES = new Set([
  '',
  'application/vnd.apple.mpegurl',
  'application/x-mpegurl',
  'audio/x-mpegurl',
  'audio/mpegurl',
  'text/plain',
  'application/octet-stream',
]);

export interface ProbeArgs {
  url: string;
  userAgent: string | null;
  referer: string | null;
  timeoutMs: number;
  maxBytes: number;
}

/** What the dialog calls outside itself; tests give their own. */
export interface AddFromWebsiteDeps {
  sniffPage: (url: string, o: SniffOptions) => Promise<SniffResult>;
  stopSniffing: () => void;
  saveSniffedStream: typeof saveSniffedStream;
  probeManifest: (args: ProbeArgs) => Promise<unknown>;
  addToCustomPlaylist: (source: ChannelSource, init: CustomItem['init']) => Promise<boolean>;
  addManyToCustomPlaylist: (items: readonly CustomItem[]) => Promise<boolean>;
}

const defaultDeps = (): AddFromWebsiteDeps => ({
  sniffPage,
  stopSniffing,
  saveSniffedStream,
  probeManifest: (args) => invoke('probe_manifest', args),
  addToCustomPlaylist: (s, i) => addToCustomPlaylist(s, i),
  addManyToCustomPlaylist: (items) => addManyToCustomPlaylist(items),
});

type View =
  | { view: 'input'; url: string; error: string | null }
  | { view: 'progress'; stage: 'loading' | 'waiting' }
  | { view: 'results' }
  | { view: 'name'; candidate: SniffCandidate; name: string; favicon: string | null }
  | { view: 'failure'; reason: 'drm' | 'empty' | 'launch' };

const errText = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** `text` cut to `n` characters by an ellipsis in its middle. */
export function shortenMiddle(text: string, n: number): string {
  if (text.length <= n) return text;
  return `${text.slice(0, Math.ceil((n - 1) / 2))}…${text.slice(text.length - Math.floor((n - 1) / 2))}`;
}

/** The last two path segments, the only one, or the host; the text itself when no URL. */
export function shortName(url: string): string {
  try {
    const u = new URL(url);
    const segs = u.pathname.split('/').filter(Boolean);
    return segs.length ? segs.slice(-2).join('/') : u.host;
  } catch {
    return url;
  }
}

function hostOf(url: string): string {
  try {
    return new URL(url).host;
  } catch {
    return '';
  }
}

function detailOf(url: string): string {
  try {
    const u = new URL(url);
    return u.host + shortenMiddle(u.pathname + u.search, 44);
  } catch {
    return shortenMiddle(url, 44);
  }
}

/** The page address typed, as a URL to sniff, or null when it is none. */
export function pageUrlOf(text: string): string | null {
  let t = text.trim();
  if (!t) return null;
  // Only a text without a scheme of its own gets https; "ftp://x" stays ftp and is refused
  // instead of turning into a page on a host named "ftp".
  if (!/^[a-z][a-z0-9+.-]*:\/\//i.test(t)) t = `https://${t}`;
  return httpUrlOf(t)?.href ?? null;
}

function directSource(c: SniffCandidate): ChannelSource {
  return {
    kind: 'direct',
    url: c.url,
    userAgent: c.userAgent,
    referer: c.referer ?? null,
    manifestType: c.kind === 'dash' ? 'mpd' : null,
    drmScheme: null,
    licenseKey: null,
  };
}

const withoutQuery = (u: string) => u.replace(/[?#].*$/, '');

let openNow: Promise<void> | null = null;

function dialogElement(doc: Document): HTMLDialogElement {
  const found = doc.getElementById(DIALOG_ID);
  if (found instanceof HTMLDialogElement) return found;
  const d = el('dialog', { id: DIALOG_ID, className: 'xt-dialog sniffer-dialog', attrs: { 'aria-labelledby': `${DIALOG_ID}-title` } });
  doc.body.append(d);
  return d;
}

/** Opens the dialog; resolves when it closes (at once when it is open already). */
export function openAddFromWebsiteDialog(deps: AddFromWebsiteDeps = defaultDeps()): Promise<void> {
  const doc = globalThis.document;
  if (!doc || openNow) return Promise.resolve();
  const dialog = dialogElement(doc);
  let resolveClosed!: () => void;
  const closed = new Promise<void>((r) => (resolveClosed = r));
  openNow = closed;

  // Everything below lives for this opening only.
  let isClosed = false;
  let state: View = { view: 'input', url: '', error: null };
  let pageUrl: string | null = null;
  let candidates: SniffCandidate[] | null = null;
  let favicon: string | null = null;
  const selected = new Set<number>();
  const labels = new Map<number, string | null>();
  const probing = new Set<number>();
  const authoritative = new Set<number>();
  const masters = new Set<number>();
  let probes = new AbortController();
  let resultsGen = 0;
  let autoProbes = 0;
  let searchGen = 0;
  const listening = new AbortController();
  let untrap: () => void = () => {};

  const t = (key: string, params?: Record<string, unknown>) => translate(key, params);

  const close = () => {
    if (isClosed) return;
    isClosed = true;
    listening.abort();
    untrap();
    probes.abort();
    deps.stopSniffing();
    closeDialog(dialog);
    dialog.replaceChildren();
    openNow = null;
    resolveClosed();
  };

  const cancelButton = () => {
    const b = el('button', { className: 'btn', i18n: 'common.cancel', data: { snifferCancel: '' } });
    b.addEventListener('click', close);
    return b;
  };
  const button = (key: string, primary: boolean, onClick: (b: HTMLButtonElement) => void, data: Record<string, string> = {}) => {
    const b = el('button', { className: primary ? 'btn-primary' : 'btn', i18n: key, data });
    b.addEventListener('click', () => onClick(b));
    return b;
  };
  const header = (subtitle: boolean) =>
    el(
      'header',
      { className: 'sniffer-dialog__header' },
      el('h2', { id: `${DIALOG_ID}-title`, className: 'sniffer-dialog__title', i18n: 'sniffer.dialog.title' }),
      ...(subtitle ? [el('p', { className: 'sniffer-dialog__subtitle', i18n: 'sniffer.dialog.subtitle' })] : []),
    );
  const footer = (...children: HTMLElement[]) => el('div', { className: 'sniffer-dialog__footer' }, ...children);

  // ----- probing -------------------------------------------------------------------------

  const labelOfMedia = (m: HlsManifestSummary['media'][number]): string => {
    const audio = t('sniffer.results.audio');
    if (m.language && m.language.toLowerCase() !== 'und') return `${audio} · ${m.language.toUpperCase()}`;
    if (m.name) return `${audio} · ${m.name}`;
    return audio;
  };

  const rowMatching = (uri: string, base: string, self: number): number => {
    if (!candidates) return -1;
    let target: string;
    try {
      target = new URL(uri, base).href;
    } catch {
      return -1;
    }
    const exact = candidates.findIndex((c, j) => j !== self && c.url === target);
    if (exact >= 0) return exact;
    const bare = withoutQuery(target);
    return candidates.findIndex((c, j) => j !== self && withoutQuery(c.url) === bare);
  };

  const applySummary = (i: number, summary: HlsManifestSummary | null) => {
    if (!candidates) return;
    const changed = new Set<number>([i]);
    if (!authoritative.has(i)) labels.set(i, summary ? variantLabel(summary, t('sniffer.results.audio')) : null);
    if (summary?.isMaster) {
      masters.add(i);
      const base = candidates[i].url;
      const audio = t('sniffer.results.audio');
      for (const v of summary.variants) {
        if (!v.uri) continue;
        const j = rowMatching(v.uri, base, i);
        if (j < 0) continue;
        const label = variantLabel({ isMaster: true, variants: [v], media: [] }, audio) ?? audio;
        labels.set(j, label === audio ? label : `${t('sniffer.results.video')} · ${label}`);
        authoritative.add(j);
        changed.add(j);
      }
      for (const m of summary.media) {
        if (!m.uri) continue;
        const j = rowMatching(m.uri, base, i);
        if (j < 0) continue;
        labels.set(j, labelOfMedia(m));
        authoritative.add(j);
        changed.add(j);
      }
    }
    if (state.view === 'results') for (const j of changed) paintRow(j);
  };

  const runProbe = async (c: SniffCandidate): Promise<HlsManifestSummary | null> => {
    try {
      const r = (await deps.probeManifest({
        url: c.url,
        userAgent: c.userAgent ?? null,
        referer: c.referer ?? null,
        timeoutMs: PROBE_TIMEOUT_MS,
        maxBytes: PROBE_MAX_BYTES,
      })) as { status?: unknown; contentType?: unknown; body?: unknown } | null;
      const status = typeof r?.status === 'number' ? r.status : 0;
      if (status < 200 || status > 299) return null;
      if (!ACCEPTED_TYPES.has(mediaTypeOf(typeof r?.contentType === 'string' ? r.contentType : ''))) return null;
      return parseHlsManifest(r?.body);
    } catch (e) {
      log.warn('probe_manifest failed:', errText(e));
      return null;
    }
  };

  /** Whether the row may be probed at all; a row that may not gets its (empty) entry now. */
  const probeable = (i: number): boolean => {
    const c = candidates?.[i];
    if (!c || c.kind !== 'hls' || labels.has(i) || probing.has(i)) return false;
    if (isPublicProbeUrl(c.url)) return true;
    labels.set(i, null);
    return false;
  };

  const probeRow = (i: number) => {
    if (!probeable(i)) return;
    const c = (candidates as SniffCandidate[])[i];
    probing.add(i);
    const gen = resultsGen;
    const { signal } = probes;
    void runProbe(c).then((summary) => {
      if (isClosed || signal.aborted || gen !== resultsGen) return;
      probing.delete(i);
      applySummary(i, summary);
    });
  };

  const autoProbe = () => {
    if (!candidates) return;
    for (let i = 0; i < candidates.length && autoProbes < MAX_AUTO_PROBES; i++) {
      if (!probeable(i)) continue;
      autoProbes++;
      probeRow(i);
    }
  };

  // ----- rendering -----------------------------------------------------------------------

  let rowEls: HTMLElement[] = [];
  let addSelectedBtn: HTMLButtonElement | null = null;

  const paintRow = (i: number) => {
    const row = rowEls[i];
    if (!row) return;
    const master = row.querySelector<HTMLElement>('.sniffer-dialog__badge--master');
    if (master) master.hidden = !(candidates?.[i].isMaster || masters.has(i));
    const chip = row.querySelector<HTMLElement>('.sniffer-dialog__quality');
    if (chip) {
      const label = labels.get(i) ?? null;
      chip.textContent = label ?? '';
      chip.hidden = !label;
    }
  };

  const paintSelection = () => {
    if (!addSelectedBtn) return;
    addSelectedBtn.hidden = selected.size === 0;
    addSelectedBtn.textContent = t('sniffer.results.addSelected', { count: selected.size });
  };

  const resultRow = (c: SniffCandidate, i: number): HTMLElement => {
    const name = shortName(c.url);
    const box = el('input', {
      className: 'sniffer-dialog__check',
      attrs: { type: 'checkbox', 'aria-label': t('sniffer.results.selectAria', { name }) },
      data: { snifferSelect: String(i) },
    });
    box.checked = selected.has(i);
    box.addEventListener('change', () => {
      if (box.checked) selected.add(i);
      else selected.delete(i);
      paintSelection();
      probeRow(i);
    });
    const pick = el(
      'button',
      { className: 'sniffer-dialog__pick', data: { snifferRow: String(i) } },
      el(
        'span',
        { className: 'sniffer-dialog__badges' },
        el('span', { className: `sniffer-dialog__badge sniffer-dialog__badge--${c.kind}`, i18n: c.kind === 'dash' ? 'sniffer.results.dash' : 'sniffer.results.hls' }),
        el('span', { className: 'sniffer-dialog__badge sniffer-dialog__badge--master', i18n: 'sniffer.results.master', hidden: true }),
        el('span', { className: 'sniffer-dialog__quality', hidden: true }),
        el('span', { className: 'sniffer-dialog__name', text: name }),
      ),
      el('span', { className: 'sniffer-dialog__detail', text: detailOf(c.url) }),
    );
    pick.addEventListener('click', () => {
      probeRow(i);
      render({ view: 'name', candidate: c, name: hostOf(c.url), favicon });
    });
    const row = el('li', { className: 'sniffer-dialog__row', data: { snifferIndex: String(i) } }, box, pick);
    row.addEventListener('pointerenter', () => probeRow(i));
    row.addEventListener('focusin', () => probeRow(i));
    return row;
  };

  const views: { [K in View['view']]: (s: Extract<View, { view: K }>) => HTMLElement[] } = {
    input: (s) => {
      const input = el('input', {
        id: `${DIALOG_ID}-url`,
        className: 'field-input sniffer-dialog__input',
        attrs: { type: 'url', placeholder: t('sniffer.urlPlaceholder'), autocomplete: 'off', spellcheck: 'false', inputmode: 'url' },
      });
      input.value = s.url;
      const error = s.error ? el('p', { id: `${DIALOG_ID}-error`, className: 'sniffer-dialog__error', text: s.error, attrs: { role: 'alert' } }) : null;
      if (error) {
        input.setAttribute('aria-invalid', 'true');
        input.setAttribute('aria-describedby', error.id);
      }
      const start = el('button', { className: 'btn-primary', i18n: 'sniffer.startBtn', type: 'submit', data: { snifferStart: '' } });
      // The engine's own URL check would block an address typed without a scheme.
      const form = el(
        'form',
        { className: 'sniffer-dialog__form', attrs: { novalidate: '' } },
        el('label', { className: 'sniffer-dialog__label', i18n: 'sniffer.urlLabel', attrs: { for: input.id } }),
        input,
        ...(error ? [error] : []),
        footer(cancelButton(), start),
      );
      form.addEventListener('submit', (e) => {
        e.preventDefault();
        startSearch(input.value);
      });
      return [header(true), form];
    },
    progress: (s) => [
      header(false),
      el(
        'div',
        { className: 'sniffer-dialog__progress', attrs: { role: 'status' } },
        el('span', { className: 'sniffer-dialog__spinner', attrs: { 'aria-hidden': 'true' } }),
        el('span', { i18n: s.stage === 'waiting' ? 'sniffer.progress.waiting' : 'sniffer.progress.loading' }),
      ),
      footer(cancelButton()),
    ],
    results: () => {
      const list = candidates ?? [];
      rowEls = list.map(resultRow);
      // Its text carries the count, so it is set by paintSelection rather than by its key alone.
      const add = el('button', { className: 'btn-primary', data: { snifferAddSelected: '' } });
      add.addEventListener('click', () => void addSelected(add));
      addSelectedBtn = add;
      const out = [
        header(false),
        el('h3', { className: 'sniffer-dialog__heading', i18n: 'sniffer.results.title' }),
        el('ul', { className: 'sniffer-dialog__list' }, ...rowEls),
        footer(cancelButton(), addSelectedBtn),
      ];
      rowEls.forEach((_, i) => paintRow(i));
      paintSelection();
      return out;
    },
    name: (s) => {
      const input = el('input', {
        id: `${DIALOG_ID}-name`,
        className: 'field-input sniffer-dialog__input',
        attrs: { type: 'text', placeholder: t('sniffer.name.placeholder'), autocomplete: 'off', maxlength: '200', 'aria-describedby': `${DIALOG_ID}-hint` },
      });
      input.value = s.name;
      const icon = safeHttpUrl(s.favicon);
      const img = icon ? el('img', { className: 'sniffer-dialog__favicon', attrs: { src: icon, alt: t('sniffer.name.logoAlt'), width: '32', height: '32' } }) : null;
      img?.addEventListener('error', () => img.remove());
      const nameNow = () => input.value.trim() || hostOf(s.candidate.url);
      const save = button('sniffer.saveBtn', true, async (b) => {
        b.disabled = true;
        try {
          await deps.saveSniffedStream(s.candidate, { title: nameNow(), sourcePageUrl: pageUrl, favicon: s.favicon });
          if (isClosed) return;
          toastSuccess(t('sniffer.toast.saved'));
          close();
        } catch (e) {
          log.warn('saveSniffedStream threw:', errText(e));
          toastError(t('sniffer.error.saveFailed'));
          b.disabled = false;
        }
      }, { snifferSave: '' });
      const toCustom = button('sniffer.saveToCustomBtn', false, async (b) => {
        b.disabled = true;
        let ok = false;
        try {
          ok = await deps.addToCustomPlaylist(directSource(s.candidate), { name: nameNow(), logo: icon || null });
        } catch (e) {
          log.warn('addToCustomPlaylist threw:', errText(e));
        }
        b.disabled = false;
        if (ok) close();
      }, { snifferToCustom: '' });
      return [
        header(false),
        el(
          'div',
          { className: 'sniffer-dialog__form' },
          el('div', { className: 'sniffer-dialog__name-row' }, ...(img ? [img] : []),
            el('label', { className: 'sniffer-dialog__label', i18n: 'sniffer.name.label', attrs: { for: input.id } })),
          input,
          el('p', { id: `${DIALOG_ID}-hint`, className: 'sniffer-dialog__hint', i18n: 'sniffer.name.hint' }),
        ),
        footer(button('sniffer.backBtn', false, back, { snifferBack: '' }), toCustom, save),
      ];
    },
    failure: (s) => [
      header(false),
      el('p', { className: 'sniffer-dialog__failure', i18n: `sniffer.error.${s.reason}`, attrs: { role: 'alert' }, data: { snifferFailure: s.reason } }),
      footer(button('sniffer.backBtn', false, back, { snifferBack: '' }), cancelButton()),
    ],
  };

  function render(next: View) {
    if (isClosed) return;
    state = next;
    rowEls = [];
    addSelectedBtn = null;
    dialog.dataset.view = next.view;
    dialog.setAttribute('aria-busy', next.view === 'progress' ? 'true' : 'false');
    dialog.replaceChildren(...(views[next.view] as (s: View) => HTMLElement[])(next));
    // Before the focus moves: a focused row is probed too, outside the automatic count.
    if (next.view === 'results') autoProbe();
    focusFirst();
  }

  function focusFirst() {
    const to =
      dialog.querySelector<HTMLElement>(`#${DIALOG_ID}-url`) ??
      dialog.querySelector<HTMLElement>(`#${DIALOG_ID}-name`) ??
      dialog.querySelector<HTMLElement>('button');
    to?.focus();
  }

  function back() {
    if (candidates) render({ view: 'results' });
    else render({ view: 'input', url: pageUrl ?? '', error: null });
  }

  function startSearch(typed: string) {
    const url = pageUrlOf(typed);
    if (!url) {
      render({ view: 'input', url: typed, error: t('sniffer.error.invalidUrl') });
      return;
    }
    pageUrl = url;
    // The new search's outcome replaces the old list, found or not.
    candidates = null;
    const token = ++searchGen;
    const current = () => !isClosed && token === searchGen;
    render({ view: 'progress', stage: 'loading' });
    const onProgress: SniffOptions['onProgress'] = ({ stage }) => {
      if (current() && state.view === 'progress' && state.stage !== stage) render({ view: 'progress', stage });
    };
    deps.sniffPage(url, { onProgress }).then(
      (r) => {
        if (!current()) return;
        favicon = r.favicon ?? null;
        if (r.candidates.length) {
          candidates = r.candidates;
          selected.clear();
          labels.clear();
          probing.clear();
          authoritative.clear();
          masters.clear();
          probes.abort();
          probes = new AbortController();
          resultsGen++;
          render({ view: 'results' });
        } else render({ view: 'failure', reason: r.drmSeen ? 'drm' : 'empty' });
      },
      (e) => {
        if (!current()) return;
        log.warn('sniffPage threw:', errText(e));
        render({ view: 'failure', reason: 'launch' });
      },
    );
  }

  async function addSelected(b: HTMLButtonElement) {
    if (!candidates || !selected.size) return;
    const logo = safeHttpUrl(favicon) || null;
    const items: CustomItem[] = [...selected].sort((x, y) => x - y).map((i) => ({
      source: directSource((candidates as SniffCandidate[])[i]),
      init: { name: shortName((candidates as SniffCandidate[])[i].url), logo },
    }));
    b.disabled = true;
    let ok = false;
    try {
      ok = await deps.addManyToCustomPlaylist(items);
    } catch (e) {
      log.warn('addManyToCustomPlaylist threw:', errText(e));
    }
    b.disabled = false;
    if (ok) close();
  }

  const { signal } = listening;
  dialog.addEventListener('cancel', (e) => {
    e.preventDefault();
    close();
  }, { signal });
  dialog.addEventListener('close', close, { signal });
  dialog.addEventListener('click', (e) => {
    if (e.target === dialog) close();
  }, { signal });

  render(state);
  untrap = bindDialogSpatialNav(dialog, { defaultElement: `#${DIALOG_ID}-url, #${DIALOG_ID} [data-sniffer-cancel]` });
  try {
    openDialog(dialog);
  } catch (e) {
    log.warn('showModal failed:', errText(e));
    close();
    return closed;
  }
  focusFirst();
  return closed;
}
