import type { PlayerHandle } from '../../../web/modules/player/source';

// A player whose media element the test drives: events are dispatched on it, the source
// loads are counted.
export function fakePlayer() {
  const el = document.createElement('video');
  const loads: string[] = [];
  let codec = { videoCodec: null as string | null, audioCodec: null as string | null, errorDetail: null as string | null };
  const handle = {
    src: async (o: { src: string }) => void loads.push(o.src),
    play: () => Promise.resolve(),
    pause: () => {},
    reset: () => {},
    dispose: () => {},
    on: (ev: string, fn: EventListener) => el.addEventListener(ev, fn),
    off: (ev: string, fn: EventListener) => el.removeEventListener(ev, fn),
    getMediaElement: () => el,
    codecInfo: () => ({ ...codec }),
    error: () => ({ code: 4, message: 'failed' }),
  } as unknown as PlayerHandle;
  return { el, loads, handle, setCodec: (c: Partial<typeof codec>) => (codec = { ...codec, ...c }) };
}
