// Mounts one view module per TV route into the shell and keeps the shell across in-place swaps.
import { whenIdle } from '../../core/idle';
import { emit, TV_VIEW_MOUNTED_EVENT } from '../../core/events';
import { resumeViewTransitions, suppressViewTransitions } from '../../ui/motion';
import { tvRoutePath, tvRouteViews, tvViewLoaders } from './views';
import type { TvView, TvViewLoader } from '../../ui/tv-view';

// Sent after a view mounted; the name lives in the event map.
export { TV_VIEW_MOUNTED_EVENT };
const IDLE_PREFETCH: readonly string[] = ['movies', 'series', 'search', 'movies-detail', 'series-detail'];
const PAINT_FALLBACK_MS = 250;

const idleMoment = (timeoutMs: number, fallbackMs: number) => new Promise<void>((resolve) => whenIdle(resolve, timeoutMs, fallbackMs));

/** Resolves after the next frame has been painted, or after 250 ms at the latest. */
export function waitForPaint(): Promise<void> {
  return new Promise((resolve) => {
    const t = setTimeout(resolve, PAINT_FALLBACK_MS);
    requestAnimationFrame(() =>
      setTimeout(() => {
        clearTimeout(t);
        resolve();
      }, 0),
    );
  });
}

export interface ReturnFocusTarget {
  kind: string;
  id: string;
}
let returnFocus: ReturnFocusTarget | null = null;
export function setReturnFocusTarget(target: ReturnFocusTarget | null): void {
  returnFocus = target;
}
export function takeReturnFocusTarget(): ReturnFocusTarget | null {
  const t = returnFocus;
  returnFocus = null;
  return t;
}

function releaseImages(root: ParentNode | null): void {
  root?.querySelectorAll('img').forEach((img) => {
    img.loading = 'eager';
    img.removeAttribute('srcset');
    img.removeAttribute('src');
  });
}

export interface TvRouterOptions {
  loaders?: Readonly<Record<string, TvViewLoader>>;
  routes?: Readonly<Record<string, string>>;
}

let installed = false;

/** Wires the router to the client router's events; the returned function unwires it. */
export function installTvRouter(options: TvRouterOptions = {}): () => void {
  if (installed) return () => {};
  installed = true;
  const loaders = options.loaders ?? tvViewLoaders;
  const routes = options.routes ?? tvRouteViews;
  const cache = new Map<string, TvView>();
  const loading = new Map<string, Promise<TvView | null>>();
  let cleanup: (() => void) | null = null;
  let generation = 0;
  let prepainted: string | null = null;
  let prefetchStarted = false;

  const load = (name: string): Promise<TvView | null> => {
    const have = cache.get(name);
    if (have) return Promise.resolve(have);
    const loader = loaders[name];
    if (!loader) return Promise.resolve(null);
    let p = loading.get(name);
    if (!p) {
      p = loader().then(
        (m) => {
          cache.set(name, m.default);
          return m.default;
        },
        (e) => {
          loading.delete(name);
          throw e;
        },
      );
      loading.set(name, p);
    }
    return p;
  };

  const main = () => document.getElementById('tv-main');
  const viewRoot = (): HTMLElement | null => {
    const m = main();
    return m?.querySelector<HTMLElement>('[data-tv-view-root]') ?? m;
  };
  const releasePrepaint = () => {
    if (!prepainted) return;
    const view = cache.get(prepainted);
    prepainted = null;
    try {
      view?.releasePrepaint?.();
    } catch {
      /* the next view mounts anyway */
    }
  };

  const afterSwap = () => {
    releasePrepaint();
    const name = main()?.dataset.tvView;
    const root = viewRoot();
    const view = name ? cache.get(name) : undefined;
    if (!name || !root || !view?.prepaint) return;
    try {
      if (view.prepaint(root, new URL(location.href))) {
        root.dataset.prepainted = '1';
        prepainted = name;
      }
    } catch {
      /* mount draws it instead */
    }
  };

  const idlePrefetch = async () => {
    if (prefetchStarted) return;
    prefetchStarted = true;
    for (const name of IDLE_PREFETCH) {
      await idleMoment(8000, 1500);
      await load(name).catch(() => {});
    }
  };

  const pageLoad = async () => {
    requestAnimationFrame(resumeViewTransitions);
    const gen = generation;
    const name = main()?.dataset.tvView;
    if (!name) return;
    let view: TvView | null;
    try {
      view = await load(name);
    } catch (e) {
      console.warn(`[xt:tv] view ${name} did not load`, e);
      return;
    }
    if (gen !== generation) {
      releasePrepaint();
      return;
    }
    const root = viewRoot();
    if (!view || !root) return;
    prepainted = null;
    try {
      cleanup = view.mount(root, { view: name, url: new URL(location.href) }) || null;
    } catch (e) {
      console.warn(`[xt:tv] view ${name} failed to mount`, e);
      cleanup = null;
    }
    delete root.dataset.prepainted;
    emit(TV_VIEW_MOUNTED_EVENT, { view: name, path: location.pathname });
    void idlePrefetch();
  };

  const beforeSwap = () => {
    releasePrepaint();
    releaseImages(main());
    const done = cleanup;
    cleanup = null;
    try {
      done?.();
    } catch {
      /* a broken clean-up must not keep the next view out */
    }
    releaseImages(main());
    generation++;
  };
  const onPageLoad = () => void pageLoad();
  const onFocusIn = (e: Event) => {
    const a = (e.target as Element).closest?.('a[href]');
    const href = a?.getAttribute('href');
    if (!href || !href.startsWith('/tv')) return;
    const name = routes[tvRoutePath(new URL(href, location.href).pathname)];
    if (name) void load(name).catch(() => {});
  };
  const wiring: Array<[string, EventListener]> = [
    ['astro:before-preparation', suppressViewTransitions],
    ['astro:before-swap', beforeSwap],
    ['astro:after-swap', afterSwap],
    ['astro:page-load', onPageLoad],
    ['focusin', onFocusIn],
  ];
  for (const [name, fn] of wiring) document.addEventListener(name, fn);
  afterSwap();
  // Installed after the first load event (the library loads first): mount the first view now.
  if (document.readyState === 'complete') void pageLoad();
  return () => {
    for (const [name, fn] of wiring) document.removeEventListener(name, fn);
    generation++;
    installed = false;
  };
}
