import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { TvView } from '../../../../web/modules/ui/tv-view';

// A view whose module load the test settles by hand, recording what the router does with it.
function deferredView(name: string, log: string[]) {
  let settle!: () => void;
  let fail!: (e: unknown) => void;
  const view: TvView = {
    mount: () => {
      log.push(`mount ${name}`);
      return () => log.push(`cleanup ${name}`);
    },
  };
  const promise = new Promise<{ default: TvView }>((res, rej) => {
    settle = () => res({ default: view });
    fail = rej;
  });
  return { loader: () => promise, settle, fail };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

function swapTo(view: string) {
  document.dispatchEvent(new Event('astro:before-preparation'));
  document.dispatchEvent(new Event('astro:before-swap'));
  document.getElementById('tv-main')!.dataset.tvView = view;
  document.dispatchEvent(new Event('astro:after-swap'));
  document.dispatchEvent(new Event('astro:page-load'));
}

let uninstall: (() => void) | undefined;
async function install(loaders: Record<string, () => Promise<{ default: TvView }>>) {
  vi.resetModules();
  const { installTvRouter } = await import('../../../../web/modules/shell/tv/router');
  uninstall = installTvRouter({ loaders });
}

describe('TV router', () => {
  afterEach(() => uninstall?.());
  beforeEach(() => {
    document.body.innerHTML = '<main id="tv-main" data-tv-view="home"><section data-tv-view-root></section></main>';
  });

  it('mounts only the last view after a slow load and two quick swaps, and never runs a stale clean-up', async () => {
    const log: string[] = [];
    const home = deferredView('home', log);
    const movies = deferredView('movies', log);
    const series = deferredView('series', log);
    await install({ home: home.loader, movies: movies.loader, series: series.loader });

    swapTo('movies');
    swapTo('series');
    series.settle();
    await flush();
    movies.settle();
    home.settle();
    await flush();
    expect(log).toEqual(['mount series']);

    swapTo('home');
    swapTo('movies');
    await flush();
    expect(log).toEqual(['mount series', 'cleanup series', 'mount movies']);
  });

  it('tells the page which view mounted, and a broken clean-up or a failed load does not keep the next view out', async () => {
    const log: string[] = [];
    const mounted: unknown[] = [];
    document.addEventListener('xt:tv-view-mounted', (e) => mounted.push((e as CustomEvent).detail));
    const broken: TvView = {
      mount: () => () => {
        throw new Error('broken clean-up');
      },
    };
    const failing = deferredView('live', log);
    const movies = deferredView('movies', log);
    movies.settle();
    await install({ home: async () => ({ default: broken }), live: failing.loader, movies: movies.loader });
    await flush();
    swapTo('live');
    failing.fail(new Error('chunk missing'));
    await flush();
    swapTo('unknown-view');
    await flush();
    swapTo('movies');
    await flush();
    expect(log).toEqual(['mount movies']);
    expect(mounted.map((d) => (d as { view: string }).view)).toEqual(['home', 'movies']);
  });
});
