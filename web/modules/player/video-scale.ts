// Video scale modes and the controller that applies one to a player container through CSS.

export const VIDEO_SCALE_MODES = Object.freeze(['fit', 'fill', 'zoom', '16:9', '4:3'] as const);
export type VideoScaleMode = (typeof VIDEO_SCALE_MODES)[number];

export function isVideoScaleMode(mode: unknown): mode is VideoScaleMode {
  return typeof mode === 'string' && (VIDEO_SCALE_MODES as readonly string[]).includes(mode);
}

export function normalizeVideoScale(mode: unknown): VideoScaleMode {
  return isVideoScaleMode(mode) ? mode : 'fit';
}

const RATIOS: Partial<Record<VideoScaleMode, number>> = { '16:9': 16 / 9, '4:3': 4 / 3 };
const ATTR = 'data-xt-video-scale';
const STYLE_ID = 'xt-video-scale-style';
const PROPS = ['left', 'top', 'width', 'height'].map((p) => `--xt-video-scale-${p}`);

// !important because the player libraries set inline sizes on their video elements.
const STYLE_RULES = `
[${ATTR}="fill"] video { object-fit: fill !important; width: 100% !important; height: 100% !important; }
[${ATTR}="zoom"] video { object-fit: cover !important; width: 100% !important; height: 100% !important; }
[${ATTR}="ratio"] video {
  position: absolute !important; object-fit: fill !important; inset: auto !important; margin: 0 !important;
  left: var(--xt-video-scale-left, 0) !important; top: var(--xt-video-scale-top, 0) !important;
  width: var(--xt-video-scale-width, 100%) !important; height: var(--xt-video-scale-height, 100%) !important;
}`;

export interface LetterBox {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** The largest box of aspect `ratio` inside a frame of w × h, centred. */
export function letterboxRect(w: number, h: number, ratio: number): LetterBox {
  const W = Number.isFinite(w) && w > 0 ? w : 0;
  const H = Number.isFinite(h) && h > 0 ? h : 0;
  if (!(ratio > 0) || W <= 0 || H <= 0) return { left: 0, top: 0, width: W, height: H };
  const [width, height] = W / H > ratio ? [H * ratio, H] : [W, W / ratio];
  return { left: (W - width) / 2, top: (H - height) / 2, width, height };
}

function ensureStyle(doc: Document): void {
  if (doc.getElementById(STYLE_ID)) return;
  const style = doc.createElement('style');
  style.id = STYLE_ID;
  style.textContent = STYLE_RULES;
  (doc.head ?? doc.documentElement).appendChild(style);
}

export interface VideoScaleController {
  apply(mode: unknown): void;
  dispose(): void;
}

export function createVideoScaleController(
  getContainer: () => HTMLElement | null | undefined,
): VideoScaleController {
  let observer: ResizeObserver | null = null;
  let watched: Element | null = null; // the reference box observed besides the container
  let frame = 0;
  let onViewChange: (() => void) | null = null;

  function stop(): void {
    observer?.disconnect();
    observer = null;
    watched = null;
    if (frame) cancelAnimationFrame(frame);
    frame = 0;
    if (onViewChange) {
      document.removeEventListener('fullscreenchange', onViewChange);
      window.removeEventListener('resize', onViewChange);
      onViewChange = null;
    }
  }

  function reset(container: HTMLElement): void {
    stop();
    container.removeAttribute(ATTR);
    for (const p of PROPS) container.style.removeProperty(p);
  }

  function update(container: HTMLElement, ratio: number): void {
    const video = container.querySelector('video');
    if (!video) return;
    const parent = video.offsetParent;
    const ref = parent instanceof HTMLElement ? parent : container;
    if (ref !== container && ref !== watched && observer) {
      if (watched) observer.unobserve(watched);
      observer.observe(ref);
      watched = ref;
    }
    const box = letterboxRect(ref.clientWidth, ref.clientHeight, ratio);
    container.style.setProperty(PROPS[0], `${box.left}px`);
    container.style.setProperty(PROPS[1], `${box.top}px`);
    container.style.setProperty(PROPS[2], `${box.width}px`);
    container.style.setProperty(PROPS[3], `${box.height}px`);
  }

  function letterbox(container: HTMLElement, ratio: number): void {
    const run = () => update(container, ratio);
    if (typeof ResizeObserver !== 'undefined') {
      observer = new ResizeObserver(run);
      observer.observe(container);
    }
    onViewChange = () => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        run();
      });
    };
    document.addEventListener('fullscreenchange', onViewChange);
    window.addEventListener('resize', onViewChange);
    run();
  }

  return {
    apply(mode) {
      const container = getContainer();
      if (!container) return;
      ensureStyle(container.ownerDocument);
      reset(container);
      if (mode === 'fill' || mode === 'zoom') container.setAttribute(ATTR, mode);
      else if (mode === '16:9' || mode === '4:3') {
        container.setAttribute(ATTR, 'ratio');
        letterbox(container, RATIOS[mode]!);
      }
    },
    dispose() {
      const container = getContainer();
      if (container) reset(container);
      else stop();
    },
  };
}
