// The TV view "downloads": the same list as the desktop page, for the remote. A finished row
// cannot play here (that path belongs to another platform's player); any other row opens its
// actions.
import { translate } from '../../i18n/i18n';
import { DOWNLOAD_PROGRESS_EVENT, DOWNLOADS_CHANGED_EVENT, LOCALE_CHANGED_EVENT, on, THROUGHPUT_TICK_EVENT } from '../core/events';
import { getDownloadDir } from '../stores/app-settings';
import { createActionSheet } from '../ui/action-sheet';
import { confirmDialog } from '../ui/confirm-dialog';
import { el } from '../ui/dom';
import { sn } from '../ui/spatial-navigation';
import { showToast } from '../ui/toast';
import type { TvView } from '../ui/tv-view';
import { formatRate, formatSize } from './download-throughput';
import { listDownloads, pauseDownload, removeDownload, resumeDownload, throughput, type DownloadItem } from './downloads';

const SECTION = 'tv-downloads';
const REDRAW_MS = 250;
const ORDER = ['downloading', 'stalled', 'queued', 'paused', 'error'];

/** Active rows first by status, then the finished ones newest first. */
export function tvOrder(list: readonly DownloadItem[]): DownloadItem[] {
  const active = list.filter((i) => i.status !== 'done').sort((a, b) => ORDER.indexOf(a.status) - ORDER.indexOf(b.status));
  const done = list.filter((i) => i.status === 'done').sort((a, b) => b.startedAt - a.startedAt);
  return [...active, ...done];
}

export function tvStatusLine(item: DownloadItem, rate: number): string {
  // The remote's list names a failure "Error"; the desktop page says "Failed".
  const word = translate(item.status === 'error' ? 'tv.downloads.statusError' : `downloads.status.${item.status}`);
  if (item.status === 'downloading') {
    const pct = item.bytesTotal > 0 ? `${Math.floor((item.bytesDone / item.bytesTotal) * 100)}%` : formatSize(item.bytesDone);
    return `${word} ${pct} · ${formatRate(rate)}`;
  }
  if (item.status === 'done') return `${word} · ${formatSize(item.bytesTotal || item.bytesDone)}`;
  if (item.status === 'error' && item.error) return `${word} · ${item.error}`;
  return word;
}

const view: TvView = {
  mount(root) {
    const heading = el('h1', { className: 'tv-dl__heading', i18n: 'page.downloads.title', attrs: { tabindex: '-1', 'data-tv-autofocus': '' } });
    const count = el('p', { className: 'tv-dl__count' });
    const folder = el('p', { className: 'tv-dl__folder' });
    const list = el('div', { className: 'tv-dl__list', attrs: { role: 'list' } });
    const empty = el('div', { className: 'tv-dl__empty', hidden: true },
      el('p', { className: 'tv-dl__empty-title', i18n: 'downloads.empty.heading' }), el('p', { i18n: 'downloads.empty.helper' }));
    for (let i = 0; i < 4; i++) list.append(el('div', { className: 'tv-dl__placeholder' }));
    const section = el('section', { className: 'tv-dl' }, heading, count, folder, list, empty);
    root.replaceChildren(section);
    const sheet = createActionSheet('tv-downloads-actions');

    function act(item: DownloadItem): void {
      const actions = [];
      if (item.status === 'downloading' || item.status === 'queued') actions.push({ label: translate('downloads.action.pause'), onSelect: () => pauseDownload(item.id) });
      if (item.status === 'paused' || item.status === 'stalled') actions.push({ label: translate('downloads.action.resume'), onSelect: () => resumeDownload(item.id) });
      if (item.status === 'error') actions.push({ label: translate('downloads.action.retry'), onSelect: () => resumeDownload(item.id) });
      actions.push({
        label: translate('downloads.action.remove'),
        onSelect: async () => {
          const ok = await confirmDialog({ title: translate('downloads.delete.title'), message: translate('downloads.delete.body'), confirmLabel: translate('downloads.delete.confirm'), destructive: true });
          if (ok) await removeDownload(item.id);
        },
      });
      sheet.open(item.title || translate('common.untitled'), actions);
    }

    function row(item: DownloadItem): HTMLElement {
      const s = item.source;
      const thumb = s?.logo
        ? Object.assign(el('img', { className: 'tv-dl__thumb', attrs: { alt: '' } }), { src: s.logo })
        : el('div', { className: 'tv-dl__thumb' });
      const sub = s?.kind === 'episode' ? [s.seriesName, `S${s.season ?? '?'}E${s.episode ?? '?'}`].filter(Boolean).join(' · ') : '';
      const main = el('button', { className: 'tv-dl__row', data: { id: item.id, status: item.status } },
        thumb,
        el('span', { className: 'tv-dl__text' },
          el('span', { className: 'tv-dl__title', text: item.title || translate('common.untitled') }),
          el('span', { className: 'tv-dl__sub', text: sub, hidden: !sub }),
          el('span', { className: 'tv-dl__status', text: tvStatusLine(item, throughput.itemRate(item.id)) })));
      if (['downloading', 'paused', 'stalled'].includes(item.status) && item.bytesTotal > 0) {
        const fill = el('span', { className: 'tv-dl__fill' });
        fill.style.width = `${Math.min(100, (item.bytesDone / item.bytesTotal) * 100).toFixed(1)}%`;
        main.append(el('span', { className: 'tv-dl__bar' }, fill));
      }
      main.addEventListener('click', () => {
        if (item.status === 'done') showToast({ variant: 'error', title: translate('tv.downloads.playUnavailable') });
        else act(item);
      });
      const wrap = el('div', { className: 'tv-dl__item', attrs: { role: 'listitem' } }, main);
      if (item.status === 'done') {
        const more = el('button', { className: 'tv-dl__more', text: '⋯', attrs: { 'aria-label': translate('tv.downloads.moreAria', { title: item.title }) } });
        more.addEventListener('click', () => act(item));
        wrap.append(more);
      }
      return wrap;
    }

    function draw(): void {
      const focusedId = (document.activeElement as HTMLElement | null)?.closest?.('[data-id]')?.getAttribute('data-id');
      const items = tvOrder(listDownloads());
      count.textContent = translate('tv.downloads.count', { count: String(items.length) });
      const dir = getDownloadDir();
      folder.hidden = !dir;
      folder.textContent = dir ? `${translate('downloads.folder.savingTo')} ${dir}` : '';
      list.replaceChildren(...items.map(row));
      empty.hidden = items.length > 0;
      sn()?.makeFocusable(SECTION);
      if (focusedId) (list.querySelector(`[data-id="${CSS.escape(focusedId)}"]`) as HTMLElement | null)?.focus();
    }

    let timer: ReturnType<typeof setTimeout> | null = null;
    const soon = () => {
      timer ??= setTimeout(() => {
        timer = null;
        draw();
      }, REDRAW_MS);
    };
    const offs = [on(DOWNLOADS_CHANGED_EVENT, soon), on(DOWNLOAD_PROGRESS_EVENT, soon), on(THROUGHPUT_TICK_EVENT, soon), on(LOCALE_CHANGED_EVENT, draw)];
    sn()?.add(SECTION, { selector: '.tv-dl__list button', enterTo: 'last-focused' });
    draw();
    heading.focus();
    return () => {
      offs.forEach((off) => off());
      if (timer) clearTimeout(timer);
      sn()?.remove(SECTION);
      sheet.destroy();
      section.remove();
    };
  },
};
export default view;
