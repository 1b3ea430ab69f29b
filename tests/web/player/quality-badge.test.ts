// The player's instruments in the test document: the quality chip's thresholds and its life on
// the container, the statistics overlay's formats, the shortcut, and the health feed from a
// fake handle's element and engine events.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const toasts: string[] = [];
vi.mock('../../../web/modules/ui/toast', () => ({
  showToast: (o: { title?: string }) => {
    toasts.push(o.title ?? '');
    return () => {};
  },
}));

import {
  attachQualityChip,
  createPlayerStats,
  formatBitrate,
  formatDropped,
  isStatsShortcut,
  openVideoScaleDialog,
  qualityLabel,
  statsRows,
  STATS_OVERLAY_KEY,
} from '../../../web/modules/player/quality-badge';
import { listHealthSessions, resetHealthForTests } from '../../../web/modules/player/stream-health';
import type { EngineEvent, EngineStats } from '../../../web/modules/player/engine-stats';
import type { PlayerHandle } from '../../../web/modules/player/source';

beforeEach(() => {
  resetHealthForTests();
  toasts.length = 0;
  sessionStorage.clear();
  document.body.replaceChildren();
});
afterEach(() => vi.useRealTimers());

describe('quality label', () => {
  it.each([
    [3840, 2160, '2160p'],
    [3840, 1600, '2160p'],
    [2560, 1440, '1440p'],
    [1920, 1080, '1080p'],
    [1920, 800, '1080p'],
    [1440, 1080, '1080p'],
    [1280, 720, '720p'],
    [1280, 544, '720p'],
    [1080, 1920, '1080p'],
    [1024, 576, '576p'],
    [720, 576, '576p'],
    [854, 480, '480p'],
    [640, 360, '360p'],
    [426, 240, '240p'],
    [320, 180, null],
    [160, 120, null],
    [0, 720, null],
    [1280, 0, null],
    [Number.NaN, 720, null],
  ])('%s x %s → %s', (w, h, want) => {
    expect(qualityLabel(w, h)).toBe(want);
  });
});

function fakeVideo(w: number, h: number): HTMLVideoElement {
  const v = document.createElement('video');
  Object.defineProperty(v, 'videoWidth', { configurable: true, get: () => w });
  Object.defineProperty(v, 'videoHeight', { configurable: true, get: () => h });
  return v;
}
const setSize = (v: HTMLVideoElement, w: number, h: number) => {
  Object.defineProperty(v, 'videoWidth', { configurable: true, get: () => w });
  Object.defineProperty(v, 'videoHeight', { configurable: true, get: () => h });
};

describe('quality chip', () => {
  it('shows a new label for 3 s, leaves, and is gone 200 ms later; the same label is not shown again', () => {
    vi.useFakeTimers();
    const box = document.createElement('div');
    const v = fakeVideo(1280, 720);
    box.append(v);
    document.body.append(box);
    const detach = attachQualityChip(box, null);
    v.dispatchEvent(new Event('loadedmetadata'));
    const chip = box.querySelector('.quality-chip')!;
    expect(chip.textContent).toBe('720p');
    expect(chip.getAttribute('role')).toBe('status');
    vi.advanceTimersByTime(3000);
    expect(chip.classList.contains('quality-chip--leaving')).toBe(true);
    vi.advanceTimersByTime(200);
    expect(box.querySelector('.quality-chip')).toBeNull();
    v.dispatchEvent(new Event('resize'));
    expect(box.querySelector('.quality-chip')).toBeNull();
    setSize(v, 1920, 800);
    v.dispatchEvent(new Event('resize'));
    expect(box.querySelector('.quality-chip')!.textContent).toBe('1080p');
    // "emptied" forgets the label: the next source shows its chip again.
    v.dispatchEvent(new Event('emptied'));
    expect(box.querySelector('.quality-chip')).toBeNull();
    v.dispatchEvent(new Event('loadedmetadata'));
    expect(box.querySelector('.quality-chip')!.textContent).toBe('1080p');
    detach();
    expect(box.querySelector('.quality-chip')).toBeNull();
  });

  it('stays away while the statistics overlay shows', () => {
    const box = document.createElement('div');
    const v = fakeVideo(1280, 720);
    const overlay = document.createElement('div');
    overlay.className = 'stats-overlay';
    box.append(v, overlay);
    attachQualityChip(box, null);
    v.dispatchEvent(new Event('loadedmetadata'));
    expect(box.querySelector('.quality-chip')).toBeNull();
  });
});

describe('overlay formats', () => {
  it.each([
    [null, '-'],
    [0, '-'],
    [-5, '-'],
    [999_499, '999 kbps'],
    [640_000, '640 kbps'],
    [1_000_000, '1.0 Mbps'],
    [5_250_000, '5.3 Mbps'],
  ])('bit rate %s → %s', (bps, want) => {
    expect(formatBitrate(bps as number | null)).toBe(want);
  });

  it.each([
    [3, 1200, '3 / 1200 (0.3%)'],
    [0, 0, '0'],
    [7, null, '7'],
    [null, 100, '-'],
  ])('dropped %s of %s → %s', (d, total, want) => {
    expect(formatDropped(d as number | null, total as number | null)).toBe(want);
  });

  const base: EngineStats = {
    engine: 'hls.js', declaredBitrateBps: 2_500_000, measuredBitrateBps: 640_000, levelIndex: 1, levelCount: 3, autoLevel: true,
    segmentDurationSeconds: 6, stalls: 0, videoWidth: 1280, videoHeight: 720, bufferedAheadSeconds: 12.34, droppedFrames: 3, totalFrames: 1200,
  };
  it.each<[string, Partial<EngineStats>, number | null, string[]]>([
    ['every value known', {}, 24.6, ['hls.js', '2.5 Mbps est. 640 kbps', 'auto · 2/3 · 720p', '1280x720', '25', '3 / 1200 (0.3%)', '12.3s', '6.0s']],
    ['only the measured rate, a fixed level, no height', { declaredBitrateBps: null, autoLevel: false, videoHeight: null }, null, ['hls.js', '640 kbps', '2/3', '-', '-', '3 / 1200 (0.3%)', '12.3s', '6.0s']],
    ['a plain element', { engine: 'native', declaredBitrateBps: null, measuredBitrateBps: null, levelIndex: null, levelCount: null, autoLevel: null, segmentDurationSeconds: null }, 30, ['native', '-', '720p', '1280x720', '30', '3 / 1200 (0.3%)', '12.3s', '-']],
  ])('rows: %s', (_name, change, fps, want) => {
    expect(statsRows({ ...base, ...change }, fps).map((r) => r.value)).toEqual(want);
  });
});

describe('the shortcut', () => {
  it.each([
    [{ code: 'KeyS', ctrlKey: true, shiftKey: true }, true],
    [{ code: 'KeyS', metaKey: true, shiftKey: true }, true],
    [{ code: 'KeyS', ctrlKey: true, shiftKey: true, altKey: true }, false],
    [{ code: 'KeyS', ctrlKey: true }, false],
    [{ code: 'KeyD', ctrlKey: true, shiftKey: true, key: 'S' }, false],
  ])('%o → %s', (init, want) => {
    expect(isStatsShortcut(new KeyboardEvent('keydown', init))).toBe(want);
  });
});

function fakeHandle(video: HTMLVideoElement, stats: Partial<EngineStats>) {
  let listener: ((e: EngineEvent) => void) | null = null;
  const handle = {
    el: () => video.parentElement!,
    getMediaElement: () => video,
    engineStats: () => ({ ...({ engine: 'hls.js', declaredBitrateBps: null, measuredBitrateBps: null, levelIndex: null, levelCount: null, autoLevel: null, segmentDurationSeconds: null, stalls: null, videoWidth: 1280, videoHeight: 720, bufferedAheadSeconds: 1, droppedFrames: 0, totalFrames: 0 } as EngineStats), ...stats }),
    onEngineEvent: (fn: (e: EngineEvent) => void) => {
      listener = fn;
      return () => (listener = null);
    },
  } as unknown as PlayerHandle;
  return { handle, fire: (kind: EngineEvent['kind'], detail: string) => listener?.({ kind, detail, at: Date.now() }), stats };
}

describe('statistics overlay and health feed', () => {
  it('Ctrl+Shift+S shows the rows, stores the state and toasts; it is ignored in a text field and under a dialog', () => {
    const box = document.createElement('div');
    const v = fakeVideo(1280, 720);
    box.append(v);
    document.body.append(box);
    const { handle } = fakeHandle(v, {});
    const stats = createPlayerStats({ getContainer: () => box, getHandle: () => handle, sessionKind: 'live', backendLabel: 'artplayer' });
    const press = (target: EventTarget = document.body) =>
      target.dispatchEvent(new KeyboardEvent('keydown', { code: 'KeyS', key: 'S', ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true }));
    const overlay = box.querySelector<HTMLElement>('.stats-overlay')!;
    expect(overlay.hidden).toBe(true);
    expect(overlay.getAttribute('aria-hidden')).toBe('true');
    press();
    expect(overlay.hidden).toBe(false);
    expect(sessionStorage.getItem(STATS_OVERLAY_KEY)).toBe('1');
    expect(toasts).toEqual(['Playback stats on']);
    const rows = [...overlay.querySelectorAll('.stats-overlay__row')].map((r) => [r.querySelector('dt')!.textContent, r.querySelector('dd')!.textContent]);
    expect(rows.slice(0, 4)).toEqual([['Engine', 'hls.js'], ['Bitrate', '-'], ['Quality', '720p'], ['Resolution', '1280x720']]);

    const input = document.createElement('input');
    document.body.append(input);
    press(input);
    expect(overlay.hidden).toBe(false);
    const dialog = document.createElement('dialog');
    dialog.setAttribute('open', '');
    document.body.append(dialog);
    press();
    expect(overlay.hidden).toBe(false);
    dialog.remove();
    press();
    expect(overlay.hidden).toBe(true);
    expect(sessionStorage.getItem(STATS_OVERLAY_KEY)).toBe('0');
    expect(toasts).toEqual(['Playback stats on', 'Playback stats off']);
    stats.teardown();
    expect(box.querySelector('.stats-overlay')).toBeNull();
  });

  it('feeds element and engine events into the session and samples dropped frames every 5 s', () => {
    vi.useFakeTimers();
    const box = document.createElement('div');
    const v = fakeVideo(1280, 720);
    box.append(v);
    document.body.append(box);
    const fake = fakeHandle(v, { droppedFrames: 10 });
    const stats = createPlayerStats({ getContainer: () => box, getHandle: () => fake.handle, sessionKind: 'live', backendLabel: () => 'videojs' });
    stats.startSession({ label: 'News', seq: 4 });
    v.dispatchEvent(new Event('waiting'));
    v.dispatchEvent(new Event('playing'));
    fake.fire('variant', 'level 2');
    fake.fire('fatal', 'networkError');
    fake.fire('engine-switch', 'hls.js -> native');
    fake.stats.droppedFrames = 25;
    vi.advanceTimersByTime(5000);
    v.dispatchEvent(new Event('ended'));
    stats.endSession('giveup');
    const [s] = listHealthSessions();
    expect({ label: s.label, seq: s.seq, kind: s.kind, backend: s.backend, engine: s.engine }).toEqual({ label: 'News', seq: 4, kind: 'live', backend: 'videojs', engine: 'hls.js' });
    expect(s.entries.map((e) => [e.kind, e.detail])).toEqual([
      ['start', ''], ['waiting', ''], ['playing', ''], ['variant', 'level 2'], ['error', 'networkError'],
      ['fallback', 'hls.js -> native'], ['dropped', '15'], ['end', 'ended'], ['end', 'giveup'],
    ]);
    stats.teardown();
  });
});

describe('video scale dialog', () => {
  it('checks the current mode, previews on focus and answers the chosen one with the switch', async () => {
    const previews: string[] = [];
    const answer = openVideoScaleDialog({ currentMode: 'zoom', onPreview: (m) => previews.push(m), applyAllDefault: true });
    const dialog = document.querySelector('dialog.video-scale')!;
    const modes = [...dialog.querySelectorAll<HTMLButtonElement>('.video-scale__mode')];
    expect(modes.map((b) => [b.dataset.mode, b.textContent, b.getAttribute('aria-checked')])).toEqual([
      ['fit', 'Fit', 'false'], ['fill', 'Fill', 'false'], ['zoom', 'Zoom', 'true'], ['16:9', '16:9', 'false'], ['4:3', '4:3', 'false'],
    ]);
    modes[3].dispatchEvent(new Event('focus'));
    expect(previews.at(-1)).toBe('16:9');
    modes[1].click();
    await expect(answer).resolves.toEqual({ mode: 'fill', applyToAll: true });
    expect(document.querySelector('dialog.video-scale')).toBeNull();
  });

  it('answers null when closed without a choice', async () => {
    const answer = openVideoScaleDialog({ currentMode: 'fit' });
    document.querySelector<HTMLButtonElement>('dialog.video-scale [data-action="close"]')!.click();
    await expect(answer).resolves.toBeNull();
  });
});
