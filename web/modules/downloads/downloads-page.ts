// The page script of "/downloads": the queue in progress, the throughput chart and the finished
// files. Rows are kept per item and updated in place, so focus stays on the row's button while
// its numbers move.
import { translate } from '../../i18n/i18n';
import { DOWNLOAD_PROGRESS_EVENT, DOWNLOADS_CHANGED_EVENT, LOCALE_CHANGED_EVENT, on, THROUGHPUT_TICK_EVENT } from '../core/events';
import { log } from '../core/log';
import { downloadDir } from '../native/native-path';
import { openPath } from '../native/native-desktop';
import { getDownloadDir } from '../stores/app-settings';
import { confirmDialog } from '../ui/confirm-dialog';
import { el } from '../ui/dom';
import { showToast } from '../ui/toast';
import { formatRate, formatSize } from './download-throughput';
import {
  downloadsAvailable,
  listDownloads,
  pauseDownload,
  removeDownload,
  resumeDownload,
  throughput,
  type DownloadItem,
  type DownloadStatus,
} from './downloads';

const ACTIVE_ORDER: DownloadStatus[] = ['downloading', 'stalled', 'queued', 'paused', 'error'];
const STATUS_KEY: Record<DownloadStatus, string> = {
  downloading: 'downloads.status.downloading',
  queued: 'downloads.status.queued',
  stalled: 'downloads.status.stalled',
  paused: 'downloads.status.paused',
  error: 'downloads.status.error',
  done: 'downloads.status.done',
};
const CHART_W = 600;
const CHART_H = 120;
const MIN_SHOWN_RATE = 256;
const SVG = 'http://www.w3.org/2000/svg';

export function detailHref(item: DownloadItem): string | null {
  const s = item.source;
  if (s?.kind === 'vod') return `/movies/detail?id=${encodeURIComponent(String(s.id))}`;
  if (s?.kind === 'episode' && s.seriesId !== undefined) return `/series/detail?id=${encodeURIComponent(String(s.seriesId))}`;
  return null;
}

export function playHref(item: DownloadItem): string | null {
  const s = item.source;
  if (s?.kind === 'vod') return `/movies/detail?id=${encodeURIComponent(String(s.id))}&autoplay=1`;
  if (s?.kind === 'episode' && s.seriesId !== undefined)
    return `/series/detail?id=${encodeURIComponent(String(s.seriesId))}&autoplay=1${s.id !== undefined && s.id !== '' ? `&episode=${encodeURIComponent(String(s.id))}` : ''}`;
  return null;
}

export function sizeText(item: DownloadItem): string {
  return item.bytesTotal > 0 ? `${formatSize(item.bytesDone)} / ${formatSize(item.bytesTotal)}` : formatSize(item.bytesDone);
}

/** The line under a finished row: "Movie", or the series and episode, then the size. */
export function finishedLine(item: DownloadItem): string {
  const s = item.source;
  let what = translate('kind.vod');
  if (s?.kind === 'episode') {
    const se = `S${s.season ?? '?'}E${s.episode ?? '?'}`;
    what = s.seriesName ? `${s.seriesName} ${se}` : `${translate('kind.series')} ${se}`;
  } else if (!s) what = '';
  return [what, formatSize(item.bytesTotal || item.bytesDone)].filter(Boolean).join(' · ');
}

/** The path of a smoothed curve through the samples, and its filled area. */
function chartPaths(samples: readonly number[], w: number, h: number): { line: string; area: string; y: (v: number) => number } {
  const max = Math.max(1, ...samples);
  const step = samples.length > 1 ? w / (samples.length - 1) : w;
  const y = (v: number) => h - 2 - (v / max) * (h - 4);
  const pts = samples.map((v, i) => [i * step, y(v)] as const);
  let line = pts.length ? `M${pts[0][0].toFixed(1)},${pts[0][1].toFixed(1)}` : '';
  for (let i = 1; i < pts.length; i++) {
    const [x0, y0] = pts[i - 1];
    const [x1, y1] = pts[i];
    const mx = (x0 + x1) / 2;
    line += ` C${mx.toFixed(1)},${y0.toFixed(1)} ${mx.toFixed(1)},${y1.toFixed(1)} ${x1.toFixed(1)},${y1.toFixed(1)}`;
  }
  const area = pts.length ? `${line} L${w},${h} L0,${h} Z` : '';
  return { line, area, y };
}

function svgEl(tag: string, attrs: Record<string, string>): SVGElement {
  const e = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
  return e;
}

interface ActiveRow {
  root: HTMLElement;
  title: HTMLAnchorElement | HTMLSpanElement;
  status: HTMLElement;
  dot: HTMLElement;
  sizes: HTMLElement;
  rate: HTMLElement;
  spark: SVGSVGElement;
  actions: HTMLElement;
  bar: HTMLElement;
  fill: HTMLElement;
  error: HTMLElement;
  actionKey: string;
}

export function startDownloadsPage(root: HTMLElement | null = document.getElementById('downloads-root')) {
  if (!root) return null;
  const summary = el('p', { id: 'downloads-summary', className: 'dl-page__summary' });
  const folderText = el('span', { id: 'downloads-folder', className: 'dl-page__folder-path' });
  const openFolder = el('button', { id: 'downloads-open-folder', className: 'btn', i18n: 'downloads.action.openFolder', hidden: !downloadsAvailable() });
  const folderLine = el(
    'div',
    { className: 'dl-page__folder' },
    el('span', { i18n: 'downloads.folder.savingTo' }),
    folderText,
    el('a', { href: '/settings#downloads-folder-section', className: 'dl-page__link', i18n: 'downloads.folder.changeInSettings' } as never),
    openFolder,
  );
  const activeList = el('div', { id: 'downloads-active-list', className: 'dl-page__list', attrs: { role: 'list', 'aria-label': translate('aria.activeDownloads') } });
  const activeSection = el('section', { id: 'downloads-active', className: 'dl-page__section', hidden: true },
    el('h2', { className: 'dl-page__heading', i18n: 'downloads.heading.inProgress' }), activeList);
  const rateNow = el('span', { id: 'downloads-rate', className: 'dl-chart__rate' });
  const chart = svgEl('svg', { viewBox: `0 0 ${CHART_W} ${CHART_H}`, preserveAspectRatio: 'none', class: 'dl-chart__svg', 'aria-hidden': 'true' }) as SVGSVGElement;
  const minMax = el('p', { id: 'downloads-minmax', className: 'dl-chart__minmax' });
  const chartPanel = el('section', { id: 'downloads-throughput', className: 'dl-chart', hidden: true },
    el('div', { className: 'dl-chart__head' }, el('h2', { className: 'dl-page__heading', i18n: 'downloads.throughput.heading' }), rateNow),
    chart, minMax);
  const doneCount = el('span', { id: 'downloads-done-count', className: 'dl-page__count' });
  const doneList = el('div', { id: 'downloads-done-list', className: 'dl-page__list', attrs: { role: 'list', 'aria-label': translate('aria.downloadedFiles') } });
  const empty = el('div', { id: 'downloads-empty', className: 'dl-page__empty', hidden: true },
    el('p', { className: 'dl-page__empty-title', i18n: 'downloads.empty.heading' }), el('p', { i18n: 'downloads.empty.helper' }));
  const doneSection = el('section', { id: 'downloads-done', className: 'dl-page__section' },
    el('h2', { className: 'dl-page__heading' }, el('span', { i18n: 'downloads.heading.downloaded' }), doneCount), doneList, empty);
  root.append(summary, folderLine, activeSection, chartPanel, doneSection);

  const activeRows = new Map<string, ActiveRow>();
  const doneRows = new Map<string, HTMLElement>();

  function drawFolder(): void {
    const dir = getDownloadDir();
    folderText.textContent = dir || translate('downloads.folder.notSet');
  }

  function drawSummary(list: DownloadItem[]): void {
    if (!list.length) {
      summary.textContent = translate('page.downloads.sub');
      return;
    }
    const count = (f: (i: DownloadItem) => boolean) => list.filter(f).length;
    const parts = [
      [count((i) => i.status === 'downloading' || i.status === 'stalled'), 'downloads.heading.active'],
      [count((i) => i.status === 'queued'), 'downloads.heading.queued'],
      [count((i) => i.status === 'paused' || i.status === 'error'), 'downloads.status.paused'],
      [count((i) => i.status === 'done'), 'downloads.heading.downloaded'],
    ] as const;
    summary.textContent =
      parts.filter(([n]) => n > 0).map(([n, key]) => `${n} ${translate(key)}`).join(' · ') || translate('downloads.summary.nothingPending');
  }

  function titleNode(item: DownloadItem): HTMLAnchorElement | HTMLSpanElement {
    const href = detailHref(item);
    const name = item.title || translate('common.untitled');
    if (!href) return el('span', { className: 'dl-row__title', text: name });
    const a = el('a', { className: 'dl-row__title', text: name });
    a.href = href;
    return a;
  }

  function button(key: string, aria: string, onClick: () => void, data: string): HTMLButtonElement {
    const b = el('button', { className: 'btn dl-row__action', text: translate(key), attrs: { 'aria-label': aria }, data: { action: data } });
    b.addEventListener('click', onClick);
    return b;
  }

  async function confirmRemove(item: DownloadItem, finished: boolean): Promise<void> {
    const ok = await confirmDialog({
      title: translate('downloads.delete.title'),
      message: finished && item.title ? translate('downloads.delete.bodyNamed', { title: item.title }) : translate('downloads.delete.body'),
      confirmLabel: translate('downloads.delete.confirm'),
      cancelLabel: translate('common.cancel'),
      destructive: true,
    });
    if (ok) await removeDownload(item.id);
  }

  function drawActions(row: ActiveRow, item: DownloadItem): void {
    const key = `${item.status}`;
    if (row.actionKey === key) return;
    const hadFocus = row.actions.contains(document.activeElement);
    row.actionKey = key;
    const t = item.title;
    const buttons: HTMLButtonElement[] = [];
    if (item.status === 'downloading') buttons.push(button('downloads.action.pause', `${translate('downloads.action.pause')} ${t}`, () => pauseDownload(item.id), 'pause'));
    else if (item.status === 'queued') {
      buttons.push(button('downloads.action.cancel', `${translate('downloads.action.cancel')} ${t}`, () => pauseDownload(item.id), 'cancel'));
      buttons.push(button('downloads.action.remove', translate('downloads.action.remove'), () => void confirmRemove(item, false), 'remove'));
    } else {
      buttons.push(button(item.status === 'error' ? 'downloads.action.retry' : 'downloads.action.resume', translate('downloads.action.resume'), () => resumeDownload(item.id), 'resume'));
      buttons.push(button('downloads.action.remove', translate('downloads.action.remove'), () => void confirmRemove(item, false), 'remove'));
    }
    row.actions.replaceChildren(...buttons);
    if (hadFocus) buttons[0]?.focus();
  }

  function drawSpark(row: ActiveRow, id: string): void {
    const samples = throughput.itemSamples(id).slice(-60);
    const { line } = chartPaths(samples, 60, 14);
    row.spark.replaceChildren(svgEl('path', { d: line, class: 'dl-spark__line' }));
  }

  function updateActive(row: ActiveRow, item: DownloadItem): void {
    row.root.dataset.status = item.status;
    row.title.textContent = item.title || translate('common.untitled');
    row.status.textContent = translate(STATUS_KEY[item.status]);
    row.dot.hidden = item.status !== 'downloading';
    row.sizes.textContent = sizeText(item);
    const downloading = item.status === 'downloading';
    row.rate.hidden = !downloading;
    row.spark.style.display = downloading ? '' : 'none';
    if (downloading) {
      row.rate.textContent = formatRate(throughput.itemRate(item.id));
      drawSpark(row, item.id);
    }
    drawActions(row, item);
    const pct = item.bytesTotal > 0 ? Math.min(100, (item.bytesDone / item.bytesTotal) * 100) : null;
    row.bar.hidden = pct === null && !downloading;
    row.bar.classList.toggle('dl-bar--indeterminate', pct === null && downloading);
    row.fill.style.width = pct === null ? '' : `${pct.toFixed(1)}%`;
    row.error.hidden = item.status !== 'error' || !item.error;
    row.error.textContent = item.status === 'error' ? item.error : '';
  }

  function activeRow(item: DownloadItem): ActiveRow {
    const title = titleNode(item);
    const dot = el('span', { className: 'dl-row__dot', attrs: { 'aria-hidden': 'true' } });
    const status = el('span', { className: 'dl-row__status' });
    const sizes = el('span', { className: 'dl-row__sizes' });
    const spark = svgEl('svg', { viewBox: '0 0 60 14', width: '60', height: '14', class: 'dl-spark', 'aria-hidden': 'true' }) as SVGSVGElement;
    const rate = el('span', { className: 'dl-row__rate' });
    const actions = el('div', { className: 'dl-row__actions' });
    const fill = el('div', { className: 'dl-bar__fill' });
    const bar = el('div', { className: 'dl-bar', attrs: { role: 'presentation' } }, fill);
    const error = el('p', { className: 'dl-row__error', hidden: true });
    const root = el('div', { className: 'dl-row', attrs: { role: 'listitem' }, data: { id: item.id } },
      el('div', { className: 'dl-row__main' }, title, el('span', { className: 'dl-row__meta' }, dot, status, sizes, spark, rate), actions),
      bar, error);
    return { root, title, status, dot, sizes, rate, spark, actions, bar, fill, error, actionKey: '' };
  }

  function doneRow(item: DownloadItem): HTMLElement {
    const name = item.title || translate('common.untitled');
    const logo = item.source?.logo;
    const thumb = logo
      ? Object.assign(el('img', { className: 'dl-done__poster', attrs: { alt: '', loading: 'lazy' } }), { src: logo })
      : el('div', { className: 'dl-done__tile', text: name });
    const play = button('downloads.action.play', translate('downloads.action.playAria', { title: name }), () => {
      const href = playHref(item);
      if (href) location.href = href;
      else if (item.url) window.open(item.url, '_blank', 'noopener,noreferrer');
    }, 'play');
    const del = button('downloads.action.delete', translate('downloads.action.deleteAria', { title: name }), () => void confirmRemove(item, true), 'delete');
    return el('div', { className: 'dl-done', attrs: { role: 'listitem' }, data: { id: item.id } },
      thumb,
      el('div', { className: 'dl-done__text' }, titleNode(item), el('p', { className: 'dl-done__line', text: finishedLine(item) })),
      el('div', { className: 'dl-row__actions' }, play, del));
  }

  function drawLists(): void {
    const list = listDownloads();
    drawSummary(list);
    const active = list
      .filter((i) => i.status !== 'done')
      .sort((a, b) => ACTIVE_ORDER.indexOf(a.status) - ACTIVE_ORDER.indexOf(b.status));
    for (const [id, row] of activeRows) if (!active.some((i) => i.id === id)) (row.root.remove(), activeRows.delete(id));
    active.forEach((item, at) => {
      let row = activeRows.get(item.id);
      if (!row) activeRows.set(item.id, (row = activeRow(item)));
      updateActive(row, item);
      if (activeList.children[at] !== row.root) activeList.insertBefore(row.root, activeList.children[at] ?? null);
    });
    activeSection.hidden = active.length === 0;

    const done = list.filter((i) => i.status === 'done').sort((a, b) => b.startedAt - a.startedAt);
    for (const [id, row] of doneRows) if (!done.some((i) => i.id === id)) (row.remove(), doneRows.delete(id));
    done.forEach((item, at) => {
      let row = doneRows.get(item.id);
      if (!row) doneRows.set(item.id, (row = doneRow(item)));
      if (doneList.children[at] !== row) doneList.insertBefore(row, doneList.children[at] ?? null);
    });
    doneCount.textContent = String(done.length);
    empty.hidden = done.length > 0;
    drawChart(list);
  }

  function drawChart(list = listDownloads()): void {
    const samples = throughput.aggregateSamples();
    const any = list.some((i) => i.status === 'downloading');
    chartPanel.hidden = !any && samples.length === 0;
    if (chartPanel.hidden) return;
    rateNow.textContent = formatRate(throughput.aggregateRate());
    const padded = [...new Array(Math.max(0, 240 - samples.length)).fill(0), ...samples.slice(-240)];
    const { line, area, y } = chartPaths(padded, CHART_W, CHART_H);
    const shown = samples.filter((v) => v >= MIN_SHOWN_RATE);
    const lo = shown.length ? Math.min(...shown) : null;
    const hi = shown.length ? Math.max(...shown) : null;
    const grad = svgEl('linearGradient', { id: 'dl-chart-fill', x1: '0', x2: '0', y1: '0', y2: '1' });
    grad.append(svgEl('stop', { offset: '0%', class: 'dl-chart__stop-top' }), svgEl('stop', { offset: '100%', class: 'dl-chart__stop-bottom' }));
    const defs = svgEl('defs', {});
    defs.append(grad);
    const guides = [lo, hi].filter((v): v is number => v !== null).map((v) =>
      svgEl('line', { x1: '0', x2: String(CHART_W), y1: y(v).toFixed(1), y2: y(v).toFixed(1), class: 'dl-chart__guide' }));
    chart.replaceChildren(defs, svgEl('path', { d: area, class: 'dl-chart__area', fill: 'url(#dl-chart-fill)' }), svgEl('path', { d: line, class: 'dl-chart__line' }), ...guides);
    minMax.textContent = `${translate('downloads.throughput.min')} ${lo === null ? '-' : formatRate(lo)} · ${translate('downloads.throughput.max')} ${hi === null ? '-' : formatRate(hi)} · ${translate('downloads.throughput.last120s')}`;
  }

  openFolder.addEventListener('click', async () => {
    try {
      await openPath(getDownloadDir() || (await downloadDir()));
    } catch (e) {
      log.warn('[downloads] open folder failed:', e);
      showToast({ variant: 'error', title: translate('downloads.action.openFolderFail') });
    }
  });

  on(DOWNLOADS_CHANGED_EVENT, drawLists);
  on(DOWNLOAD_PROGRESS_EVENT, drawLists);
  on(THROUGHPUT_TICK_EVENT, () => {
    drawChart();
    for (const [id, row] of activeRows) if (row.root.dataset.status === 'downloading') {
      row.rate.textContent = formatRate(throughput.itemRate(id));
      drawSpark(row, id);
    }
  });
  on(LOCALE_CHANGED_EVENT, () => {
    for (const row of activeRows.values()) row.actionKey = '';
    doneRows.forEach((r) => r.remove());
    doneRows.clear();
    drawFolder();
    drawLists();
  });
  window.addEventListener('storage', (e) => {
    if (e.key === 'xt_download_dir') drawFolder();
    if (e.key === 'xt_downloads') drawLists();
  });
  drawFolder();
  drawLists();
  return { redraw: drawLists };
}
