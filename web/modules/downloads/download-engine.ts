// The download manager: the stored queue, the transfers (appended to the file chunk by chunk,
// resumed by range), the slots and the stall watchdog; the finished files are the library's.
// Everything outside the page comes in through `EngineDeps`.
import { downloadExtension, fileNameFor, joinPath, numberedName } from './download-names';
import { createLibrary } from './download-library';
import { planTransfer, resumeOffset } from './download-resume';
import { createThroughput, SAMPLE_MS, type ThroughputRecord } from './download-throughput';
import type { DownloadItem, EngineDeps, StartRequest } from './download-types';
import { createFileWriter } from './download-writer';

export type { DownloadItem, DownloadSource, DownloadStatus, EngineDeps, EngineFs, ScanResult, StartRequest } from './download-types';

export const STORE_KEY = 'xt_downloads';
export const THROUGHPUT_KEY = 'xt_throughput_v1';
export const STALL_LIMIT_MS = 30_000;
export const STALL_CHECK_MS = 5_000;
export const PROGRESS_WRITE_MS = 250;
export const RESTART_DELAY_MS = 1_500;
export const LOCK_RETRY_MS = 2_500;
const LOCK_RETRIES = 2;
const THROUGHPUT_PERSIST_MS = 5_000;
const THROUGHPUT_MAX_AGE_MS = 30_000;

export const STALL_ERROR = 'No data received for 30s. Tap Resume to retry.';
export const IN_USE_ERROR = 'The file is in use by another program. Close it (e.g. a media player) and tap Resume.';
const FILE_IN_USE = /os error 32|sharing violation|verwendet wird|being used by another/i;

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function createDownloadEngine(deps: EngineDeps) {
  const now = deps.now ?? (() => Date.now());
  const uuid =
    deps.uuid ??
    (() => globalThis.crypto?.randomUUID?.() ?? `${Date.now()}-${Math.random().toString(36).slice(2, 10).padEnd(8, '0')}`);
  const log = deps.log;

  const running = new Map<string, { ctl: AbortController; ended: Promise<void> }>();
  const queue: string[] = [];
  /** Resumed while its paused transfer was still winding down: started again once it ends. */
  const resumeWhenEnded = new Set<string>();
  const lockAttempts = new Map<string, number>();
  const liveBytes = new Map<string, number>();

  // ---- the stored list ----
  function readList(): DownloadItem[] {
    const raw = deps.storage()?.getItem(STORE_KEY);
    if (!raw) return [];
    try {
      const v = JSON.parse(raw);
      return Array.isArray(v) ? v.filter((i) => i && typeof i.id === 'string') : [];
    } catch (e) {
      log.warn('[xt:download] state parse failed - download queue dropped:', e);
      return [];
    }
  }
  function writeList(list: DownloadItem[]): void {
    try {
      deps.storage()?.setItem(STORE_KEY, JSON.stringify(list));
    } catch (e) {
      log.warn('[xt:download] state persist failed - changes not saved:', e);
    }
    deps.changed(list);
    ensureSampler();
  }
  const getItem = (id: string) => readList().find((i) => i.id === id) ?? null;
  function update(id: string, patch: Partial<DownloadItem>): DownloadItem | null {
    const list = readList();
    const at = list.findIndex((i) => i.id === id);
    if (at < 0) return null;
    const item = { ...list[at], ...patch };
    if (patch.userPaused === false) delete item.userPaused;
    list[at] = item;
    writeList(list);
    deps.progress(item);
    return item;
  }

  // ---- throughput ----
  const throughput = createThroughput();
  let sampler: ReturnType<typeof setInterval> | null = null;
  let persistedAt = 0;
  function persistThroughput(): void {
    persistedAt = now();
    try {
      deps.storage()?.setItem(THROUGHPUT_KEY, JSON.stringify(throughput.record(persistedAt)));
    } catch {
      // the chart starts empty on the next page
    }
  }
  function loadThroughput(): void {
    const s = deps.storage();
    try {
      const r = JSON.parse(s?.getItem(THROUGHPUT_KEY) ?? 'null') as ThroughputRecord | null;
      if (!r) return;
      if (!(now() - r.savedAt <= THROUGHPUT_MAX_AGE_MS)) s?.removeItem(THROUGHPUT_KEY);
      else throughput.load(r);
    } catch {
      s?.removeItem(THROUGHPUT_KEY);
    }
  }
  function sampleOnce(): void {
    const active = new Map<string, number>();
    for (const i of readList()) if (i.status === 'downloading') active.set(i.id, liveBytes.get(i.id) ?? i.bytesDone);
    if (active.size === 0) {
      if (sampler) clearInterval(sampler);
      sampler = null;
      throughput.stop(readList().length === 0);
      persistThroughput();
      deps.tick();
      return;
    }
    throughput.sample(active, now());
    deps.tick();
    if (now() - persistedAt >= THROUGHPUT_PERSIST_MS) persistThroughput();
  }
  function ensureSampler(): void {
    if (sampler || !readList().some((i) => i.status === 'downloading')) return;
    sampler = setInterval(sampleOnce, SAMPLE_MS);
  }

  // ---- slots ----
  const freeSlot = () => running.size < Math.max(1, deps.slots());
  function pump(): void {
    while (queue.length && freeSlot()) {
      const id = queue.shift()!;
      if (getItem(id)?.status === 'queued') start(id);
    }
  }
  function start(id: string): void {
    let finish!: () => void;
    const ended = new Promise<void>((r) => (finish = r));
    const ctl = new AbortController();
    running.set(id, { ctl, ended });
    void runDownload(id, ctl.signal).finally(() => {
      running.delete(id);
      liveBytes.delete(id);
      finish();
      if (resumeWhenEnded.delete(id) && getItem(id)) {
        update(id, { status: 'queued', error: '' });
        queue.unshift(id);
      }
      pump();
    });
  }

  // ---- one transfer ----
  interface Opened {
    response: Response;
    offset: number;
    total: number;
  }

  /** Asks for the bytes after those on disk and settles what to do with the answer; null when
   * the file turned out complete (the item is then done). */
  async function openTransfer(id: string, item: DownloadItem, signal: AbortSignal): Promise<Opened | null> {
    const { url, path } = item;
    const size = await deps.fs.size(path);
    let offset = resumeOffset(size, item.bytesTotal);
    if (size > 0 && offset === 0) await deps.fs.truncate(path);
    update(id, { status: 'downloading', bytesDone: offset, error: '' });
    for (;;) {
      const headers: Record<string, string> = offset > 0 ? { Range: `bytes=${offset}-` } : {};
      const response = await deps.fetch(url, { headers, signal });
      const plan = planTransfer(
        {
          status: response.status,
          statusText: response.statusText,
          contentRange: response.headers.get('content-range'),
          contentLength: response.headers.get('content-length'),
        },
        offset,
        item.bytesTotal,
      );
      if (plan.kind !== 'append' && plan.kind !== 'replace') void response.body?.cancel().catch(() => {});
      if (plan.kind === 'fail') throw new Error(plan.message);
      if (plan.kind === 'done') {
        await succeed(id, plan.total, plan.total);
        return null;
      }
      if (plan.kind === 'restart' && offset === 0)
        throw new Error(`HTTP ${response.status} answer does not start at the first byte.`);
      if (plan.kind !== 'append' && offset > 0) {
        // A full answer, or one placed elsewhere than asked: what is on disk cannot be trusted.
        await deps.fs.truncate(path);
        offset = 0;
        update(id, { bytesDone: 0 });
      }
      if (plan.kind !== 'restart') return { response, offset, total: plan.total };
    }
  }

  /** Appends the answer's body to the file; returns the bytes the file holds. */
  async function receive(id: string, path: string, opened: Opened, signal: AbortSignal, onData: () => void): Promise<number> {
    const { response, offset, total } = opened;
    update(id, { bytesTotal: total, bytesDone: offset });
    liveBytes.set(id, offset);
    const reader = response.body?.getReader();
    if (!reader) throw new Error('Response has no readable body.');
    let lastProgress = 0;
    const writer = createFileWriter({
      append: (bytes) => deps.fs.append(path, bytes),
      now,
      gatherMs: PROGRESS_WRITE_MS,
      onWritten: (written) => {
        liveBytes.set(id, offset + written);
        if (now() - lastProgress < PROGRESS_WRITE_MS) return;
        lastProgress = now();
        update(id, { bytesDone: offset + written });
      },
    });
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (signal.aborted) throw new DOMException('aborted', 'AbortError');
        if (done) break;
        if (!value?.byteLength) continue;
        onData();
        await writer.push(value);
      }
      await writer.finish();
    } catch (e) {
      void reader.cancel().catch(() => {});
      // What was handed to the disk stays; the rest is fetched again on resume. Nothing may be
      // written once this transfer has ended: the next one starts from the size on disk.
      await writer.stop();
      throw e;
    }
    return offset + writer.written;
  }

  async function runDownload(id: string, signal: AbortSignal): Promise<void> {
    const first = getItem(id);
    if (!first) return;
    let lastData = now();
    const ctl = running.get(id)!.ctl;
    const watchdog = setInterval(() => {
      if (now() - lastData > STALL_LIMIT_MS) ctl.abort('stalled');
    }, STALL_CHECK_MS);
    try {
      const opened = await openTransfer(id, first, signal);
      if (!opened) return;
      const { total } = opened;
      const held = await receive(id, first.path, opened, signal, () => (lastData = now()));
      if (total > 0 && held !== total)
        throw new Error(
          `Size mismatch after resume: got ${held} bytes, expected ${total}. The file may be corrupt - remove it and re-download.`,
        );
      const onDisk = await deps.fs.size(first.path);
      if (total > 0 && onDisk !== total)
        throw new Error(`On-disk size ${onDisk} doesn't match expected ${total}. Remove and re-download.`);
      await succeed(id, held, total || held);
    } catch (e) {
      await fail(id, e, signal);
    } finally {
      clearInterval(watchdog);
    }
  }

  async function succeed(id: string, held: number, total: number): Promise<void> {
    lockAttempts.delete(id);
    const item = update(id, { status: 'done', bytesDone: held, bytesTotal: total, error: '', userPaused: false });
    if (!item) return;
    await writeCompanions(item);
    deps.notify('Download complete', item.title ? `${item.title} finished downloading.` : 'Your download finished.');
  }

  async function fail(id: string, e: unknown, signal: AbortSignal): Promise<void> {
    const item = getItem(id);
    if (!item) return; // removed
    const reason = signal.aborted ? signal.reason : null;
    if (!signal.aborted) log.error('[xt:download] runDownload failed', { id, url: item.url, path: item.path, message: messageOf(e) });
    const bytesDone = await deps.fs.size(item.path).catch(() => item.bytesDone);
    if (reason === 'stalled') {
      update(id, { status: 'stalled', error: STALL_ERROR, bytesDone });
    } else if (reason === 'paused') {
      if (resumeWhenEnded.has(id)) update(id, { bytesDone });
      else update(id, { status: 'paused', error: '', userPaused: true, bytesDone });
    } else if (signal.aborted) {
      update(id, { bytesDone });
    } else if (FILE_IN_USE.test(messageOf(e)) && (lockAttempts.get(id) ?? 0) < LOCK_RETRIES) {
      lockAttempts.set(id, (lockAttempts.get(id) ?? 0) + 1);
      update(id, { status: 'paused', error: '', bytesDone });
      setTimeout(() => resumeDownload(id), LOCK_RETRY_MS);
    } else {
      const message = FILE_IN_USE.test(messageOf(e)) ? IN_USE_ERROR : messageOf(e);
      lockAttempts.delete(id);
      update(id, { status: 'error', error: message, bytesDone });
    }
  }

  const library = createLibrary({ deps, now, uuid, readList, writeList });
  const { writeCompanions, removeCompanions, localDownloadPath, localPlaybackUrl, pruneMissingDownloads, scanDownloadFolder } = library;

  // ---- controls ----
  async function ensureFolder(): Promise<string> {
    let folder = deps.folder();
    if (!folder) {
      let picked: string | null;
      try {
        picked = await deps.pickFolder();
      } catch (e) {
        log.warn('[xt:download] startDownload pickDir threw:', e);
        throw e;
      }
      if (!picked) throw new Error('No download folder chosen.');
      deps.setFolder(picked);
      folder = picked;
    }
    try {
      if (!(await deps.fs.exists(folder))) await deps.fs.mkdir(folder);
    } catch (e) {
      log.warn('[xt:download] startDownload ensureDir threw for', folder, e);
      throw e;
    }
    return folder;
  }

  /** A path in the folder that no other item and no existing file holds. */
  async function freePath(folder: string, name: string, list: DownloadItem[]): Promise<string> {
    for (let n = 1; ; n++) {
      const candidate = joinPath(folder, numberedName(name, n));
      if (list.some((i) => i.path === candidate)) continue;
      if (await deps.fs.exists(candidate)) continue;
      return candidate;
    }
  }

  async function startDownload(req: StartRequest): Promise<string> {
    if (!deps.native()) throw new Error('Downloads are only available in the desktop build.');
    const folder = await ensureFolder();
    const ext = downloadExtension(req.ext, req.url);
    const path = await freePath(folder, fileNameFor(req.title, ext), readList());
    const free = freeSlot();
    const item: DownloadItem = {
      id: uuid(),
      url: req.url,
      title: req.title ?? '',
      path,
      ext,
      bytesDone: 0,
      bytesTotal: 0,
      status: free ? 'downloading' : 'queued',
      startedAt: now(),
      error: '',
      source: req.source ?? null,
      nfo: req.nfo ?? null,
    };
    const list = readList();
    // the path was free when checked, but another start may have claimed it meanwhile
    if (list.some((i) => i.path === path)) item.path = await freePath(folder, fileNameFor(req.title, ext), list);
    writeList([item, ...list]);
    if (free) start(item.id);
    else queue.push(item.id);
    return item.id;
  }

  function pauseDownload(id: string): void {
    resumeWhenEnded.delete(id);
    const run = running.get(id);
    if (run) {
      update(id, { status: 'paused', error: '', userPaused: true });
      run.ctl.abort('paused');
      return;
    }
    const at = queue.indexOf(id);
    if (at >= 0) queue.splice(at, 1);
    const item = getItem(id);
    if (item && item.status !== 'done') update(id, { status: 'paused', error: '', userPaused: true });
  }

  function resumeDownload(id: string): void {
    const item = getItem(id);
    if (!item || item.status === 'done' || queue.includes(id)) return;
    const run = running.get(id);
    if (run) {
      // A pause still winding down: start again once its writer has stopped.
      if (run.ctl.signal.aborted && run.ctl.signal.reason === 'paused') {
        resumeWhenEnded.add(id);
        update(id, { status: 'queued', error: '', userPaused: false });
      }
      return;
    }
    if (freeSlot()) {
      update(id, { userPaused: false, error: '' });
      start(id);
    } else {
      update(id, { status: 'queued', error: '', userPaused: false });
      queue.push(id);
    }
  }

  async function removeDownload(id: string): Promise<void> {
    resumeWhenEnded.delete(id);
    const run = running.get(id);
    const at = queue.indexOf(id);
    if (at >= 0) queue.splice(at, 1);
    const item = getItem(id);
    writeList(readList().filter((i) => i.id !== id));
    if (run) {
      run.ctl.abort('removed');
      await run.ended; // no writer may still append to a file we delete
    }
    if (item?.path && deps.native()) {
      try {
        if (await deps.fs.exists(item.path)) await deps.fs.remove(item.path);
      } catch (e) {
        log.warn('[xt:download] could not delete file', item.path, e);
      }
      await removeCompanions(item.path);
    }
    pump();
  }

  /** Transfers a closed page left behind continue here. */
  function restartInterrupted(): void {
    for (const i of readList()) {
      if (i.status === 'downloading' || i.status === 'queued' || (i.status === 'paused' && !i.userPaused)) {
        resumeDownload(i.id);
      }
    }
  }

  loadThroughput();

  return {
    startDownload,
    pauseDownload,
    resumeDownload,
    removeDownload,
    listDownloads: readList,
    localDownloadPath,
    localPlaybackUrl,
    pruneMissingDownloads,
    scanDownloadFolder,
    /** Continues, after the module's start-up delay, what a closed page left unfinished. */
    scheduleRestart: () => setTimeout(restartInterrupted, RESTART_DELAY_MS),
    persistThroughput,
    throughput: {
      aggregateSamples: () => throughput.aggregateSamples(),
      aggregateRate: () => throughput.aggregateRate(),
      itemSamples: (id: string) => throughput.itemSamples(id),
      itemRate: (id: string) => throughput.itemRate(id),
    },
    /** Settles when the item's transfer (if any) has ended. */
    settled: (id: string) => running.get(id)?.ended ?? Promise.resolve(),
  };
}
export type DownloadEngine = ReturnType<typeof createDownloadEngine>;
