// One row per playlist wherever playlists are listed (compact in the sidebar's switcher, full on
// the settings page): select, a health panel over what the page already holds in memory (the
// account answer, the cached catalogues, the loaded guide, the provider request figures), and
// edit, export and remove. The guide and provider modules load only when a panel needs them, so
// the sidebar's switcher stays light.

import { translate, uiLocale } from '../../i18n/i18n';
import { catalogCache, type CachedView } from '../catalog/catalog-cache';
import { createLogger, redactSecrets } from '../core/log';
import { formatCacheAge } from '../core/format';
import { accountInfo, activeConnectionsOf, expirationMsOf, maxConnectionsOf } from '../provider/account-info';
import { getNetRequests, type NetRequestRecord } from '../provider/net-log';
import { getTransportStats, type TransportStats } from '../provider/provider-fetch';
import { confirmDialog } from '../ui/confirm-dialog';
import { el } from '../ui/dom';
import { formatExpiryDate } from './expiration';
import { exportPlaylistAsM3U } from './export-m3u';
import type { PlaylistEntry } from './playlist-entry';
import { playlistStore } from './playlist-store';
import { rowBadge } from './playlist-switcher';

type T = (key: string, params?: Record<string, unknown>) => string;

const DAY_MS = 86_400_000;
const EXPIRY_WARN_DAYS = 7;
export const EMPTY_TEXT_KEY = 'list.noPlaylistsCta';
export const DIAGNOSTIC_TYPES = new Set(['xtream', 'm3u']);

const log = createLogger('playlist-rows');
const healthLog = createLogger('playlist-health');

// ---- ages ------------------------------------------------------------------------------------

/** A span as "just now", "5m ago", …; "-" for none or a negative one. */
export function ageText(spanMs: number | null | undefined, t: T = translate): string {
  if (spanMs === null || spanMs === undefined || !Number.isFinite(spanMs) || spanMs < 0) return '-';
  return formatCacheAge(spanMs, t);
}

/** The age of a time stamp; "-" for none or a time in the future. */
export function relativeAge(at: number | null | undefined, now: number, t: T = translate): string {
  if (at === null || at === undefined || !Number.isFinite(at) || at <= 0) return '-';
  return ageText(now - at, t);
}

// ---- the health snapshot ---------------------------------------------------------------------

export type AccountStatus = 'active' | 'expired' | 'inactive' | 'unknown';

export interface AccountHealth {
  status: AccountStatus;
  activeConnections: number | null;
  maxConnections: number | null;
  expDateMs: number | null;
  daysUntilExpiry: number | null;
}

export interface CatalogHealth {
  fetchedAt: number | null;
  ageMs: number | null;
  itemCount: number | null;
}

export interface GuideHealth {
  fetchedAt: number | null;
  ageMs: number | null;
  channelsWithProgrammes: number;
}

export interface ProviderHealth {
  lastSuccessAt: number | null;
  lastFailureAt: number | null;
  lastError: string;
  successes: number;
  failures: number;
}

export interface HealthSnapshot {
  playlistId: string;
  fetchedAt: number;
  account: AccountHealth;
  catalog: { live: CatalogHealth; vod: CatalogHealth; series: CatalogHealth };
  epg: GuideHealth;
  provider: ProviderHealth;
}

function userInfoOf(info: unknown): Record<string, unknown> | null {
  const u = (info as { user_info?: unknown } | null)?.user_info;
  return u && typeof u === 'object' ? (u as Record<string, unknown>) : null;
}

export function accountHealth(info: unknown, now: number): AccountHealth {
  const user = userInfoOf(info);
  const max = maxConnectionsOf(info);
  const expDateMs = user ? expirationMsOf(info) : null;
  const daysUntilExpiry = expDateMs === null ? null : Math.floor((expDateMs - now) / DAY_MS);
  let status: AccountStatus = 'unknown';
  if (user) {
    const text = typeof user.status === 'string' ? user.status.trim() : '';
    if (expDateMs !== null && expDateMs < now) status = 'expired';
    else if (text.toLowerCase() === 'active') status = 'active';
    else if (text) status = 'inactive';
  }
  return {
    status,
    activeConnections: user && 'active_cons' in user ? activeConnectionsOf(info) : null,
    maxConnections: max > 0 ? max : null,
    expDateMs,
    daysUntilExpiry,
  };
}

export function catalogHealth(view: CachedView | null | undefined, now: number): CatalogHealth {
  if (!view) return { fetchedAt: null, ageMs: null, itemCount: null };
  const fetchedAt = Number.isFinite(view.fetchedAt) && view.fetchedAt > 0 ? view.fetchedAt : null;
  const ageMs = Number.isFinite(view.age) ? view.age : fetchedAt === null ? null : now - fetchedAt;
  return { fetchedAt, ageMs, itemCount: Array.isArray(view.data) ? view.data.length : null };
}

export function guideHealth(guide: { fetchedAt?: number; programmes?: Map<string, unknown[]> } | null | undefined, now: number): GuideHealth {
  if (!guide) return { fetchedAt: null, ageMs: null, channelsWithProgrammes: 0 };
  let count = 0;
  for (const list of guide.programmes?.values() ?? []) if (Array.isArray(list) && list.length > 0) count++;
  const fetchedAt = typeof guide.fetchedAt === 'number' && guide.fetchedAt > 0 ? guide.fetchedAt : null;
  return { fetchedAt, ageMs: fetchedAt === null ? null : now - fetchedAt, channelsWithProgrammes: count };
}

/** The page's request figures; without any, the same counted from the request log. */
export function providerHealth(stats: TransportStats, requests: readonly NetRequestRecord[]): ProviderHealth {
  const orNull = (n: number) => (n > 0 ? n : null);
  if (stats.successes > 0 || stats.failures > 0) {
    return {
      lastSuccessAt: orNull(stats.lastSuccessAt),
      lastFailureAt: orNull(stats.lastFailureAt),
      lastError: stats.lastError,
      successes: stats.successes,
      failures: stats.failures,
    };
  }
  const out: ProviderHealth = { lastSuccessAt: null, lastFailureAt: null, lastError: '', successes: 0, failures: 0 };
  for (const r of requests) {
    if (r.outcome === 'aborted') continue;
    const end = r.endedAt;
    if (r.error !== undefined) {
      out.failures++;
      if (out.lastFailureAt === null || end >= out.lastFailureAt) {
        out.lastFailureAt = end;
        out.lastError = r.error;
      }
    } else {
      out.successes++;
      if (out.lastSuccessAt === null || end > out.lastSuccessAt) out.lastSuccessAt = end;
    }
  }
  return out;
}

export interface SnapshotSources {
  userInfo: (playlistId: string) => unknown;
  cached: (playlistId: string, kind: string) => CachedView | null;
  guide: (playlistId: string) => { fetchedAt?: number; programmes?: Map<string, unknown[]> } | null;
  stats: () => TransportStats;
  requests: () => NetRequestRecord[];
  now: () => number;
}

type GuideReader = SnapshotSources['guide'];
// A page that loaded a guide has the guide module already; importing it again costs nothing.
let guideReader: GuideReader | null = null;
let guideReaderLoad: Promise<unknown> | null = null;
function loadGuideReader(): Promise<unknown> {
  guideReaderLoad ??= import('../epg/epg-data').then(
    (m) => (guideReader = m.getProgrammesSync),
    (e) => {
      guideReaderLoad = null;
      log.warn('guide module unavailable:', e);
    },
  );
  return guideReaderLoad;
}

const pageSources: SnapshotSources = {
  userInfo: accountInfo.getCachedUserInfoSync,
  cached: (id, kind) => catalogCache.getCached(id, kind),
  guide: (id) => guideReader?.(id) ?? null,
  stats: getTransportStats,
  requests: getNetRequests,
  now: () => Date.now(),
};

/** What the page holds about one entry right now; reads memory only. */
export function healthSnapshot(playlistId: string, src: SnapshotSources = pageSources): HealthSnapshot {
  const now = src.now();
  const cat = (kind: string) => catalogHealth(src.cached(playlistId, kind), now);
  return {
    playlistId,
    fetchedAt: now,
    account: accountHealth(src.userInfo(playlistId), now),
    catalog: { live: catalogHealth(src.cached(playlistId, 'live') ?? src.cached(playlistId, 'm3u'), now), vod: cat('vod'), series: cat('series') },
    epg: guideHealth(src.guide(playlistId), now),
    provider: providerHealth(src.stats(), src.requests()),
  };
}

// ---- the panel's lines -----------------------------------------------------------------------

export type Tone = 'good' | 'warning' | 'bad' | 'neutral' | 'unmeasured';

export interface HealthLine {
  key: string;
  value: string;
  tone: Tone;
  tooltip?: string;
}

export interface LineOptions {
  t?: T;
  locale?: string;
  formatDate?: (ms: number) => string;
}

const ACCOUNT_LINE: Record<AccountStatus, [string, Tone]> = {
  active: ['settings.health.accountActive', 'good'],
  expired: ['settings.health.accountExpired', 'bad'],
  inactive: ['settings.health.accountInactive', 'warning'],
  unknown: ['settings.health.accountUnknown', 'neutral'],
};

export function healthLines(s: HealthSnapshot, opts: LineOptions = {}): HealthLine[] {
  const t = opts.t ?? translate;
  const locale = opts.locale ?? uiLocale();
  const formatDate = opts.formatDate ?? ((ms: number) => formatExpiryDate(ms, locale));
  const count = (n: number) => n.toLocaleString(locale);
  const now = s.fetchedAt;
  const unmeasured = { tone: 'unmeasured' as const, tooltip: t('settings.health.helper') };
  const lines: HealthLine[] = [];

  const [accountKey, accountTone] = ACCOUNT_LINE[s.account.status];
  lines.push({ key: 'settings.health.account', value: t(accountKey), tone: accountTone });

  const { activeConnections: active, maxConnections: max } = s.account;
  const both = active !== null && max !== null;
  lines.push({
    key: 'settings.health.connections',
    value: both ? `${count(active)} / ${count(max)}` : '-',
    tone: both ? (active >= max ? 'warning' : 'good') : 'neutral',
  });

  const { expDateMs, daysUntilExpiry: days } = s.account;
  if (expDateMs === null || days === null) lines.push({ key: 'settings.health.expiry', value: '-', tone: 'neutral' });
  else if (days < 0) lines.push({ key: 'settings.health.expiry', value: t('settings.health.expiredOn', { date: formatDate(expDateMs) }), tone: 'bad' });
  else {
    lines.push({
      key: 'settings.health.expiry',
      value: t('settings.health.expiresInDays', { days, date: formatDate(expDateMs) }),
      tone: days <= EXPIRY_WARN_DAYS ? 'warning' : 'good',
    });
  }

  for (const kind of ['live', 'vod', 'series'] as const) {
    const c = s.catalog[kind];
    const fetched = c.fetchedAt !== null;
    const value = fetched ? `${c.itemCount === null ? '-' : count(c.itemCount)} · ${ageText(c.ageMs, t)}` : '-';
    lines.push({ key: `settings.health.${kind}`, value, tone: fetched ? 'good' : 'neutral' });
  }

  const g = s.epg;
  lines.push(
    g.fetchedAt !== null
      ? { key: 'settings.health.epg', value: `${count(g.channelsWithProgrammes)} · ${ageText(g.ageMs, t)}`, tone: 'good' }
      : { key: 'settings.health.epg', value: '-', ...unmeasured },
  );

  const p = s.provider;
  const any = p.successes > 0 || p.failures > 0;
  const value = any
    ? `${t('settings.health.providerCounts', { ok: count(p.successes), fail: count(p.failures) })} · ${t('settings.health.lastOk')} ${relativeAge(p.lastSuccessAt, now, t)}`
    : '-';
  const failingNow = p.failures > 0 && p.lastFailureAt !== null && (p.lastSuccessAt === null || p.lastFailureAt > p.lastSuccessAt);
  lines.push(
    failingNow
      ? { key: 'settings.health.provider', value, tone: 'warning' }
      : p.successes > 0
        ? { key: 'settings.health.provider', value, tone: 'good' }
        : { key: 'settings.health.provider', value, ...unmeasured },
  );

  if (p.lastError && p.failures > 0) lines.push({ key: 'settings.health.lastError', value: redactSecrets(p.lastError), tone: 'bad' });
  return lines;
}

// ---- the row ---------------------------------------------------------------------------------

export type Density = 'compact' | 'full';

export interface RowOptions {
  entry: PlaylistEntry;
  isActive: boolean;
  density?: string;
  onAfterSelect?: () => unknown;
  onAfterRemove?: () => unknown;
  /** The panel starts open (a list drawn again keeps what the user opened). */
  healthOpen?: boolean;
}

/** The full diagnostic of a playlist; until the diagnostics exist it fails with its reason. */
export type FullDiagnostic = (entry: PlaylistEntry, onProgress: (text: string) => void) => Promise<string>;

let fullDiagnostic: FullDiagnostic = async () => {
  throw new Error(translate('diagnostic.unavailable'));
};

/** The diagnostics module plugs its runner in here. */
export function setFullDiagnostic(run: FullDiagnostic): void {
  fullDiagnostic = run;
}

export function editHref(entry: PlaylistEntry): string {
  const id = encodeURIComponent(entry._id);
  return entry.type === 'custom' ? `/playlist-editor?id=${id}` : `/login?edit=${id}`;
}

/** The second line of a full row. URLs are shown with their credentials masked. */
export function rowSubtitle(entry: PlaylistEntry): string {
  const text = (v: unknown) => (typeof v === 'string' ? v : '');
  if (entry.type === 'xtream') {
    const server = redactSecrets(text(entry.serverUrl));
    const user = text(entry.username);
    return user ? `${server} · ${user}` : server;
  }
  if (entry.type === 'local-m3u') return text(entry.sourceName);
  return redactSecrets(text(entry.url));
}

export function statusText(newestCacheTime: number | null, now: number, t: T = translate): string {
  return newestCacheTime === null ? t('playlist.notLoaded') : t('playlist.updated', { age: relativeAge(newestCacheTime, now, t) });
}

export const emptyText = (t: T = translate): string => t(EMPTY_TEXT_KEY);

function drawLines(list: HTMLElement, entryId: string): void {
  if (!guideReader) void loadGuideReader().then(() => guideReader && list.isConnected && fillLines(list, entryId));
  fillLines(list, entryId);
}

function fillLines(list: HTMLElement, entryId: string): void {
  const lines = healthLines(healthSnapshot(entryId));
  list.replaceChildren(
    ...lines.map((line) => {
      const row = el(
        'div',
        { className: 'pl-health__line', data: { tone: line.tone, line: line.key } },
        el('dt', { className: 'pl-health__label', text: translate(line.key) }),
        el('dd', { className: 'pl-health__value', text: line.value }),
      );
      if (line.tooltip) row.title = line.tooltip;
      return row;
    }),
  );
}

async function refreshAccount(entry: PlaylistEntry): Promise<void> {
  const active = await playlistStore.getActiveEntry().catch(() => null);
  if (active?._id !== entry._id) return;
  const creds = playlistStore.entryToCreds(entry);
  if (!creds.host || !creds.user || !creds.pass) return;
  try {
    const { ensureUserInfo } = await import('../provider/xtream-api');
    await ensureUserInfo(creds, entry._id, { force: true });
  } catch (e) {
    healthLog.warn('account info refresh failed:', e);
  }
}

async function runExport(entry: PlaylistEntry, button: HTMLButtonElement): Promise<void> {
  if (button.disabled) return;
  button.disabled = true;
  try {
    const { ensureLive } = await import('../catalog/catalog');
    await exportPlaylistAsM3U(entry, {
      area: 'playlist-rows',
      log,
      loadLive: (c, id, o) => ensureLive(c, id, o),
      credsOf: (e) => playlistStore.entryToCreds(e),
    });
  } catch (e) {
    log.error('export failed:', e);
  } finally {
    button.disabled = false;
  }
}

async function confirmRemove(entry: PlaylistEntry, onAfterRemove?: () => unknown): Promise<void> {
  const title = entry.title;
  const yes = await confirmDialog({
    title: translate('playlist.removeAria', { title }),
    message: translate('playlist.removeConfirm', { title }),
    confirmLabel: translate('common.delete'),
    destructive: true,
  });
  if (!yes) return;
  try {
    await playlistStore.removeEntry(entry._id);
  } catch (e) {
    log.error('remove failed:', e);
    return;
  }
  await onAfterRemove?.();
}

function actionButtons(entry: PlaylistEntry, onAfterRemove?: () => unknown): HTMLElement[] {
  const title = entry.title;
  const edit = el('a', { className: 'pl-row__action', text: translate('playlist.edit'), attrs: { href: editHref(entry), 'aria-label': translate('playlist.editAria', { title }) }, data: { rowEdit: '' } });
  const exporter = el('button', { className: 'pl-row__action', text: translate('editor.exportM3uAction'), attrs: { 'aria-label': translate('editor.exportM3uAria', { title }) }, data: { rowExport: '' } });
  exporter.addEventListener('click', () => void runExport(entry, exporter));
  const remove = el('button', { className: 'pl-row__action pl-row__action--danger', text: translate('playlist.remove'), attrs: { 'aria-label': translate('playlist.removeAria', { title }) }, data: { rowRemove: '' } });
  remove.addEventListener('click', () => void confirmRemove(entry, onAfterRemove));
  return [edit, exporter, remove];
}

function rowIn(list: ParentNode | null, entryId: string): HTMLElement | null {
  return Array.from(list?.querySelectorAll<HTMLElement>('[data-playlist-row]') ?? []).find((r) => r.dataset.entryId === entryId) ?? null;
}

function healthPanel(entry: PlaylistEntry, compact: boolean, onAfterRemove?: () => unknown): HTMLElement {
  const lines = el('dl', { className: 'pl-health__lines' });
  const result = el('div', { className: 'pl-health__result', attrs: { 'aria-live': 'polite' }, data: { healthResult: '' } });
  // The list may draw its rows again while a check runs: the outcome goes to the row shown then,
  // found in the list the row stood in when the check started.
  const listOf = () => lines.closest('[data-playlist-row]')?.parentElement ?? null;
  const shownIn = <E extends HTMLElement>(list: ParentNode | null, mine: E, selector: string): E | null =>
    mine.isConnected ? mine : (rowIn(list, entry._id)?.querySelector<E>(selector) ?? null);
  const redraw = (list: ParentNode | null) => {
    const shown = shownIn(list, lines, '.pl-health__lines');
    if (shown) drawLines(shown, entry._id);
  };
  const refresh = el('button', { className: 'pl-row__action', text: translate('settings.health.refresh'), data: { healthRefresh: '' } });
  refresh.addEventListener('click', async () => {
    const list = listOf();
    refresh.disabled = true;
    try {
      await refreshAccount(entry);
    } finally {
      refresh.disabled = false;
      redraw(list);
    }
  });
  const buttons = el('div', { className: 'pl-health__buttons' }, refresh);
  if (DIAGNOSTIC_TYPES.has(entry.type)) {
    const diag = el('button', { className: 'pl-row__action', text: translate('diagnostic.runFull'), data: { healthDiagnostic: '' } });
    diag.addEventListener('click', async () => {
      const list = listOf();
      const show = (state: string, text: string) => {
        const target = shownIn(list, result, '[data-health-result]');
        if (!target) return;
        target.dataset.state = state;
        target.textContent = text;
      };
      diag.disabled = true;
      show('running', translate('diagnostic.running'));
      try {
        const verdict = await fullDiagnostic(entry, (text) => show('running', text));
        show('done', verdict);
      } catch (e) {
        show('failed', redactSecrets(e instanceof Error ? e.message : String(e)));
      } finally {
        diag.disabled = false;
        redraw(list);
      }
    });
    buttons.append(diag);
  }
  if (compact) buttons.append(...actionButtons(entry, onAfterRemove));
  return el(
    'div',
    {
      className: 'pl-health',
      id: `playlist-health-${entry._id}`,
      hidden: true,
      attrs: { role: 'region', 'aria-label': translate('playlist.healthAria', { title: entry.title }) },
    },
    lines,
    buttons,
    result,
  );
}

/** The row element of one playlist entry. */
export function createPlaylistRow(opts: RowOptions): HTMLLIElement {
  const { entry, isActive } = opts;
  const density: Density = opts.density === undefined || opts.density === 'compact' ? 'compact' : 'full';
  const compact = density === 'compact';
  const now = Date.now();

  const title = el('span', { className: 'pl-row__title', text: `${entry.emoji ? `${entry.emoji} ` : ''}${entry.title}` });
  const head = el('span', { className: 'pl-row__head' }, el('span', { className: 'pl-row__badge', text: rowBadge(entry), data: { type: entry.type } }), title);
  if (isActive) head.append(el('span', { className: 'pl-row__check', text: '✓', attrs: { 'aria-hidden': 'true' } }));
  const select = el('button', { className: 'pl-row__select', data: { entryId: entry._id, rowSelect: '' } }, head);
  if (!compact) select.append(el('span', { className: 'pl-row__subtitle', text: rowSubtitle(entry), data: { rowSubtitle: '' } }));
  select.append(el('span', { className: 'pl-row__status', text: statusText(catalogCache.getNewestCacheTime(entry._id), now), data: { rowStatus: '' } }));
  select.addEventListener('click', async () => {
    try {
      await playlistStore.selectEntry(entry._id);
    } catch (e) {
      log.error('selecting a playlist failed:', e);
      return;
    }
    await opts.onAfterSelect?.();
  });

  const panel = healthPanel(entry, compact, opts.onAfterRemove);
  const toggle = el('button', {
    className: 'pl-row__action pl-row__health-toggle',
    text: translate('playlist.healthToggle'),
    attrs: { 'aria-expanded': 'false', 'aria-controls': panel.id, 'aria-label': translate('playlist.healthAria', { title: entry.title }) },
    data: { healthToggle: '' },
  });
  const setOpen = (open: boolean) => {
    toggle.setAttribute('aria-expanded', String(open));
    panel.hidden = !open;
    if (open) drawLines(panel.querySelector('.pl-health__lines')!, entry._id);
  };
  toggle.addEventListener('click', () => setOpen(panel.hidden));

  const actions = el('div', { className: 'pl-row__actions' }, toggle);
  if (!compact) actions.append(...actionButtons(entry, opts.onAfterRemove));
  const row = el(
    'li',
    { className: `pl-row pl-row--${density}`, data: { playlistRow: '', entryId: entry._id } },
    el('div', { className: 'pl-row__main' }, select, actions),
    panel,
  );
  if (isActive) row.dataset.active = '';
  if (opts.healthOpen) setOpen(true);
  builtFrom.set(row, rowFingerprint(entry, isActive));
  return row;
}

/** What each row was drawn from: a row drawn again from the same, and looking the same, is kept. */
const builtFrom = new WeakMap<Element, string>();
const rowFingerprint = (entry: PlaylistEntry, isActive: boolean): string => JSON.stringify([entry, isActive]);

/** Ids of the rows under `root` whose health panel is open. */
export function openHealthIds(root: ParentNode): Set<string> {
  const ids = new Set<string>();
  for (const row of root.querySelectorAll<HTMLElement>('[data-playlist-row]')) {
    if (row.querySelector('[data-health-toggle][aria-expanded="true"]')) ids.add(row.dataset.entryId ?? '');
  }
  return ids;
}

/** The caches a list loads into memory before it draws its rows again with counts and times. */
export const ROW_CACHE_KINDS = ['live', 'm3u', 'vod', 'series', 'user_info'] as const;

export function hydrateRowCaches(entries: readonly PlaylistEntry[]): Promise<unknown> {
  return Promise.allSettled(entries.flatMap((e) => ROW_CACHE_KINDS.map((k) => catalogCache.hydrate(e._id, k))));
}

const CONTROL_MARKS = ['rowSelect', 'healthToggle', 'healthRefresh', 'healthDiagnostic', 'rowEdit', 'rowExport', 'rowRemove'];

/**
 * Puts new rows into a list: the health panels that were open stay open, and the control that
 * had the focus keeps it (a list drawn again under the keyboard must not drop it).
 */
export function replaceRows(list: HTMLElement, build: (openIds: Set<string>) => Node[]): void {
  const openIds = openHealthIds(list);
  const focused = list.ownerDocument.activeElement as HTMLElement | null;
  const row = focused && list.contains(focused) ? focused.closest<HTMLElement>('[data-playlist-row]') : null;
  const mark = focused ? CONTROL_MARKS.find((m) => m in focused.dataset) : undefined;
  // Rows that come out the same keep their nodes: the list is drawn again on every cache and
  // account event, and a click landing during a swap would be lost.
  const before = new Map(Array.from(list.querySelectorAll<HTMLElement>(':scope > [data-playlist-row]'), (r) => [r.dataset.entryId, r]));
  const rows = build(openIds).map((node) => {
    const id = node instanceof HTMLElement ? node.dataset.entryId : undefined;
    const old = id === undefined ? undefined : before.get(id);
    const same = old && builtFrom.get(old) !== undefined && builtFrom.get(old) === builtFrom.get(node as Element) && old.isEqualNode(node);
    return same ? old : node;
  });
  // Placed one by one: a kept row that stays where it was is never detached (that would drop
  // its focus).
  rows.forEach((node, i) => {
    if (list.childNodes[i] !== node) list.insertBefore(node, list.childNodes[i] ?? null);
  });
  while (list.childNodes.length > rows.length) list.lastChild!.remove();
  if (!row || !mark || list.ownerDocument.activeElement === focused) return;
  const again = Array.from(list.querySelectorAll<HTMLElement>('[data-playlist-row]')).find((r) => r.dataset.entryId === row.dataset.entryId);
  again?.querySelector<HTMLElement>(`[data-${mark.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`)}]`)?.focus();
}
