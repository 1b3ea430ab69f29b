// Filters and searches catalogue lists: small lists on the page, large ones in a worker that
// receives each list once. An answer to a request that a newer one for the same list replaced
// resolves null.

import { log } from '../core/log';
import { getTvEffectsTier } from '../ui/motion';
import { liveFilterIndexes, type LiveFilterParams } from '../livetv/livetv-filter';
import { runStepsSliced } from '../core/sliced';
import { filterIndexes, packRecords, packRecordsSteps, packedBuffers, searchIndexes, type FilterParams, type FilterRecord, type PackedRecords } from './catalog-filter';

export const WORKER_MIN_RECORDS = 400;
/** From this many records a movie or series list is packed for the worker between frames, not
 * in one task. */
export const PACK_SLICED_FROM = 4000;
const IDLE_TERMINATE_MS = 60_000;

export interface FilterState {
  category?: string;
  query?: string;
  hideWatched?: boolean;
  sort?: string;
}

export interface FilterCategory {
  isGenreCategory?: boolean;
  genreMatchIds?: Iterable<number> | null;
  uncategorizedLabel?: string;
}

export interface FilterOptions {
  state?: FilterState;
  category?: FilterCategory;
  watchedIds?: Iterable<number | string> | null;
}

export interface WorkerLike {
  postMessage(message: unknown, transfer?: Transferable[]): void;
  terminate(): void;
  onmessage: ((e: MessageEvent) => void) | null;
  onerror: ((e: Event) => void) | null;
}

export interface FilterClientDeps {
  makeWorker?: (() => WorkerLike) | null;
  useWorker?: () => boolean;
}

const defaultMakeWorker = () =>
  new Worker(new URL('./catalog-filter-worker.ts', import.meta.url), { type: 'module' }) as unknown as WorkerLike;

export function createFilterClient(deps: FilterClientDeps = {}) {
  const makeWorker = deps.makeWorker === undefined ? defaultMakeWorker : deps.makeWorker;
  const useWorker =
    deps.useWorker ?? (() => typeof Worker !== 'undefined' && typeof document !== 'undefined' && getTvEffectsTier() === 'full');

  let worker: WorkerLike | null = null;
  let disabled = !makeWorker;
  let nextId = 0;
  let idleTimer: ReturnType<typeof setTimeout> | undefined;
  const newest = new Map<string, number>();
  const posted = new Map<string, readonly FilterRecord[]>();
  let keepAlive = false;
  // The list being packed for the worker, per catalogue: later requests wait for the same packing.
  const packing = new Map<string, { entries: readonly FilterRecord[]; done: Promise<boolean> }>();
  const pending = new Map<number, { catalogId: string; resolve: (v: Uint32Array | null) => void }>();

  function settleAll(value: () => Uint32Array | null): void {
    for (const p of pending.values()) p.resolve(value());
    pending.clear();
  }

  function stop(): void {
    clearTimeout(idleTimer);
    keepAlive = false;
    worker?.terminate();
    worker = null;
    posted.clear();
    packing.clear();
    settleAll(() => null);
  }

  function ensureWorker(): WorkerLike | null {
    if (worker || disabled) return worker;
    try {
      worker = makeWorker!();
    } catch (e) {
      log.warn('[xt:catalog-worker] construct failed:', e instanceof Error ? e.message : String(e));
      disabled = true;
      return null;
    }
    worker.onmessage = (e: MessageEvent) => {
      const { requestId, indexes } = (e.data ?? {}) as { requestId: number; indexes: Uint32Array };
      const p = pending.get(requestId);
      if (!p) return;
      pending.delete(requestId);
      p.resolve(newest.get(p.catalogId) === requestId ? indexes : null);
    };
    worker.onerror = (e: Event) => {
      log.warn('[xt:catalog-worker] error:', (e as ErrorEvent).message ?? String(e));
      disabled = true;
      worker?.terminate();
      worker = null;
      posted.clear();
      packing.clear();
      settleAll(() => new Uint32Array(0));
    };
    return worker;
  }

  function send(w: WorkerLike, catalogId: string, entries: readonly FilterRecord[], packed: PackedRecords): void {
    w.postMessage({ type: 'catalog', catalogId, entries: packed }, packedBuffers(packed));
    posted.delete(catalogId);
    posted.set(catalogId, entries);
    // The worker keeps three lists; past that the client cannot know which it dropped.
    if (posted.size > 3) posted.delete(posted.keys().next().value as string);
  }

  function handOver(w: WorkerLike, catalogId: string, entries: readonly FilterRecord[], live: boolean): void {
    if (posted.get(catalogId) === entries) return;
    // Another list still being packed for the catalogue must not land after this one, nor the
    // same one a second time.
    packing.delete(catalogId);
    send(w, catalogId, entries, packRecords(entries, { live }));
  }

  /**
   * A large list handed over after packing it in slices. False when the worker went, or a newer
   * list of the same catalogue came, before it was packed: the request waiting on it is stale.
   */
  function handOverSliced(w: WorkerLike, catalogId: string, entries: readonly FilterRecord[], live = false): Promise<boolean> {
    if (posted.get(catalogId) === entries) return Promise.resolve(true);
    const running = packing.get(catalogId);
    if (running?.entries === entries) return running.done;
    const current = () => worker === w && packing.get(catalogId)?.entries === entries;
    const done = runStepsSliced(packRecordsSteps(entries, { live }), { cancelled: () => !current() }).then((packed) => {
      if (!packed || !current()) return false;
      packing.delete(catalogId);
      send(w, catalogId, entries, packed);
      return true;
    });
    packing.set(catalogId, { entries, done });
    return done;
  }

  /** Hands Live TV's list to the worker before it is asked anything, so the first search key
   * does not wait for it; nothing for a list the page filters itself. True once the list is in
   * the worker by this hand-over; false when it was not needed or was overtaken. */
  function preloadLive(catalogId: string, channels: readonly FilterRecord[]): Promise<boolean> {
    const w = channels.length >= WORKER_MIN_RECORDS && useWorker() ? ensureWorker() : null;
    if (!w) return Promise.resolve(false);
    // Between frames: packing a hundred thousand channels at once is a frame of over 100 ms. A
    // key typed meanwhile hands the list over at once.
    const done = handOverSliced(w, catalogId, channels, true);
    // The list stays in the worker for as long as the page shows it: stopped when idle, the
    // worker would have a large list packed again on the first key typed a minute later.
    keepAlive = true;
    clearTimeout(idleTimer);
    return done;
  }

  function idleLater(): void {
    clearTimeout(idleTimer);
    if (!keepAlive) idleTimer = setTimeout(stop, IDLE_TERMINATE_MS);
  }

  function run(
    catalogId: string,
    entries: readonly FilterRecord[],
    onPage: () => Uint32Array,
    message: (requestId: number) => object,
    live = false,
  ): Promise<Uint32Array | null> {
    const requestId = ++nextId;
    newest.set(catalogId, requestId);
    const w = entries.length >= WORKER_MIN_RECORDS && useWorker() ? ensureWorker() : null;
    if (!w) {
      const out = onPage();
      return Promise.resolve(newest.get(catalogId) === requestId ? out : null);
    }
    idleLater();
    const ask = () =>
      new Promise<Uint32Array | null>((resolve) => {
        pending.set(requestId, { catalogId, resolve });
        w.postMessage({ ...message(requestId), requestId, catalogId });
      });
    // Live TV hands its list over ahead (preloadLive), so its keystrokes never wait for packing.
    if (live || entries.length < PACK_SLICED_FROM) {
      handOver(w, catalogId, entries, live);
      return ask();
    }
    return handOverSliced(w, catalogId, entries).then((ok) =>
      ok && worker === w && newest.get(catalogId) === requestId ? ask() : null,
    );
  }

  function filterCatalog(catalogId: string, entries: readonly FilterRecord[], o: FilterOptions = {}): Promise<Uint32Array | null> {
    const params: FilterParams = {
      category: o.state?.category ?? '',
      query: o.state?.query ?? '',
      hideWatched: !!o.state?.hideWatched,
      sort: o.state?.sort ?? 'default',
      isGenreCategory: !!o.category?.isGenreCategory,
      genreMatchIds: o.category?.genreMatchIds ? Array.from(o.category.genreMatchIds) : [],
      uncategorizedLabel: o.category?.uncategorizedLabel ?? '',
      watchedIds: o.watchedIds ? Array.from(o.watchedIds) : [],
    };
    return run(catalogId, entries, () => filterIndexes(entries, params), () => ({ type: 'filter', params }));
  }

  function searchCatalog(catalogId: string, entries: readonly FilterRecord[], query: string, cap = Infinity): Promise<Uint32Array | null> {
    return run(catalogId, entries, () => searchIndexes(entries, query, cap), () => ({ type: 'search', query, cap }));
  }

  /** Live TV's list rules; the list goes to the worker once (while the same array is passed),
   * each later call sends only the params. */
  function filterLive(catalogId: string, channels: readonly FilterRecord[], params: LiveFilterParams): Promise<Uint32Array | null> {
    return run(catalogId, channels, () => liveFilterIndexes(channels, params), () => ({ type: 'live', params }), true);
  }

  /** Whether a list of `count` records is filtered in the worker (else on the page, at once). */
  const inWorker = (count: number) => count >= WORKER_MIN_RECORDS && !disabled && useWorker();

  return { filterCatalog, searchCatalog, filterLive, preloadLive, inWorker, terminate: stop };
}

export type FilterClient = ReturnType<typeof createFilterClient>;

const client = createFilterClient();
if (typeof document !== 'undefined') document.addEventListener('astro:before-swap', () => client.terminate());

export const { filterCatalog, searchCatalog, filterLive, preloadLive } = client;
export const filterRunsInWorker = client.inWorker;
