// The player-side instruments of the Live TV and detail pages: the playback statistics overlay
// (Ctrl+Shift+S) with the feed from the player into the stream health log, the transient quality
// chip ("1080p") when the picture size changes, picture-in-picture, the video scale dialog, and
// keyboard focus inside the player.

import { translate } from '../../i18n/i18n';
import { createLogger } from '../core/log';
import { closeDialog, closeOnBackdrop, openDialog } from '../ui/dialog';
import { el } from '../ui/dom';
import { sn } from '../ui/spatial-navigation';
import { showToast } from '../ui/toast';
import { framesPerSecond, readMediaStats, type EngineEvent, type EngineStats, type FrameSample } from './engine-stats';
import type { PlayerHandle } from './source';
import { beginHealthSession, endHealthSession, hasActiveHealthSession, recordHealth, type HealthKind } from './stream-health';
import { VIDEO_SCALE_MODES, type VideoScaleMode } from './video-scale';

const statsLog = createLogger('player-stats');
const pipLog = createLogger('pip');

export const STATS_OVERLAY_KEY = 'xt_stats_overlay';
const REFRESH_MS = 1000;
const SAMPLE_MS = 5000;
const TOAST_MS = 1500;

// ---- formats -------------------------------------------------------------------------------

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export function formatBitrate(bps: number | null | undefined): string {
  if (!finite(bps) || bps <= 0) return '-';
  return bps < 1_000_000 ? `${Math.round(bps / 1000)} kbps` : `${(bps / 1_000_000).toFixed(1)} Mbps`;
}

export function formatBitrateRow(declared: number | null | undefined, measured: number | null | undefined): string {
  const d = formatBitrate(declared);
  const m = formatBitrate(measured);
  if (d !== '-' && m !== '-') return `${d} ${translate('player.stats.estimated', { value: m })}`;
  return d !== '-' ? d : m;
}

export function formatVariant(s: Pick<EngineStats, 'autoLevel' | 'levelIndex' | 'levelCount' | 'videoWidth' | 'videoHeight'>): string {
  const parts: string[] = [];
  if (s.autoLevel) parts.push(translate('player.stats.auto'));
  if (finite(s.levelIndex) && finite(s.levelCount)) parts.push(`${s.levelIndex + 1}/${s.levelCount}`);
  if (finite(s.videoHeight) && s.videoHeight > 0) parts.push(`${s.videoHeight}p`);
  else if (finite(s.videoWidth) && finite(s.videoHeight)) parts.push(`${s.videoWidth}x${s.videoHeight}`);
  return parts.length ? parts.join(' · ') : '-';
}

export function formatDropped(dropped: number | null | undefined, total: number | null | undefined): string {
  if (!finite(dropped)) return '-';
  if (finite(total) && total > 0) return `${dropped} / ${total} (${((dropped / total) * 100).toFixed(1)}%)`;
  return String(dropped);
}

export function formatSeconds(s: number | null | undefined): string {
  return finite(s) ? `${s.toFixed(1)}s` : '-';
}

export function formatResolution(w: number | null | undefined, h: number | null | undefined): string {
  return finite(w) && finite(h) && w > 0 && h > 0 ? `${w}x${h}` : '-';
}

export interface StatsRow {
  key: string;
  value: string;
}

/** The overlay's eight rows for one statistics snapshot and frame rate. */
export function statsRows(s: EngineStats | (Omit<EngineStats, 'engine'> & { engine: string | null }), fps: number | null): StatsRow[] {
  return [
    { key: 'player.stats.engine', value: s.engine || '-' },
    { key: 'player.stats.bitrate', value: formatBitrateRow(s.declaredBitrateBps, s.measuredBitrateBps) },
    { key: 'player.stats.variant', value: formatVariant(s) },
    { key: 'player.stats.resolution', value: formatResolution(s.videoWidth, s.videoHeight) },
    { key: 'player.stats.fps', value: finite(fps) ? String(Math.round(fps)) : '-' },
    { key: 'player.stats.dropped', value: formatDropped(s.droppedFrames, s.totalFrames) },
    { key: 'player.stats.buffered', value: formatSeconds(s.bufferedAheadSeconds) },
    { key: 'player.stats.segment', value: formatSeconds(s.segmentDurationSeconds) },
  ];
}

function snapshotOf(handle: PlayerHandle | null): (Omit<EngineStats, 'engine'> & { engine: string | null }) | null {
  if (!handle) return null;
  try {
    if (typeof handle.engineStats === 'function') return handle.engineStats();
  } catch {
    // fall through to the element's own counters
  }
  let media: HTMLVideoElement | null = null;
  try {
    media = handle.getMediaElement();
  } catch {
    media = null;
  }
  const m = readMediaStats(media);
  return {
    engine: null,
    declaredBitrateBps: null,
    measuredBitrateBps: null,
    levelIndex: null,
    levelCount: null,
    autoLevel: null,
    segmentDurationSeconds: null,
    stalls: null,
    ...m,
  };
}

// ---- statistics overlay and health feed ------------------------------------------------------

export interface PlayerStatsOptions {
  getContainer: () => HTMLElement | null | undefined;
  getHandle: () => PlayerHandle | null | undefined;
  isSuppressed?: () => boolean;
  sessionKind: string;
  backendLabel: string | (() => string);
}

export interface PlayerStats {
  startSession(o: { label: string; seq?: number | null }): void;
  endSession(reason?: string): void;
  record(kind: HealthKind, detail?: unknown): void;
  toggleOverlay(): boolean;
  isOverlayVisible(): boolean;
  openHealthDialog(): Promise<void>;
  teardown(): void;
}

function readOverlayState(): boolean {
  try {
    return sessionStorage.getItem(STATS_OVERLAY_KEY) === '1';
  } catch {
    return false;
  }
}

function writeOverlayState(on: boolean): void {
  try {
    sessionStorage.setItem(STATS_OVERLAY_KEY, on ? '1' : '0');
  } catch {
    // storage refused: the state holds for this page
  }
}

export function isTextField(t: EventTarget | null): boolean {
  const e = t as HTMLElement | null;
  if (!e || typeof e.closest !== 'function') return false;
  return !!e.closest('input, textarea, select, [contenteditable=""], [contenteditable="true"]');
}

/** Ctrl+Shift+S (Cmd too), by the physical key, without Alt. */
export function isStatsShortcut(e: KeyboardEvent): boolean {
  return (e.ctrlKey || e.metaKey) && e.shiftKey && !e.altKey && e.code === 'KeyS';
}

const MEDIA_TO_HEALTH: Record<string, HealthKind> = { playing: 'playing', waiting: 'waiting', stalled: 'stalled', ended: 'end' };
const ENGINE_TO_HEALTH: Record<string, HealthKind> = { variant: 'variant', 'engine-error': 'error', fatal: 'error', 'engine-switch': 'fallback', recover: 'recover' };

export function createPlayerStats(o: PlayerStatsOptions): PlayerStats {
  const backend = () => (typeof o.backendLabel === 'function' ? o.backendLabel() : o.backendLabel);
  let visible = readOverlayState();
  let refreshTimer: ReturnType<typeof setInterval> | null = null;
  let sampleTimer: ReturnType<typeof setInterval> | null = null;
  let prevFrames: FrameSample | null = null;
  let fps: number | null = null;
  let lastDropped: number | null = null;
  let boundContainer: HTMLElement | null = null;
  let boundHandle: PlayerHandle | null = null;
  let unsubscribeEngine: (() => void) | null = null;

  const rows = new Map<string, HTMLElement>();
  const list = el('dl', { className: 'stats-overlay__rows' });
  for (const r of statsRows(snapshotOf(null) ?? ({} as EngineStats), null)) {
    const value = el('dd', { className: 'stats-overlay__value', text: '-' });
    rows.set(r.key, value);
    list.append(el('div', { className: 'stats-overlay__row', data: { row: r.key.slice('player.stats.'.length) } }, el('dt', { className: 'stats-overlay__label', text: translate(r.key) }), value));
  }
  const overlay = el('div', { className: 'stats-overlay', hidden: true, attrs: { 'aria-hidden': 'true' } }, list);
  let home: HTMLElement | null = null;

  function place(): void {
    const container = o.getContainer() ?? null;
    if (container && container !== home) {
      home = container;
      if (getComputedStyle(container).position === 'static') container.style.position = 'relative';
    }
    const fs = document.fullscreenElement;
    const target = fs && home && (fs.contains(home) || home.contains(fs)) ? fs : home;
    if (target && overlay.parentElement !== target) target.appendChild(overlay);
    if (fs && target === fs) overlay.dataset.fs = 'on';
    else delete overlay.dataset.fs;
  }

  function paint(): void {
    const s = snapshotOf(o.getHandle() ?? null);
    if (!s) {
      for (const v of rows.values()) v.textContent = '-';
      return;
    }
    if (finite(s.totalFrames)) {
      const cur = { at: Date.now(), frames: s.totalFrames };
      const f = framesPerSecond(prevFrames, cur);
      if (f !== null) fps = f;
      prevFrames = cur;
    }
    for (const r of statsRows(s, fps)) {
      const v = rows.get(r.key);
      if (v && v.textContent !== r.value) v.textContent = r.value;
    }
  }

  function shouldRun(): boolean {
    return visible && !(o.isSuppressed?.() ?? false) && document.visibilityState !== 'hidden';
  }

  function sync(): void {
    place();
    overlay.hidden = !(visible && !(o.isSuppressed?.() ?? false));
    if (shouldRun()) {
      if (refreshTimer === null) {
        paint();
        refreshTimer = setInterval(() => (shouldRun() ? paint() : sync()), REFRESH_MS);
      }
    } else if (refreshTimer !== null) {
      clearInterval(refreshTimer);
      refreshTimer = null;
    }
  }

  function toggleOverlay(): boolean {
    visible = !visible;
    writeOverlayState(visible);
    prevFrames = null;
    sync();
    return visible;
  }

  const onKey = (e: KeyboardEvent) => {
    if (!isStatsShortcut(e) || e.defaultPrevented) return;
    if (isTextField(e.target) || document.querySelector('dialog[open]')) return;
    e.preventDefault();
    const on = toggleOverlay();
    showToast({ title: translate(on ? 'player.stats.on' : 'player.stats.off'), duration: TOAST_MS });
  };
  const onView = () => sync();

  // Media events do not bubble; a capturing listener on the container hears them from whichever
  // element the engine uses now.
  const onMedia = (e: Event) => {
    const kind = MEDIA_TO_HEALTH[e.type];
    if (!kind || !(e.target instanceof HTMLMediaElement)) return;
    recordHealth(kind, kind === 'end' ? 'ended' : '');
  };
  const onEngine = (ev: EngineEvent) => {
    const kind = ENGINE_TO_HEALTH[ev.kind];
    if (kind) recordHealth(kind, ev.detail);
  };

  function bind(): void {
    const container = o.getContainer() ?? null;
    if (container !== boundContainer) {
      for (const t of Object.keys(MEDIA_TO_HEALTH)) boundContainer?.removeEventListener(t, onMedia, true);
      boundContainer = container;
      for (const t of Object.keys(MEDIA_TO_HEALTH)) boundContainer?.addEventListener(t, onMedia, true);
    }
    const handle = o.getHandle() ?? null;
    if (handle !== boundHandle) {
      unsubscribeEngine?.();
      unsubscribeEngine = null;
      boundHandle = handle;
      try {
        unsubscribeEngine = handle?.onEngineEvent?.(onEngine) ?? null;
      } catch {
        unsubscribeEngine = null;
      }
    }
  }

  function sampleDropped(): void {
    if (!hasActiveHealthSession()) return;
    const d = snapshotOf(o.getHandle() ?? null)?.droppedFrames;
    if (!finite(d)) return;
    if (lastDropped !== null && d > lastDropped) recordHealth('dropped', String(d - lastDropped));
    lastDropped = d;
  }

  function stopSampling(): void {
    if (sampleTimer !== null) clearInterval(sampleTimer);
    sampleTimer = null;
  }

  document.addEventListener('keydown', onKey);
  document.addEventListener('visibilitychange', onView);
  document.addEventListener('fullscreenchange', onView);
  sync();

  return {
    startSession({ label, seq = null }) {
      prevFrames = null;
      lastDropped = null;
      const engine = snapshotOf(o.getHandle() ?? null)?.engine ?? null;
      beginHealthSession({ label, kind: o.sessionKind, backend: backend(), engine, seq });
      bind();
      sampleDropped();
      stopSampling();
      sampleTimer = setInterval(() => {
        bind();
        sampleDropped();
      }, SAMPLE_MS);
      sync();
    },
    endSession(reason) {
      endHealthSession(reason);
      stopSampling();
    },
    record(kind, detail = '') {
      recordHealth(kind, detail);
    },
    toggleOverlay,
    isOverlayVisible: () => visible,
    async openHealthDialog() {
      try {
        const m = await import('./stream-health-dialog');
        m.openStreamHealthDialog();
      } catch (e) {
        statsLog.warn('[xt:player-stats] health dialog failed', e instanceof Error ? e.message : String(e));
      }
    },
    teardown() {
      stopSampling();
      if (refreshTimer !== null) clearInterval(refreshTimer);
      refreshTimer = null;
      document.removeEventListener('keydown', onKey);
      document.removeEventListener('visibilitychange', onView);
      document.removeEventListener('fullscreenchange', onView);
      for (const t of Object.keys(MEDIA_TO_HEALTH)) boundContainer?.removeEventListener(t, onMedia, true);
      boundContainer = null;
      unsubscribeEngine?.();
      unsubscribeEngine = null;
      boundHandle = null;
      overlay.remove();
    },
  };
}

// ---- quality chip ----------------------------------------------------------------------------

const CHIP_STEPS: ReadonlyArray<[number, string]> = [
  [2100, '2160p'],
  [1380, '1440p'],
  [1000, '1080p'],
  [690, '720p'],
  [540, '576p'],
  [440, '480p'],
  [330, '360p'],
  [200, '240p'],
];

/** The quality label of a picture size; null below 240p or for a size that is not positive. */
export function qualityLabel(width: number, height: number): string | null {
  if (!finite(width) || !finite(height) || width <= 0 || height <= 0) return null;
  const n = Math.max(Math.min(width, height), Math.round((Math.max(width, height) * 9) / 16));
  return CHIP_STEPS.find(([min]) => n >= min)?.[1] ?? null;
}

const CHIP_LEAVE_MS = 200;

export function attachQualityChip(container: HTMLElement, handle: PlayerHandle | null, { visibleMs = 3000 }: { visibleMs?: number } = {}): () => void {
  let last: string | null = null;
  let chip: HTMLElement | null = null;
  let hideTimer: ReturnType<typeof setTimeout> | null = null;
  let removeTimer: ReturnType<typeof setTimeout> | null = null;

  const clearTimers = () => {
    if (hideTimer) clearTimeout(hideTimer);
    if (removeTimer) clearTimeout(removeTimer);
    hideTimer = removeTimer = null;
  };
  const removeChip = () => {
    clearTimers();
    chip?.remove();
    chip = null;
  };
  const overlayShown = () => !!container.querySelector('.stats-overlay:not([hidden])') || !!document.querySelector('.stats-overlay[data-fs="on"]:not([hidden])');

  function show(label: string): void {
    removeChip();
    if (overlayShown()) return;
    chip = el('div', { className: 'quality-chip', text: label, attrs: { role: 'status', 'aria-live': 'polite', title: translate('player.qualityBadge.tooltip') } });
    if (getComputedStyle(container).position === 'static') container.style.position = 'relative';
    container.appendChild(chip);
    const mine = chip;
    hideTimer = setTimeout(() => {
      mine.classList.add('quality-chip--leaving');
      removeTimer = setTimeout(() => {
        mine.remove();
        if (chip === mine) chip = null;
      }, CHIP_LEAVE_MS);
    }, visibleMs);
  }

  const media = (e: Event): HTMLVideoElement | null => {
    const t = e.target;
    if (t instanceof HTMLVideoElement) return t;
    try {
      return handle?.getMediaElement() ?? null;
    } catch {
      return null;
    }
  };
  const onSize = (e: Event) => {
    const v = media(e);
    if (!v) return;
    const label = qualityLabel(v.videoWidth, v.videoHeight);
    if (!label || label === last) return;
    last = label;
    show(label);
  };
  const onEmptied = (e: Event) => {
    if (!(e.target instanceof HTMLMediaElement)) return;
    removeChip();
    last = null;
  };
  // Capturing on the container: media events do not bubble, and engines may swap the element.
  container.addEventListener('resize', onSize, true);
  container.addEventListener('loadedmetadata', onSize, true);
  container.addEventListener('emptied', onEmptied, true);
  return () => {
    container.removeEventListener('resize', onSize, true);
    container.removeEventListener('loadedmetadata', onSize, true);
    container.removeEventListener('emptied', onEmptied, true);
    removeChip();
  };
}

// ---- picture-in-picture ----------------------------------------------------------------------

export async function togglePictureInPicture(handle: PlayerHandle | null | undefined): Promise<void> {
  if (!handle) return;
  try {
    const v = handle.getMediaElement();
    const doc = v.ownerDocument as Document & { pictureInPictureEnabled?: boolean; pictureInPictureElement?: Element | null; exitPictureInPicture?: () => Promise<void> };
    const video = v as HTMLVideoElement & { disablePictureInPicture?: boolean; requestPictureInPicture?: () => Promise<unknown> };
    if (!doc.pictureInPictureEnabled || video.disablePictureInPicture || typeof video.requestPictureInPicture !== 'function') return;
    if (doc.pictureInPictureElement === v) {
      await doc.exitPictureInPicture?.();
      return;
    }
    if (v.readyState < 2) await v.play();
    await video.requestPictureInPicture();
  } catch (e) {
    pipLog.warn('[xt:pip] picture-in-picture toggle failed:', e instanceof Error ? e.message : String(e));
  }
}

/** Entering picture-in-picture when the app goes to the background is an Android host's; nothing here. */
export function bindPipAutoEnter(_handle: PlayerHandle | null | undefined): () => void {
  return () => {};
}

// The Android host calls these around its own picture-in-picture window; this system has none.
if (typeof window !== 'undefined') {
  const w = window as unknown as Record<string, unknown>;
  w.__xtPipFullscreen ??= () => document.documentElement.setAttribute('data-pip-fullscreen', 'on');
  w.__xtPipExitFullscreen ??= () => document.documentElement.removeAttribute('data-pip-fullscreen');
}

// ---- video scale dialog ----------------------------------------------------------------------

const SCALE_KEYS: Record<VideoScaleMode, string> = {
  fit: 'stream.scale.fit',
  fill: 'stream.scale.fill',
  zoom: 'stream.scale.zoom',
  '16:9': 'stream.scale.ratio169',
  '4:3': 'stream.scale.ratio43',
};

export function videoScaleLabelKey(mode: VideoScaleMode | string): string {
  return SCALE_KEYS[mode as VideoScaleMode] ?? SCALE_KEYS.fit;
}

export interface VideoScaleDialogOptions {
  currentMode: VideoScaleMode | string;
  onPreview?: (mode: VideoScaleMode) => void;
  applyAllLabelKey?: string;
  applyAllDefault?: boolean;
}

export function openVideoScaleDialog(o: VideoScaleDialogOptions): Promise<{ mode: VideoScaleMode; applyToAll: boolean } | null> {
  return new Promise((resolve) => {
    let answer: { mode: VideoScaleMode; applyToAll: boolean } | null = null;
    const toggle = el('input', { className: 'video-scale__switch', type: 'checkbox', attrs: { role: 'switch' } });
    toggle.checked = !!o.applyAllDefault;
    const options = el('div', { className: 'video-scale__modes', attrs: { role: 'radiogroup', 'aria-labelledby': 'xt-video-scale-title' } });
    const dialog = el(
      'dialog',
      { className: 'xt-dialog video-scale', attrs: { 'aria-labelledby': 'xt-video-scale-title' } },
      el('h2', { className: 'video-scale__title', id: 'xt-video-scale-title', text: translate('stream.scale.title') }),
      options,
    );
    for (const mode of VIDEO_SCALE_MODES) {
      const checked = mode === o.currentMode;
      const drawing = el('span', { className: 'video-scale__drawing', data: { mode }, attrs: { 'aria-hidden': 'true' } }, el('span', { className: 'video-scale__picture' }));
      const b = el('button', { className: 'video-scale__mode', data: { mode }, attrs: { role: 'radio', 'aria-checked': String(checked) } }, drawing, el('span', { text: translate(SCALE_KEYS[mode]) }));
      const preview = () => o.onPreview?.(mode);
      b.addEventListener('focus', preview);
      b.addEventListener('pointerenter', preview);
      b.addEventListener('click', () => {
        answer = { mode, applyToAll: toggle.checked };
        closeDialog(dialog);
      });
      options.append(b);
    }
    const close = el('button', { className: 'btn', text: translate('common.close'), data: { action: 'close' } });
    close.addEventListener('click', () => closeDialog(dialog));
    dialog.append(
      el('label', { className: 'video-scale__apply' }, toggle, el('span', { text: translate(o.applyAllLabelKey ?? 'stream.scale.applyAll') })),
      el('div', { className: 'video-scale__actions' }, close),
    );
    closeOnBackdrop(dialog);
    dialog.addEventListener('close', () => {
      dialog.remove();
      resolve(answer);
    });
    document.body.appendChild(dialog);
    openDialog(dialog);
    (options.querySelector<HTMLElement>('[aria-checked="true"]') ?? options.querySelector<HTMLElement>('button'))?.focus();
  });
}

// ---- focus inside the player -----------------------------------------------------------------

const CONTROL_BUTTONS = '.art-controls button, .art-control, .vjs-control-bar button, .shaka-controls-button-panel button';
const ARROWS: Record<string, string> = { ArrowLeft: 'left', ArrowRight: 'right', ArrowUp: 'up', ArrowDown: 'down' };
const ACTIVE_MS = 1500;

export function keepPlayerControlsFocusable(handle: PlayerHandle | null | undefined): () => void {
  if (!handle) return () => {};
  const root = handle.el();
  let timer: ReturnType<typeof setInterval> | null = null;
  const wake = () => {
    try {
      handle.userActive?.(true);
    } catch {
      // a back-end without the notion
    }
  };
  const onIn = () => {
    wake();
    if (timer === null) timer = setInterval(() => (root.contains(document.activeElement) ? wake() : onOut()), ACTIVE_MS);
  };
  const onOut = () => {
    if (root.contains(document.activeElement)) return;
    if (timer !== null) clearInterval(timer);
    timer = null;
  };
  const onKey = (e: KeyboardEvent) => {
    const dir = ARROWS[e.key];
    const mods = e.ctrlKey || e.altKey || e.metaKey || e.shiftKey;
    if (handle.isFullscreen() && (dir || e.key === 'Enter')) wake();
    if (!dir || mods) return;
    const nav = sn();
    if (nav && nav.move(dir)) {
      e.preventDefault();
      e.stopPropagation();
    }
  };
  const onFullscreen = () => {
    if (!handle.isFullscreen()) return;
    wake();
    root.querySelector<HTMLElement>(CONTROL_BUTTONS)?.focus();
  };
  // Focus moving between two controls leaves and enters at once: look once it settled.
  const onFocusOut = () => setTimeout(onOut, 0);
  root.addEventListener('focusin', onIn);
  root.addEventListener('focusout', onFocusOut);
  root.addEventListener('keydown', onKey);
  document.addEventListener('fullscreenchange', onFullscreen);
  return () => {
    if (timer !== null) clearInterval(timer);
    timer = null;
    root.removeEventListener('focusin', onIn);
    root.removeEventListener('focusout', onFocusOut);
    root.removeEventListener('keydown', onKey);
    document.removeEventListener('fullscreenchange', onFullscreen);
  };
}
