// What the genre index and the people search add to a grid: the genres as pseudo categories of
// its picker (a chosen genre sweeps the metadata service, when on, and fills in), and the
// "With {name}" chip of a person filter from the address (`person`, `personId`).

import { translate } from '../../i18n/i18n';
import { GENRE_INDEX_CHANGED_EVENT, on } from '../core/events';
import { isTmdbActive } from '../stores/app-settings';
import { boostGenre, GENRE_IDS, GENRE_PREFIX, genreOfCategory, getGenreIndex, type GenreIndex, type GenreKind } from './genre-index';
import type { PickerGenres } from '../livetv/category-picker';
import { titlesOfPerson } from './person-search';
import { tvdbProxy } from './tvdb-proxy';

// Genres without titles yet are worth offering only where a sweep can fill them. The TV proxy
// counts only when it has an address: with none it is off whatever its setting says.
const sweepsCanFill = () => isTmdbActive() || tvdbProxy.isOn();

export interface GridEnrichmentOptions {
  kind: GenreKind;
  playlistId: () => string;
  entries: () => readonly { id: number; name: string; year?: unknown }[];
  rerun: () => void;
  personRow: HTMLElement | null;
  personLabel: HTMLElement | null;
  personClear: HTMLElement | null;
}

export function createGridEnrichment(o: GridEnrichmentOptions) {
  let index: GenreIndex | null = null;
  let indexFor = '';
  let personIds: Set<number> | null = null;
  let loading: Promise<void> | null = null;

  function refreshIndex(): Promise<void> {
    const pid = o.playlistId();
    if (!pid) return Promise.resolve();
    loading = getGenreIndex(pid, o.kind).then(
      (built) => {
        if (o.playlistId() !== pid) return;
        index = built;
        indexFor = pid;
        o.rerun();
      },
      () => {},
    );
    return loading;
  }

  /** The genre pseudo categories in the canonical order: those with titles, and with the
   * metadata service on all of them (choosing one sweeps it). */
  function genreOptions(): { value: string; label: string; count: number }[] {
    if (!index || indexFor !== o.playlistId()) return [];
    const all = sweepsCanFill();
    return GENRE_IDS.map((g) => ({ value: `${GENRE_PREFIX}${g}`, label: translate(`genres.${g}`), count: index!.sets.get(g)?.size ?? 0 })).filter(
      (g) => all || g.count > 0,
    );
  }

  /** The picker's Genres section: the genres and how many titles the index classified. */
  function genreRows(): PickerGenres | null {
    if (!index || indexFor !== o.playlistId()) return null;
    return { options: genreOptions(), classified: index.classifiedCount, total: index.totalCount, enriched: sweepsCanFill() };
  }

  function genreIds(category: string): Set<number> | null {
    const g = genreOfCategory(category);
    if (!g) return null;
    const set = indexFor === o.playlistId() ? index?.sets.get(g) : undefined;
    return new Set([...(set ?? [])].map(Number));
  }

  /** A genre chosen: the service's discover listings fill it in; the index is read again. */
  function onCategory(category: string): void {
    const g = genreOfCategory(category);
    const pid = o.playlistId();
    if (!g || !pid) return;
    void boostGenre(pid, o.kind, g).then((matched) => {
      if (matched > 0) return refreshIndex();
    });
  }

  async function readPersonFilter(): Promise<void> {
    const q = new URLSearchParams(location.search);
    const name = (q.get('person') ?? '').trim();
    const idText = q.get('personId') ?? '';
    const personId = /^\d+$/.test(idText) ? Number(idText) : null;
    if (!name || !o.personRow || !o.personLabel) {
      personIds = null;
      if (o.personRow) o.personRow.hidden = true;
      return;
    }
    o.personLabel.textContent = translate('list.personFilter', { name });
    o.personRow.hidden = false;
    personIds = new Set();
    const ids = await titlesOfPerson({
      kind: o.kind,
      playlistId: o.playlistId(),
      personName: name,
      tmdbPersonId: personId,
      catalogEntries: o.entries(),
    });
    personIds = new Set([...ids].map(Number));
    o.rerun();
  }

  o.personClear?.addEventListener('click', () => {
    const q = new URLSearchParams(location.search);
    q.delete('person');
    q.delete('personId');
    const rest = q.toString();
    history.replaceState(history.state, '', `${location.pathname}${rest ? `?${rest}` : ''}`);
    personIds = null;
    if (o.personRow) o.personRow.hidden = true;
    o.rerun();
  });

  const off = on(GENRE_INDEX_CHANGED_EVENT, (d) => {
    if (d.playlistId === o.playlistId() && d.kind === o.kind) void refreshIndex();
  });

  return {
    /** The grid's titles are (re)loaded. */
    loaded(): void {
      void refreshIndex();
      void readPersonFilter();
    },
    genreOptions,
    genreRows,
    genreIds,
    personIds: () => personIds,
    onCategory,
    ready: () => loading,
    /** A view that goes away stops listening. */
    destroy: off,
  };
}
