// The guide mapping dialogs: every channel of the active playlist with where its guide id comes
// from, and, for one channel, a picker of the guide's own channels to point it at instead.

import { translate } from '../../i18n/i18n';
import { ACTIVE_CHANGED_EVENT, CHANNEL_EPG_CHANGED_EVENT, EPG_LOADED_EVENT, LOCALE_CHANGED_EVENT, on } from '../core/events';
import { normalizeSearchText } from '../core/text';
import { readCachedLiveChannels } from '../catalog/live-catalog';
import type { LiveChannel } from '../catalog/catalog-records';
import { getDensityFactor } from '../stores/app-settings';
import { prefs } from '../stores/preferences';
import { classifyTvgIdSource, effectiveTvgId, getAvailableEpgChannels, type TvgIdSource } from './epg-data';
import { rankGuideChannels } from './epg-grid-layout';
import { channelLogoTile } from './epg-logo-tile';

export const MAP_OVERSCAN = 6;
const SEARCH_DEBOUNCE_MS = 80;
const HIGHLIGHT_MS = 1200;

export type MapFilter = 'all' | 'unmapped' | 'auto' | 'overridden';
const FILTERS: readonly MapFilter[] = ['all', 'unmapped', 'auto', 'overridden'];
const FILTER_KEYS: Record<MapFilter, string> = {
  all: 'epg.map.filterAll',
  unmapped: 'epg.map.filterUnmapped',
  auto: 'epg.map.filterAuto',
  overridden: 'epg.map.filterOverridden',
};
const BADGE_KEYS: Record<TvgIdSource, string> = {
  override: 'epg.map.statusOverridden',
  'tvg-id': 'epg.map.statusAuto',
  name: 'epg.map.statusAutoName',
  none: 'epg.map.statusUnmapped',
};

export const mapRowHeight = (density: number) => Math.max(44, Math.round(60 * (Number.isFinite(density) && density > 0 ? density : 1)));

/** Whether a channel stays in the mapping list: every search token in its normalised name and tvg
 * id, and the filter by the source of its guide id. */
export function mapRowPasses(ch: { name: string; tvgId?: string | null }, source: TvgIdSource, tokens: readonly string[], filter: MapFilter): boolean {
  if (filter === 'unmapped' && source !== 'none') return false;
  if (filter === 'auto' && source !== 'tvg-id') return false;
  if (filter === 'overridden' && source !== 'override' && source !== 'name') return false;
  if (!tokens.length) return true;
  const hay = `${normalizeSearchText(ch.name)} ${normalizeSearchText(ch.tvgId ?? '')}`;
  return tokens.every((t) => hay.includes(t));
}

const matchable = (ch: LiveChannel) => ({ id: String(ch.id), name: ch.name, tvgId: ch.tvgId ?? null, tvgShift: ch.tvgShift ?? null });

export function createEpgMapDialogs(root: ParentNode, o: { playlistId: () => string }) {
  const el = <T extends HTMLElement = HTMLElement>(sel: string) => root.querySelector<T>(sel)!;
  const mapDialog = el<HTMLDialogElement>('#epg-map-dialog');
  const search = el<HTMLInputElement>('#epg-map-search');
  const filters = el('#epg-map-filters');
  const listStatus = el('#epg-map-status');
  const list = el('#epg-map-list');
  const spacer = el('#epg-map-spacer');
  const pickDialog = el<HTMLDialogElement>('#epg-pick-dialog');
  const pickCurrent = el('#epg-pick-current');
  const pickSearch = el<HTMLInputElement>('#epg-pick-search');
  const pickClear = el<HTMLButtonElement>('#epg-pick-clear');
  const pickStatus = el('#epg-pick-status');
  const pickList = el('#epg-pick-list');

  let all: LiveChannel[] = [];
  let shown: LiveChannel[] = [];
  let filter: MapFilter = 'all';
  let loaded = false;
  let rowH = mapRowHeight(getDensityFactor());
  let picking: LiveChannel | null = null;
  let highlight: { id: number; until: number } | null = null;
  const built = new Map<number, HTMLElement>();

  const pid = () => o.playlistId();

  // ---- mapping list ---------------------------------------------------------------------------

  function paintFilters(): void {
    filters.replaceChildren(
      ...FILTERS.map((f) => {
        const b = document.createElement('button');
        b.type = 'button';
        b.className = 'epg-map__filter';
        b.dataset.filter = f;
        b.setAttribute('aria-pressed', String(f === filter));
        b.textContent = translate(FILTER_KEYS[f]);
        b.addEventListener('click', () => {
          filter = f;
          paintFilters();
          refilter();
        });
        return b;
      }),
    );
    filters.setAttribute('aria-label', translate('epg.map.filterAria'));
  }

  function buildRow(index: number): HTMLElement {
    const ch = shown[index];
    const p = pid();
    const source = classifyTvgIdSource(matchable(ch), p);
    const row = document.createElement('button');
    row.type = 'button';
    row.className = 'epg-map-row';
    row.dataset.channelId = String(ch.id);
    row.dataset.source = source;
    row.style.top = `${index * rowH}px`;
    row.style.height = `${rowH}px`;
    if (highlight && highlight.id === ch.id && Date.now() < highlight.until) row.dataset.highlight = 'true';
    const text = document.createElement('span');
    text.className = 'epg-map-row__text';
    const name = document.createElement('span');
    name.className = 'epg-map-row__name';
    name.textContent = ch.name;
    const sub = document.createElement('span');
    sub.className = 'epg-map-row__sub';
    sub.append(ch.tvgId || translate('epg.map.noTvgId'));
    if (source === 'override' || source === 'name') {
      const to = document.createElement('span');
      to.className = source === 'override' ? 'epg-map-row__to epg-map-row__to--override' : 'epg-map-row__to epg-map-row__to--name';
      to.textContent = ` ↪ ${source === 'override' ? prefs.getChannelEpgOverride(p, ch.id) : effectiveTvgId(matchable(ch), p)}`;
      sub.append(to);
    }
    text.append(name, sub);
    const badge = document.createElement('span');
    badge.className = `epg-map-row__badge epg-map-row__badge--${source}`;
    badge.textContent = translate(BADGE_KEYS[source]);
    row.append(channelLogoTile(ch, 'epg-map-row__logo'), text, badge);
    row.addEventListener('click', () => openPicker(ch));
    return row;
  }

  let frameQueued = false;
  function renderRows(): void {
    frameQueued = false;
    const first = Math.max(0, Math.floor(list.scrollTop / rowH) - MAP_OVERSCAN);
    const last = Math.min(shown.length - 1, Math.ceil((list.scrollTop + list.clientHeight) / rowH) - 1 + MAP_OVERSCAN);
    for (const [i, row] of built) {
      if (i < first || i > last) {
        row.remove();
        built.delete(i);
      }
    }
    for (let i = first; i <= last; i++) {
      if (built.has(i)) continue;
      const row = buildRow(i);
      built.set(i, row);
      spacer.append(row);
    }
  }
  list.addEventListener(
    'scroll',
    () => {
      if (frameQueued) return;
      frameQueued = true;
      requestAnimationFrame(renderRows);
    },
    { passive: true },
  );

  function redrawRows(): void {
    for (const row of built.values()) row.remove();
    built.clear();
    rowH = mapRowHeight(getDensityFactor());
    spacer.style.height = `${shown.length * rowH}px`;
    renderRows();
  }

  function refilter(): void {
    if (!loaded) return;
    const q = normalizeSearchText(search.value);
    const tokens = q ? q.split(' ') : [];
    const p = pid();
    shown = all.filter((ch) => mapRowPasses(ch, classifyTvgIdSource(matchable(ch), p), tokens, filter));
    if (!all.length) listStatus.textContent = translate('epg.map.listEmptyPlaylist');
    else if (!shown.length) listStatus.textContent = translate('epg.map.listEmpty');
    else listStatus.textContent = translate('epg.map.listStatus', { shown: shown.length, count: all.length });
    listStatus.dataset.shown = String(shown.length);
    redrawRows();
  }

  let searchTimer: ReturnType<typeof setTimeout> | null = null;
  search.addEventListener('input', () => {
    if (searchTimer) clearTimeout(searchTimer);
    searchTimer = setTimeout(refilter, SEARCH_DEBOUNCE_MS);
  });

  function open(): void {
    loaded = false;
    shown = [];
    redrawRows();
    listStatus.textContent = translate('common.loading');
    delete listStatus.dataset.shown;
    paintFilters();
    if (!mapDialog.open) mapDialog.showModal();
    // The list is read after the dialog shows, so a large playlist does not hold the click.
    requestAnimationFrame(() => {
      all = pid() ? readCachedLiveChannels(pid()) : [];
      loaded = true;
      refilter();
      search.focus();
    });
  }

  // ---- guide channel picker -------------------------------------------------------------------

  function paintPicker(): void {
    const ch = picking;
    if (!ch) return;
    const p = pid();
    const override = prefs.getChannelEpgOverride(p, ch.id);
    pickCurrent.textContent = translate('epg.map.pickerCurrent', { channel: ch.name, tvgId: override || ch.tvgId || translate('epg.map.noTvgId') });
    pickClear.disabled = !override;
    const guide = getAvailableEpgChannels(p);
    if (!guide.length) {
      pickList.replaceChildren();
      pickStatus.textContent = translate('epg.map.noEpgChannels');
      return;
    }
    const ranked = rankGuideChannels(guide, pickSearch.value);
    if (!ranked.length) {
      pickList.replaceChildren();
      pickStatus.textContent = translate('epg.map.pickerEmpty');
      return;
    }
    const current = (override || effectiveTvgId(matchable(ch), p)).toLowerCase();
    pickStatus.textContent = translate('epg.map.pickerStatus', { shown: ranked.length, total: guide.length });
    pickList.replaceChildren(
      ...ranked.map((g) => {
        const b = document.createElement('button');
        b.type = 'button';
        b.className = 'epg-pick-row';
        b.dataset.tvgId = g.tvgId;
        if (g.tvgId.toLowerCase() === current) b.setAttribute('aria-current', 'true');
        const name = document.createElement('span');
        name.className = 'epg-pick-row__name';
        name.textContent = g.name;
        const id = document.createElement('span');
        id.className = 'epg-pick-row__id';
        id.textContent = g.tvgId;
        const count = document.createElement('span');
        count.className = 'epg-pick-row__count';
        count.textContent = translate('epg.map.programmeCount', { count: g.count });
        b.append(name, id, count);
        b.addEventListener('click', () => chose(ch, g.tvgId));
        return b;
      }),
    );
  }

  function chose(ch: LiveChannel, tvgId: string | null): void {
    const p = pid();
    if (tvgId) prefs.setChannelEpgOverride(p, ch.id, tvgId);
    else prefs.clearChannelEpgOverride(p, ch.id);
    highlight = { id: ch.id, until: Date.now() + HIGHLIGHT_MS };
    setTimeout(() => {
      highlight = null;
      for (const row of spacer.querySelectorAll<HTMLElement>('[data-highlight]')) delete row.dataset.highlight;
    }, HIGHLIGHT_MS);
    pickDialog.close();
    picking = null;
    if (mapDialog.open) refilter();
  }

  function openPicker(ch: LiveChannel): void {
    picking = ch;
    pickSearch.value = ch.name;
    paintPicker();
    if (!pickDialog.open) pickDialog.showModal();
    pickSearch.focus();
    pickSearch.select();
  }
  pickSearch.addEventListener('input', paintPicker);
  pickClear.addEventListener('click', () => {
    if (picking) chose(picking, null);
  });

  for (const d of [mapDialog, pickDialog]) {
    d.addEventListener('click', (e) => {
      if (e.target === d) d.close();
    });
  }
  for (const b of root.querySelectorAll<HTMLElement>('[data-epg-dialog-close]')) {
    b.addEventListener('click', () => b.closest('dialog')?.close());
  }
  pickDialog.addEventListener('close', () => {
    picking = null;
  });

  const follow = (d: { playlistId?: string } | null | undefined) => {
    if (d?.playlistId && d.playlistId !== pid()) return;
    if (mapDialog.open) refilter();
    if (pickDialog.open) paintPicker();
  };
  on(CHANNEL_EPG_CHANGED_EVENT, follow);
  on(EPG_LOADED_EVENT, follow);
  on(LOCALE_CHANGED_EVENT, () => {
    paintFilters();
    follow(null);
  });
  on(ACTIVE_CHANGED_EVENT, () => {
    if (pickDialog.open) pickDialog.close();
    if (mapDialog.open) mapDialog.close();
  });

  return { open, openPicker };
}
