// Movies and series sorted into 18 genres: from the provider's genre and category texts in many
// languages, from notes learnt on detail pages, and from sweeps of the metadata service's
// discover listings.

import { emit, on, CACHE_REVALIDATED_EVENT, GENRE_INDEX_CHANGED_EVENT } from '../core/events';
import { log as pageLog } from '../core/log';
import { normalizeSearchText } from '../core/text';
import { runSteps, runStepsSliced, STEP_ITEMS, type Steps } from '../core/sliced';
import { isTmdbActive } from '../stores/app-settings';
import { catalogCache } from './catalog-cache';
import { tmdb, type TmdbClient } from './tmdb';
import { sameTitle, yearOf } from './tmdb-match';

export const GENRE_PREFIX = '__genre__:';
export const GENRE_NOTES_TTL_MS = 34_560_000_000;
export const GENRE_SWEEP_TTL_MS = 604_800_000;
export const MAX_DISCOVER_PAGES = 25;

export type GenreKind = 'vod' | 'series';

interface GenreDef {
  id: string;
  label: string;
  movie: number[];
  series: number[];
  words: string[];
}

// prettier-ignore
export const GENRES: readonly GenreDef[] = [
  { id: 'action', label: 'Action', movie: [28], series: [10759], words: ['action', 'aktion', 'accion', 'acción', 'azione', 'acao', 'ação', 'aksiyon', 'actie', 'akcja', 'боевик', 'δραση', 'δράση', 'اكشن', 'أكشن'] },
  { id: 'adventure', label: 'Adventure', movie: [12], series: [10759], words: ['adventure', 'abenteuer', 'aventure', 'aventura', 'avventura', 'macera', 'avontuur', 'przygoda', 'przygodowy', 'приключения', 'περιπετεια', 'περιπέτεια', 'مغامرة'] },
  { id: 'animation', label: 'Animation', movie: [16], series: [16], words: ['animation', 'animatie', 'animacion', 'animación', 'animazione', 'animacao', 'animação', 'animasyon', 'animacja', 'мультфильм', 'анимация', 'κινουμενα σχεδια', 'κινούμενα σχέδια', 'رسوم متحركة'] },
  { id: 'comedy', label: 'Comedy', movie: [35], series: [35], words: ['comedy', 'komodie', 'komödie', 'comedie', 'comédie', 'comedia', 'commedia', 'komedi', 'komedia', 'комедия', 'κωμωδια', 'κωμωδία', 'كوميديا'] },
  { id: 'crime', label: 'Crime', movie: [80], series: [80], words: ['crime', 'krimi', 'kriminalfilm', 'policier', 'crimen', 'poliziesco', 'suc', 'suç', 'misdaad', 'kryminal', 'kryminał', 'криминал', 'εγκλημα', 'έγκλημα', 'جريمة'] },
  { id: 'documentary', label: 'Documentary', movie: [99], series: [99], words: ['documentary', 'dokumentation', 'doku', 'documentaire', 'documental', 'documentario', 'documentário', 'belgesel', 'dokumentalny', 'документальный', 'ντοκιμαντερ', 'ντοκιμαντέρ', 'وثائقي'] },
  { id: 'drama', label: 'Drama', movie: [18], series: [18], words: ['drama', 'drame', 'dramma', 'dram', 'dramat', 'драма', 'δραμα', 'δράμα', 'دراما'] },
  { id: 'family', label: 'Family', movie: [10751], series: [10751, 10762], words: ['family', 'familie', 'famille', 'familia', 'famiglia', 'família', 'aile', 'familijny', 'rodzinny', 'семейный', 'οικογενεια', 'οικογένεια', 'عائلي'] },
  { id: 'fantasy', label: 'Fantasy', movie: [14], series: [10765], words: ['fantasy', 'fantastique', 'fantasia', 'fantasía', 'fantastik', 'φαντασιας', 'φαντασίας', 'خيال'] },
  { id: 'history', label: 'History', movie: [36], series: [], words: ['history', 'historical', 'geschichte', 'historie', 'histoire', 'historia', 'storia', 'história', 'tarih', 'geschiedenis', 'historyczny', 'истории', 'история', 'ιστορια', 'ιστορία', 'تاريخي'] },
  { id: 'horror', label: 'Horror', movie: [27], series: [], words: ['horror', 'horreur', 'terror', 'orrore', 'korku', 'ужасы', 'τρομου', 'τρόμου', 'τρομος', 'τρόμος', 'رعب'] },
  { id: 'music', label: 'Music', movie: [10402], series: [], words: ['music', 'musical', 'musik', 'musique', 'musica', 'música', 'muzik', 'müzik', 'muziek', 'muzyczny', 'музыка', 'μουσικη', 'μουσική', 'موسيقى'] },
  { id: 'mystery', label: 'Mystery', movie: [9648], series: [9648], words: ['mystery', 'mystere', 'mystère', 'misterio', 'mistero', 'mistério', 'gizem', 'mysterie', 'tajemnica', 'мистика', 'μυστηριο', 'μυστήριο', 'غموض'] },
  { id: 'romance', label: 'Romance', movie: [10749], series: [], words: ['romance', 'romantik', 'liebesfilm', 'romantico', 'romantik film', 'romans', 'мелодрама', 'романтика', 'ρομαντικο', 'ρομαντικό', 'رومانسي'] },
  { id: 'sci-fi', label: 'Sci-Fi', movie: [878], series: [10765], words: ['sci fi', 'scifi', 'science fiction', 'ciencia ficcion', 'ciencia ficción', 'fantascienza', 'ficcao cientifica', 'ficção científica', 'bilim kurgu', 'фантастика', 'επιστημονικη φαντασια', 'επιστημονική φαντασία', 'خيال علمي'] },
  { id: 'thriller', label: 'Thriller', movie: [53], series: [], words: ['thriller', 'suspenso', 'suspense', 'gerilim', 'триллер', 'θριλερ', 'θρίλερ', 'اثارة', 'إثارة'] },
  { id: 'war', label: 'War', movie: [10752], series: [10768], words: ['war', 'krieg', 'guerre', 'guerra', 'savas', 'savaş', 'oorlog', 'wojenny', 'военный', 'πολεμος', 'πόλεμος', 'حرب'] },
  { id: 'western', label: 'Western', movie: [37], series: [37], words: ['western', 'faroeste', 'vahsi bati', 'vahşi batı', 'γουεστερν', 'γουέστερν', 'غربي'] },
];

export const GENRE_IDS: readonly string[] = GENRES.map((g) => g.id);

const wordsOf = (text: string) => normalizeSearchText(text.replace(/[&+]/g, ' ')).split(' ').filter(Boolean);
const PATTERNS = GENRES.map((g) => ({ id: g.id, runs: g.words.map(wordsOf) }));

function hasRun(words: string[], run: string[]): boolean {
  outer: for (let i = 0; i + run.length <= words.length; i++) {
    for (let j = 0; j < run.length; j++) if (words[i + j] !== run[j]) continue outer;
    return true;
  }
  return false;
}

/** The genre ids a provider text names, in the canonical order. */
export function classifyGenres(text: unknown): string[] {
  const words = wordsOf(String(text ?? ''));
  if (!words.length) return [];
  return PATTERNS.filter((p) => p.runs.some((r) => r.length && hasRun(words, r))).map((p) => p.id);
}

export interface IndexedItem {
  id: unknown;
  genre?: string;
  category?: string;
  name?: string;
  year?: unknown;
  tmdb?: number | null;
}
export type GenreNotes = Record<string, string[]>;
export interface GenreIndex {
  sets: Map<string, Set<string>>;
  classifiedCount: number;
  totalCount: number;
  classifiedIds: Set<string>;
}

/** The index of one playlist's items: genre texts and notes classify; a category text only adds. */
export function buildGenreIndex(items: readonly IndexedItem[], notes: GenreNotes): GenreIndex {
  return runSteps(genreIndexSteps(items, notes));
}

/**
 * The same index in steps, for a list of a hundred thousand titles. The texts repeat (a few
 * hundred categories, a few thousand genre lists), so each distinct text is classified once.
 */
export function* genreIndexSteps(items: readonly IndexedItem[], notes: GenreNotes): Steps<GenreIndex> {
  const sets = new Map<string, Set<string>>(GENRE_IDS.map((g) => [g, new Set<string>()]));
  const classifiedIds = new Set<string>();
  const seen = new Map<string, string[]>();
  const classify = (text: unknown): string[] => {
    const t = String(text ?? '');
    let found = seen.get(t);
    if (!found) seen.set(t, (found = classifyGenres(t)));
    return found;
  };
  let totalCount = 0;
  for (let i = 0; i < items.length; i++) {
    if (i % STEP_ITEMS === STEP_ITEMS - 1) yield;
    const item = items[i];
    const id = String(item.id ?? '');
    if (!/^\d+$/.test(id)) continue;
    totalCount++;
    const own = new Set([...classify(item.genre), ...(notes[id] ?? []).filter((g) => sets.has(g))]);
    if (own.size) classifiedIds.add(id);
    for (const g of classify(item.category)) own.add(g);
    for (const g of own) sets.get(g)!.add(id);
  }
  return { sets, classifiedCount: classifiedIds.size, totalCount, classifiedIds };
}

/** The genre a category id names, or null. */
export function genreOfCategory(categoryId: unknown): string | null {
  const s = String(categoryId ?? '');
  if (!s.startsWith(GENRE_PREFIX)) return null;
  const g = s.slice(GENRE_PREFIX.length);
  return GENRE_IDS.includes(g) ? g : null;
}

export interface SweepDeps {
  client?: TmdbClient;
  active?: () => boolean;
  now?: () => number;
  log?: { warn: (...a: unknown[]) => void };
  /** The sweep mark of the genre, when fresh. */
  readMark: () => { sweptAt: number; matched: number } | null;
  writeMark: (mark: { sweptAt: number; matched: number }) => Promise<unknown> | void;
  notes: () => GenreNotes;
  saveNotes: (notes: GenreNotes) => Promise<unknown> | void;
  items: () => readonly IndexedItem[];
  announce: () => void;
}

interface DiscoverPage {
  page?: number;
  total_pages?: number;
  results?: { id?: number; title?: string; name?: string; release_date?: string; first_air_date?: string }[];
}

async function inBatches<T>(list: readonly T[], size: number, run: (t: T) => Promise<void>): Promise<void> {
  for (let i = 0; i < list.length; i += size) await Promise.all(list.slice(i, i + size).map(run));
}

/** One genre's sweep of the discover listings; returns the count of items it matched. The mark is
 * written only when every page answered, so a failed page leaves the sweep to run again. */
export async function sweepGenre(kind: GenreKind, genre: string, deps: SweepDeps): Promise<number> {
  const client = deps.client ?? tmdb;
  const active = deps.active ?? isTmdbActive;
  const now = deps.now ?? Date.now;
  const log = deps.log ?? pageLog;
  const def = GENRES.find((g) => g.id === genre);
  if (!def || !active()) return 0;
  const mark = deps.readMark();
  const notes = deps.notes();
  if (mark && (mark.matched === 0 || Object.values(notes).some((n) => n.includes(genre)))) return mark.matched;
  const tmdbIds = kind === 'vod' ? def.movie : def.series;
  if (!tmdbIds.length) {
    await deps.writeMark({ sweptAt: now(), matched: 0 });
    return 0;
  }
  const found: { id: number; title: string; year: number | null }[] = [];
  let complete = true;
  const path = kind === 'vod' ? '/discover/movie' : '/discover/tv';
  await inBatches(tmdbIds, 3, async (withGenre) => {
    let total = 1;
    for (let page = 1; page <= Math.min(total, MAX_DISCOVER_PAGES); page++) {
      try {
        const d = await client.get<DiscoverPage>(path, { with_genres: withGenre, page, sort_by: 'popularity.desc' });
        total = Math.max(1, Number(d?.total_pages) || 1);
        for (const r of d?.results ?? []) {
          if (typeof r?.id === 'number') found.push({ id: r.id, title: String(r.title ?? r.name ?? ''), year: yearOf(r.release_date ?? r.first_air_date) });
        }
      } catch (e) {
        complete = false;
        log.warn('[xt:genre-index] genre boost sweep failed:', e);
        return;
      }
    }
  });
  const byId = new Set(found.map((f) => f.id));
  let matched = 0;
  const next: GenreNotes = { ...notes };
  for (const item of deps.items()) {
    const id = String(item.id ?? '');
    if (!/^\d+$/.test(id)) continue;
    const hit = item.tmdb ? byId.has(item.tmdb) : found.some((f) => sameTitle({ name: String(item.name ?? ''), year: item.year as number }, f));
    if (!hit) continue;
    matched++;
    if (!(next[id] ?? []).includes(genre)) next[id] = [...(next[id] ?? []), genre];
  }
  if (matched) {
    await deps.saveNotes(next);
    deps.announce();
  }
  if (complete) await deps.writeMark({ sweptAt: now(), matched });
  return matched;
}

// ---- the page's index: notes in the catalogue cache, the index in memory ----


const NOTE_SAVE_DELAY_MS = 800;
const ANNOUNCE_DELAY_MS = 250;

export function createGenreIndexStore(cache = catalogCache, log = pageLog) {
  const indexes = new Map<string, Promise<GenreIndex>>();
  const notesLoaded = new Map<string, Promise<GenreNotes>>();
  const notesNow = new Map<string, GenreNotes>();
  const saveTimers = new Map<string, ReturnType<typeof setTimeout>>();
  const announceTimers = new Map<string, ReturnType<typeof setTimeout>>();
  const sweeps = new Map<string, Promise<number>>();
  const key = (playlistId: string, kind: GenreKind) => `${playlistId}\u0000${kind}`;

  on(CACHE_REVALIDATED_EVENT, ({ entryId, kind }) => {
    if (kind !== 'vod' && kind !== 'series') return;
    if (indexes.delete(key(entryId, kind))) announce(entryId, kind);
  });

  function announce(playlistId: string, kind: GenreKind): void {
    const k = key(playlistId, kind);
    if (announceTimers.has(k)) return;
    announceTimers.set(
      k,
      setTimeout(() => {
        announceTimers.delete(k);
        emit(GENRE_INDEX_CHANGED_EVENT, { playlistId, kind });
      }, ANNOUNCE_DELAY_MS),
    );
  }

  function loadNotes(playlistId: string, kind: GenreKind): Promise<GenreNotes> {
    const k = key(playlistId, kind);
    let p = notesLoaded.get(k);
    if (!p) {
      p = cache.hydrate(playlistId, `genre_notes_${kind}`).then(() => {
        const n = { ...((cache.getCached<GenreNotes>(playlistId, `genre_notes_${kind}`)?.data as GenreNotes) ?? {}) };
        notesNow.set(k, n);
        return n;
      });
      notesLoaded.set(k, p);
    }
    return p;
  }

  const saveNotesNow = (playlistId: string, kind: GenreKind) =>
    cache.setCached(playlistId, `genre_notes_${kind}`, notesNow.get(key(playlistId, kind)) ?? {}, GENRE_NOTES_TTL_MS);

  async function items(playlistId: string, kind: GenreKind): Promise<IndexedItem[]> {
    await cache.hydrate(playlistId, kind);
    const rows = cache.getCached<IndexedItem[]>(playlistId, kind)?.data;
    return Array.isArray(rows) ? rows : [];
  }

  function getGenreIndex(playlistId: string, kind: GenreKind): Promise<GenreIndex> {
    const k = key(playlistId, kind);
    let p = indexes.get(k);
    if (!p) {
      // Built between frames: in one piece a large catalogue's index held the page for seconds.
      p = Promise.all([items(playlistId, kind), loadNotes(playlistId, kind)]).then(([list, notes]) =>
        runStepsSliced(genreIndexSteps(list, notes)).then((index) => index!),
      );
      indexes.set(k, p);
      p.catch(() => indexes.delete(k));
    }
    return p;
  }

  /** Learns an item's genres from its provider details' genre text. */
  async function noteDetailGenres(playlistId: string, kind: GenreKind, itemId: unknown, genreText: unknown): Promise<void> {
    try {
      const id = String(itemId ?? '');
      const found = classifyGenres(genreText);
      if (!/^\d+$/.test(id) || !found.length) return;
      const notes = await loadNotes(playlistId, kind);
      const missing = found.filter((g) => !(notes[id] ?? []).includes(g));
      if (!missing.length) return;
      notes[id] = [...(notes[id] ?? []), ...missing];
      const index = await indexes.get(key(playlistId, kind));
      if (index) {
        for (const g of missing) index.sets.get(g)?.add(id);
        if (!index.classifiedIds.has(id)) index.classifiedIds.add(id), index.classifiedCount++;
      }
      const k = key(playlistId, kind);
      clearTimeout(saveTimers.get(k));
      saveTimers.set(k, setTimeout(() => void saveNotesNow(playlistId, kind), NOTE_SAVE_DELAY_MS));
      announce(playlistId, kind);
    } catch (e) {
      log.warn('[xt:genre-index] note detail genres failed:', e);
    }
  }

  /** Sweeps the discover listings for one genre (one sweep per playlist, kind and genre at a time). */
  function boostGenre(playlistId: string, kind: GenreKind, genre: string, client?: TmdbClient): Promise<number> {
    const k = `${key(playlistId, kind)}\u0000${genre}`;
    const running = sweeps.get(k);
    if (running) return running;
    const markKind = `genre_sweep_${kind}_${genre}`;
    const p = (async () => {
      try {
        const [list, notes] = await Promise.all([items(playlistId, kind), loadNotes(playlistId, kind), cache.hydrate(playlistId, markKind)]);
        return await sweepGenre(kind, genre, {
          client,
          readMark: () => {
            const v = cache.getCached<{ sweptAt: number; matched: number }>(playlistId, markKind);
            return v && !v.stale ? v.data : null;
          },
          writeMark: (mark) => cache.setCached(playlistId, markKind, mark, GENRE_SWEEP_TTL_MS),
          notes: () => notes,
          saveNotes: (next) => {
            Object.assign(notes, next);
            indexes.delete(key(playlistId, kind));
            return saveNotesNow(playlistId, kind);
          },
          items: () => list,
          announce: () => announce(playlistId, kind),
        });
      } catch (e) {
        log.warn('[xt:genre-index] genre boost sweep failed:', e);
        return 0;
      }
    })().finally(() => sweeps.delete(k));
    sweeps.set(k, p);
    return p;
  }

  return { getGenreIndex, noteDetailGenres, boostGenre };
}

export const genreIndex = createGenreIndexStore();
export const { getGenreIndex, noteDetailGenres, boostGenre } = genreIndex;
