// The stream test dialog: runs the stream test for one URL and draws its report step by step.
// Everything shown comes from outside (server answers, headers, error texts, the URL itself)
// and goes into the page as text only.

import { translate } from '../../i18n/i18n';
import { createLogger, redactDeep, redactSecrets } from '../core/log';
import { writeClipboardText } from '../native/clipboard';
import { closeDialog, closeOnBackdrop, openDialog } from '../ui/dialog';
import { el } from '../ui/dom';
import { diagnoseStream, summarizeReport, type ProbeResult, type StreamReport } from './stream-diagnostic';

const log = createLogger('diagnostic');
const COPIED_MS = 1400;

export function formatBytes(n: number | null | undefined): string {
  if (typeof n !== 'number' || !Number.isFinite(n) || n < 0) return '-';
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / (1024 * 1024)).toFixed(1)} MB`;
}

export function formatMs(ms: number | null | undefined): string {
  if (typeof ms !== 'number' || !Number.isFinite(ms)) return '-';
  return ms < 1000 ? `${Math.round(ms)} ms` : `${(ms / 1000).toFixed(2)} s`;
}

const HEADLINE_KEYS: Record<string, string> = {
  ok: 'streamTest.reachable',
  warn: 'streamTest.warn',
  info: 'streamTest.info',
  fail: 'streamTest.unreachable',
  unknown: 'streamTest.probing',
};

type StepState = 'pending' | 'ok' | 'warn' | 'fail' | 'skipped';

interface Section {
  root: HTMLElement;
  title: HTMLElement;
  body: HTMLElement;
}

function section(name: string): Section {
  const title = el('h3', { className: 'stream-test__step-title', text: name });
  const body = el('div', { className: 'stream-test__step-body' });
  const root = el('section', { className: 'stream-test__step', data: { state: 'pending' } }, el('span', { className: 'stream-test__dot', attrs: { 'aria-hidden': 'true' } }), title, body);
  return { root, title, body };
}

function fill(s: Section, state: StepState, lines: (string | null | undefined | false)[]): void {
  s.root.dataset.state = state;
  s.body.replaceChildren(...lines.filter((l): l is string => !!l).map((l) => el('p', { className: 'stream-test__line', text: l })));
}

function probeLines(p: ProbeResult): string[] {
  const out: string[] = [];
  const status = p.status != null ? `${p.method} · ${p.status}${p.statusText ? ` ${p.statusText}` : ''}` : p.method;
  out.push(status);
  if (p.error) out.push(p.error);
  if (p.fallback) out.push(translate('streamTest.headRejected', { reason: p.fallback }));
  if (p.contentType) out.push(p.contentType);
  if (p.contentLength != null) out.push(translate('streamTest.length', { bytes: formatBytes(p.contentLength) }));
  if (p.acao) out.push(`Access-Control-Allow-Origin: ${p.acao}`);
  if (p.latencyMs != null) out.push(formatMs(p.latencyMs));
  return out;
}

const stepOf = (ok: boolean | undefined): StepState => (ok ? 'ok' : 'fail');

export interface StreamDiagnosticHandle {
  dialog: HTMLDialogElement;
  done: Promise<StreamReport | null>;
  close(): void;
}

let current: StreamDiagnosticHandle | null = null;

/** Opens the stream test for `url`, titled `title` (else "Stream test"), and runs it at once. */
export function openStreamDiagnostic({ url, title }: { url: string; title?: string | null }): StreamDiagnosticHandle {
  current?.close();
  const heading = el('h2', { className: 'stream-test__title', id: 'xt-stream-test-title', text: title || translate('streamTest.title') });
  const address = el('p', { className: 'stream-test__url', text: redactSecrets(url) });
  const headline = el('p', { className: 'stream-test__headline' });
  const reason = el('p', { className: 'stream-test__reason' });
  const verdict = el('div', { className: 'stream-test__verdict', attrs: { role: 'status', 'aria-live': 'polite' } }, headline, reason);
  const endpoint = section(translate('streamTest.stage.endpoint'));
  const manifest = section(translate('streamTest.stage.playlist'));
  const segment = section(translate('streamTest.stage.firstSegment'));
  const browser = section(translate('streamTest.stage.webview'));
  const again = el('button', { className: 'btn', text: translate('streamTest.runAgain'), data: { action: 'again' } });
  const copy = el('button', { className: 'btn', text: translate('streamTest.copy'), data: { action: 'copy' } });
  const close = el('button', { className: 'btn-primary', text: translate('common.close'), data: { action: 'close' } });
  const dialog = el(
    'dialog',
    { className: 'xt-dialog stream-test', attrs: { 'aria-labelledby': 'xt-stream-test-title' } },
    el('p', { className: 'stream-test__eyebrow', text: translate('stream.menu.test') }),
    heading,
    address,
    verdict,
    el('div', { className: 'stream-test__steps' }, endpoint.root, manifest.root, segment.root, browser.root),
    el('div', { className: 'stream-test__actions' }, again, copy, close),
  );
  document.body.appendChild(dialog);

  let run = 0;
  let last: StreamReport | null = null;
  let resolveDone!: (r: StreamReport | null) => void;
  const done = new Promise<StreamReport | null>((r) => (resolveDone = r));
  let copiedTimer: ReturnType<typeof setTimeout> | null = null;

  function draw(report: StreamReport, running: boolean): void {
    last = report;
    const v = running ? { verdict: 'unknown', reason: '' } : summarizeReport(report);
    verdict.dataset.verdict = running ? 'running' : v.verdict;
    headline.textContent = translate(HEADLINE_KEYS[v.verdict] ?? 'streamTest.probing');
    reason.textContent = v.reason;
    reason.hidden = !v.reason;

    if (report.nonHttp) {
      fill(endpoint, 'skipped', [`${report.scheme ?? ''}://`]);
    } else if (report.head) fill(endpoint, stepOf(report.head.ok), probeLines(report.head));
    else fill(endpoint, 'pending', [running ? translate('streamTest.probing') : translate('streamTest.pending')]);

    if (report.dash) {
      manifest.title.textContent = translate('streamTest.stage.dash');
      const d = report.dash;
      fill(manifest, d.ok ? (d.hevc ? 'warn' : 'ok') : 'fail', [
        d.status != null ? `${translate('streamTest.dash.manifest')} · ${d.status}` : null,
        d.error,
        d.videoCodecs?.length ? d.videoCodecs.join(', ') : null,
        d.encrypted ? `${translate('streamTest.dash.encrypted')}${d.clearKey ? ' (ClearKey)' : ''}` : null,
        d.bytes != null ? formatBytes(d.bytes) : null,
        d.latencyMs != null ? formatMs(d.latencyMs) : null,
      ]);
    } else if (report.playlist) {
      manifest.title.textContent = translate('streamTest.stage.playlist');
      const p = report.playlist;
      const top = p.topVariant;
      const dv = p.descendedVariant;
      fill(manifest, stepOf(p.ok), [
        p.status != null ? `GET · ${p.status}` : null,
        p.error,
        p.ok && p.isMaster ? translate('streamTest.masterPlaylist', { n: p.variantCount ?? 0 }) : null,
        p.ok && !p.isMaster ? translate('streamTest.mediaPlaylist', { n: p.segmentCount ?? 0 }) : null,
        top ? translate('streamTest.topVariant', { res: top.resolution ?? '-', bw: top.bandwidth != null ? Math.round(top.bandwidth / 1000) : '-' }) + (top.codecs ? ` (${top.codecs})` : '') : null,
        dv?.error ? `${redactSecrets(dv.url)}: ${dv.error}` : null,
        dv && !dv.error ? translate('streamTest.mediaPlaylist', { n: dv.segmentCount ?? 0 }) : null,
        (dv?.targetDuration ?? p.targetDuration) != null ? translate('streamTest.targetDuration', { n: dv?.targetDuration ?? p.targetDuration }) : null,
        p.ok && !p.isMaster && p.totalDuration ? translate('streamTest.window', { duration: p.totalDuration }) : null,
        p.bytes != null ? formatBytes(p.bytes) : null,
        p.latencyMs != null ? formatMs(p.latencyMs) : null,
      ]);
    } else {
      manifest.title.textContent = translate('streamTest.stage.playlist');
      fill(manifest, running ? 'pending' : 'skipped', [running ? translate('streamTest.pending') : translate('streamTest.skipped')]);
    }

    if (report.firstSegment) {
      const f = report.firstSegment;
      fill(segment, f.ok ? 'ok' : 'warn', [
        redactSecrets(f.url),
        ...probeLines(f),
        f.declaredDuration != null ? translate('streamTest.declaredDuration', { n: f.declaredDuration }) : null,
      ]);
    } else fill(segment, running ? 'pending' : 'skipped', [running ? translate('streamTest.pending') : translate('streamTest.skipped')]);

    const w = report.webviewProbe;
    if (!w) fill(browser, running ? 'pending' : 'skipped', [running ? translate('streamTest.pending') : '-']);
    else if ('skipped' in w) fill(browser, 'skipped', ['-']);
    else if ('blocked' in w) fill(browser, 'warn', [translate('streamTest.webview.blocked'), w.error, formatMs(w.latencyMs)]);
    else {
      fill(browser, w.ok ? 'ok' : 'warn', [
        `${w.status} · ${translate('streamTest.webview.allowed')}`,
        w.acao ? `Access-Control-Allow-Origin: ${w.acao}` : null,
        w.segmentOriginDiffers ? w.segmentOriginDiffers : null,
        formatMs(w.latencyMs),
      ]);
    }
  }

  function start(): void {
    const mine = ++run;
    again.disabled = true;
    draw({ url, startedAt: Date.now(), finishedAt: null, appOrigin: '', secureContext: false, mixedContent: false }, true);
    void diagnoseStream(url, (r) => {
      if (mine === run && dialog.open) draw(r, r.finishedAt === null);
    }).then((r) => {
      if (mine !== run) return;
      if (dialog.open) draw(r, false);
      again.disabled = false;
      dialog.dataset.done = 'true';
      resolveDone(r);
    });
  }

  again.addEventListener('click', () => {
    delete dialog.dataset.done;
    start();
  });
  copy.addEventListener('click', () => {
    if (!last) return;
    const text = JSON.stringify(redactDeep(last), null, 2);
    writeClipboardText(text).then(
      () => {
        copy.textContent = translate('streamTest.copied');
        if (copiedTimer) clearTimeout(copiedTimer);
        copiedTimer = setTimeout(() => (copy.textContent = translate('streamTest.copy')), COPIED_MS);
      },
      (e) => log.warn('[xt:diagnostic] copy failed:', e instanceof Error ? e.message : String(e)),
    );
  });
  close.addEventListener('click', () => closeDialog(dialog));
  closeOnBackdrop(dialog);

  const handle: StreamDiagnosticHandle = { dialog, done, close: () => closeDialog(dialog) };
  dialog.addEventListener('close', () => {
    // A test still running keeps going in the background, but draws nothing more.
    run += 1;
    if (copiedTimer) clearTimeout(copiedTimer);
    dialog.remove();
    if (current === handle) current = null;
    resolveDone(last);
  });
  current = handle;
  openDialog(dialog);
  close.focus();
  start();
  return handle;
}
