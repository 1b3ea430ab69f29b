// The guide grid page: the active playlist's channels down, a six-hour window across, programme
// cells placed by time and a line at the current moment. Rows are built only around the visible
// range; cells open the programme dialog, whose replay actions go to the live page.

import { initI18n, translate, uiLocale } from '../../i18n/i18n';
import {
  ACTIVE_CHANGED_EVENT,
  ALLOWED_CATEGORIES_CHANGED_EVENT,
  CATEGORY_MODE_CHANGED_EVENT,
  CHANNEL_EPG_CHANGED_EVENT,
  EPG_CAT_CHANGED_EVENT,
  EPG_OFFSET_EVENT,
  EPG_SYNC_CHANGED_EVENT,
  FAVORITES_CHANGED_EVENT,
  HIDDEN_CATEGORIES_CHANGED_EVENT,
  LOCALE_CHANGED_EVENT,
  on,
  RECENTS_CHANGED_EVENT,
} from '../core/events';
import { catalogCache } from '../catalog/catalog-cache';
import { ensureLive, liveKindOf } from '../catalog/catalog';
import { ensureOverridesReady, readCachedLiveChannels } from '../catalog/live-catalog';
import type { LiveChannel } from '../catalog/catalog-records';
import { playlistStore } from '../playlists/playlist-store';
import type { Creds } from '../playlists/playlist-entry';
import { prefs } from '../stores/preferences';
import { getDensityFactor } from '../stores/app-settings';
import { log } from '../core/log';
import { classifyError, renderProviderError } from '../provider/provider-error';
import { HttpStatusError } from '../core/retry';
import { hasCatchup, isInCatchupWindow } from '../livetv/catchup';
import { categoryFilter, createCategoryPicker, PICKER_KEYS, uncategorizedName, type CategoryPicker } from '../livetv/category-picker';
import { availableCategory, FAVORITES_CATEGORY, RECENTS_CATEGORY, refilterChannels } from '../livetv/livetv-filter';
import { displayedToUtcMs, effectiveTvgId, getProgrammesSync, invalidateEpgPlaylist, loadProgrammes, openProgrammeDialog } from './epg-data';
import { shiftChannelProgrammes } from './epg-programmes';
import type { EpgProgramme } from './epg-xmltv';
import {
  cellGeometry,
  cellState,
  HALF_HOUR_MS,
  MAX_CHANNELS,
  nearestCell,
  nowLineX,
  windowDay,
  pageRows,
  replayHref,
  rowHeightFor,
  stepDay,
  visibleRows,
  WINDOW_PX,
  windowStartFor,
} from './epg-grid-layout';
import { channelLogoTile } from './epg-logo-tile';
import { createEpgMapDialogs } from './epg-map-dialog';

export const HEADER_PX = 40;
const NOTE_PX = 32;
const NOW_LINE_MS = 60_000;
const TICKS = 13;

const matchable = (ch: LiveChannel) => ({ id: String(ch.id), name: ch.name, tvgId: ch.tvgId ?? null, tvgShift: ch.tvgShift ?? null });
const hhmm = (ms: number) => new Date(ms).toLocaleTimeString(uiLocale(), { hour: 'numeric', minute: '2-digit' });
const describe = (e: unknown) => {
  const c = classifyError({ error: e, httpStatus: e instanceof HttpStatusError ? e.status : undefined });
  return translate(`providerError.classify.${c.kind}`, { status: c.httpStatus ?? '' });
};

/** The grid's channels: the picker's category (or the playlist's category filter), those with a
 * guide id, in the live view's order, at most 150. */
export function selectGridChannels(
  visible: readonly LiveChannel[],
  o: {
    category: string;
    favorites: ReadonlySet<unknown>;
    recents: readonly unknown[];
    categoryPasses: (c: string) => boolean;
    sort: string;
    tvgIdOf: (ch: LiveChannel) => string;
    uncategorized?: string;
  },
): { channels: LiveChannel[]; capped: boolean } {
  const picked = refilterChannels({ visible, query: '', category: o.category, favorites: o.favorites, recents: o.recents, categoryPasses: o.categoryPasses, sort: o.sort, uncategorized: o.uncategorized });
  const withGuide = picked.filter((ch) => !!o.tvgIdOf(ch));
  return { channels: withGuide.slice(0, MAX_CHANNELS), capped: withGuide.length >= MAX_CHANNELS };
}

export function createEpgGrid(root: ParentNode = document) {
  const el = <T extends HTMLElement = HTMLElement>(id: string) => root.querySelector<T>(`#${id}`)!;
  const subtitle = el('epg-title');
  const status = el('epg-status');
  const grid = el('epg-grid');
  const header = el('epg-time-header-inner');
  const body = el('epg-body');
  const dayLabel = el('epg-day-label');
  const nowLine = el('epg-now-line');

  let playlistId = '';
  let title = '';
  let creds: Creds | null = null;
  let visible: LiveChannel[] = [];
  let channels: LiveChannel[] = [];
  let capped = false;
  let windowStart = windowStartFor(Date.now());
  let rowH = rowHeightFor(getDensityFactor());
  let loadSeq = 0;
  // What the status box says, so a language switch can say it again.
  let shownStatus: { key: string } | { failure: unknown; kind: 'channels' | 'epg'; at: Date; retry: () => void } | null = null;
  let loading = false;
  const built = new Map<number, HTMLElement>();

  const epgKind = () => prefs.resolveEpgKind(playlistId);
  const favorites = () => prefs.getFavorites(playlistId, 'live');
  const recents = () => prefs.getRecents(playlistId, 'live').map((r) => r.id);

  const picker: CategoryPicker = createCategoryPicker({
    kind: 'epg',
    idPrefix: 'epg-category-picker',
    ...PICKER_KEYS.epg,
    getActivePlaylistId: () => playlistId,
    getItems: () => visible,
  });

  const maps = createEpgMapDialogs(root, { playlistId: () => playlistId });

  // ---- status ---------------------------------------------------------------------------------

  function paintStatus(): void {
    const s = shownStatus;
    status.classList.remove('provider-error-host');
    if (!s) {
      status.hidden = true;
      status.replaceChildren();
      grid.hidden = false;
      return;
    }
    status.hidden = false;
    // The skeleton stands under the loading texts; any other status hides the grid.
    grid.hidden = !loading;
    if ('key' in s) {
      status.textContent = translate(s.key);
      status.dataset.status = s.key;
      return;
    }
    status.dataset.status = 'error';
    renderProviderError(status, { providerName: title, kind: s.kind, detail: describe(s.failure), triedAt: s.at, onRetry: s.retry });
  }
  function say(key: string | null, { busy = false } = {}): void {
    loading = busy;
    shownStatus = key ? { key } : null;
    paintStatus();
  }

  // ---- time header, day label, now line -------------------------------------------------------

  function paintHeader(): void {
    const ticks: HTMLElement[] = [];
    for (let i = 0; i < TICKS; i++) {
      const at = windowStart + i * HALF_HOUR_MS;
      const tick = document.createElement('span');
      tick.className = 'epg-tick';
      if (new Date(at).getMinutes() === 0) tick.classList.add('epg-tick--hour');
      tick.style.left = `${(i * WINDOW_PX) / (TICKS - 1)}px`;
      tick.textContent = new Date(at).toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' });
      ticks.push(tick);
    }
    const corner = document.createElement('span');
    corner.className = 'epg-time-header__corner';
    const track = document.createElement('div');
    track.className = 'epg-time-header__track';
    track.append(...ticks);
    header.replaceChildren(corner, track);
    const d = new Date(windowDay(Date.now(), windowStart));
    const today = new Date();
    dayLabel.textContent =
      d.toDateString() === today.toDateString()
        ? translate('epg.today')
        : d.toLocaleDateString(uiLocale(), { weekday: 'short', month: 'short', day: 'numeric' });
    dayLabel.dataset.windowStart = String(windowStart);
  }

  function paintNowLine(): void {
    const x = nowLineX(Date.now(), windowStart);
    nowLine.hidden = x === null;
    if (x !== null) nowLine.style.left = `${x}px`;
    nowLine.dataset.x = x === null ? '' : String(x);
  }

  // ---- rows -----------------------------------------------------------------------------------

  function programmesOf(ch: LiveChannel): EpgProgramme[] {
    const rec = getProgrammesSync(playlistId);
    const id = effectiveTvgId(matchable(ch), playlistId);
    const list = id ? rec?.programmes.get(id) : undefined;
    return list ? shiftChannelProgrammes(list, ch.tvgShift) : [];
  }
  const shiftMsOf = (ch: LiveChannel) => {
    const h = Number(ch.tvgShift);
    return h && Number.isFinite(h) ? h * 3_600_000 : 0;
  };
  // Guide times are shown moved by the playlist's guide offset and the channel's tvg-shift; the
  // live page reads replay times in UTC.
  const toUtc = (ch: LiveChannel, t: number) => displayedToUtcMs(playlistId, t - shiftMsOf(ch));

  function buildRow(index: number): HTMLElement {
    const ch = channels[index];
    const row = document.createElement('div');
    row.className = 'epg-row';
    row.dataset.index = String(index);
    row.dataset.channelId = String(ch.id);
    row.style.top = `${index * rowH}px`;
    row.style.height = `${rowH}px`;
    row.setAttribute('role', 'row');

    const head = document.createElement('div');
    head.className = 'epg-row__channel';
    head.setAttribute('role', 'rowheader');
    const text = document.createElement('span');
    text.className = 'epg-row__text';
    const name = document.createElement('span');
    name.className = 'epg-row__name';
    name.textContent = ch.name;
    const sub = document.createElement('span');
    sub.className = 'epg-row__tvg';
    const override = prefs.getChannelEpgOverride(playlistId, ch.id);
    if (override) {
      sub.classList.add('epg-row__tvg--override');
      sub.textContent = `↪ ${override}`;
    } else sub.textContent = effectiveTvgId(matchable(ch), playlistId) || ch.tvgId || '';
    text.append(name, sub);
    head.title = ch.name;
    head.append(channelLogoTile(ch, 'epg-row__logo'), text);

    const track = document.createElement('div');
    track.className = 'epg-row__track';
    const now = Date.now();
    const replayable = (start: number) => hasCatchup(ch) && isInCatchupWindow(ch, toUtc(ch, start), now);
    for (const p of programmesOf(ch)) {
      const g = cellGeometry(p.start, p.stop, windowStart);
      if (!g) continue;
      const state = cellState(p.start, p.stop, now, replayable);
      const cell = document.createElement('button');
      cell.type = 'button';
      cell.tabIndex = -1;
      cell.className = `epg-cell epg-cell--${state}`;
      cell.dataset.state = state;
      cell.dataset.start = String(p.start);
      cell.dataset.stop = String(p.stop);
      cell.dataset.left = String(g.left);
      cell.dataset.width = String(g.width);
      cell.style.left = `${g.left}px`;
      cell.style.width = `${g.width}px`;
      const range = `${hhmm(p.start)}–${hhmm(p.stop)}`;
      const t = document.createElement('span');
      t.className = 'epg-cell__title';
      t.textContent = p.title;
      const time = document.createElement('span');
      time.className = 'epg-cell__time';
      time.textContent = range;
      cell.append(t, time);
      if (state === 'replay') {
        const dot = document.createElement('span');
        dot.className = 'epg-cell__replay';
        dot.title = translate('catchup.badge');
        cell.append(dot);
      }
      cell.title = `${range} · ${p.title}${p.desc ? `\n\n${p.desc}` : ''}`;
      cell.addEventListener('click', () => openCell(ch, p));
      track.append(cell);
    }
    row.append(head, track);
    return row;
  }

  function openCell(ch: LiveChannel, p: EpgProgramme): void {
    const now = Date.now();
    const live = p.start <= now && now < p.stop;
    const go = () => globalThis.location.assign(replayHref(ch.id, toUtc(ch, p.start), toUtc(ch, p.stop), p.title, p.catchupId ?? null));
    const inWindow = hasCatchup(ch) && isInCatchupWindow(ch, toUtc(ch, p.start), now);
    openProgrammeDialog({
      title: p.title,
      desc: p.desc,
      start: p.start,
      stop: p.stop,
      channelName: ch.name,
      channelId: ch.id,
      onCatchup: p.stop <= now && inWindow ? go : undefined,
      onWatchFromStart: live && inWindow ? go : undefined,
    });
  }

  let frameQueued = false;
  function renderRows(): void {
    frameQueued = false;
    const { first, last } = visibleRows(Math.max(0, grid.scrollTop - HEADER_PX), grid.clientHeight - HEADER_PX, rowH, channels.length);
    for (const [i, row] of built) {
      if (i < first || i > last) {
        row.remove();
        built.delete(i);
      }
    }
    const add: HTMLElement[] = [];
    for (let i = first; i <= last; i++) {
      if (built.has(i)) continue;
      const row = buildRow(i);
      built.set(i, row);
      add.push(row);
    }
    if (add.length) body.append(...add);
    if (!body.querySelector('.epg-cell[tabindex="0"]')) body.querySelector<HTMLElement>('.epg-cell')?.setAttribute('tabindex', '0');
  }
  grid.addEventListener(
    'scroll',
    () => {
      if (frameQueued || loading) return;
      frameQueued = true;
      requestAnimationFrame(renderRows);
    },
    { passive: true },
  );

  function clearRows(): void {
    for (const row of built.values()) row.remove();
    built.clear();
  }

  function draw(): void {
    rowH = rowHeightFor(getDensityFactor());
    grid.style.setProperty('--epg-row-h', `${rowH}px`);
    paintHeader();
    paintNowLine();
    clearRows();
    body.querySelector('.epg-skeleton')?.remove();
    body.querySelector('.epg-note')?.remove();
    body.style.height = `${channels.length * rowH + (capped ? NOTE_PX : 0)}px`;
    if (capped) {
      const note = document.createElement('p');
      note.className = 'epg-note';
      note.style.top = `${channels.length * rowH}px`;
      note.textContent = translate('epg.showingFirst', { n: channels.length });
      body.append(note);
    }
    body.dataset.channelCount = String(channels.length);
    renderRows();
  }

  function skeleton(): void {
    clearRows();
    body.querySelector('.epg-note')?.remove();
    body.querySelector('.epg-skeleton')?.remove();
    rowH = rowHeightFor(getDensityFactor());
    paintHeader();
    paintNowLine();
    const count = Math.max(12, Math.ceil((grid.clientHeight * 0.85) / rowH) + 4);
    const box = document.createElement('div');
    box.className = 'epg-skeleton';
    box.setAttribute('aria-hidden', 'true');
    for (let i = 0; i < count; i++) {
      const row = document.createElement('div');
      row.className = 'epg-skeleton__row';
      row.style.height = `${rowH}px`;
      const head = document.createElement('span');
      head.className = 'epg-skeleton__channel';
      row.append(head);
      // Staggered cells: each row starts at another offset, as real schedules do.
      let x = ((i * 37) % 5) * 40;
      while (x < WINDOW_PX) {
        const w = 120 + ((i * 53 + x) % 4) * 50;
        const cell = document.createElement('span');
        cell.className = 'epg-skeleton__cell';
        cell.style.left = `${x}px`;
        cell.style.width = `${Math.min(w, WINDOW_PX - x) - 4}px`;
        cell.style.animationDelay = `${(i % 6) * 90}ms`;
        row.append(cell);
        x += w;
      }
      box.append(row);
    }
    body.style.height = `${count * rowH}px`;
    body.append(box);
  }

  // ---- selection ------------------------------------------------------------------------------

  function subtitleText(): string {
    const c = picker.getActiveCat();
    if (!c) return translate('epg.subtitleAll');
    const name = c === FAVORITES_CATEGORY ? translate('list.specialFavorites') : c === RECENTS_CATEGORY ? translate('list.specialRecents') : c;
    return translate('epg.subtitleWith', { category: name });
  }

  /** Picks the rows again and redraws; `reselect` says the lighter wording of a re-selection. */
  function select(reselect: boolean): void {
    if (!playlistId || loading || shownStatus && !('key' in shownStatus)) return;
    const passes = categoryFilter(playlistId, epgKind());
    if (visible.length) {
      const category = availableCategory(picker.getActiveCat(), visible, passes, uncategorizedName());
      if (category !== picker.getActiveCat()) picker.setActiveCat(category, { silent: true });
    }
    subtitle.textContent = subtitleText();
    const rec = getProgrammesSync(playlistId);
    if (!rec) return;
    const picked = selectGridChannels(visible, {
      category: picker.getActiveCat(),
      favorites: favorites(),
      recents: recents(),
      categoryPasses: passes,
      sort: prefs.getViewSort(playlistId, 'live'),
      tvgIdOf: (ch) => effectiveTvgId(matchable(ch), playlistId),
      uncategorized: uncategorizedName(),
    });
    channels = picked.channels;
    capped = picked.capped;
    if (!rec.programmes.size) return say('epg.noProgrammesMatched');
    if (!channels.length) {
      if (picker.getActiveCat() === FAVORITES_CATEGORY) return say('epg.noFavoritesEpg');
      if (picker.getActiveCat() === RECENTS_CATEGORY) return say('epg.noRecentsEpg');
      return say(reselect ? 'epg.noCategoryEpg' : 'epg.noChannelsMatchedHint');
    }
    say(null);
    draw();
  }

  // ---- load -----------------------------------------------------------------------------------

  async function load(): Promise<void> {
    const seq = ++loadSeq;
    const mine = () => seq === loadSeq;
    channels = [];
    capped = false;
    say('epg.loadingSkeleton', { busy: true });
    skeleton();
    await initI18n().catch(() => {});
    const entry = await playlistStore.getActiveEntry();
    if (!mine()) return;
    creds = entry ? playlistStore.entryToCreds(entry) : null;
    if (!entry || !creds?.host) {
      playlistId = title = '';
      subtitle.textContent = '';
      return say('epg.noPlaylistSelected');
    }
    if (playlistId !== entry._id) {
      playlistId = entry._id;
      picker.rerender();
    }
    title = entry.title;
    const kind = liveKindOf(creds);
    await Promise.all([ensureOverridesReady(), catalogCache.hydrate(playlistId, kind)]);
    if (!mine()) return;
    // The switch reads the stored preferences, usable only now.
    picker.rerender();
    subtitle.textContent = subtitleText();
    visible = readCachedLiveChannels(playlistId);
    if (!visible.length) {
      if (kind === 'm3u') return say('epg.openLivetvFirst');
      say('epg.loadingChannels', { busy: true });
      try {
        await ensureLive(creds, playlistId, { includeHidden: true });
      } catch (e) {
        if (!mine()) return;
        log.warn('[epg] channel re-fetch failed:', e instanceof Error ? e.message : String(e));
        loading = false;
        shownStatus = { failure: e, kind: 'channels', at: new Date(), retry: () => void load() };
        return paintStatus();
      }
      if (!mine()) return;
      visible = readCachedLiveChannels(playlistId);
    }
    picker.rerender();
    windowStart = windowStartFor(Date.now());
    paintHeader();
    say('epg.loading', { busy: true });
    const shiftsHours = [...new Set(visible.map((c) => Number(c.tvgShift) || 0))];
    let rec = null;
    let failure: unknown = null;
    try {
      rec = await loadProgrammes(playlistId, creds, { force: true, epgMode: 'full', shiftsHours });
    } catch (e) {
      failure = e;
    }
    if (!mine()) return;
    loading = false;
    if (!rec) {
      log.warn('[epg] load failed:', failure instanceof Error ? failure.message : String(failure ?? 'no guide'));
      shownStatus = { failure: failure ?? new Error('no guide'), kind: 'epg', at: new Date(), retry: () => void load() };
      return paintStatus();
    }
    select(false);
  }

  // ---- day and now ----------------------------------------------------------------------------

  function moveDay(days: number): void {
    windowStart = stepDay(windowStart, days, Date.now());
    if (channels.length && !loading) draw();
    else paintHeader();
  }
  function snapToNow(): void {
    windowStart = windowStartFor(Date.now());
    if (channels.length && !loading) draw();
    else paintHeader();
    const x = nowLineX(Date.now(), windowStart);
    if (x !== null) grid.scrollTo({ left: Math.max(0, x - Math.max(120, grid.clientWidth / 3)), behavior: 'smooth' });
  }
  el('epg-prev-day').addEventListener('click', () => moveDay(-1));
  el('epg-next-day').addEventListener('click', () => moveDay(1));
  el('epg-now').addEventListener('click', snapToNow);
  el('epg-refresh').addEventListener('click', () => {
    const pid = playlistId;
    void (pid ? invalidateEpgPlaylist(pid) : Promise.resolve()).then(load);
  });
  el('epg-map-open').addEventListener('click', () => maps.open());
  setInterval(paintNowLine, NOW_LINE_MS);

  // ---- keyboard -------------------------------------------------------------------------------

  function focusRow(target: number, fromX: number): void {
    if (!channels.length) return;
    const index = Math.max(0, Math.min(channels.length - 1, target));
    const top = HEADER_PX + index * rowH;
    const view = grid.clientHeight;
    // A two-row margin keeps the rows around the focus in sight.
    if (top - HEADER_PX - 2 * rowH < grid.scrollTop) grid.scrollTop = Math.max(0, top - HEADER_PX - 2 * rowH);
    else if (top + 3 * rowH > grid.scrollTop + view) grid.scrollTop = top + 3 * rowH - view;
    renderRows();
    const row = built.get(index);
    if (!row) return;
    const cells = [...row.querySelectorAll<HTMLElement>('.epg-cell')];
    const i = nearestCell(
      cells.map((c) => ({ left: Number(c.dataset.left), width: Number(c.dataset.width) })),
      fromX,
    );
    focusCell(cells[i] ?? null);
  }
  function focusCell(cell: HTMLElement | null): void {
    if (!cell) return;
    for (const c of body.querySelectorAll<HTMLElement>('.epg-cell[tabindex="0"]')) c.tabIndex = -1;
    cell.tabIndex = 0;
    cell.focus({ preventScroll: true });
    // The sticky channel column covers the first 240 px of the scrolled area.
    const left = Number(cell.dataset.left);
    const width = Number(cell.dataset.width);
    const viewW = grid.clientWidth - 240;
    if (left < grid.scrollLeft) grid.scrollLeft = left;
    else if (left + Math.min(width, viewW) > grid.scrollLeft + viewW) grid.scrollLeft = left + Math.min(width, viewW) - viewW;
  }
  body.addEventListener('keydown', (e) => {
    if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
    const cell = (e.target as HTMLElement).closest<HTMLElement>('.epg-cell');
    const row = cell?.closest<HTMLElement>('.epg-row');
    if (!cell || !row) return;
    const index = Number(row.dataset.index);
    const x = Number(cell.dataset.left) + Number(cell.dataset.width) / 2;
    const page = pageRows(grid.clientHeight - HEADER_PX, rowH);
    const moves: Record<string, number> = { ArrowDown: index + 1, ArrowUp: index - 1, PageDown: index + page, PageUp: index - page, Home: 0, End: channels.length - 1 };
    if (e.key in moves) {
      e.preventDefault();
      focusRow(moves[e.key], x);
      return;
    }
    if (e.key === 'ArrowRight' || e.key === 'ArrowLeft') {
      e.preventDefault();
      const next = e.key === 'ArrowRight' ? cell.nextElementSibling : cell.previousElementSibling;
      if (next instanceof HTMLElement && next.classList.contains('epg-cell')) focusCell(next);
    }
  });

  // ---- events ---------------------------------------------------------------------------------

  const ours = (d: { playlistId?: string } | null | undefined) => !!d && d.playlistId === playlistId;
  on(ACTIVE_CHANGED_EVENT, () => void load());
  on(EPG_OFFSET_EVENT, (d) => {
    if (ours(d)) void load();
  });
  for (const ev of [HIDDEN_CATEGORIES_CHANGED_EVENT, ALLOWED_CATEGORIES_CHANGED_EVENT, CATEGORY_MODE_CHANGED_EVENT] as const) {
    on(ev, (d) => {
      if (!ours(d)) return;
      picker.rerender();
      select(true);
    });
  }
  on(EPG_SYNC_CHANGED_EVENT, (d) => {
    if (!ours(d)) return;
    picker.rerender();
    select(true);
  });
  on(EPG_CAT_CHANGED_EVENT, () => select(true));
  on(CHANNEL_EPG_CHANGED_EVENT, (d) => {
    if (ours(d)) select(true);
  });
  for (const [ev, pseudo] of [
    [FAVORITES_CHANGED_EVENT, FAVORITES_CATEGORY],
    [RECENTS_CHANGED_EVENT, RECENTS_CATEGORY],
  ] as const) {
    on(ev, (d) => {
      if (!ours(d) || (d as { kind?: string }).kind !== 'live') return;
      picker.rerender();
      if (picker.getActiveCat() === pseudo) select(true);
    });
  }
  on(LOCALE_CHANGED_EVENT, () => {
    paintStatus();
    paintHeader();
    if (playlistId) subtitle.textContent = subtitleText();
    if (!shownStatus && channels.length) draw();
  });

  return {
    load,
    get windowStart() {
      return windowStart;
    },
    getChannels: () => channels,
  };
}

export type EpgGrid = ReturnType<typeof createEpgGrid>;

export function startEpgGrid(root: ParentNode = document): EpgGrid | null {
  if (!root.querySelector('#epg-grid')) return null;
  const page = createEpgGrid(root);
  void page.load();
  (window as unknown as { __xtEpgGrid?: EpgGrid }).__xtEpgGrid = page;
  return page;
}

