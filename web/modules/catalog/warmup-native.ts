// The page half of the program's native catalogue warm-up: decides which kinds to download,
// describes the job (one candidate per mirror), starts or joins it, follows it by events and a
// status poll, takes each finished kind's staged files into the catalogue cache and lets the
// program delete them. It sends the same warming events as the page's own loading, so the strip
// and the views cannot tell the two apart.

import { WARMUP_KINDS, type NativeWarmup, type WarmupKind, type WarmupResult } from './warmup-contract';
import type { CatalogCache } from './catalog-cache';
import type { Creds, PlaylistEntry } from '../playlists/playlist-entry';
import { CATALOG_WARMED_EVENT, WARMING_BYTES_EVENT, WARMING_PROGRESS_EVENT, WARMING_START_EVENT, type PageEvents } from '../core/events';
import type * as Events from '../core/events';
import type { Unlisten } from '../native/native';
import { DESKTOP_BROWSER_UA } from '../provider/provider-fetch';

export const POLL_MS = 2500;
export const STATUS_TIMEOUT_MS = 4000;
export const MAX_FAILED_POLLS = 3;
export const MIN_TIMEOUT_MS = 8000;
const KINDS: readonly WarmupKind[] = WARMUP_KINDS;
const ACTIONS: Record<WarmupKind, [categories: string, streams: string]> = {
  live: ['get_live_categories', 'get_live_streams'],
  vod: ['get_vod_categories', 'get_vod_streams'],
  series: ['get_series_categories', 'get_series'],
};

// ---- what the program's warm-up speaks ----------------------------------------------------

export interface WarmupRequestSpec {
  url: string;
  authorization: string | null;
  userAgent: string | null;
  mirrorIndex: number;
}
export interface WarmupStepSpec {
  name: string;
  emitBytes: boolean;
  candidates: WarmupRequestSpec[];
}
export interface WarmupJobSpec {
  playlistId: string;
  force: boolean;
  timeoutMs: number;
  kinds: { kind: WarmupKind; steps: WarmupStepSpec[] }[];
}
export interface StagedFile {
  step: string;
  path: string;
}
export interface WarmupKindStatus {
  kind: WarmupKind;
  state: string;
  bytes: number;
  totalBytes: number;
  winningMirrorIndex: number | null;
  stagedFiles: StagedFile[];
  error: string | null;
}
export interface WarmupStatus {
  jobId: string;
  playlistId: string;
  force: boolean;
  state: string;
  kinds: WarmupKindStatus[];
}
interface StartAnswer {
  jobId: string;
  joined: boolean;
  status: WarmupStatus;
}

/** Where a kind's lists come from: an Xtream entry's mirrors (from the pinned one on) or one
 * playlist URL. */
export type WarmupSource = { type: 'xtream'; candidates: Creds[]; start: number } | { type: 'm3u'; url: string };

export interface SpecOptions {
  playlistId: string;
  force: boolean;
  timeoutSeconds: number;
  userAgent: string;
  kinds: readonly WarmupKind[];
  source: WarmupSource;
}

/** The job for the program: each Xtream kind as "categories" then "streams", one candidate per
 * mirror from the start index round; an M3U source only as its live "playlist", with any login
 * taken out of the URL into the Authorization value. */
export function buildWarmupSpec(o: SpecOptions, d: Pick<WarmupNativeDeps, 'buildApiUrl' | 'extractUrlAuth'>): WarmupJobSpec {
  const userAgent = o.userAgent || DESKTOP_BROWSER_UA;
  const timeoutMs = Math.max(MIN_TIMEOUT_MS, Math.round(o.timeoutSeconds * 1000) || 0);
  const src = o.source;
  let kinds: WarmupJobSpec['kinds'];
  if (src.type === 'm3u') {
    const { url, authorization } = d.extractUrlAuth(src.url);
    kinds = o.kinds.includes('live')
      ? [{ kind: 'live', steps: [{ name: 'playlist', emitBytes: true, candidates: [{ url, authorization, userAgent, mirrorIndex: 0 }] }] }]
      : [];
  } else {
    const n = src.candidates.length;
    const start = n ? Math.min(Math.max(0, src.start), n - 1) : 0;
    const order = Array.from({ length: n }, (_, k) => (start + k) % n);
    const step = (name: string, action: string, emitBytes: boolean): WarmupStepSpec => ({
      name,
      emitBytes,
      candidates: order.map((i) => ({ url: d.buildApiUrl(src.candidates[i], action), authorization: null, userAgent, mirrorIndex: i })),
    });
    kinds = o.kinds.map((kind) => ({
      kind,
      steps: [step('categories', ACTIONS[kind][0], false), step('streams', ACTIONS[kind][1], true)],
    }));
  }
  return { playlistId: o.playlistId, force: o.force, timeoutMs, kinds };
}

// ---- the client -------------------------------------------------------------------------------

export interface WarmupNativeDeps {
  available: () => boolean;
  invoke: <T>(cmd: string, args?: object) => Promise<T>;
  listen: <P>(event: string, cb: (payload: P) => void) => Promise<Unlisten>;
  getEntries: () => Promise<PlaylistEntry[]>;
  entryToCreds: (e: PlaylistEntry) => Creds;
  isM3USource: (c: Creds) => boolean;
  /** Custom playlists and local files: nothing to download. */
  isPseudoHost: (host: string) => boolean;
  xtreamCandidatesFor: (e: PlaylistEntry) => Creds[];
  getMirrorPin: (id: string) => number;
  setMirrorPin: (id: string, i: number) => void;
  buildApiUrl: (c: Creds, action?: string) => string;
  extractUrlAuth: (url: string) => { url: string; authorization: string | null };
  cache: Pick<CatalogCache, 'hydrate' | 'getCached' | 'hasInflightFetch' | 'setCached' | 'invalidateCustomDependents'>;
  /** A staged Xtream list as records, written to the playlist's cache row: through the page's own
   * normaliser and list check (`staged` is the file's one-time address, or its text when the
   * program handed that). */
  storeXtreamList: (playlistId: string, kind: WarmupKind, open: () => Promise<StagedList>, categories: unknown, ttl: number) => Promise<unknown[]>;
  /** An M3U text as records, through the playlist reader (which also keeps its guide URLs). */
  m3uRecords: (playlistId: string, entry: PlaylistEntry, url: string, text: string) => unknown[];
  liveView: (rows: unknown[], playlistId: string, m3u: boolean) => unknown[];
  ttl: Record<WarmupKind, number>;
  /** The page loaders, for the kinds the program does not download. */
  loadKind: (kind: WarmupKind, creds: Creds, playlistId: string, o: { force: boolean }) => Promise<unknown[]>;
  ensureUserInfo: (creds: Creds, playlistId: string, o: { force: boolean }) => Promise<unknown>;
  emit: typeof Events.emit;
  timeoutSeconds: () => number;
  userAgent: () => string;
  log: { warn: (...args: unknown[]) => void };
  /** A staged file's text from its one-time address; text that is not UTF-8 fails. */
  fetchText: (url: string) => Promise<string>;
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
}

interface Context {
  pid: string;
  isM3U: boolean;
  entry: PlaylistEntry;
  creds: Creds;
  sourceUrl: string;
}

interface Tracker {
  cacheKind: string;
  rows: unknown[];
  error: string | null;
  settled: boolean;
  ingesting: boolean;
  promise: Promise<void>;
  resolve: () => void;
}

interface TrackedJob {
  jobId: string;
  playlistId: string;
  ctx: Context;
  trackers: Map<WarmupKind, Tracker>;
  failedPolls: number;
  unlisten: Unlisten[];
  timer: unknown;
  stopped: boolean;
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** A staged file from the program's loopback endpoint, decoded strictly. */
/** A staged file as the program handed it: its one-time address, or its text. */
export type StagedList = { url: string } | { text: string };

export async function fetchStagedText(url: string): Promise<string> {
  const res = await fetch(url);
  if (!res.ok) throw new Error(`staged file unavailable (${res.status})`);
  return new TextDecoder('utf-8', { fatal: true }).decode(await res.arrayBuffer());
}

export function createWarmupNative(d: WarmupNativeDeps): NativeWarmup {
  let current: TrackedJob | null = null;
  let statusCall: Promise<WarmupStatus | null> | null = null;

  const progress = (detail: PageEvents[typeof WARMING_PROGRESS_EVENT]) => d.emit(WARMING_PROGRESS_EVENT, detail);

  /** The status call raced against its limit; a late answer is a failure. */
  function statusWithin(): Promise<WarmupStatus | null> {
    return new Promise((resolve, reject) => {
      const timer = d.setTimeout(() => reject(new Error('warmup_status invoke timed out')), STATUS_TIMEOUT_MS);
      d.invoke<WarmupStatus | null>('warmup_status').then(
        (s) => {
          d.clearTimeout(timer);
          resolve(s);
        },
        (e) => {
          d.clearTimeout(timer);
          reject(e);
        },
      );
    });
  }

  /** One status question shared by whoever asks at the same time; no answer counts as no job. */
  function sharedStatus(): Promise<WarmupStatus | null> {
    statusCall ??= statusWithin()
      .catch((e) => {
        if (message(e).includes('timed out')) d.log.warn('[xt:warmup-native] status query timed out');
        else d.log.warn('[xt:warmup-native] status query failed:', message(e));
        return null;
      })
      .finally(() => {
        statusCall = null;
      });
    return statusCall;
  }

  async function context(pid: string): Promise<Context | null> {
    if (!d.available()) return null;
    const entry = (await d.getEntries()).find((e) => e._id === pid);
    if (!entry || entry.type === 'custom' || entry.type === 'local-m3u') return null;
    const creds = d.entryToCreds(entry);
    if (!creds.host || d.isPseudoHost(creds.host)) return null;
    return { pid, isM3U: d.isM3USource(creds), entry, creds, sourceUrl: creds.host };
  }

  const cacheKindOf = (ctx: Context, kind: WarmupKind) => (kind === 'live' && ctx.isM3U ? 'm3u' : kind);
  const ownKinds = (ctx: Context): WarmupKind[] => (ctx.isM3U ? ['live'] : [...KINDS]);

  function newTracker(cacheKind: string): Tracker {
    let resolve!: () => void;
    const promise = new Promise<void>((r) => (resolve = r));
    return { cacheKind, rows: [], error: null, settled: false, ingesting: false, promise, resolve };
  }

  function settle(job: TrackedJob, t: Tracker, error: string | null = null): void {
    if (t.settled) return;
    t.settled = true;
    t.error = error;
    t.resolve();
    if ([...job.trackers.values()].every((x) => x.settled)) stop(job);
  }

  function stop(job: TrackedJob): void {
    if (job.stopped) return;
    job.stopped = true;
    d.clearTimeout(job.timer);
    for (const u of job.unlisten) u();
    job.unlisten = [];
    if (current === job) current = null;
  }

  // The program hands out a one-time address for the file where it can: a list of hundreds of
  // megabytes as one command answer takes tens of seconds to arrive.
  async function stagedFile(job: TrackedJob, kind: WarmupKind, step: string): Promise<StagedList> {
    const r = await d.invoke<string | { url?: string }>('warmup_read_staged', { jobId: job.jobId, kind, step, as: 'url' });
    return typeof r === 'string' ? { text: r } : { url: String(r?.url ?? '') };
  }

  async function readStaged(job: TrackedJob, kind: WarmupKind, step: string): Promise<string> {
    const f = await stagedFile(job, kind, step);
    return 'text' in f ? f.text : d.fetchText(f.url);
  }

  async function ingest(job: TrackedJob, kind: WarmupKind, mirror: number, files: readonly StagedFile[]): Promise<void> {
    const t = job.trackers.get(kind);
    if (!t || t.settled || t.ingesting) return;
    t.ingesting = true;
    const { ctx } = job;
    const has = (step: string) => files.some((f) => f.step === step);
    try {
      let rows: unknown[] = [];
      if (t.cacheKind === 'm3u') {
        if (has('playlist')) {
          rows = d.m3uRecords(ctx.pid, ctx.entry, ctx.sourceUrl, await readStaged(job, kind, 'playlist'));
          await d.cache.setCached(ctx.pid, 'm3u', rows, d.ttl.live);
        }
      } else {
        d.setMirrorPin(ctx.pid, mirror);
        const categories = has('categories') ? JSON.parse(await readStaged(job, kind, 'categories')) : null;
        // The list itself goes to the answer worker as it is read: parsed here, a list of a
        // hundred thousand rows held the page for seconds.
        if (has('streams')) rows = await d.storeXtreamList(ctx.pid, kind, () => stagedFile(job, kind, 'streams'), categories, d.ttl[kind]);
        else await d.cache.setCached(ctx.pid, kind, rows, d.ttl[kind]);
      }
      await d.invoke('warmup_ack', { jobId: job.jobId, kind });
      t.rows = rows;
      progress({ playlistId: ctx.pid, kind, status: 'done', count: rows.length });
      settle(job, t);
    } catch (e) {
      d.log.warn(`[xt:warmup-native] ingest failed for ${kind}:`, message(e));
      progress({ playlistId: ctx.pid, kind, status: 'error', error: message(e) });
      settle(job, t, message(e));
    }
  }

  function fail(job: TrackedJob, kind: WarmupKind, error: string): void {
    const t = job.trackers.get(kind);
    if (!t || t.settled || t.ingesting) return;
    progress({ playlistId: job.playlistId, kind, status: 'error', error });
    settle(job, t, error);
  }

  function applyStatus(job: TrackedJob, st: WarmupStatus): void {
    for (const k of st.kinds ?? []) {
      const t = job.trackers.get(k.kind);
      if (!t || t.settled) continue;
      if (k.state === 'ingested') {
        if (t.ingesting) continue;
        const cached = d.cache.getCached(job.playlistId, t.cacheKind);
        t.rows = Array.isArray(cached?.data) ? (cached.data as unknown[]) : [];
        progress({ playlistId: job.playlistId, kind: k.kind, status: 'done', count: t.rows.length });
        settle(job, t);
      } else if (k.state === 'done') void ingest(job, k.kind, k.winningMirrorIndex ?? 0, k.stagedFiles ?? []);
      else if (k.state === 'error') fail(job, k.kind, k.error || 'OTHER:unknown');
      else d.emit(WARMING_BYTES_EVENT, { playlistId: job.playlistId, kind: k.kind, bytes: k.bytes, total: k.totalBytes });
    }
  }

  function schedulePoll(job: TrackedJob): void {
    job.timer = d.setTimeout(() => void poll(job), POLL_MS);
  }

  async function poll(job: TrackedJob): Promise<void> {
    if (job.stopped) return;
    try {
      const st = await statusWithin();
      job.failedPolls = 0;
      if (st && st.jobId === job.jobId) applyStatus(job, st);
    } catch (e) {
      d.log.warn('[xt:warmup-native] status poll failed:', message(e));
      if (++job.failedPolls >= MAX_FAILED_POLLS) {
        d.log.warn('[xt:warmup-native] abandoning unreachable job:', job.jobId);
        for (const t of job.trackers.values()) if (!t.settled) settle(job, t, 'OTHER:poll_unavailable');
        stop(job);
        return;
      }
    }
    if (!job.stopped) schedulePoll(job);
  }

  interface JobEvent {
    jobId?: string;
    kind?: WarmupKind;
    bytes?: number;
    totalBytes?: number;
    winningMirrorIndex?: number | null;
    stagedFiles?: StagedFile[];
    error?: string;
  }

  async function subscribe(job: TrackedJob): Promise<void> {
    const mine = (p: JobEvent | null | undefined): p is JobEvent & { kind: WarmupKind } =>
      !!p && p.jobId === job.jobId && !job.stopped && typeof p.kind === 'string';
    try {
      const handles = await Promise.all([
        d.listen<JobEvent>('xt:warmup-progress', (p) => {
          if (mine(p) && !job.trackers.get(p.kind)?.settled)
            d.emit(WARMING_BYTES_EVENT, { playlistId: job.playlistId, kind: p.kind, bytes: p.bytes ?? 0, total: p.totalBytes ?? 0 });
        }),
        d.listen<JobEvent>('xt:warmup-kind-done', (p) => {
          if (mine(p)) void ingest(job, p.kind, p.winningMirrorIndex ?? 0, p.stagedFiles ?? []);
        }),
        d.listen<JobEvent>('xt:warmup-kind-error', (p) => {
          if (mine(p)) fail(job, p.kind, p.error || 'OTHER:unknown');
        }),
      ]);
      if (job.stopped) handles.forEach((u) => u());
      else job.unlisten.push(...handles);
    } catch (e) {
      d.log.warn('[xt:warmup-native] listen setup failed:', message(e));
    }
  }

  /** Follows a job of the program on this page, superseding the one followed so far. */
  function track(jobId: string, ctx: Context, kinds: readonly WarmupKind[]): TrackedJob {
    const job: TrackedJob = {
      jobId,
      playlistId: ctx.pid,
      ctx,
      trackers: new Map(kinds.map((k) => [k, newTracker(cacheKindOf(ctx, k))])),
      failedPolls: 0,
      unlisten: [],
      timer: null,
      stopped: false,
    };
    const previous = current;
    current = job;
    if (previous && previous !== job) {
      for (const t of previous.trackers.values()) if (!t.settled) settle(previous, t, 'OTHER:superseded');
      stop(previous);
    }
    void subscribe(job);
    schedulePoll(job);
    return job;
  }

  function addTrackers(job: TrackedJob, kinds: readonly WarmupKind[]): void {
    for (const k of kinds) if (!job.trackers.has(k)) job.trackers.set(k, newTracker(cacheKindOf(job.ctx, k)));
  }

  async function startJob(spec: WarmupJobSpec, ctx: Context): Promise<{ job: TrackedJob; covered: WarmupKind[] }> {
    const answer = await d.invoke<StartAnswer>('warmup_start', { spec });
    const listed = new Set((answer.status?.kinds ?? []).map((k) => k.kind));
    const covered = spec.kinds.map((k) => k.kind).filter((k) => listed.has(k));
    if (current && current.jobId === answer.jobId && !current.stopped) {
      addTrackers(current, covered);
      applyStatus(current, answer.status);
      return { job: current, covered };
    }
    const job = track(answer.jobId, ctx, covered);
    if (answer.joined) applyStatus(job, answer.status);
    return { job, covered };
  }

  function sourceOf(ctx: Context): WarmupSource {
    if (ctx.isM3U) return { type: 'm3u', url: ctx.sourceUrl };
    return { type: 'xtream', candidates: d.xtreamCandidatesFor(ctx.entry), start: d.getMirrorPin(ctx.pid) };
  }

  const specFor = (ctx: Context, force: boolean, kinds: readonly WarmupKind[]) =>
    buildWarmupSpec(
      { playlistId: ctx.pid, force, timeoutSeconds: d.timeoutSeconds(), userAgent: d.userAgent(), kinds, source: sourceOf(ctx) },
      d,
    );

  async function plan(ctx: Context, force: boolean) {
    const kinds = ownKinds(ctx);
    await Promise.all(KINDS.map((k) => d.cache.hydrate(ctx.pid, cacheKindOf(ctx, k))));
    const present = (k: WarmupKind) => d.cache.getCached(ctx.pid, cacheKindOf(ctx, k)) !== null;
    const allPresent = KINDS.every(present);
    let nativeKinds = kinds.filter((k) => force || (!present(k) && !d.cache.hasInflightFetch(ctx.pid, cacheKindOf(ctx, k))));
    let joined = false;
    if (!nativeKinds.length) {
      const st = await sharedStatus();
      if (st && st.state === 'running' && st.playlistId === ctx.pid) {
        nativeKinds = st.kinds.filter((k) => k.state !== 'ingested' && kinds.includes(k.kind)).map((k) => k.kind);
        joined = nativeKinds.length > 0;
      }
    }
    // A kind the page is loading already is followed through that load: it is not cached yet.
    const inflight = kinds.filter((k) => !nativeKinds.includes(k) && !present(k) && d.cache.hasInflightFetch(ctx.pid, cacheKindOf(ctx, k)));
    const jsKinds: WarmupKind[] = [...(ctx.isM3U ? (['vod', 'series'] as WarmupKind[]) : []), ...inflight];
    const cachedKinds = KINDS.filter((k) => !nativeKinds.includes(k) && !jsKinds.includes(k));
    return { nativeKinds, cachedKinds, jsKinds, showWarming: !allPresent || force || joined };
  }

  async function warmupActiveNative(pid: string, { force }: { force: boolean }): Promise<WarmupResult | null> {
    const ctx = await context(pid);
    if (!ctx) return null;
    const p = await plan(ctx, force);
    if (!p.nativeKinds.length) return null;
    const { showWarming } = p;
    if (showWarming) d.emit(WARMING_START_EVENT, { playlistId: pid, kinds: [...KINDS] });
    const result: WarmupResult = { live: [], vod: [], series: [], errors: {} };
    const put = (kind: WarmupKind, rows: unknown[]) => {
      (result as unknown as Record<WarmupKind, unknown[]>)[kind] = kind === 'live' ? d.liveView(rows, pid, ctx.isM3U) : rows;
    };
    const warmed = (kind: WarmupKind, errors: Record<string, string>) => d.emit(CATALOG_WARMED_EVENT, { playlistId: pid, kind, errors });
    const cachedRows = (kind: WarmupKind) => {
      const data = d.cache.getCached(pid, cacheKindOf(ctx, kind))?.data;
      return Array.isArray(data) ? (data as unknown[]) : [];
    };
    const reportCached = (kind: WarmupKind) => {
      const rows = cachedRows(kind);
      put(kind, rows);
      if (showWarming) {
        progress({ playlistId: pid, kind, status: 'done', count: rows.length });
        warmed(kind, {});
      }
    };
    const pageKind = async (kind: WarmupKind) => {
      try {
        const rows = await d.loadKind(kind, ctx.creds, pid, { force });
        put(kind, rows);
        if (showWarming) progress({ playlistId: pid, kind, status: 'done', count: rows.length });
        warmed(kind, {});
      } catch (e) {
        result.errors[kind] = message(e);
        d.log.warn(`[xt:warmup-native] ${kind} warmup failed:`, message(e));
        if (showWarming) progress({ playlistId: pid, kind, status: 'error', error: message(e) });
        warmed(kind, { [kind]: message(e) });
      }
    };

    const userInfo = d.ensureUserInfo(ctx.creds, pid, { force }).catch(() => null);
    const pageLoads = p.jsKinds.map(pageKind);
    p.cachedKinds.forEach(reportCached);

    let started: { job: TrackedJob; covered: WarmupKind[] };
    try {
      started = await startJob(specFor(ctx, force, p.nativeKinds), ctx);
    } catch (e) {
      d.log.warn('[xt:warmup-native] native job failed to start:', message(e));
      return null;
    }
    const { job, covered } = started;
    for (const kind of p.nativeKinds) {
      if (covered.includes(kind)) continue;
      if (cachedRows(kind).length || d.cache.getCached(pid, cacheKindOf(ctx, kind)) !== null) reportCached(kind);
      else pageLoads.push(pageKind(kind));
    }
    await Promise.all(
      covered.map(async (kind) => {
        const t = job.trackers.get(kind)!;
        await t.promise;
        if (t.error) result.errors[kind] = t.error;
        else put(kind, t.rows);
        warmed(kind, t.error ? { [kind]: t.error } : {});
      }),
    );
    await Promise.all([userInfo, ...pageLoads]);
    if (force) await d.cache.invalidateCustomDependents(pid);
    d.emit(CATALOG_WARMED_EVENT, { playlistId: pid, errors: result.errors });
    return result;
  }

  async function awaitNativeKind(pid: string, kind: WarmupKind | 'm3u'): Promise<void> {
    const k: WarmupKind = kind === 'm3u' ? 'live' : kind;
    if (!d.available()) return;
    const mine = current && current.playlistId === pid && !current.stopped ? current.trackers.get(k) : undefined;
    if (mine) return mine.promise;
    const st = await sharedStatus();
    if (!st || st.state !== 'running' || st.playlistId !== pid) return;
    if (!st.kinds.some((x) => x.kind === k && x.state !== 'ingested')) return;
    const ctx = await context(pid);
    if (!ctx) return;
    let job: TrackedJob;
    if (current && current.jobId === st.jobId && !current.stopped) {
      job = current;
      addTrackers(job, [k]);
    } else job = track(st.jobId, ctx, [k]);
    const t = job.trackers.get(k)!;
    applyStatus(job, st);
    return t.promise;
  }

  async function retryKindNative(pid: string, kind: WarmupKind): Promise<boolean> {
    const ctx = await context(pid);
    if (!ctx || (ctx.isM3U && kind !== 'live')) return false;
    progress({ playlistId: pid, kind, status: 'pending' });
    try {
      const { job, covered } = await startJob(specFor(ctx, true, [kind]), ctx);
      if (!covered.includes(kind)) return false;
      const t = job.trackers.get(kind)!;
      await t.promise;
      if (t.error) progress({ playlistId: pid, kind, status: 'error', error: t.error });
      else {
        if (kind === 'live') await d.cache.invalidateCustomDependents(pid);
        progress({ playlistId: pid, kind, status: 'done', count: t.rows.length });
      }
      return true;
    } catch (e) {
      d.log.warn(`[xt:warmup-native] retry ${kind} failed:`, message(e));
      return false;
    }
  }

  return { warmupActiveNative, awaitNativeKind, retryKindNative };
}
