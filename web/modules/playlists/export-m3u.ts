// Export of one playlist's live channels as an M3U file: the entries from its live catalogue,
// and the save step (the save dialog in the desktop application, a download in a browser).
import { translate } from '../../i18n/i18n';
import type { Creds, PlaylistEntry } from './playlist-entry';
import { sanitizeFileName } from '../core/format';
import { createLogger, type Logger } from '../core/log';
import type { M3UEntry } from './m3u-parser';
import { serializeM3U } from './m3u-serializer';
import { isNativeHost } from '../native/native';
import { saveDialog } from '../native/native-desktop';
import { writeTextFile } from '../native/native-fs';
import { buildLiveStreamUrl } from '../provider/stream-urls';
import { toastError, toastSuccess } from '../ui/toast';

export { sanitizeFileName as sanitizeFilename };

/** The fields of a catalogue channel that an export reads. */
export interface ExportChannel {
  id?: number | string;
  name?: string | null;
  url?: string | null;
  logo?: string | null;
  category?: string | null;
  categories?: string[] | null;
  tvgId?: string | null;
  chno?: number | null;
  catchup?: string | null;
  catchupDays?: number | null;
  catchupSource?: string | null;
  catchupCorrection?: number | null;
  tvgShift?: number | null;
  userAgent?: string | null;
  referer?: string | null;
  isRadio?: boolean;
  manifestType?: string | null;
  drmScheme?: string | null;
  licenseKey?: string | null;
  tvArchive?: number | string | null;
  tvArchiveDuration?: number | string | null;
  unresolved?: boolean;
}

/** The catalogue's live loader: `ensureLive` (creds, entry id, {force}). */
export type LiveLoader = (creds: Creds, entryId: string, options: { force: boolean }) => Promise<(ExportChannel | null | undefined)[]>;
export type CredsOf = (entry: PlaylistEntry) => Creds;

export interface ExportDeps {
  loadLive: LiveLoader;
  credsOf: CredsOf;
}

const orNull = <T>(v: T | null | undefined): T | null => (v === undefined || v === null || (v as unknown) === '' ? null : v);
const num = (v: unknown): number | null => {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  return Number.isFinite(n) ? n : null;
};

// A channel that came from an Xtream source (in an Xtream or a custom playlist) carries its
// archive as tvArchive; M3U channels carry their own catch-up fields.
function exportedCatchup(ch: ExportChannel): Pick<M3UEntry, 'catchup' | 'catchupDays'> {
  const catchup = orNull(ch.catchup);
  const catchupDays = num(ch.catchupDays);
  if (catchup === null && catchupDays === null && (num(ch.tvArchive) ?? 0) !== 0) {
    const days = num(ch.tvArchiveDuration) ?? 0;
    return { catchup: 'xc', catchupDays: days === 0 ? null : days };
  }
  return { catchup, catchupDays };
}

export async function buildM3UEntriesForEntry(
  entry: PlaylistEntry,
  deps: ExportDeps,
): Promise<{ entries: M3UEntry[]; skippedCount: number }> {
  const creds = deps.credsOf(entry);
  const channels = await deps.loadLive(creds, entry._id, { force: true });
  const xtream = entry.type === 'xtream';
  const entries: M3UEntry[] = [];
  let skippedCount = 0;
  for (const ch of channels ?? []) {
    if (!ch || ch.unresolved) {
      skippedCount++;
      continue;
    }
    let url = orNull(ch.url);
    if (!url && xtream && ch.id !== undefined && ch.id !== null && ch.id !== '') {
      url = buildLiveStreamUrl(creds, ch.id, creds.liveContainer);
    }
    if (!url) {
      skippedCount++;
      continue;
    }
    const categories = Array.isArray(ch.categories) ? ch.categories.filter((c) => typeof c === 'string' && c !== '') : [];
    entries.push({
      name: ch.name ?? '',
      logo: orNull(ch.logo),
      category: orNull(ch.category),
      categories,
      tvgId: orNull(ch.tvgId),
      tvgName: null,
      chno: num(ch.chno),
      ...exportedCatchup(ch),
      catchupSource: orNull(ch.catchupSource),
      catchupCorrection: num(ch.catchupCorrection),
      tvgShift: num(ch.tvgShift),
      userAgent: orNull(ch.userAgent),
      referer: orNull(ch.referer),
      tvgType: null,
      isRadio: ch.isRadio === true,
      manifestType: orNull(ch.manifestType),
      drmScheme: orNull(ch.drmScheme),
      licenseKey: orNull(ch.licenseKey),
      url,
    });
  }
  return { entries, skippedCount };
}

export interface SaveResult {
  cancelled: boolean;
  savedTo: string;
}

const DOWNLOAD_URL_LIFETIME_MS = 5000;

export async function saveM3UText(fileName: string, text: string): Promise<SaveResult> {
  if (isNativeHost()) {
    const path = await saveDialog({ defaultPath: fileName, filters: [{ name: 'M3U', extensions: ['m3u', 'm3u8'] }] });
    if (!path) return { cancelled: true, savedTo: '' };
    await writeTextFile(path, text);
    return { cancelled: false, savedTo: path };
  }
  const href = URL.createObjectURL(new Blob([text], { type: 'audio/x-mpegurl' }));
  const a = document.createElement('a');
  a.href = href;
  a.download = fileName;
  a.style.display = 'none';
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(href), DOWNLOAD_URL_LIFETIME_MS);
  return { cancelled: false, savedTo: '' };
}

export interface ExportFlowOptions extends ExportDeps {
  /** Log area of the caller: "playlist-rows" or "editor". */
  area: string;
  log?: Logger;
  save?: typeof saveM3UText;
}

/** The export action of the playlist rows and the editor: build, write, save, and say how it went. */
export async function exportPlaylistAsM3U(entry: PlaylistEntry, opts: ExportFlowOptions): Promise<void> {
  const log = opts.log ?? createLogger(opts.area);
  const save = opts.save ?? saveM3UText;
  try {
    const { entries, skippedCount } = await buildM3UEntriesForEntry(entry, opts);
    if (entries.length === 0) {
      toastError(translate('editor.toastExportEmpty'));
      return;
    }
    const text = serializeM3U(entries, { epgUrl: entry.epgUrl || null });
    const result = await save(`${sanitizeFileName(entry.title || 'playlist')}.m3u`, text);
    if (result.cancelled) return;
    toastSuccess(translate('editor.toastExportDone'), result.savedTo ? { description: result.savedTo } : {});
    if (skippedCount > 0) toastError(translate('editor.toastExportSkipped', { count: skippedCount }));
  } catch (err) {
    log.error('export failed:', err);
    toastError(translate('editor.toastExportFail'), { description: err instanceof Error ? err.message : String(err) });
  }
}
