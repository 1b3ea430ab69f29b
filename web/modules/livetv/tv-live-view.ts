// The TV layout's live view: categories on the left, a virtual channel list in the middle (only
// the rows near the focus exist, so twenty thousand channels move as fast as a hundred) and the
// focused channel's guide on the right.

import { navigate } from 'astro:transitions/client';
import { translate, uiLocale } from '../../i18n/i18n';
import {
  ACTIVE_CHANGED_EVENT, CATALOG_WARMED_EVENT, EPG_LOADED_EVENT, FAVORITES_CHANGED_EVENT, LOCALE_CHANGED_EVENT, on,
} from '../core/events';
import { debounce } from '../core/debounce';
import { log } from '../core/log';
import { ensureLive } from '../catalog/catalog';
import type { LiveChannel } from '../catalog/catalog-records';
import { virtualWindow } from '../catalog/catalog-filter';
import { attachCachedImage, releaseImages } from '../catalog/img-cache';
import { ensureOverridesReady, readCachedLiveChannels } from '../catalog/live-catalog';
import { catalogCache } from '../catalog/catalog-cache';
import { ALL_GROUP, FAVORITES_GROUP, groupChannels, searchChannels, type ChannelGroup } from '../cast/tv-cast-channel-list';
import { displayedToUtcMs, openProgrammeDialog } from '../epg/epg-data';
import type { EpgProgramme } from '../epg/epg-xmltv';
import { playTvCatchup, playTvChannel } from '../player/tv-playback';
import { playlistStore } from '../playlists/playlist-store';
import type { Creds } from '../playlists/playlist-entry';
import { prefs } from '../stores/preferences';
import { createActionSheet } from '../ui/action-sheet';
import { registerBackStep } from '../ui/back-handler';
import { el } from '../ui/dom';
import { createLongPress } from '../ui/long-press';
import { sn } from '../ui/spatial-navigation';
import { toastError } from '../ui/toast';
import type { TvView } from '../ui/tv-view';
import { hasCatchup, isInCatchupWindow } from './catchup';
import { createTvGuideSource, type Line, type TvGuideSource } from './tv-guide-source';

export const LAST_CHANNEL_KEY = 'xt_tv_last_channel:';
const PLACEHOLDER_ROWS = 8;
const OVERSCAN = 6;
const SEARCH_DEBOUNCE_MS = 140;
const GUIDE_DEBOUNCE_MS = 60;
const NOW_NEXT_REFRESH_MS = 60_000;
const SCHEDULES_KEPT = 10;
const DAY_MS = 86_400_000;
const FALLBACK_ROW_REM = 4.5;
const SECTIONS = { groups: 'tv-live-groups', channels: 'tv-live-channels', guide: 'tv-live-guide' } as const;

const rem = () => parseFloat(getComputedStyle(document.documentElement).fontSize) || 16;
const hhmm = (ms: number) => new Date(ms).toLocaleTimeString(uiLocale(), { hour: 'numeric', minute: '2-digit' });
const range = (p: Line) => `${hhmm(p.start)}–${hhmm(p.stop)}`;
const progressOf = (p: Line, now: number) => Math.min(1, Math.max(0, (now - p.start) / Math.max(1, p.stop - p.start)));

function session(key: string, value?: string): string | null {
  try {
    if (value !== undefined) sessionStorage.setItem(key, value);
    return sessionStorage.getItem(key);
  } catch {
    return null;
  }
}

/** The group the address's channel opens in: its first category, else all channels. */
export function groupOfChannel(groups: readonly ChannelGroup<LiveChannel>[], id: number | null): number {
  if (id === null) return 0;
  const holds = (g: ChannelGroup<LiveChannel>) => g.channels.some((c) => c.id === id);
  const cat = groups.findIndex((g) => g.key !== FAVORITES_GROUP && g.key !== ALL_GROUP && holds(g));
  if (cat >= 0) return cat;
  const any = groups.findIndex(holds);
  return any >= 0 ? any : 0;
}

function bar(fraction: number): HTMLElement {
  const b = el('span', { className: 'tv-live__bar' });
  b.style.setProperty('--p', String(fraction));
  return b;
}

function buildShell() {
  const groupList = el('div', { className: 'tv-live__group-list' });
  const groups = el('aside', { className: 'tv-live__groups' }, el('h2', { className: 'tv-live__heading', i18n: 'tv.live.categories' }), groupList);
  const search = el('input', { className: 'tv-live__search', type: 'search', data: { focusKey: 'tv-live-search' } });
  search.placeholder = translate('list.searchChannels');
  search.setAttribute('aria-label', translate('list.searchChannels'));
  const list = el('div', { className: 'tv-live__list', attrs: { role: 'listbox' } });
  const scroller = el('div', { className: 'tv-live__scroller' }, list);
  const status = el('p', { className: 'tv-live__status', attrs: { role: 'status' } });
  const channels = el('div', { className: 'tv-live__channels' }, search, scroller, status);
  const guide = el('aside', { className: 'tv-live__guide' });
  const section = el('section', { className: 'tv-live' }, groups, channels, guide);
  return { section, groupList, search, list, scroller, status, guide };
}

const view: TvView = {
  mount(root, { url }) {
    const ac = new AbortController();
    const offs: (() => void)[] = [];
    const shell = buildShell();
    const { section, groupList, search, list, scroller, status, guide } = shell;
    root.replaceChildren(section);
    const sheet = createActionSheet('tv-live-actions');

    let pid = '';
    let creds: Creds | null = null;
    let channels: LiveChannel[] = [];
    let groups: ChannelGroup<LiveChannel>[] = [];
    let groupIndex = 0;
    let shown: LiveChannel[] = [];
    let focusIndex = 0;
    let playingId: number | null = null;
    let rowHeight = FALLBACK_ROW_REM * rem();
    let measured = false;
    let source: TvGuideSource | null = null;
    let seq = 0;
    let guideSeq = 0;
    const rows = new Map<number, HTMLElement>();
    // The last channels' day schedules, newest last.
    const schedules = new Map<number, Promise<EpgProgramme[]>>();

    const visibleRows = () => Math.max(1, Math.floor(scroller.clientHeight / rowHeight));
    const nowNext = (c: LiveChannel) => source?.nowNext(c) ?? { current: null, next: null };

    function setStatus(key: string | null): void {
      status.textContent = key ? translate(key) : '';
      status.hidden = !key;
    }

    // ---- categories ----

    function paintGroups(): void {
      const buttons = groups.map((g, i) => {
        const label = g.key === FAVORITES_GROUP ? translate('list.specialFavorites') : g.key === ALL_GROUP ? translate('cast.remote.channelsAll') : g.label;
        const b = el('button', { className: 'tv-live__group', data: { focusKey: `tv-live-group:${g.key}`, index: String(i) } },
          el('span', { className: 'tv-live__group-name', text: label }),
          el('span', { className: 'tv-live__group-count', text: g.channels.length.toLocaleString(uiLocale()) }));
        if (i === groupIndex) b.setAttribute('aria-current', 'true');
        return b;
      });
      groupList.replaceChildren(...buttons);
      sn()?.makeFocusable(SECTIONS.groups);
    }

    function regroup(): void {
      const key = groups[groupIndex]?.key;
      groups = groupChannels(channels, {
        favorites: prefs.getFavorites(pid, 'live'),
        hiddenCategories: prefs.getHiddenCategories(pid, 'live'),
        allowedCategories: prefs.getAllowedCategories(pid, 'live'),
        categoryMode: prefs.getCategoryMode(pid, 'live'),
        categorySort: prefs.getCategorySort(pid, 'live'),
        channelSort: prefs.getViewSort(pid, 'live'),
        uncategorizedLabel: translate('list.uncategorized'),
        favoritesLabel: translate('list.specialFavorites'),
        allLabel: translate('cast.remote.channelsAll'),
      });
      const again = groups.findIndex((g) => g.key === key);
      groupIndex = again >= 0 ? again : Math.min(groupIndex, Math.max(0, groups.length - 1));
    }

    // ---- the channel list ----

    function buildRow(c: LiveChannel, i: number): HTMLElement {
      const row = el('button', { className: 'tv-live__row', data: { index: String(i), focusKey: `tv-live-ch:${c.id}` }, attrs: { role: 'option' } });
      row.style.top = `${i * rowHeight}px`;
      const logo = el('span', { className: 'tv-live__logo' });
      if (c.logo) {
        const img = el('img', { className: 'tv-live__logo-img', attrs: { alt: '' } });
        img.decoding = 'async';
        logo.append(img);
        attachCachedImage(img, c.logo, 'logo');
      }
      const text = el('span', { className: 'tv-live__text' }, el('span', { className: 'tv-live__name', text: c.name }));
      const line = el('span', { className: 'tv-live__line' });
      text.append(line);
      row.append(el('span', { className: 'tv-live__num', text: String(c.chno ?? i + 1) }), logo, text);
      paintRowState(row, c);
      return row;
    }

    /** The parts of a row that change while it is shown: star, playing badge, now and next. */
    function paintRowState(row: HTMLElement, c: LiveChannel): void {
      const text = row.querySelector('.tv-live__text')!;
      const line = row.querySelector('.tv-live__line')!;
      text.querySelector('.tv-live__next')?.remove();
      const marks: HTMLElement[] = [];
      if (prefs.isFavorite(pid, 'live', c.id)) marks.push(el('span', { className: 'tv-live__star', text: '★', attrs: { 'aria-label': translate('list.specialFavorites') } }));
      const playing = c.id === playingId;
      row.toggleAttribute('data-playing', playing);
      if (playing) marks.push(el('span', { className: 'tv-live__badge', i18n: 'tv.live.playing' }));
      row.querySelector('.tv-live__marks')?.remove();
      if (marks.length) row.append(el('span', { className: 'tv-live__marks' }, ...marks));
      const { current, next } = nowNext(c);
      const now = Date.now();
      line.replaceChildren(...(current ? [el('span', { className: 'tv-live__now', text: current.title }), bar(progressOf(current, now))] : []));
      if (next) text.append(el('span', { className: 'tv-live__next', text: `${hhmm(next.start)} ${next.title}` }));
      row.setAttribute('aria-label', current ? `${c.name}, ${current.title}` : c.name);
    }

    function render(): void {
      const vis = visibleRows();
      const w = virtualWindow(shown.length, focusIndex, vis, OVERSCAN);
      const top = Math.floor(scroller.scrollTop / rowHeight);
      const from = Math.max(0, Math.min(w.start, top - OVERSCAN));
      const to = Math.min(shown.length, Math.max(w.end, top + vis + OVERSCAN));
      const focused = document.activeElement instanceof HTMLElement ? document.activeElement.closest('.tv-live__row') : null;
      for (const [i, row] of rows) {
        if ((i < from || i >= to) && row !== focused) {
          releaseImages(row);
          row.remove();
          rows.delete(i);
        }
      }
      for (let i = from; i < to; i++) {
        if (rows.has(i)) continue;
        const row = buildRow(shown[i], i);
        rows.set(i, row);
        list.append(row);
        if (!measured) measure(row);
      }
      sn()?.makeFocusable(SECTIONS.channels);
    }

    function measure(row: HTMLElement): void {
      const h = row.getBoundingClientRect().height;
      if (h <= 0) return;
      measured = true;
      rowHeight = h + 0.5 * rem();
      for (const [i, r] of rows) r.style.top = `${i * rowHeight}px`;
      list.style.height = `${shown.length * rowHeight}px`;
    }

    function showList(next: LiveChannel[], keepId: number | null): void {
      for (const row of rows.values()) releaseImages(row);
      rows.clear();
      list.replaceChildren();
      list.classList.remove('tv-live__list--loading');
      shown = next;
      const at = keepId === null ? -1 : shown.findIndex((c) => c.id === keepId);
      focusIndex = at >= 0 ? at : 0;
      list.style.height = `${shown.length * rowHeight}px`;
      scroller.scrollTop = Math.max(0, focusIndex * rowHeight - scroller.clientHeight / 2);
      setStatus(shown.length ? null : search.value.trim() ? 'tv.live.noMatch' : 'tv.live.empty');
      render();
      scheduleGuide();
    }

    function focusRow(i: number): void {
      if (!shown.length) return;
      focusIndex = Math.min(Math.max(0, i), shown.length - 1);
      const y = focusIndex * rowHeight;
      if (y < scroller.scrollTop) scroller.scrollTop = y;
      else if (y + rowHeight > scroller.scrollTop + scroller.clientHeight) scroller.scrollTop = y + rowHeight - scroller.clientHeight;
      render();
      rows.get(focusIndex)?.focus({ preventScroll: true });
    }

    function showGroup(i: number, keepId: number | null = null): void {
      groupIndex = i;
      for (const b of groupList.querySelectorAll<HTMLElement>('.tv-live__group')) {
        if (Number(b.dataset.index) === i) b.setAttribute('aria-current', 'true');
        else b.removeAttribute('aria-current');
      }
      showList(groups[i]?.channels ?? [], keepId ?? playingId);
    }

    function showPlaceholders(): void {
      list.classList.add('tv-live__list--loading');
      list.style.height = '';
      list.replaceChildren(...Array.from({ length: PLACEHOLDER_ROWS }, () => el('div', { className: 'tv-live__row tv-live__row--placeholder' })));
    }

    const runSearch = debounce(() => {
      const q = search.value.trim();
      const keep = shown[focusIndex]?.id ?? null;
      if (!q) showGroup(groupIndex, keep);
      else showList(searchChannels(channels, q), null);
    }, SEARCH_DEBOUNCE_MS);

    // ---- the guide column ----

    function daySchedule(c: LiveChannel): Promise<EpgProgramme[]> {
      let p = schedules.get(c.id);
      if (p) schedules.delete(c.id);
      else p = (source?.schedule(c) ?? Promise.resolve([])).catch(() => []);
      schedules.set(c.id, p);
      while (schedules.size > SCHEDULES_KEPT) schedules.delete(schedules.keys().next().value!);
      return p;
    }

    // The guide's times are shown moved by its offset and the channel's shift; catch-up asks in UTC.
    const toUtc = (c: LiveChannel, t: number) => displayedToUtcMs(pid, t - (c.tvgShift ?? 0) * 3_600_000);

    async function paintGuide(): Promise<void> {
      const c = shown[focusIndex];
      const my = ++guideSeq;
      if (!c) return void guide.replaceChildren();
      const fav = prefs.isFavorite(pid, 'live', c.id);
      const logo = el('span', { className: 'tv-live__guide-logo' });
      if (c.logo) {
        const img = el('img', { className: 'tv-live__logo-img', attrs: { alt: '' } });
        logo.append(img);
        attachCachedImage(img, c.logo, 'logo');
      }
      const favBtn = el('button', { className: 'btn tv-live__fav', i18n: fav ? 'list.menu.favoriteRemove' : 'list.menu.favoriteAdd', data: { focusKey: 'tv-live-fav' } });
      favBtn.addEventListener('click', () => toggleFavorite(c));
      const head = el('header', { className: 'tv-live__guide-head' }, logo, el('h2', { className: 'tv-live__guide-name', text: c.name }), favBtn);
      const body = el('div', { className: 'tv-live__guide-body' });
      // A repaint while the column has the focus (the guide moved on, a schedule arrived) keeps
      // it there: on the same programme once the list is back, on the favourite button until then.
      const inside = document.activeElement instanceof HTMLElement && guide.contains(document.activeElement) ? document.activeElement : null;
      const focusedStart = inside?.dataset.start ?? null;
      releaseImages(guide);
      guide.replaceChildren(head, body);
      if (inside) favBtn.focus({ preventScroll: true });
      if (!source?.loaded()) return void body.append(el('p', { className: 'tv-live__guide-empty', i18n: 'common.loading' }));
      const all = await daySchedule(c);
      if (my !== guideSeq || ac.signal.aborted) return;
      const now = Date.now();
      const midnight = new Date(now).setHours(0, 0, 0, 0);
      const day = all.filter((p) => p.stop > midnight && p.start < midnight + DAY_MS);
      const current = day.find((p) => p.start <= now && now < p.stop) ?? null;
      if (!current) body.append(el('p', { className: 'tv-live__guide-empty', i18n: 'tv.live.noProgramme' }));
      else {
        body.append(el('div', { className: 'tv-live__guide-now' },
          el('h3', { className: 'tv-live__guide-title', text: current.title }),
          el('p', { className: 'tv-live__guide-time', text: range(current) }),
          bar(progressOf(current, now)),
          el('p', { className: 'tv-live__guide-desc', text: current.desc })));
      }
      const others = day.filter((p) => p !== current);
      if (!others.length) return;
      const items = others.map((p) => {
        // Only a past programme replays; the short guide lists none.
        const replay = p.stop <= now && hasCatchup(c) && isInCatchupWindow(c, toUtc(c, p.start), now);
        const b = el('button', { className: 'tv-live__prog', data: { start: String(p.start) } },
          el('span', { className: 'tv-live__prog-time', text: range(p) }),
          el('span', { className: 'tv-live__prog-title', text: p.title }));
        if (replay) b.append(el('span', { className: 'tv-live__replay', i18n: 'catchup.badge' }));
        b.addEventListener('click', () => (replay ? void replayProgramme(c, p) : openProgramme(c, p)));
        return b;
      });
      // The day's earlier programmes (the replayable ones) are listed too: then it is "Today", not "Up next".
      const heading = others.some((p) => p.stop <= now) ? 'epg.today' : 'detail.upNext';
      body.append(el('h3', { className: 'tv-live__guide-up', i18n: heading }), el('div', { className: 'tv-live__progs' }, ...items));
      sn()?.makeFocusable(SECTIONS.guide);
      // Back on the programme it was on, unless the user has moved on meanwhile.
      if (inside && focusedStart !== null && document.activeElement === favBtn) (items.find((b) => b.dataset.start === focusedStart) ?? items[0])?.focus({ preventScroll: true });
    }
    const scheduleGuide = debounce(() => void paintGuide(), GUIDE_DEBOUNCE_MS);

    function openProgramme(c: LiveChannel, p: EpgProgramme): void {
      openProgrammeDialog({ channelName: c.name, title: p.title, start: p.start, stop: p.stop, desc: p.desc, channelId: c.id, onWatch: () => void play(c) });
    }

    async function replayProgramme(c: LiveChannel, p: EpgProgramme): Promise<void> {
      const ok = await playTvCatchup({
        playlistId: pid, channel: c, startUtcMs: toUtc(c, p.start), stopUtcMs: toUtc(c, p.stop), catchupId: p.catchupId ?? null, title: p.title, logo: c.logo,
      });
      if (!ok && !ac.signal.aborted) toastError(translate('tv.player.unavailable'));
    }

    // ---- actions ----

    function markPlaying(id: number | null): void {
      playingId = id;
      if (id !== null) session(LAST_CHANNEL_KEY + pid, String(id));
      for (const [i, row] of rows) paintRowState(row, shown[i]);
    }

    async function play(c: LiveChannel): Promise<void> {
      const siblings = shown.slice();
      const ok = await playTvChannel({ playlistId: pid, channel: c, siblings }, {
        onLiveChannelChanged: (id) => {
          if (!ac.signal.aborted) markPlaying(id);
        },
      });
      if (ac.signal.aborted) return;
      if (ok) markPlaying(c.id);
      else toastError(translate('tv.player.unavailable'));
    }

    function toggleFavorite(c: LiveChannel): void {
      prefs.toggleFavorite(pid, 'live', c.id, { name: c.name, logo: c.logo });
    }

    const rowChannel = (row: Element) => {
      const i = Number((row as HTMLElement).dataset.index);
      const c = shown[i];
      return c && (row as HTMLElement).dataset.focusKey === `tv-live-ch:${c.id}` ? c : null;
    };
    const press = createLongPress<LiveChannel>({
      container: list,
      targetSelector: '.tv-live__row[data-index]',
      resolveTarget: rowChannel,
      onActivate: (c) => void play(c),
      onLongPress: (c) => {
        sheet.open(c.name, [
          { label: translate('stream.menu.play'), onSelect: () => void play(c) },
          { label: translate(prefs.isFavorite(pid, 'live', c.id) ? 'list.menu.favoriteRemove' : 'list.menu.favoriteAdd'), onSelect: () => toggleFavorite(c) },
        ]);
      },
    });

    list.addEventListener('keydown', (e) => {
      if (e.ctrlKey || e.metaKey || e.altKey) return;
      const row = (e.target as HTMLElement).closest<HTMLElement>('.tv-live__row[data-index]');
      if (!row) return;
      const i = Number(row.dataset.index);
      const last = shown.length - 1;
      const page = visibleRows();
      const targets: Record<string, number> = {
        ArrowDown: Math.min(i + 1, last), ArrowUp: i - 1, PageDown: Math.min(i + page, last), PageUp: Math.max(i - page, 0), Home: 0, End: last,
      };
      if (!(e.key in targets)) return;
      // Up from the first row leaves the list for the search field above it.
      if (e.key === 'ArrowUp' && i === 0) return;
      e.preventDefault();
      e.stopPropagation();
      focusRow(targets[e.key]);
    }, { signal: ac.signal, capture: true });
    list.addEventListener('focusin', (e) => {
      const row = (e.target as HTMLElement).closest<HTMLElement>('.tv-live__row[data-index]');
      if (!row) return;
      focusIndex = Number(row.dataset.index);
      scheduleGuide();
    }, { signal: ac.signal });
    scroller.addEventListener('scroll', () => render(), { signal: ac.signal, passive: true });
    groupList.addEventListener('click', (e) => {
      const b = (e.target as HTMLElement).closest<HTMLElement>('.tv-live__group');
      if (!b) return;
      search.value = '';
      showGroup(Number(b.dataset.index), null);
    }, { signal: ac.signal });
    search.addEventListener('input', runSearch, { signal: ac.signal });
    offs.push(registerBackStep(() => {
      if (!section.isConnected || !search.value) return false;
      search.value = '';
      showGroup(groupIndex, shown[focusIndex]?.id ?? null);
      search.focus();
      return true;
    }));

    const add = (id: string, selector: string, leaveFor: Record<string, string>, extra: object = {}) =>
      sn()?.add(id, { selector: `.tv-live ${selector}`, restrict: 'self-first', enterTo: 'last-focused', leaveFor, ...extra });
    add(SECTIONS.groups, '.tv-live__group', { right: `@${SECTIONS.channels}` });
    add(SECTIONS.channels, '.tv-live__search, .tv-live__row[data-index]', { left: `@${SECTIONS.groups}`, right: `@${SECTIONS.guide}` }, {
      enterTo: 'default-element', defaultElement: '.tv-live__row[data-playing]',
    });
    add(SECTIONS.guide, '.tv-live__guide button', { left: `@${SECTIONS.channels}` });

    const ro = typeof ResizeObserver === 'function' ? new ResizeObserver(() => {
      const first = rows.values().next().value;
      if (first) measure(first);
      render();
    }) : null;
    ro?.observe(scroller);

    function noPlaylist(): void {
      groupList.replaceChildren();
      list.replaceChildren();
      guide.replaceChildren();
      const cta = el('button', { className: 'btn-primary tv-live__add', i18n: 'playlist.addCta', data: { focusKey: 'tv-live-add', tvAutofocus: '' } });
      cta.addEventListener('click', () => void navigate('/tv/login'));
      section.replaceChildren(el('div', { className: 'tv-live__none' }, el('p', { className: 'tv-live__none-text', i18n: 'list.noPlaylistSelected' }), cta));
      cta.focus();
    }

    const paintRows = () => {
      for (const [i, row] of rows) paintRowState(row, shown[i]);
    };

    // One channel's lines arrived: its rows; anything else: every row, the schedules, the column.
    function guideChanged(channelId?: number): void {
      if (ac.signal.aborted) return;
      if (channelId !== undefined) {
        for (const [i, row] of rows) if (shown[i]?.id === channelId) paintRowState(row, shown[i]);
        return;
      }
      schedules.clear();
      paintRows();
      scheduleGuide();
    }

    function startGuide(): void {
      source?.destroy();
      source = creds
        ? createTvGuideSource({
          playlistId: pid, creds, onChange: guideChanged, refreshMs: NOW_NEXT_REFRESH_MS, logTag: '[xt:tv-live]',
          shows: (id) => [...rows].some(([i]) => shown[i]?.id === id),
        })
        : null;
      schedules.clear();
    }

    async function load(): Promise<void> {
      const my = ++seq;
      const entry = await playlistStore.getActiveEntry();
      if (ac.signal.aborted || my !== seq) return;
      if (!entry) {
        source?.destroy();
        source = null;
        return noPlaylist();
      }
      pid = entry._id;
      creds = playlistStore.entryToCreds(entry);
      startGuide();
      const raw = session(LAST_CHANNEL_KEY + pid);
      playingId = raw !== null && raw !== '' && Number.isFinite(Number(raw)) ? Number(raw) : null;
      showPlaceholders();
      await ensureOverridesReady();
      await Promise.all(['live', 'm3u'].map((k) => catalogCache.hydrate(pid, k).catch(() => undefined)));
      if (ac.signal.aborted) return;
      let loaded = readCachedLiveChannels(pid);
      if (!loaded.length) {
        try {
          loaded = await ensureLive(creds, pid);
        } catch (e) {
          log.warn('[xt:tv-live] channel list load failed:', e instanceof Error ? e.message : String(e));
          loaded = [];
        }
      }
      if (ac.signal.aborted || my !== seq) return;
      channels = loaded;
      regroup();
      const asked = url.searchParams.get('channel');
      const wanted = asked !== null && asked !== '' && Number.isFinite(Number(asked)) ? Number(asked) : null;
      groupIndex = groupOfChannel(groups, wanted);
      paintGroups();
      showGroup(groupIndex, wanted);
      if (shown.length) focusRow(focusIndex);
      void source?.load();
    }

    offs.push(
      on(FAVORITES_CHANGED_EVENT, (d) => {
        if (d?.playlistId !== pid || d.kind !== 'live') return;
        regroup();
        paintGroups();
        paintRows();
        scheduleGuide();
      }),
      on(EPG_LOADED_EVENT, (d) => {
        if (d?.playlistId === pid) guideChanged();
      }),
      on(CATALOG_WARMED_EVENT, (d) => {
        if (d?.playlistId === pid && !channels.length) void load();
      }),
      on(ACTIVE_CHANGED_EVENT, () => void load()),
      on(LOCALE_CHANGED_EVENT, () => {
        search.placeholder = translate('list.searchChannels');
        if (channels.length) {
          paintGroups();
          paintRows();
          scheduleGuide();
        }
      }),
    );
    void load();

    return () => {
      seq += 1;
      ac.abort();
      source?.destroy();
      for (const off of offs) off();
      for (const id of Object.values(SECTIONS)) sn()?.remove(id);
      press.destroy();
      sheet.destroy();
      ro?.disconnect();
      releaseImages(root);
      root.replaceChildren();
    };
  },
};

export default view;
