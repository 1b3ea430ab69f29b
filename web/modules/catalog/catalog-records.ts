// Xtream answers turned into the catalogue records: pure functions of the answers.

import { foldOnce, joinFolded, normalizeSearchText } from '../core/text';

export interface LiveChannel {
  id: number;
  name: string;
  category: string;
  categories?: string[];
  logo: string | null;
  tvgId?: string;
  chno?: number;
  norm: string;
  tvArchive?: number;
  tvArchiveDuration?: number;
  tvgShift?: number | null;
  url?: string;
  isRadio?: boolean;
  catchup?: string | null;
  catchupDays?: number | null;
  catchupSource?: string | null;
  catchupCorrection?: number | null;
  userAgent?: string | null;
  referer?: string | null;
  manifestType?: string | null;
  drmScheme?: string | null;
  licenseKey?: string | null;
  overrideKey?: string;
  hidden?: boolean;
  unresolved?: boolean;
}

export interface VodItem {
  id: number;
  name: string;
  logo: string | null;
  year: string;
  rating: string;
  duration: string;
  category: string;
  plot: string;
  added: number;
  norm: string;
  tmdb: number | null;
  /** The file's extension as the provider lists it ("mkv"); absent from rows cached before it was kept. */
  container_extension?: string;
}

export interface SeriesItem extends VodItem {
  genre: string;
}

type Raw = Record<string, unknown>;
export type CategoryMap = Map<string, string>;

const present = (v: unknown) => v !== undefined && v !== null && v !== '';
/** The first of the fields that is present. */
const pick = (o: Raw, ...keys: string[]): unknown => {
  for (const k of keys) if (present(o[k])) return o[k];
  return undefined;
};
/** A conversion that an answer's object with a `toString` or `valueOf` key that is no function
 * would make throw: such a field is unusable, not a failed list. */
const safely = <T>(convert: () => T, otherwise: T): T => {
  try {
    return convert();
  } catch {
    return otherwise;
  }
};
const text = (v: unknown) => (present(v) ? safely(() => String(v), '') : '');
const num = (v: unknown) => (present(v) ? safely(() => Number(v), NaN) : NaN);
const positiveOrNull = (v: unknown) => {
  const n = num(v);
  return Number.isFinite(n) && n !== 0 ? n : null;
};
const isRecord = (v: unknown): v is Raw => !!v && typeof v === 'object' && !Array.isArray(v);

const collator = new Intl.Collator('en', { sensitivity: 'base' });
export const compareNames = (a: string, b: string) => collator.compare(a, b);
const byName = <T extends { name: string }>(list: T[]) => list.sort((a, b) => collator.compare(a.name, b.name));

export function categoryMap(answer: unknown): CategoryMap {
  const list = Array.isArray(answer) ? answer : isRecord(answer) && Array.isArray(answer.categories) ? answer.categories : [];
  const map: CategoryMap = new Map();
  for (const c of list) {
    if (isRecord(c) && present(c.category_id)) map.set(text(c.category_id), text(c.category_name).trim());
  }
  return map;
}

/** The record list of a streams answer: the answer itself, or one of its list fields. */
export function streamList(answer: unknown, field: 'streams' | 'movies' | 'series'): unknown[] {
  if (Array.isArray(answer)) return answer;
  if (!isRecord(answer)) return [];
  if (Array.isArray(answer[field])) return answer[field] as unknown[];
  if (Array.isArray(answer.results)) return answer.results;
  return [];
}

function categoryIds(o: Raw): unknown[] {
  if (Array.isArray(o.category_ids) && o.category_ids.length > 0) return o.category_ids;
  return present(o.category_id) ? [o.category_id] : [];
}

function liveCategory(o: Raw, cats: CategoryMap): string {
  const own = text(o.category_name).trim();
  if (own) return own;
  for (const id of categoryIds(o)) {
    const name = cats.get(text(id));
    if (name !== undefined) return name;
  }
  return '';
}

function itemCategory(o: Raw, cats: CategoryMap): string {
  const own = text(o.category_name).trim();
  if (own) return own;
  const first = categoryIds(o)[0];
  return first === undefined ? '' : cats.get(text(first)) ?? '';
}

const usable = (r: { id: number; name: string }) => Number.isFinite(r.id) && r.id !== 0 && r.name !== '';

export function normalizeLiveStreams(list: unknown, cats: CategoryMap = new Map()): LiveChannel[] {
  const out: LiveChannel[] = [];
  const foldCategory = foldOnce();
  for (const o of Array.isArray(list) ? list : []) {
    if (!isRecord(o)) continue;
    const name = text(o.name);
    const category = liveCategory(o, cats);
    const ch: LiveChannel = {
      id: num(o.stream_id),
      name,
      category,
      logo: present(o.stream_icon) ? safely<string | null>(() => String(o.stream_icon), null) : null,
      norm: joinFolded(normalizeSearchText(name), foldCategory(category)),
      tvArchive: Number.isFinite(num(o.tv_archive)) ? num(o.tv_archive) : 0,
      tvArchiveDuration: Number.isFinite(num(o.tv_archive_duration)) ? num(o.tv_archive_duration) : 0,
    };
    const tvgId = text(o.epg_channel_id);
    if (tvgId) ch.tvgId = tvgId;
    const chno = positiveOrNull(o.num);
    if (chno !== null) ch.chno = chno;
    if (usable(ch)) out.push(ch);
  }
  return out;
}

/** Categories and years repeat through a list: each is folded once. */
function baseItem(o: Raw, cats: CategoryMap, yearKeys: string[], fold: (v: string) => string): Omit<VodItem, 'logo' | 'added' | 'duration' | 'plot'> {
  const name = text(pick(o, 'name', 'title'));
  const category = itemCategory(o, cats);
  const year = text(pick(o, ...yearKeys)).trim();
  return {
    id: num(pick(o, 'stream_id', 'id')),
    name,
    year,
    rating: text(pick(o, 'rating', 'rating_5based', 'vote_average')),
    category,
    norm: joinFolded(normalizeSearchText(name), fold(category), fold(year)),
    tmdb: positiveOrNull(pick(o, 'tmdb', 'tmdb_id')),
  };
}

export function normalizeVodStreams(list: unknown, cats: CategoryMap = new Map()): VodItem[] {
  const out: VodItem[] = [];
  const fold = foldOnce();
  for (const o of Array.isArray(list) ? list : []) {
    if (!isRecord(o)) continue;
    const b = baseItem(o, cats, ['year', 'releaseDate'], fold);
    const added = num(o.added);
    const item: VodItem = {
      ...b,
      logo: (pick(o, 'stream_icon', 'cover') as string | undefined) ?? null,
      duration: text(pick(o, 'duration', 'runtime', 'duration_secs')),
      plot: '',
      added: Number.isFinite(added) ? added : 0,
      container_extension: text(o.container_extension).trim().replace(/^\.+/, '').toLowerCase(),
    };
    if (usable(item)) out.push(item);
  }
  return byName(out);
}

function seriesAdded(o: Raw): number {
  for (const k of ['last_modified', 'added']) {
    const n = num(o[k]);
    if (Number.isFinite(n) && n !== 0) return n;
  }
  const t = present(o.releaseDate) ? Date.parse(text(o.releaseDate)) : NaN;
  return Number.isFinite(t) ? Math.floor(t / 1000) : 0;
}

export function normalizeSeriesList(list: unknown, cats: CategoryMap = new Map()): SeriesItem[] {
  const out: SeriesItem[] = [];
  const fold = foldOnce();
  for (const o of Array.isArray(list) ? list : []) {
    if (!isRecord(o)) continue;
    const b = baseItem(o, cats, ['year', 'releaseDate', 'release_date'], fold);
    const item: SeriesItem = {
      ...b,
      id: num(pick(o, 'series_id', 'id')),
      rating: text(pick(o, 'rating', 'rating_5based')),
      logo: (pick(o, 'cover', 'stream_icon') as string | undefined) ?? null,
      duration: '',
      plot: text(o.plot),
      added: seriesAdded(o),
      genre: text(o.genre).trim(),
    };
    if (usable(item)) out.push(item);
  }
  return byName(out);
}

const lacks = (field: string) => (list: unknown) =>
  Array.isArray(list) && list.length > 0 && isRecord(list[0]) && !(field in list[0]);
export const lacksTmdb = lacks('tmdb');
export const lacksGenre = lacks('genre');
