// The finished files: the side and NFO files beside them, the local copy of a stream, the
// pruning of files that are gone and the import of a folder's side files.
import { accountFreeUrl, baseName, companionPaths, isBareName, joinPath, stemOf, META_DIR } from './download-names';
import { nfoText } from './download-nfo';
import type { DownloadItem, DownloadSource, EngineDeps, ScanResult } from './download-types';

const PRUNE_WORKERS = 8;

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

function sameSource(a: DownloadSource | null | undefined, b: DownloadSource | null | undefined): boolean {
  return !!a && !!b && a.kind === b.kind && String(a.playlistId) === String(b.playlistId) && String(a.id) === String(b.id);
}

export interface LibraryContext {
  deps: EngineDeps;
  now: () => number;
  uuid: () => string;
  readList: () => DownloadItem[];
  writeList: (list: DownloadItem[]) => void;
}

export function createLibrary({ deps, now, uuid, readList, writeList }: LibraryContext) {
  const log = deps.log;

  // ---- side and NFO files ----
  async function writeCompanions(item: DownloadItem): Promise<void> {
    if (!deps.native()) return;
    const { metaDir, sideFile, nfo } = companionPaths(item.path);
    try {
      if (!(await deps.fs.exists(metaDir))) await deps.fs.mkdir(metaDir);
      const side = {
        schema: 1,
        mediaFile: baseName(item.path),
        title: item.title ?? '',
        url: item.url ? accountFreeUrl(item.url) : '',
        bytesTotal: item.bytesTotal || 0,
        downloadedAt: now(),
        source: item.source ?? null,
      };
      await deps.fs.writeText(sideFile, JSON.stringify(side, null, 2));
    } catch (e) {
      log.warn('[xt:download] sidecar write failed:', e);
    }
    if (item.nfo && deps.writeNfo()) {
      const text = nfoText(item.nfo);
      if (text)
        await deps.fs.writeText(nfo, text).catch((e) => log.warn('[xt:download] nfo write failed:', e));
    }
  }
  async function removeCompanions(path: string): Promise<void> {
    const { sideFile, nfo } = companionPaths(path);
    for (const p of [sideFile, nfo]) {
      if (await deps.fs.exists(p).catch(() => false)) await deps.fs.remove(p).catch(() => {});
    }
  }

  // ---- finished files ----
  async function localDownloadPath(url: string, source?: DownloadSource | null): Promise<string | null> {
    const item = readList().find(
      (i) => i.status === 'done' && i.path && ((url && i.url === url) || sameSource(i.source, source)),
    );
    if (!item) return null;
    try {
      if (await deps.fs.exists(item.path)) return item.path;
      log.warn('[xt:download] local file missing, falling back to stream:', item.path);
    } catch (e) {
      log.warn('[xt:download] exists() failed for', item.path, e);
    }
    return null;
  }
  async function localPlaybackUrl(url: string, source?: DownloadSource | null): Promise<string | null> {
    const path = await localDownloadPath(url, source);
    if (!path) return null;
    try {
      return deps.toPlayableUrl(path);
    } catch (e) {
      log.warn('[xt:download] convertFileSrc failed:', e);
      return null;
    }
  }

  async function pruneMissingDownloads(): Promise<number> {
    if (!deps.native()) return 0;
    const done = readList().filter((i) => i.status === 'done' && i.path);
    const missing = new Set<string>();
    let next = 0;
    const worker = async () => {
      while (next < done.length) {
        const item = done[next++];
        const present = await deps.fs.exists(item.path).catch(() => true);
        if (!present) missing.add(item.id);
      }
    };
    await Promise.all(Array.from({ length: Math.min(PRUNE_WORKERS, done.length) }, worker));
    if (!missing.size) return 0;
    writeList(readList().filter((i) => !missing.has(i.id)));
    for (const item of done) if (missing.has(item.id)) await removeCompanions(item.path);
    log.info(`[xt:download] pruned ${missing.size} missing file(s) from local state`);
    return missing.size;
  }

  function importedItem(
    side: Record<string, unknown>,
    stem: string,
    path: string,
    mediaName: string,
    size: number,
    source: DownloadSource | null,
  ): DownloadItem {
    return {
      id: uuid(),
      url: typeof side.url === 'string' && /^https?:\/\//i.test(side.url) ? side.url : '',
      title: typeof side.title === 'string' && side.title ? side.title : stem,
      path,
      ext: mediaName.includes('.') ? mediaName.slice(mediaName.lastIndexOf('.') + 1) : '',
      bytesDone: size,
      bytesTotal: size,
      status: 'done',
      startedAt: typeof side.downloadedAt === 'number' ? side.downloadedAt : now(),
      error: '',
      source,
      nfo: null,
    };
  }

  async function scanDownloadFolder(): Promise<ScanResult> {
    const result: ScanResult = { scanned: 0, imported: 0, skipped: 0, missing: 0 };
    if (!deps.native()) return { ...result, error: 'Folder scan is desktop-only.' };
    const folder = deps.folder();
    if (!folder) return { ...result, error: 'No download folder is configured.' };
    let files: { name: string; isFile: boolean }[];
    try {
      files = await deps.fs.readDir(folder);
    } catch (e) {
      log.warn('[xt:download] scan readDir failed:', e);
      return { ...result, error: messageOf(e) };
    }
    let metas: { name: string; isFile: boolean }[] = [];
    const metaDir = joinPath(folder, META_DIR);
    try {
      metas = await deps.fs.readDir(metaDir);
    } catch (e) {
      log.warn('[xt:download] meta dir read failed:', e);
    }
    const list = readList();
    let changed = false;
    for (const meta of metas) {
      if (!meta.isFile || !meta.name.endsWith('.json')) continue;
      result.scanned++;
      let side: Record<string, unknown>;
      try {
        side = JSON.parse(await deps.fs.readText(joinPath(metaDir, meta.name)));
        if (!side || typeof side !== 'object') throw new Error('not an object');
      } catch (e) {
        log.warn('[xt:download] sidecar read failed:', meta.name, e);
        result.skipped++;
        continue;
      }
      const stem = meta.name.slice(0, -'.json'.length);
      // Only a plain name inside the folder: Delete would remove whatever the path names.
      if (side.mediaFile !== undefined && side.mediaFile !== null && side.mediaFile !== '' && !isBareName(side.mediaFile)) {
        result.skipped++;
        continue;
      }
      const named = isBareName(side.mediaFile) && files.some((f) => f.isFile && f.name === side.mediaFile) ? side.mediaFile : null;
      const mediaName = named ?? files.find((f) => f.isFile && f.name.startsWith(`${stem}.`) && stemOf(f.name) !== '')?.name ?? null;
      if (!mediaName) {
        result.missing++;
        continue;
      }
      const path = joinPath(folder, mediaName);
      const sideTotal = Number.isSafeInteger(side.bytesTotal) && (side.bytesTotal as number) > 0 ? (side.bytesTotal as number) : 0;
      const source = side.source && typeof side.source === 'object' ? (side.source as DownloadSource) : null;
      const existing = list.find((i) => i.path === path);
      if (existing?.status === 'done') {
        result.skipped++;
        continue;
      }
      if (existing) {
        const total = sideTotal || existing.bytesTotal;
        Object.assign(existing, { status: 'done', bytesTotal: total, bytesDone: total, error: '', source: existing.source ?? source });
      } else {
        const size = await deps.fs.size(path).catch(() => 0);
        list.unshift(importedItem(side, stem, path, mediaName, size || sideTotal, source));
      }
      result.imported++;
      changed = true;
    }
    if (changed) writeList(list);
    return result;
  }

  return { writeCompanions, removeCompanions, localDownloadPath, localPlaybackUrl, pruneMissingDownloads, scanDownloadFolder };
}
