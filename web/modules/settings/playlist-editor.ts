// The custom playlist editor: channels picked from other playlists (left) go into the groups of
// the playlist being edited (right). Every change replaces the whole document through one commit
// step, which feeds undo, a debounced save and a debounced re-resolution against the sources.

import { translate } from '../../i18n/i18n';
import { emit, ENTRIES_UPDATED_EVENT } from '../core/events';
import { log as rootLog } from '../core/log';
import { normalizeSearchText } from '../core/text';
import { catalogCache } from '../catalog/catalog-cache';
import { ensureLive, loadCustomSources } from '../catalog/catalog';
import type { LiveChannel } from '../catalog/catalog-records';
import {
  addChannel,
  addGroup,
  loadCustomDoc,
  moveChannel,
  removeChannels,
  renameGroup,
  reorderGroups,
  resolveCustomChannels,
  saveCustomDoc,
  setChannelCatchup,
  setChannelOverrides,
  stepChannel,
  type ChannelSource,
  type CustomChannel,
  type CustomPlaylistDoc,
} from '../playlists/custom-playlist';
import { EditHistory } from '../playlists/edit-history';
import { exportPlaylistAsM3U } from '../playlists/export-m3u';
import type { PlaylistEntry } from '../playlists/playlist-entry';
import { playlistStore } from '../playlists/playlist-store';
import { probeStreamHead } from '../player/stream-diagnostic';
import { getDensityFactor } from '../stores/app-settings';
import { confirmDialog } from '../ui/confirm-dialog';
import { closeDialog, closeOnBackdrop, openDialog } from '../ui/dialog';
import { el } from '../ui/dom';
import { toastError, toastSuccess, toastWarn } from '../ui/toast';
import { httpUrlOf } from '../core/http-url';

const log = {
  warn: (...a: unknown[]) => rootLog.warn('[xt:editor]', ...a),
};

export const SAVE_DEBOUNCE_MS = 300;
export const RESOLVE_DEBOUNCE_MS = 250;
export const TITLE_DEBOUNCE_MS = 400;
export const SEARCH_DEBOUNCE_MS = 150;
export const CHECK_WORKERS = 4;
const OVERSCAN_ROWS = 6;

type LinkMark = 'checking' | 'ok' | 'fail';

const $ = <T extends HTMLElement>(id: string) => document.getElementById(id) as T;
const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** Groups in display order: the listed ones, then groups only channels name, in first-seen order. */
export function displayGroups(doc: CustomPlaylistDoc): string[] {
  const out = [...doc.groups];
  for (const c of doc.channels) if (!out.includes(c.group)) out.push(c.group);
  return out;
}

/** Whether a source channel passes the category and the search words. */
export function sourceMatches(ch: LiveChannel, category: string, words: readonly string[]): boolean {
  if (category && ch.category !== category) return false;
  if (!words.length) return true;
  const text = ch.norm || normalizeSearchText(`${ch.name ?? ''} ${ch.category ?? ''}`);
  return words.every((w) => text.includes(w));
}

/** The source a picked channel becomes, or null for an entry type that cannot be linked. */
export function sourceOfPick(entry: PlaylistEntry, ch: LiveChannel): ChannelSource | null {
  if (entry.type === 'xtream') return { kind: 'xtream', entryId: entry._id, streamId: ch.id };
  if ((entry.type === 'm3u' || entry.type === 'local-m3u') && ch.url) return { kind: 'm3u', entryId: entry._id, url: ch.url, name: ch.name };
  return null;
}

/** The direct source of the add-by-URL form, or null when the URL is not absolute http(s). */
export function directSourceOf(f: { url: string; userAgent?: string; referer?: string; manifestType?: string; licenseKey?: string }): ChannelSource | null {
  const u = httpUrlOf(f.url.trim());
  if (!u) return null;
  const text = (v?: string) => (v && v.trim() ? v.trim() : null);
  const license = text(f.licenseKey);
  const mt = f.manifestType === 'hls' || f.manifestType === 'mpd' ? f.manifestType : null;
  return { kind: 'direct', url: u.href, userAgent: text(f.userAgent), referer: text(f.referer), manifestType: mt, drmScheme: license ? 'clearkey' : null, licenseKey: license };
}

export function startPlaylistEditor(): void {
  void run().catch((e) => log.warn('start failed:', message(e)));
}

async function run(): Promise<void> {
  const id = new URLSearchParams(location.search).get('id') ?? '';
  const notFound = (title: string, body: string) => {
    $('editor-not-found-title').textContent = translate(title);
    $('editor-not-found-title').dataset.i18n = title;
    $('editor-not-found-body').textContent = translate(body);
    $('editor-not-found-body').dataset.i18n = body;
    $('editor-not-found').hidden = false;
  };
  let entries: PlaylistEntry[];
  try {
    entries = await playlistStore.getEntries();
  } catch (e) {
    log.warn('entries read failed:', message(e));
    return notFound('editor.loadErrorTitle', 'editor.loadErrorBody');
  }
  const entry = entries.find((e) => e._id === id);
  if (!entry || entry.type !== 'custom') return notFound('editor.notFoundTitle', 'editor.notFoundBody');
  let doc: CustomPlaylistDoc;
  try {
    doc = await loadCustomDoc(id);
  } catch (e) {
    log.warn('load failed:', message(e));
    toastError(translate('editor.toastLoadFailed'));
    return notFound('editor.loadErrorTitle', 'editor.loadErrorBody');
  }
  await catalogCache.invalidateEntry(id).catch(() => {});
  // Shown and wired in one step: a pick in the source list before its options exist was lost.
  $('editor-main').hidden = false;
  new Editor(entry, entries, doc).start();
}

class Editor {
  private history: EditHistory<CustomPlaylistDoc>;
  private resolved = new Map<number, LiveChannel>();
  private resolvedFor: CustomPlaylistDoc | null = null;
  private marks = new Map<string, LinkMark>();
  private saveTimer: ReturnType<typeof setTimeout> | null = null;
  private resolveTimer: ReturnType<typeof setTimeout> | null = null;
  private titleTimer: ReturnType<typeof setTimeout> | null = null;
  /** Saves and title updates under way: leaving waits for them too. */
  private writing = 0;
  private titleWrite: Promise<void> = Promise.resolve();
  private saving: Promise<void> = Promise.resolve();
  private checking: AbortController | null = null;
  private drawQueued = false;
  // Source pane
  private sourceEntry: PlaylistEntry | null = null;
  private sourceToken = 0;
  private sourceAll: LiveChannel[] = [];
  private sourceShown: LiveChannel[] = [];
  private sourceLoading = false;
  private selected = new Set<number>();
  private anchor: number | null = null;
  private rowHeight = 56;

  constructor(
    private entry: PlaylistEntry,
    private entries: PlaylistEntry[],
    doc: CustomPlaylistDoc,
  ) {
    this.history = new EditHistory(doc);
  }

  private get doc(): CustomPlaylistDoc {
    return this.history.current;
  }

  start(): void {
    const title = $<HTMLInputElement>('editor-title-input');
    title.value = this.entry.title ?? '';
    title.addEventListener('input', () => this.scheduleTitle());
    this.rowHeight = Math.max(44, Math.round(56 * getDensityFactor()));
    this.wireHeader();
    this.wireSourcePane();
    this.wireDialogs();
    this.wireLeaving();
    this.draw();
    void this.resolve();
  }

  // ---- commit, save, resolve ---------------------------------------------------------------

  private commit(next: CustomPlaylistDoc): boolean {
    if (!this.history.commit(next)) return false;
    this.afterChange();
    return true;
  }

  private afterChange(): void {
    this.draw();
    if (this.saveTimer) clearTimeout(this.saveTimer);
    this.saveTimer = setTimeout(() => void this.saveNow(), SAVE_DEBOUNCE_MS);
    if (this.resolveTimer) clearTimeout(this.resolveTimer);
    this.resolveTimer = setTimeout(() => void this.resolve(), RESOLVE_DEBOUNCE_MS);
  }

  private undo(): void {
    if (this.history.undo()) this.afterChange();
  }

  /** Saves the current document now, after any save already running. */
  private saveNow(): Promise<void> {
    if (this.saveTimer) clearTimeout(this.saveTimer);
    this.saveTimer = null;
    const doc = this.doc;
    const id = this.entry._id;
    this.writing++;
    this.saving = this.saving.then(async () => {
      try {
        if (!(await saveCustomDoc(id, doc))) throw new Error('saveCustomDoc returned false');
        await catalogCache.invalidateEntry(id).catch(() => {});
        emit(ENTRIES_UPDATED_EVENT);
      } catch (e) {
        rootLog.warn('[xt:editor] save failed:', message(e));
        toastError(translate('editor.toastSaveFailed'));
      } finally {
        this.writing--;
      }
    });
    return this.saving;
  }

  private scheduleTitle(): void {
    if (this.titleTimer) clearTimeout(this.titleTimer);
    this.titleTimer = setTimeout(() => {
      this.titleWrite = this.saveTitle();
    }, TITLE_DEBOUNCE_MS);
  }

  private async saveTitle(): Promise<void> {
    if (this.titleTimer) clearTimeout(this.titleTimer);
    this.titleTimer = null;
    const title = $<HTMLInputElement>('editor-title-input').value.trim();
    if (!title || title === this.entry.title) return;
    this.writing++;
    try {
      await playlistStore.updateEntry(this.entry._id, { title });
      this.entry = { ...this.entry, title };
    } catch (e) {
      log.warn('title update failed:', message(e));
      toastError(translate('editor.toastSaveFailed'));
    } finally {
      this.writing--;
    }
  }

  /** Everything still pending, written now. */
  private flush(): Promise<unknown> {
    const jobs: Promise<unknown>[] = [this.saving, this.titleWrite];
    if (this.saveTimer) jobs.push(this.saveNow());
    if (this.titleTimer) jobs.push((this.titleWrite = this.saveTitle()));
    return Promise.all(jobs);
  }

  private get pending(): boolean {
    return this.saveTimer !== null || this.titleTimer !== null || this.writing > 0;
  }

  private async resolve(): Promise<void> {
    this.resolveTimer = null;
    const doc = this.doc;
    let list: LiveChannel[];
    try {
      list = resolveCustomChannels(doc, await loadCustomSources(doc));
    } catch (e) {
      log.warn('resolve failed:', message(e));
      return;
    }
    if (doc !== this.doc) return;
    this.resolved = new Map(list.map((c) => [c.id, c]));
    this.resolvedFor = doc;
    this.draw();
  }

  private wireLeaving(): void {
    // A link (Done, the sidebar) waits for the pending save and title update, so a change made
    // just before leaving is stored; the page-hide save alone may be cut off by the unload.
    document.addEventListener(
      'click',
      (e) => {
        const a = (e.target as Element | null)?.closest?.('a[href]') as HTMLAnchorElement | null;
        if (!a || !this.pending || e.defaultPrevented || a.target === '_blank' || e.button !== 0) return;
        e.preventDefault();
        const href = a.href;
        void this.flush().finally(() => location.assign(href));
      },
      true,
    );
    const now = () => void this.flush();
    window.addEventListener('pagehide', now);
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'hidden') now();
    });
  }

  // ---- header --------------------------------------------------------------------------------

  private wireHeader(): void {
    $('editor-undo-btn').addEventListener('click', () => this.undo());
    document.addEventListener('keydown', (e) => {
      if (!(e.ctrlKey || e.metaKey) || e.key.toLowerCase() !== 'z' || e.shiftKey) return;
      const t = document.activeElement as HTMLElement | null;
      if (t && (t.matches('input, textarea, select') || t.isContentEditable)) return;
      if (document.querySelector('dialog[open]')) return;
      e.preventDefault();
      this.undo();
    });
    $('editor-new-group-btn').addEventListener('click', () => this.openForm('editor-new-group-dialog'));
    $('editor-add-url-btn').addEventListener('click', () => this.openForm('editor-add-url-dialog'));
    $('editor-bulk-rename-btn').addEventListener('click', () => {
      this.openForm('editor-bulk-rename-dialog');
      this.previewBulk();
    });
    $('editor-check-links-btn').addEventListener('click', () => void this.checkLinks());
    $('editor-export-btn').addEventListener('click', () => void this.exportNow());
  }

  private async exportNow(): Promise<void> {
    await this.saveNow();
    await exportPlaylistAsM3U(this.entry, {
      area: 'editor',
      loadLive: (c, id, o) => ensureLive(c, id, o),
      credsOf: (e) => playlistStore.entryToCreds(e),
    });
  }

  // ---- check links --------------------------------------------------------------------------

  private async checkLinks(): Promise<void> {
    if (this.checking) {
      this.checking.abort();
      return;
    }
    const targets: { key: string; url: string }[] = [];
    for (const c of this.doc.channels) {
      const r = this.resolved.get(c.id);
      if (r && !r.unresolved && r.url) targets.push({ key: c.key, url: r.url });
    }
    const ctl = new AbortController();
    this.checking = ctl;
    this.marks = new Map(targets.map((t) => [t.key, 'checking' as LinkMark]));
    const btn = $('editor-check-links-btn');
    const label = $('editor-check-links-label');
    btn.title = translate('common.cancel');
    btn.setAttribute('aria-label', translate('common.cancel'));
    let done = 0;
    const progress = () => {
      label.textContent = translate('editor.checkLinksProgress', { done, total: targets.length });
    };
    progress();
    this.queueDraw();
    const queue = [...targets];
    const worker = async () => {
      while (!ctl.signal.aborted) {
        const t = queue.shift();
        if (!t) return;
        let ok = false;
        try {
          const r = await probeStreamHead(t.url, ctl.signal);
          if (r.aborted || ctl.signal.aborted) return;
          ok = r.ok;
        } catch {
          if (ctl.signal.aborted) return;
        }
        this.marks.set(t.key, ok ? 'ok' : 'fail');
        done++;
        progress();
        this.queueDraw();
      }
    };
    await Promise.all(Array.from({ length: Math.min(CHECK_WORKERS, targets.length) }, worker));
    this.checking = null;
    btn.removeAttribute('title');
    btn.removeAttribute('aria-label');
    label.textContent = translate('editor.checkLinksBtn');
    for (const [k, m] of this.marks) if (m === 'checking') this.marks.delete(k);
    const counts = { ok: 0, fail: 0 };
    for (const m of this.marks.values()) counts[m === 'ok' ? 'ok' : 'fail']++;
    this.queueDraw();
    if (ctl.signal.aborted) toastWarn(translate('editor.toastCheckLinksCancelled', counts));
    else toastSuccess(translate('editor.toastCheckLinksDone', counts));
  }

  private queueDraw(): void {
    if (this.drawQueued) return;
    this.drawQueued = true;
    requestAnimationFrame(() => {
      this.drawQueued = false;
      this.draw();
    });
  }

  // ---- source pane --------------------------------------------------------------------------

  private wireSourcePane(): void {
    const select = $<HTMLSelectElement>('editor-source-select');
    const sources = this.entries.filter((e) => e._id !== this.entry._id && e.type !== 'custom');
    if (!sources.length) {
      select.append(el('option', { text: translate('editor.noSources'), attrs: { value: '' } }));
      select.disabled = true;
    } else {
      select.append(el('option', { text: translate('editor.sourceSelectPlaceholder'), attrs: { value: '' } }));
      for (const s of sources) select.append(el('option', { text: String(s.title || s._id), attrs: { value: s._id } }));
    }
    select.addEventListener('change', () => void this.chooseSource(sources.find((s) => s._id === select.value) ?? null));
    $<HTMLSelectElement>('editor-source-category').addEventListener('change', () => this.filterSource());
    let t: ReturnType<typeof setTimeout> | null = null;
    $('editor-source-search').addEventListener('input', () => {
      if (t) clearTimeout(t);
      t = setTimeout(() => this.filterSource(), SEARCH_DEBOUNCE_MS);
    });
    const list = $('editor-source-list');
    let frame = 0;
    list.addEventListener('scroll', () => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        this.drawSourceRows();
      });
    });
    list.addEventListener('click', (e) => {
      const row = (e.target as Element).closest<HTMLElement>('.editor-src-row');
      if (row) this.toggleRow(Number(row.dataset.index), e.shiftKey);
    });
    list.addEventListener('keydown', (e) => {
      const row = (e.target as Element).closest<HTMLElement>('.editor-src-row');
      if (row && (e.key === 'Enter' || e.key === ' ')) {
        e.preventDefault();
        this.toggleRow(Number(row.dataset.index), e.shiftKey);
      } else if (row && (e.key === 'ArrowDown' || e.key === 'ArrowUp')) {
        e.preventDefault();
        this.focusSourceRow(Number(row.dataset.index) + (e.key === 'ArrowDown' ? 1 : -1));
      } else if (e.target === list && e.key === 'ArrowDown') {
        e.preventDefault();
        this.focusSourceRow(0);
      }
    });
    $('editor-add-selected-btn').addEventListener('click', () => this.addSelected());
    this.fillCategories();
    this.drawSourceStatus();
  }

  private async chooseSource(entry: PlaylistEntry | null): Promise<void> {
    const token = ++this.sourceToken;
    this.sourceEntry = entry;
    this.selected.clear();
    this.anchor = null;
    this.sourceAll = [];
    this.sourceLoading = !!entry;
    this.filterSource();
    if (!entry) return;
    let list: LiveChannel[] = [];
    try {
      list = await ensureLive(playlistStore.entryToCreds(entry), entry._id, { includeHidden: true });
    } catch (e) {
      log.warn('source load failed:', message(e));
    }
    if (token !== this.sourceToken) return;
    this.sourceAll = list;
    this.sourceLoading = false;
    this.fillCategories();
    this.filterSource();
  }

  private fillCategories(): void {
    const sel = $<HTMLSelectElement>('editor-source-category');
    const cats = [...new Set(this.sourceAll.map((c) => c.category).filter((c): c is string => !!c))].sort((a, b) =>
      a.localeCompare(b, undefined, { sensitivity: 'base' }),
    );
    sel.replaceChildren(el('option', { text: translate('list.allCategories'), attrs: { value: '' } }), ...cats.map((c) => el('option', { text: c, attrs: { value: c } })));
  }

  private filterSource(): void {
    const cat = $<HTMLSelectElement>('editor-source-category').value;
    const words = normalizeSearchText($<HTMLInputElement>('editor-source-search').value).split(/\s+/).filter(Boolean);
    this.sourceShown = this.sourceAll.filter((c) => sourceMatches(c, cat, words));
    this.selected = new Set([...this.selected].filter((id) => this.sourceShown.some((c) => c.id === id)));
    this.anchor = null;
    $('editor-source-spacer').style.height = `${this.sourceShown.length * this.rowHeight}px`;
    this.drawSourceRows();
    this.drawSourceStatus();
  }

  private drawSourceStatus(): void {
    const status = $('editor-source-status');
    status.textContent = !this.sourceEntry
      ? translate('editor.selectSourcePrompt')
      : this.sourceLoading
        ? translate('common.loading')
        : this.sourceShown.length
          ? ''
          : translate('editor.sourceEmpty');
    status.hidden = !status.textContent;
    $('editor-source-selected-count').textContent = this.selected.size ? translate('editor.selectedCount', { count: this.selected.size }) : '';
    $<HTMLButtonElement>('editor-add-selected-btn').disabled = this.selected.size === 0;
  }

  private drawSourceRows(): void {
    const list = $('editor-source-list');
    const spacer = $('editor-source-spacer');
    const h = this.rowHeight;
    const first = Math.max(0, Math.floor(list.scrollTop / h) - OVERSCAN_ROWS);
    const last = Math.min(this.sourceShown.length, Math.ceil((list.scrollTop + list.clientHeight) / h) + OVERSCAN_ROWS);
    const focused = (document.activeElement as HTMLElement | null)?.closest?.('.editor-src-row') as HTMLElement | null;
    const focusIndex = focused && list.contains(focused) ? Number(focused.dataset.index) : -1;
    const rows: HTMLElement[] = [];
    for (let i = first; i < last; i++) {
      const c = this.sourceShown[i];
      const on = this.selected.has(c.id);
      const row = el(
        'div',
        {
          className: `editor-src-row${on ? ' editor-src-row--selected' : ''}`,
          attrs: { role: 'option', tabindex: '-1', 'aria-selected': String(on) },
          data: { index: String(i), id: String(c.id) },
        },
        el('span', { className: 'editor-src-row__check', text: on ? '✓' : '' }),
        el('span', { className: 'editor-src-row__name', text: c.name || `#${c.id}` }),
        el('span', { className: 'editor-src-row__cat', text: c.category ?? '' }),
      );
      row.style.top = `${i * h}px`;
      row.style.height = `${h}px`;
      rows.push(row);
    }
    spacer.replaceChildren(...rows);
    if (focusIndex >= 0) spacer.querySelector<HTMLElement>(`[data-index="${focusIndex}"]`)?.focus({ preventScroll: true });
  }

  private focusSourceRow(i: number): void {
    if (i < 0 || i >= this.sourceShown.length) return;
    const list = $('editor-source-list');
    const top = i * this.rowHeight;
    if (top < list.scrollTop) list.scrollTop = top;
    else if (top + this.rowHeight > list.scrollTop + list.clientHeight) list.scrollTop = top + this.rowHeight - list.clientHeight;
    this.drawSourceRows();
    $('editor-source-spacer').querySelector<HTMLElement>(`[data-index="${i}"]`)?.focus({ preventScroll: true });
  }

  private toggleRow(i: number, range: boolean): void {
    const c = this.sourceShown[i];
    if (!c) return;
    if (range && this.anchor !== null) {
      const [a, b] = this.anchor < i ? [this.anchor, i] : [i, this.anchor];
      for (let k = a; k <= b; k++) this.selected.add(this.sourceShown[k].id);
    } else {
      if (this.selected.has(c.id)) this.selected.delete(c.id);
      else this.selected.add(c.id);
      this.anchor = i;
    }
    this.drawSourceRows();
    this.drawSourceStatus();
  }

  private addSelected(): void {
    const entry = this.sourceEntry;
    if (!entry) return;
    const target = $<HTMLInputElement>('editor-source-target-group').value.trim();
    let doc = this.doc;
    let n = 0;
    for (const c of this.sourceAll) {
      if (!this.selected.has(c.id)) continue;
      const source = sourceOfPick(entry, c);
      if (!source) continue;
      doc = addChannel(doc, source, { name: c.name, logo: c.logo ?? null, group: target || c.category || null, tvgId: c.tvgId ?? null, chno: c.chno ?? null }).doc;
      n++;
    }
    if (!n) return;
    this.selected.clear();
    this.anchor = null;
    this.drawSourceRows();
    this.drawSourceStatus();
    this.commit(doc);
    toastSuccess(translate('editor.toastAdded', { count: n }));
  }

  // ---- dialogs ------------------------------------------------------------------------------

  private openForm(id: string): void {
    const d = $<HTMLDialogElement>(id);
    d.querySelector('form')!.reset();
    d.querySelector<HTMLElement>('.editor-url-error')?.setAttribute('hidden', '');
    openDialog(d);
    d.querySelector<HTMLInputElement>('input')?.focus();
  }

  private wireDialogs(): void {
    for (const id of ['editor-new-group-dialog', 'editor-add-url-dialog', 'editor-channel-edit-dialog', 'editor-bulk-rename-dialog']) {
      const d = $<HTMLDialogElement>(id);
      closeOnBackdrop(d);
      d.querySelector('[data-dialog-cancel]')!.addEventListener('click', () => closeDialog(d));
    }
    const groupDialog = $<HTMLDialogElement>('editor-new-group-dialog');
    groupDialog.querySelector('form')!.addEventListener('submit', (e) => {
      e.preventDefault();
      const name = (groupDialog.querySelector<HTMLInputElement>('input[name="name"]')!.value ?? '').trim();
      if (!name) return;
      closeDialog(groupDialog);
      if (displayGroups(this.doc).includes(name)) {
        toastWarn(translate('editor.toastGroupExists', { name }));
        const head = document.querySelector<HTMLElement>(`.editor-group[data-group="${CSS.escape(name)}"] .editor-group__name`);
        head?.scrollIntoView({ block: 'nearest' });
        head?.focus();
        return;
      }
      this.commit(addGroup(this.doc, name));
      toastSuccess(translate('editor.toastGroupCreated', { name }));
    });
    const details = $<HTMLDialogElement>('editor-channel-edit-dialog');
    details.querySelector('form')!.addEventListener('submit', (e) => {
      e.preventDefault();
      this.saveDetails(Object.fromEntries(new FormData(e.target as HTMLFormElement)) as Record<string, string>);
      closeDialog(details);
    });
    const bulk = $<HTMLDialogElement>('editor-bulk-rename-dialog');
    bulk.querySelector('[name="find"]')!.addEventListener('input', () => this.previewBulk());
    bulk.querySelector('form')!.addEventListener('submit', (e) => {
      e.preventDefault();
      const f = Object.fromEntries(new FormData(e.target as HTMLFormElement)) as Record<string, string>;
      const hits = this.bulkMatches(f.find ?? '', f.replace ?? '');
      if (!hits.length) return;
      let doc = this.doc;
      for (const h of hits) doc = setChannelOverrides(doc, h.key, { name: h.name || null });
      closeDialog(bulk);
      this.commit(doc);
      toastSuccess(translate('editor.toastBulkRenamed', { count: hits.length }));
    });
    const urlDialog = $<HTMLDialogElement>('editor-add-url-dialog');
    // The complaint goes once the address is being mended; the next try checks it again.
    urlDialog.querySelector<HTMLInputElement>('input[name="url"]')!.addEventListener('input', () => {
      urlDialog.querySelector<HTMLElement>('.editor-url-error')!.hidden = true;
    });
    urlDialog.querySelector('form')!.addEventListener('submit', (e) => {
      e.preventDefault();
      const f = Object.fromEntries(new FormData(e.target as HTMLFormElement)) as Record<string, string>;
      const source = directSourceOf(f as { url: string });
      if (!source) {
        urlDialog.querySelector<HTMLElement>('.editor-url-error')!.hidden = false;
        urlDialog.querySelector<HTMLInputElement>('input[name="url"]')!.focus();
        return;
      }
      const name = f.name?.trim() || new URL(String(source.url)).hostname;
      closeDialog(urlDialog);
      this.commit(addChannel(this.doc, source, { name, group: f.group?.trim() || null, logo: f.logo?.trim() || null }).doc);
      toastSuccess(translate('editor.toastUrlAdded'));
    });
  }

  private editKey: string | null = null;

  private openDetails(c: CustomChannel): void {
    const d = $<HTMLDialogElement>('editor-channel-edit-dialog');
    this.openForm('editor-channel-edit-dialog');
    this.editKey = c.key;
    const set = (name: string, v: unknown) => {
      (d.querySelector(`[name="${name}"]`) as HTMLInputElement).value = v === null || v === undefined ? '' : String(v);
    };
    set('name', c.overrides.name);
    set('logo', c.overrides.logo);
    set('chno', c.overrides.chno);
    set('tvgId', c.overrides.tvgId);
    const cu = (c.catchup ?? {}) as Record<string, unknown>;
    set('catchup', c.catchup ? cu.catchup : '');
    set('catchupDays', c.catchup ? cu.catchupDays : '');
    set('catchupSource', c.catchup ? cu.catchupSource : '');
  }

  private saveDetails(f: Record<string, string>): void {
    const key = this.editKey;
    if (!key) return;
    const text = (v?: string) => (v && v.trim() ? v.trim() : null);
    const whole = (v?: string) => {
      const n = v && v.trim() !== '' ? Number(v) : NaN;
      return Number.isInteger(n) && n >= 0 ? n : null;
    };
    let doc = setChannelOverrides(this.doc, key, { name: text(f.name), logo: text(f.logo), chno: whole(f.chno), tvgId: text(f.tvgId) });
    const mode = text(f.catchup);
    doc = setChannelCatchup(doc, key, mode ? { catchup: mode, catchupDays: whole(f.catchupDays), catchupSource: text(f.catchupSource), catchupCorrection: null } : null);
    this.commit(doc);
  }

  /** Channels whose effective name holds the find text (case-sensitive), with their new names. */
  private bulkMatches(find: string, replace: string): { key: string; name: string }[] {
    if (!find) return [];
    return this.doc.channels
      .map((c) => ({ c, name: this.nameOf(c) }))
      .filter(({ name }) => name.includes(find))
      .map(({ c, name }) => ({ key: c.key, name: name.split(find).join(replace) }));
  }

  private previewBulk(): void {
    const d = $<HTMLDialogElement>('editor-bulk-rename-dialog');
    const find = d.querySelector<HTMLInputElement>('[name="find"]')!.value;
    const n = this.bulkMatches(find, '').length;
    d.querySelector('.editor-bulk-preview')!.textContent = find ? translate('editor.bulkRenameMatchCount', { count: n }) : '';
    d.querySelector<HTMLButtonElement>('button[type="submit"]')!.disabled = !find || n === 0;
  }

  // ---- playlist pane ------------------------------------------------------------------------

  private nameOf(c: CustomChannel): string {
    return c.overrides.name ?? this.resolved.get(c.id)?.name ?? '';
  }

  private draw(): void {
    const doc = this.doc;
    $('editor-channel-count').textContent = translate('editor.channelCount', { count: doc.channels.length });
    $<HTMLButtonElement>('editor-undo-btn').disabled = !this.history.canUndo;
    const groups = displayGroups(doc);
    $('editor-groups-datalist').replaceChildren(...groups.map((g) => el('option', { attrs: { value: g } })));
    $('editor-empty-state').hidden = doc.channels.length > 0;
    // Focus survives the redraw: the same control of the same channel or group gets it back.
    const active = document.activeElement as HTMLElement | null;
    const focusId = active?.closest?.('#editor-groups') ? active.dataset.focusId : undefined;
    const box = $('editor-groups');
    box.replaceChildren(...groups.map((g, gi) => this.drawGroup(g, gi, groups.length)));
    if (focusId) {
      const back = box.querySelector<HTMLElement>(`[data-focus-id="${CSS.escape(focusId)}"]`);
      if (back && !(back as HTMLButtonElement).disabled) back.focus({ preventScroll: true });
    }
  }

  private drawGroup(group: string, gi: number, total: number): HTMLElement {
    const doc = this.doc;
    const chans = doc.channels.filter((c) => c.group === group);
    const name = el('input', {
      className: 'field-input editor-group__name',
      attrs: { type: 'text', value: group, 'aria-label': translate('editor.groupNamePlaceholder'), placeholder: translate('editor.groupNamePlaceholder') },
      data: { focusId: `g:${group}:name` },
    });
    name.value = group;
    name.addEventListener('change', () => {
      const to = name.value.trim();
      if (!to || to === group) {
        name.value = group;
        return;
      }
      name.dataset.focusId = `g:${to}:name`;
      this.commit(renameGroup(this.doc, group, to));
    });
    const swap = (dir: -1 | 1) => {
      const order = displayGroups(this.doc);
      const j = gi + dir;
      [order[gi], order[j]] = [order[j], order[gi]];
      const listed = this.doc.groups.length === order.length ? this.doc : { ...this.doc, groups: displayGroups(this.doc) };
      this.commit(reorderGroups(listed, order));
    };
    const up = el('button', { className: 'btn-icon', text: '↑', attrs: { 'aria-label': translate('editor.moveGroupUp'), title: translate('editor.moveGroupUp') }, data: { focusId: `g:${group}:up` } });
    const down = el('button', { className: 'btn-icon', text: '↓', attrs: { 'aria-label': translate('editor.moveGroupDown'), title: translate('editor.moveGroupDown') }, data: { focusId: `g:${group}:down` } });
    up.disabled = gi === 0;
    down.disabled = gi === total - 1;
    up.addEventListener('click', () => swap(-1));
    down.addEventListener('click', () => swap(1));
    const head = el('div', { className: 'editor-group__head' }, name, el('span', { className: 'editor-group__count text-sm text-fg-2', text: String(chans.length) }), up, down);
    const body = el('div', { className: 'editor-group__body' }, ...chans.map((c, i) => this.drawRow(c, i, chans.length)));
    const section = el('section', { className: 'editor-group', data: { group } }, head, body);
    this.dropTarget(head, (key) => moveChannel(this.doc, key, null, group));
    this.dropTarget(section, (key) => moveChannel(this.doc, key, null, group));
    return section;
  }

  private dropTarget(target: HTMLElement, move: (key: string) => CustomPlaylistDoc): void {
    target.addEventListener('dragover', (e) => {
      if (!e.dataTransfer?.types.includes('text/plain')) return;
      e.preventDefault();
      target.classList.add('editor-drop--over');
    });
    target.addEventListener('dragleave', () => target.classList.remove('editor-drop--over'));
    target.addEventListener('drop', (e) => {
      e.preventDefault();
      e.stopPropagation();
      target.classList.remove('editor-drop--over');
      const key = e.dataTransfer?.getData('text/plain');
      if (key) this.commit(move(key));
    });
  }

  private drawRow(c: CustomChannel, i: number, count: number): HTMLElement {
    const r = this.resolved.get(c.id);
    const unresolved = this.resolvedFor !== null && (!r || r.unresolved === true);
    const shownName = this.nameOf(c);
    const handle = el('span', { className: 'editor-row__handle', text: '⋮⋮', attrs: { title: translate('editor.dragHandleLabel'), 'aria-hidden': 'true' } });
    const mark = this.marks.get(c.key);
    const markEl = el('span', {
      className: `editor-row__mark${mark ? ` editor-row__mark--${mark}` : ''}`,
      attrs: mark ? { title: translate(mark === 'ok' ? 'editor.linkStatusOk' : mark === 'fail' ? 'editor.linkStatusFail' : 'editor.linkStatusChecking'), role: 'img', 'aria-label': translate(mark === 'ok' ? 'editor.linkStatusOk' : mark === 'fail' ? 'editor.linkStatusFail' : 'editor.linkStatusChecking') } : { 'aria-hidden': 'true' },
      data: { mark: mark ?? '' },
    });
    const logoUrl = c.overrides.logo ?? r?.logo ?? null;
    const logo = el('span', { className: 'editor-row__logo' });
    if (logoUrl && /^https?:\/\//i.test(logoUrl)) {
      const img = el('img', { attrs: { alt: '', loading: 'lazy', src: logoUrl } });
      img.addEventListener('error', () => img.remove());
      logo.append(img);
    }
    const name = el('input', {
      className: 'field-input editor-row__name',
      attrs: { type: 'text', placeholder: r?.name ?? '', 'aria-label': translate('editor.nameLabel') },
      data: { focusId: `c:${c.key}:name` },
    });
    name.value = c.overrides.name ?? r?.name ?? '';
    name.addEventListener('change', () => {
      const v = name.value.trim();
      if ((c.overrides.name ?? r?.name ?? '') === v) return;
      this.commit(setChannelOverrides(this.doc, c.key, { name: v || null }));
    });
    const groupSel = el('select', { className: 'field-input editor-row__group', attrs: { 'aria-label': translate('editor.moveToGroupLabel') }, data: { focusId: `c:${c.key}:group` } });
    for (const g of displayGroups(this.doc)) groupSel.append(el('option', { text: g, attrs: { value: g } }));
    groupSel.value = c.group;
    groupSel.addEventListener('change', () => this.commit(moveChannel(this.doc, c.key, null, groupSel.value)));
    const btn = (text: string, label: string, focus: string, onClick: () => void, disabled = false) => {
      const b = el('button', { className: 'btn-icon', text, attrs: { 'aria-label': label, title: label }, data: { focusId: `c:${c.key}:${focus}` } });
      b.disabled = disabled;
      b.addEventListener('click', onClick);
      return b;
    };
    const row = el(
      'div',
      { className: `editor-row${unresolved ? ' editor-row--unresolved' : ''}`, attrs: { draggable: 'true' }, data: { key: c.key, id: String(c.id) } },
      handle,
      markEl,
      logo,
      name,
      ...(unresolved ? [el('span', { className: 'editor-row__badge', text: translate('editor.unresolvedBadge') })] : []),
      groupSel,
      btn('↑', translate('editor.moveUp'), 'up', () => this.commit(stepChannel(this.doc, c.key, -1)), i === 0),
      btn('↓', translate('editor.moveDown'), 'down', () => this.commit(stepChannel(this.doc, c.key, 1)), i === count - 1),
      btn('✎', translate('editor.editDetails'), 'edit', () => this.openDetails(c)),
      btn('✕', translate('editor.removeChannel'), 'remove', async () => {
        const ok = await confirmDialog({ message: translate('editor.removeChannelConfirm', { name: shownName || `#${c.id}` }), confirmLabel: translate('editor.removeChannel'), destructive: true });
        if (ok) this.commit(removeChannels(this.doc, [c.key]));
      }),
    );
    row.addEventListener('dragstart', (e) => {
      e.dataTransfer?.setData('text/plain', c.key);
      if (e.dataTransfer) e.dataTransfer.effectAllowed = 'move';
    });
    this.dropTarget(row, (key) => (key === c.key ? this.doc : moveChannel(this.doc, key, c.key, c.group)));
    return row;
  }
}
