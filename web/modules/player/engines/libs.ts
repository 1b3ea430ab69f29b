// The player libraries, each imported on first use; the promise is kept, so a library loads
// once per page and a failed load is tried again by the next caller.

import { isNativeHost } from '../../native/native';
import { useNativeNetworking } from './loaders';

function once<T>(load: () => Promise<T>): () => Promise<T> {
  let pending: Promise<T> | null = null;
  return () => {
    pending ??= load().catch((e) => {
      pending = null;
      throw e;
    });
    return pending;
  };
}

const def = (m: any) => m?.default ?? m;

export const loadHls = once(async () => def(await import('hls.js')));

// Built from our patched copy of the library's sources (see vendor/mpegts.js/tamo-vuru.patch).
export const loadMpegts = once(async () => def(await import('@vendor/mpegts.js/src/mpegts.js')));

// Each Shaka build keeps its own networking plugins: inside the program both fetch through the
// native HTTP module (providers answer no cross-origin requests).
const shakaNetworking = <T>(shaka: T): T => (isNativeHost() ? useNativeNetworking(shaka) : shaka);

export const loadShaka = once(async () => shakaNetworking(def(await import('shaka-player/dist/shaka-player.compiled.js'))));

export const loadShakaUi = once(async () => {
  const [m] = await Promise.all([
    import('shaka-player/dist/shaka-player.ui.js'),
    import('shaka-player/dist/controls.css'),
  ]);
  return shakaNetworking(def(m));
});

export const loadVideojs = once(async () => {
  const [m] = await Promise.all([import('video.js'), import('video.js/dist/video-js.css')]);
  return def(m);
});

export const loadArtplayer = once(async () => def(await import('artplayer')));
