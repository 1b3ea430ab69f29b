// The TV layout's search: one field over three rails (channels, movies, series) of the active
// playlist, with the recent searches while the field is empty.

import { navigate } from 'astro:transitions/client';
import { translate } from '../../i18n/i18n';
import {
  ACTIVE_CHANGED_EVENT, CATALOG_WARMED_EVENT, CONTENT_LANGUAGE_EVENT, LANGUAGE_GROUPING_EVENT, LOCALE_CHANGED_EVENT, on, SEARCH_RECENT_CHANGED_EVENT,
} from '../core/events';
import { whenIdle } from '../core/idle';
import { normalizeSearchText } from '../core/text';
import { catalogCache } from '../catalog/catalog-cache';
import type { LiveChannel, SeriesItem, VodItem } from '../catalog/catalog-records';
import { recordsAt } from '../catalog/catalog-filter';
import { searchCatalog, WORKER_MIN_RECORDS } from '../catalog/catalog-filter-client';
import { foldLanguageVariants, tvGroupingFor } from '../catalog/language-cards';
import { buildLanguageIndex } from '../catalog/language-groups';
import { ensureOverridesReady, readCachedLiveChannels } from '../catalog/live-catalog';
import { playTvChannel } from '../player/tv-playback';
import { playlistStore } from '../playlists/playlist-store';
import { prefs } from '../stores/preferences';
import { el } from '../ui/dom';
import { registerFocusSection } from '../ui/focus';
import type { TvView } from '../ui/tv-view';
import { cardMeta, type CardItem } from '../tv/card';
import { createRail, type Rail } from '../tv/rail';

const MIN_CHARS = 2;
const GROUPS_IDLE_MS = 6000;
const DEBOUNCE_MS = 120;
const PER_KIND = 30;
const KINDS = ['live', 'vod', 'series'] as const;
type Kind = (typeof KINDS)[number];
type Rec = LiveChannel | VodItem | SeriesItem;

const RAILS: Record<Kind, { title: string; section: string }> = {
  live: { title: 'tv.search.channels', section: 'tv-search-channels' },
  vod: { title: 'nav.movies', section: 'tv-search-movies' },
  series: { title: 'nav.series', section: 'tv-search-series' },
};

/** Every record gets a search text: a list straight from the provider may lack it. */
function searchable<T extends Rec>(list: readonly T[]): T[] {
  return list.map((r) => (r.norm ? r : { ...r, norm: normalizeSearchText(`${r.name ?? ''} ${r.category ?? ''}`) }));
}

const view: TvView = {
  mount(root, { url }) {
    const ac = new AbortController();
    const offs: (() => void)[] = [];
    const field = el('input', { className: 'tv-search__field', type: 'search', data: { focusKey: 'tv-search-field', tvAutofocus: '' } });
    const recentList = el('div', { className: 'tv-search__recent-list' });
    const clear = el('button', { className: 'btn tv-search__clear', i18n: 'search.recentClear', data: { focusKey: 'tv-search-clear' } });
    const recent = el('div', { className: 'tv-search__recent', hidden: true },
      el('h2', { className: 'tv-search__recent-title', i18n: 'search.recentHeading' }), recentList, clear);
    const status = el('p', { className: 'tv-search__status', attrs: { role: 'status' } });
    const rails = {} as Record<Kind, Rail>;
    for (const k of KINDS) rails[k] = createRail({ title: translate(RAILS[k].title), focusSectionId: RAILS[k].section });
    const titleRails = () => {
      for (const k of KINDS) rails[k].setTitle(translate(RAILS[k].title));
    };
    const railBox = el('div', { className: 'tv-search__rails' }, ...KINDS.map((k) => rails[k].el));
    const head = el('div', { className: 'tv-search__head' }, field, recent);
    const section = el('section', { className: 'tv-search' }, head, status, railBox);
    root.replaceChildren(section);
    const removeHead = registerFocusSection('tv-search-head', head);

    let pid = '';
    let lists: Record<Kind, Rec[]> = { live: [], vod: [], series: [] };
    let ran = false;
    let warming = false;
    let runSeq = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;

    const placeholder = () => {
      field.placeholder = translate('search.placeholderFull');
      field.setAttribute('aria-label', field.placeholder);
    };
    placeholder();

    function setStatus(text: string): void {
      status.textContent = text;
      status.hidden = !text;
    }

    function paintRecents(): void {
      const items = pid ? prefs.getRecentSearches(pid) : [];
      recent.hidden = !!field.value.trim() || !items.length;
      recentList.replaceChildren(...items.map((r) => {
        const b = el('button', { className: 'tv-search__recent-item', text: r.text, data: { focusKey: `tv-search-recent:${r.text}` } });
        b.addEventListener('click', () => {
          field.value = r.text;
          run(true);
        });
        return b;
      }));
    }

    function idle(): void {
      for (const k of KINDS) rails[k].setItems([]);
      paintRecents();
      setStatus(warming ? translate('search.loadingCatalog') : recent.hidden ? translate('search.helpHeading') : '');
    }

    function remember(): void {
      const q = field.value.trim();
      if (pid && q.length >= MIN_CHARS) prefs.pushRecentSearch(pid, q);
    }

    function cardsOf(kind: Kind, found: Rec[]): CardItem[] {
      const railId = RAILS[kind].section;
      if (kind === 'live') {
        const channels = found as LiveChannel[];
        return channels.map((c) => ({
          railId, kind: 'live' as const, id: c.id, name: c.name, logoUrl: c.logo, nowTitle: c.category?.trim() || translate('kind.live'),
          ariaLabel: translate('tv.aria.watch', { name: c.name }),
          onActivate: () => {
            remember();
            void playTvChannel({ playlistId: pid, channel: c, siblings: channels }).then((ok) => {
              if (!ok && !ac.signal.aborted) void navigate(`/tv/live?channel=${encodeURIComponent(String(c.id))}`);
            });
          },
        }));
      }
      const base = kind === 'vod' ? '/tv/movies/detail?id=' : '/tv/series/detail?id=';
      const records = found as (VodItem | SeriesItem)[];
      const folded = foldLanguageVariants(records, (r) => r, lists[kind] as (VodItem | SeriesItem)[], tvGroupingFor(pid, kind), (r) => r.name);
      return folded.map(({ item: r, name, chip }) => ({
        railId, kind, id: r.id, name, chip, posterUrl: r.logo, meta: cardMeta(r.year, r.rating), href: base + encodeURIComponent(String(r.id)),
        ariaLabel: translate('tv.aria.open', { name }),
        onActivate: () => {
          remember();
          void navigate(base + encodeURIComponent(String(r.id)));
        },
      }));
    }

    async function search(q: string): Promise<void> {
      const my = ++runSeq;
      const found = await Promise.all(KINDS.map((k) => searchCatalog(`search:${pid}:${k}`, lists[k], q, PER_KIND)));
      if (my !== runSeq || ac.signal.aborted) return;
      let total = 0;
      KINDS.forEach((k, i) => {
        const idx = found[i];
        const recs = idx ? recordsAt(lists[k], idx) : [];
        total += recs.length;
        rails[k].setItems(cardsOf(k, recs), { eagerCount: 6 });
      });
      setStatus(total ? '' : warming ? translate('search.loadingCatalog') : translate('search.noResults', { query: q }));
    }

    /** Writes the query to the address and searches: at once for the first query on small lists
     * (or when asked), else after the typing pauses. */
    function run(now = false): void {
      const q = field.value.trim();
      const next = new URL(location.href);
      if (q) next.searchParams.set('q', q);
      else next.searchParams.delete('q');
      history.replaceState(history.state, '', next);
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
      if (q.length < MIN_CHARS) {
        // Back under two characters: the next query is a first one again.
        runSeq += 1;
        ran = false;
        return idle();
      }
      recent.hidden = true;
      const small = KINDS.every((k) => lists[k].length < WORKER_MIN_RECORDS);
      if (now || (!ran && small)) {
        ran = true;
        void search(q);
      } else timer = setTimeout(() => {
        ran = true;
        void search(q);
      }, DEBOUNCE_MS);
    }

    field.addEventListener('input', () => run(), { signal: ac.signal });
    clear.addEventListener('click', () => {
      if (pid) prefs.clearRecentSearches(pid);
      field.focus();
    }, { signal: ac.signal });

    function noPlaylist(): void {
      const add = el('button', { className: 'btn-primary tv-search__add', i18n: 'playlist.addCta', data: { focusKey: 'tv-search-add', tvAutofocus: '' } });
      add.addEventListener('click', () => void navigate('/tv/login'));
      section.replaceChildren(el('div', { className: 'tv-search__none' }, el('p', { className: 'tv-search__none-text', i18n: 'list.noPlaylistSelected' }), add));
      add.focus();
    }

    async function load(): Promise<void> {
      const entry = await playlistStore.getActiveEntry();
      if (ac.signal.aborted) return;
      if (!entry) return noPlaylist();
      pid = entry._id;
      await Promise.all([prefs.ensureLoaded(), ensureOverridesReady(), ...['live', 'm3u', 'vod', 'series'].map((k) => catalogCache.hydrate(pid, k).catch(() => undefined))]);
      if (ac.signal.aborted) return;
      const cached = <T>(k: string) => {
        const d = catalogCache.getCached<T[]>(pid, k)?.data;
        return Array.isArray(d) ? d : [];
      };
      lists = { live: searchable(readCachedLiveChannels(pid)), vod: searchable(cached<VodItem>('vod')), series: searchable(cached<SeriesItem>('series')) };
      warming = KINDS.every((k) => !lists[k].length);
      // The language groups of the catalogue, built ahead while the page is idle.
      const mine = lists;
      whenIdle(() => {
        if (ac.signal.aborted || mine !== lists) return;
        for (const k of ['vod', 'series'] as const) if (tvGroupingFor(pid, k) && lists[k].length) buildLanguageIndex(lists[k] as (VodItem | SeriesItem)[]);
      }, GROUPS_IDLE_MS, 500);
      if (warming) import('../catalog/catalog').then((m) => m.warmupActive(pid)).catch(() => {});
      ran = false;
      run();
    }

    const q = url.searchParams.get('q');
    if (q) field.value = q;
    field.focus();

    offs.push(
      on(CATALOG_WARMED_EVENT, (d) => {
        if (d?.playlistId === pid) void load();
      }),
      on(ACTIVE_CHANGED_EVENT, () => void load()),
      on(SEARCH_RECENT_CHANGED_EVENT, (d) => {
        if (d?.playlistId !== pid) return;
        paintRecents();
        if (field.value.trim().length < MIN_CHARS) idle();
      }),
      on(LOCALE_CHANGED_EVENT, () => {
        placeholder();
        titleRails();
        run(true);
      }),
      // Folding by language follows its settings at once.
      on(LANGUAGE_GROUPING_EVENT, () => run(true)),
      on(CONTENT_LANGUAGE_EVENT, () => run(true)),
    );
    void load();

    return () => {
      runSeq += 1;
      if (timer !== undefined) clearTimeout(timer);
      ac.abort();
      for (const off of offs) off();
      for (const k of KINDS) rails[k].destroy();
      removeHead();
      root.replaceChildren();
    };
  },
};

export default view;
