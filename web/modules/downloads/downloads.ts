// The download manager of this page: the engine over the native file module, the provider
// HTTP path and the settings. Pages import only this module.
import { emit, DOWNLOADS_CHANGED_EVENT, DOWNLOAD_PROGRESS_EVENT, THROUGHPUT_TICK_EVENT } from '../core/events';
import { log } from '../core/log';
import { isNativeHost } from '../native/native';
import { exists, mkdir, readDir, readTextFile, remove, stat, writeFile, writeTextFile } from '../native/native-fs';
import { convertFileSrc } from '../native/native-path';
import { openDialog } from '../native/native-desktop';
import { sendSystemNotification } from '../native/notify';
import { catalogCache } from '../catalog/catalog-cache';
import { accountInfo, getActivePlaylistIdSync, USER_INFO_KIND } from '../provider/account-info';
import { providerFetch } from '../provider/provider-fetch';
import { getDownloadConcurrency, getDownloadDir, getWriteNfoEnabled, setDownloadDir } from '../stores/app-settings';
import { createDownloadEngine, type EngineFs, type StartRequest } from './download-engine';

export type { DownloadItem, DownloadSource, DownloadStatus, ScanResult, StartRequest } from './download-engine';
export { urlExtension } from './download-names';
export { formatRate, formatSize } from './download-throughput';

const EMPTY = new Uint8Array(0);

const nativeFs: EngineFs = {
  exists,
  size: async (path) => ((await exists(path)) ? (await stat(path)).size : 0),
  mkdir: (path) => mkdir(path, { recursive: true }),
  append: (path, bytes) => writeFile(path, bytes, { append: true, create: true }),
  truncate: (path) => writeFile(path, EMPTY),
  writeText: (path, text) => writeTextFile(path, text),
  readText: readTextFile,
  readDir,
  remove: (path) => remove(path),
};

/** The slot setting, lowered to the account's connection limit when that is known and smaller. */
export function downloadSlots(): number {
  const setting = getDownloadConcurrency();
  const max = accountInfo.getMaxConnectionsSync(getActivePlaylistIdSync());
  return max > 0 && max < setting ? max : setting;
}

const engine = createDownloadEngine({
  native: isNativeHost,
  fs: nativeFs,
  fetch: (url, init) => providerFetch(url, { ...init, logKind: 'media' }),
  storage: () => globalThis.localStorage ?? null,
  folder: getDownloadDir,
  setFolder: setDownloadDir,
  pickFolder: async () => {
    try {
      const picked = await openDialog({ directory: true, title: 'Choose download folder' });
      return typeof picked === 'string' ? picked : null;
    } catch (e) {
      log.warn('[xt:download] folder picker failed:', e);
      throw e;
    }
  },
  slots: downloadSlots,
  writeNfo: getWriteNfoEnabled,
  notify: (title, body) => void sendSystemNotification({ title, body }).catch(() => {}),
  changed: (list) => emit(DOWNLOADS_CHANGED_EVENT, list),
  progress: (item) => emit(DOWNLOAD_PROGRESS_EVENT, item),
  tick: () => emit(THROUGHPUT_TICK_EVENT),
  toPlayableUrl: convertFileSrc,
  log,
});

/** The account information is read from the cache synchronously; a page that never read it
 * yet takes it from the database first, so the connection limit is known before a slot is given. */
function loadAccountInfo(): Promise<void> {
  const pid = getActivePlaylistIdSync();
  return pid ? catalogCache.hydrate(pid, USER_INFO_KIND).catch(() => {}) : Promise.resolve();
}

/** The slots once the account information is loaded. */
export async function accountSlots(): Promise<number> {
  await loadAccountInfo();
  return downloadSlots();
}

export async function startDownload(req: StartRequest): Promise<string> {
  await loadAccountInfo();
  return engine.startDownload(req);
}

export const downloadsAvailable = (): boolean => isNativeHost();
export const {
  pauseDownload,
  resumeDownload,
  removeDownload,
  listDownloads,
  localDownloadPath,
  localPlaybackUrl,
  pruneMissingDownloads,
  scanDownloadFolder,
  throughput,
  settled: downloadSettled,
} = engine;

if (isNativeHost() && typeof window !== 'undefined') {
  void loadAccountInfo();
  engine.scheduleRestart();
  window.addEventListener('pagehide', () => engine.persistThroughput());
}
