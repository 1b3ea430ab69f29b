// The Download button of a detail page: its label follows the queue entry of the page's play
// URL, and a press starts, pauses or resumes that entry.
import { translate } from '../../i18n/i18n';
import { DOWNLOADS_CHANGED_EVENT, DOWNLOAD_PROGRESS_EVENT, on } from '../core/events';
import { log } from '../core/log';
import type { NfoData } from './download-nfo';
import {
  downloadsAvailable,
  listDownloads,
  pauseDownload,
  resumeDownload,
  startDownload,
  type DownloadItem,
  type DownloadSource,
} from './downloads';

const URL_WAIT_MS = 4000;

export interface DownloadButtonSubject {
  /** The play URL once known, else ''. */
  url: () => string;
  title: () => string;
  /** The provider's extension when it gave one; checked before use. */
  ext?: () => string | undefined;
  source: () => DownloadSource | null;
  nfo: () => NfoData | null;
  /** The text key of the title before anything was saved, when the page has its own. */
  idleTitle?: string;
}

export function downloadFor(url: string, source?: DownloadSource | null): DownloadItem | null {
  if (!url && !source) return null;
  return (
    listDownloads().find(
      (i) =>
        (url && i.url === url) ||
        (!!source && i.source?.kind === source.kind && String(i.source.id) === String(source.id) && i.source.playlistId === source.playlistId),
    ) ?? null
  );
}

/** Label, title and whether the button is enabled for the entry (or no entry). */
export function downloadButtonState(item: DownloadItem | null, idleTitleKey = 'detail.download.tooltip'): { label: string; title: string; disabled: boolean } {
  const t = (k: string, p?: Record<string, string>) => translate(k, p);
  if (!item) return { label: t('detail.action.download'), title: t(idleTitleKey), disabled: false };
  switch (item.status) {
    case 'downloading': {
      const pct = item.bytesTotal > 0 ? `${Math.floor((item.bytesDone / item.bytesTotal) * 100)}%` : '…';
      return { label: pct, title: t('detail.download.tapPause'), disabled: false };
    }
    case 'queued':
      return { label: t('detail.download.queued'), title: t('detail.download.waitingSlot'), disabled: false };
    case 'paused':
      return { label: t('detail.download.resume'), title: t('detail.download.tapResume'), disabled: false };
    case 'stalled':
      return { label: t('detail.download.retry'), title: t('detail.download.tapRetry'), disabled: false };
    case 'error':
      return { label: t('detail.download.retry'), title: item.error || t('detail.download.failedRetry'), disabled: false };
    case 'done':
      return {
        label: t('detail.download.saved'),
        title: item.path ? t('detail.download.savedTo', { path: item.path }) : t('detail.download.saved'),
        disabled: true,
      };
  }
}

export function bindDetailDownloadButton(button: HTMLButtonElement | null, label: HTMLElement | null, subject: DownloadButtonSubject) {
  if (!button) return { refresh: () => {}, press: async () => {}, dispose: () => {} };
  const setLabel = (text: string) => ((label ?? button).textContent = text);
  let busy = false;

  function refresh(): void {
    if (busy) return;
    button!.hidden = !downloadsAvailable();
    const s = downloadButtonState(downloadFor(subject.url(), subject.source()), subject.idleTitle);
    setLabel(s.label);
    button!.title = s.title;
    button!.disabled = s.disabled;
  }

  async function waitForUrl(): Promise<string> {
    for (let waited = 0; !subject.url() && waited < URL_WAIT_MS; waited += 100) await new Promise((r) => setTimeout(r, 100));
    return subject.url();
  }

  async function press(): Promise<void> {
    if (busy) return;
    const url = await waitForUrl();
    if (!url) {
      setLabel(translate('detail.download.noUrl'));
      return;
    }
    if (!downloadsAvailable()) {
      window.open(url, '_blank', 'noopener,noreferrer');
      setLabel(translate('detail.download.opened'));
      return;
    }
    const item = downloadFor(url, subject.source());
    if (item?.status === 'done') return;
    if (item && (item.status === 'downloading' || item.status === 'queued')) return pauseDownload(item.id);
    if (item) return resumeDownload(item.id);
    busy = true;
    setLabel(translate('detail.download.starting'));
    button!.disabled = true;
    try {
      await startDownload({ url, title: subject.title(), ext: subject.ext?.(), source: subject.source(), nfo: subject.nfo() });
      busy = false;
      refresh();
    } catch (e) {
      busy = false;
      log.warn('Download failed:', e);
      setLabel(translate('detail.download.failed'));
      button!.disabled = false;
      button!.title = e instanceof Error ? e.message : String(e);
    }
  }

  // A button drawn into a list row goes with its row: once it has been in the document and is
  // no longer, it stops listening.
  let seen = false;
  const heard = () => {
    if (button.isConnected) seen = true;
    else if (seen) return dispose();
    refresh();
  };
  const offs = [on(DOWNLOADS_CHANGED_EVENT, heard), on(DOWNLOAD_PROGRESS_EVENT, heard)];
  const dispose = () => offs.forEach((off) => off());
  button.addEventListener('click', () => void press());
  refresh();
  return { refresh, press, dispose };
}

export interface EpisodeDownload {
  url: string;
  title: string;
  ext: string;
  source: DownloadSource;
  nfo: NfoData;
}

/** The Download button of one episode row. */
export function episodeDownloadButton(subject: () => EpisodeDownload | null): HTMLButtonElement {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'series-episode__download';
  const label = document.createElement('span');
  button.append(label);
  button.addEventListener('click', (e) => e.stopPropagation());
  bindDetailDownloadButton(button, label, {
    url: () => subject()?.url ?? '',
    title: () => subject()?.title ?? '',
    ext: () => subject()?.ext,
    source: () => subject()?.source ?? null,
    nfo: () => subject()?.nfo ?? null,
    idleTitle: 'series.download.tooltip',
  });
  button.setAttribute('aria-label', `${translate('detail.action.download')} ${subject()?.title ?? ''}`.trim());
  return button;
}
