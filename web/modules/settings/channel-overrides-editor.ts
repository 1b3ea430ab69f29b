// The channel edits card of the settings page: every rename, logo, number and hidden channel of
// the active playlist, each with its own reset, a reset of all of them, and a tool that strips a
// provider's tag from every channel name at once.

import { translate } from '../../i18n/i18n';
import { ACTIVE_CHANGED_EVENT, CHANNEL_OVERRIDES_CHANGED_EVENT, LOCALE_CHANGED_EVENT, on } from '../core/events';
import { debounce } from '../core/debounce';
import { log } from '../core/log';
import { catalogCache } from '../catalog/catalog-cache';
import { ensureLive, liveKindOf } from '../catalog/catalog';
import { applyLiveOverrides } from '../catalog/live-catalog';
import type { LiveChannel } from '../catalog/catalog-records';
import {
  getChannelOverrideKey,
  proposeChannelRenames,
  type ChannelLike,
  type ChannelOverride,
  type RenameProposal,
} from '../playlists/channel-overrides';
import { isCustomHost } from '../playlists/playlist-entry';
import { playlistStore } from '../playlists/playlist-store';
import { prefs } from '../stores/preferences';
import { confirmDialog } from '../ui/confirm-dialog';
import { el } from '../ui/dom';
import { toastSuccess } from '../ui/toast';

export const ROWS_SHOWN_MAX = 200;
export const PREVIEW_LINES = 5;
const STRIP_DELAY_MS = 250;

export interface OverrideRow {
  key: string;
  label: string;
  /** The provider's name when the user's name differs from it. */
  was: string | null;
  chno: number | null;
  hidden: boolean;
  /** The channel list is loaded and no channel has this key. */
  missing: boolean;
}

const collator = new Intl.Collator(undefined, { sensitivity: 'base' });

/** The rows of a playlist's records, sorted by label; `present` is the set of the loaded
 *  channels' keys, or null while the list is not loaded. */
export function overrideRows(overrides: Record<string, ChannelOverride>, present: ReadonlySet<string> | null): OverrideRow[] {
  return Object.entries(overrides)
    .map(([key, ov]) => ({
      key,
      label: ov.name || ov.srcName || key.replace(/^[a-z]:/, ''),
      was: ov.name && ov.srcName && ov.name !== ov.srcName ? ov.srcName : null,
      chno: ov.chno ?? null,
      hidden: ov.hidden === true,
      missing: present !== null && !present.has(key),
    }))
    .sort((a, b) => collator.compare(a.label, b.label));
}

/** The lines the strip tool previews: the first few changes, and how many more there are. */
export function stripPreviewLines(changes: readonly RenameProposal[], limit = PREVIEW_LINES): { lines: string[]; more: number } {
  return { lines: changes.slice(0, limit).map((c) => `${c.from} → ${c.to}`), more: Math.max(0, changes.length - limit) };
}

type Load = { state: 'idle' | 'loading' | 'failed' } | { state: 'ready'; raw: LiveChannel[] };

export function ChannelOverridesEditor(root: HTMLElement): () => void {
  const ac = new AbortController();
  // The card lives in a section that opens on demand; the channels are loaded once it is open.
  const section = root.closest('details');
  const isOpen = () => !section || section.open;
  let playlistId = '';
  let isM3U = false;
  let kind = 'live';
  let creds: ReturnType<typeof playlistStore.entryToCreds> | null = null;
  let blocked: 'none' | 'custom' | 'noPlaylist' = 'noPlaylist';
  let load: Load = { state: 'idle' };
  let loadSeq = 0;
  let applied = { prefix: '', suffix: '' };

  root.classList.add('channel-ov');
  const count = el('p', { id: 'channel-overrides-count', className: 'channel-ov__count', attrs: { tabindex: '-1' } });
  const resetAll = el('button', { id: 'channel-overrides-reset-all', className: 'btn-danger btn' });
  const header = el('div', { className: 'channel-ov__header' }, count, resetAll);
  const message = el('p', { id: 'channel-overrides-message', className: 'channel-ov__message', hidden: true });
  const rows = el('ul', { id: 'channel-overrides-list', className: 'channel-ov__list flex flex-col' });
  const capped = el('p', { className: 'channel-ov__capped', hidden: true });

  const stripTitle = el('h3', { className: 'text-sm font-medium' });
  const stripHelper = el('p', { className: 'text-xs text-fg-2' });
  const loadStatus = el('p', { id: 'channel-overrides-load', className: 'text-sm text-fg-2', hidden: true, attrs: { 'aria-live': 'polite' } });
  const retry = el('button', { id: 'channel-overrides-retry', className: 'btn', hidden: true });
  const input = (id: string) => el('input', { id, className: 'field-input w-full', attrs: { type: 'text', autocomplete: 'off', spellcheck: 'false' } });
  const prefixInput = input('channel-overrides-prefix');
  const suffixInput = input('channel-overrides-suffix');
  const prefixLabel = el('label', { className: 'text-xs font-medium', attrs: { for: prefixInput.id } });
  const suffixLabel = el('label', { className: 'text-xs font-medium', attrs: { for: suffixInput.id } });
  const previewList = el('ul', { id: 'channel-overrides-preview', className: 'channel-ov__preview' });
  const previewCount = el('p', { id: 'channel-overrides-preview-count', className: 'text-xs text-fg-2', attrs: { 'aria-live': 'polite' } });
  const apply = el('button', { id: 'channel-overrides-apply', className: 'btn-primary btn' });
  const strip = el('section', { className: 'channel-ov__strip mt-4 flex flex-col gap-2' },
    stripTitle, stripHelper, el('div', { className: 'flex items-center gap-3' }, loadStatus, retry),
    el('div', { className: 'grid grid-cols-2 gap-3' },
      el('div', { className: 'flex flex-col gap-1' }, prefixLabel, prefixInput),
      el('div', { className: 'flex flex-col gap-1' }, suffixLabel, suffixInput)),
    previewList, previewCount, el('div', {}, apply));
  const body = el('div', { className: 'channel-ov__body' }, header, rows, capped, strip);
  root.replaceChildren(message, body);

  /** The loaded channels with the current overrides, hidden ones included. */
  const channels = (): LiveChannel[] =>
    load.state === 'ready' ? applyLiveOverrides(load.raw, playlistId, isM3U, { includeHidden: true }) : [];

  function drawRows(): void {
    const overrides = playlistId ? prefs.getChannelOverrides(playlistId) : {};
    const present = load.state === 'ready'
      ? new Set(channels().map((c) => getChannelOverrideKey(c as unknown as ChannelLike, isM3U)))
      : null;
    const all = overrideRows(overrides, present);
    count.textContent = all.length ? translate('settings.channelOverrides.count', { n: all.length }) : translate('settings.channelOverrides.empty');
    resetAll.textContent = translate('settings.channelOverrides.revertAll');
    resetAll.hidden = all.length === 0;
    // Focus stays in the list when the row that held it goes.
    const focusedAt = [...rows.querySelectorAll('button')].indexOf(document.activeElement as HTMLButtonElement);
    if (all.length === 0) {
      rows.replaceChildren(el('li', { className: 'channel-ov__empty', text: translate('settings.channelOverrides.emptyState') }));
    } else {
      rows.replaceChildren(...all.slice(0, ROWS_SHOWN_MAX).map(row));
    }
    capped.hidden = all.length <= ROWS_SHOWN_MAX;
    capped.textContent = capped.hidden ? '' : translate('settings.channelOverrides.rowsCapped', { shown: ROWS_SHOWN_MAX, total: all.length });
    if (focusedAt >= 0) {
      const buttons = rows.querySelectorAll('button');
      (buttons[Math.min(focusedAt, buttons.length - 1)] ?? count)?.focus?.();
    }
  }

  function row(r: OverrideRow): HTMLElement {
    const tag = (text: string, cls: string) => el('span', { className: `channel-ov__tag ${cls} text-xs`, text });
    const text = el('span', { className: 'channel-ov__text' },
      el('span', { className: 'channel-ov__name', text: r.label }));
    if (r.was) text.append(el('span', { className: 'channel-ov__was', text: translate('settings.channelOverrides.wasNamed', { name: r.was }) }));
    if (r.chno !== null) text.append(tag(translate('settings.channelOverrides.tagNumber', { n: r.chno }), 'channel-ov__tag--number'));
    if (r.hidden) text.append(tag(translate('settings.channelOverrides.tagHidden'), 'channel-ov__tag--hidden'));
    if (r.missing) {
      const t = tag(translate('settings.channelOverrides.tagStaleShort'), 'channel-ov__tag--missing');
      t.title = translate('settings.channelOverrides.tagStale');
      text.append(t);
    }
    const reset = el('button', {
      className: 'btn channel-ov__reset',
      text: translate('settings.channelOverrides.revert'),
      attrs: { 'aria-label': translate('settings.channelOverrides.revertAria', { name: r.label }) },
    });
    reset.addEventListener('click', () => prefs.clearChannelOverride(playlistId, r.key));
    return el('li', { className: 'channel-ov__row flex items-center gap-3 py-1.5', data: { key: r.key } }, text, reset);
  }

  function currentChanges(prefix: string, suffix: string): RenameProposal[] {
    return load.state === 'ready' ? proposeChannelRenames(channels() as unknown as ChannelLike[], prefix, suffix, isM3U) : [];
  }

  function drawStrip(): void {
    stripTitle.textContent = translate('settings.channelOverrides.stripTitle');
    stripHelper.textContent = translate('settings.channelOverrides.stripHelper');
    prefixLabel.textContent = translate('settings.channelOverrides.stripPrefixLabel');
    suffixLabel.textContent = translate('settings.channelOverrides.stripSuffixLabel');
    prefixInput.placeholder = translate('settings.channelOverrides.stripPrefixPlaceholder');
    suffixInput.placeholder = translate('settings.channelOverrides.stripSuffixPlaceholder');
    apply.textContent = translate('settings.channelOverrides.stripApply');
    retry.textContent = translate('common.retry');
    const ready = load.state === 'ready';
    loadStatus.hidden = ready || load.state === 'idle';
    loadStatus.textContent = load.state === 'loading'
      ? translate('settings.channelOverrides.stripLoading')
      : load.state === 'failed' ? translate('settings.channelOverrides.stripLoadFailed') : '';
    retry.hidden = load.state !== 'failed';
    prefixInput.disabled = suffixInput.disabled = !ready;
    const counting = prefixInput.value !== applied.prefix || suffixInput.value !== applied.suffix;
    const changes = ready && !counting ? currentChanges(applied.prefix, applied.suffix) : [];
    const { lines, more } = stripPreviewLines(changes);
    previewList.replaceChildren(
      ...lines.map((t) => el('li', { className: 'channel-ov__preview-line', text: t })),
      ...(more ? [el('li', { className: 'text-fg-2', text: translate('settings.channelOverrides.previewMore', { n: more }) })] : []),
    );
    const anyText = !!(applied.prefix.trim() || applied.suffix.trim());
    previewCount.textContent = !ready ? ''
      : counting ? translate('settings.channelOverrides.stripCounting')
      : anyText ? translate('settings.channelOverrides.stripPreview', { n: changes.length }) : '';
    apply.disabled = counting || changes.length === 0;
  }

  function draw(): void {
    message.hidden = blocked === 'none';
    message.textContent = blocked === 'custom'
      ? translate('settings.channelOverrides.customHint')
      : blocked === 'noPlaylist' ? translate('settings.channelOverrides.noPlaylist') : '';
    body.hidden = blocked !== 'none';
    if (blocked !== 'none') return;
    drawRows();
    drawStrip();
  }

  async function loadChannels(): Promise<void> {
    if (blocked !== 'none' || !creds || !isOpen() || load.state === 'loading' || load.state === 'ready') return;
    const seq = ++loadSeq;
    const pid = playlistId;
    load = { state: 'loading' };
    draw();
    try {
      const loaded = await ensureLive(creds, pid, { includeHidden: true });
      if (seq !== loadSeq) return;
      // The cached row is the list as the provider gave it; overrides are applied on every draw.
      const cached = catalogCache.getCached<LiveChannel[]>(pid, kind)?.data;
      load = { state: 'ready', raw: Array.isArray(cached) ? cached : loaded };
    } catch (e) {
      if (seq !== loadSeq) return;
      log.warn('[xt:channel-overrides] channel load failed:', e instanceof Error ? e.message : String(e));
      load = { state: 'failed' };
    }
    draw();
  }

  async function reload(): Promise<void> {
    const seq = ++loadSeq;
    await prefs.ensureLoaded();
    const entry = await playlistStore.getActiveEntry().catch(() => null);
    if (seq !== loadSeq) return;
    load = { state: 'idle' };
    applied = { prefix: '', suffix: '' };
    prefixInput.value = suffixInput.value = '';
    playlistId = entry?._id ?? '';
    creds = entry ? playlistStore.entryToCreds(entry) : null;
    blocked = !entry ? 'noPlaylist' : entry.type === 'custom' || (creds && isCustomHost(creds.host)) ? 'custom' : 'none';
    kind = creds ? liveKindOf(creds) : 'live';
    isM3U = kind === 'm3u';
    draw();
    void loadChannels();
  }

  const stripLater = debounce(() => {
    applied = { prefix: prefixInput.value, suffix: suffixInput.value };
    drawStrip();
  }, STRIP_DELAY_MS);
  for (const i of [prefixInput, suffixInput]) {
    i.addEventListener('input', () => {
      drawStrip();
      stripLater();
    }, { signal: ac.signal });
  }
  apply.addEventListener('click', () => {
    const changes = currentChanges(applied.prefix, applied.suffix);
    if (!changes.length) return;
    const written = prefs.setChannelOverrides(
      playlistId,
      changes.map((c) => ({ key: c.key, patch: { name: c.to, srcName: c.srcName, srcTvgId: c.srcTvgId } })),
    );
    applied = { prefix: '', suffix: '' };
    prefixInput.value = suffixInput.value = '';
    draw();
    toastSuccess(translate('settings.channelOverrides.stripApplied', { n: written }));
  }, { signal: ac.signal });
  resetAll.addEventListener('click', async () => {
    const n = prefs.countChannelOverrides(playlistId);
    if (!n) return;
    const pid = playlistId;
    const yes = await confirmDialog({
      title: translate('settings.channelOverrides.revertAllTitle'),
      message: translate('settings.channelOverrides.revertAllBody', { n }),
      confirmLabel: translate('settings.channelOverrides.revertAllConfirm'),
      destructive: true,
    });
    if (yes && pid === playlistId) prefs.clearAllChannelOverrides(pid);
  }, { signal: ac.signal });
  retry.addEventListener('click', () => void loadChannels(), { signal: ac.signal });
  section?.addEventListener('toggle', () => void loadChannels(), { signal: ac.signal });

  on(ACTIVE_CHANGED_EVENT, () => void reload(), { signal: ac.signal });
  on(CHANNEL_OVERRIDES_CHANGED_EVENT, (d) => {
    if (d?.playlistId === playlistId) draw();
  }, { signal: ac.signal });
  on(LOCALE_CHANGED_EVENT, () => draw(), { signal: ac.signal });
  void reload();
  return () => ac.abort();
}
