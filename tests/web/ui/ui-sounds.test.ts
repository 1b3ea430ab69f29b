// Interface sounds: a page makes no audio context by itself (in the web view that can hold the
// page for a fork of its process); the first sound makes one and plays the bytes fetched ahead.
import { afterEach, beforeEach, expect, it, vi } from 'vitest';

const played: string[] = [];
let contexts = 0;
let failDecodes = 0;

class FakeContext {
  state = 'running';
  destination = {};
  constructor() {
    contexts += 1;
  }
  resume = async () => {};
  decodeAudioData = async (bytes: ArrayBuffer) => {
    if (failDecodes > 0 && failDecodes--) throw new Error('cannot decode');
    return { name: new TextDecoder().decode(bytes) };
  };
  createBufferSource() {
    const src = { buffer: null as { name: string } | null, connect: () => {}, start: () => void played.push(src.buffer!.name) };
    return src;
  }
}

const fetched: string[] = [];
async function load() {
  vi.resetModules();
  return import('../../../web/modules/ui/ui-sounds');
}

beforeEach(() => {
  played.length = fetched.length = contexts = failDecodes = 0;
  vi.useFakeTimers();
  (globalThis as any).AudioContext = FakeContext;
  vi.stubGlobal('fetch', async (url: string) => {
    fetched.push(url);
    return { arrayBuffer: async () => new TextEncoder().encode(url).buffer };
  });
  localStorage.setItem('xt_ui_sounds', '1');
  // The launch chime has played in this session.
  sessionStorage.setItem('xt_ui_launch_chimed', '1');
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  delete (globalThis as any).AudioContext;
  localStorage.clear();
  sessionStorage.clear();
});

it('a page fetches the nav sound ahead but makes no audio context until a sound plays', async () => {
  const { installUiSounds, playUiSound } = await load();
  installUiSounds();
  await vi.runAllTimersAsync();
  expect(fetched).toEqual(['/sounds/ui-nav.wav']);
  expect(contexts).toBe(0);

  expect(await playUiSound('nav')).toBe(true);
  expect(contexts).toBe(1);
  expect(played).toEqual(['/sounds/ui-nav.wav']);
  expect(fetched).toEqual(['/sounds/ui-nav.wav']);
});

it('a sound whose decoding failed is fetched and decoded again by the next one', async () => {
  const { installUiSounds, playUiSound } = await load();
  installUiSounds();
  await vi.runAllTimersAsync();
  failDecodes = 1;
  expect(await playUiSound('confirm')).toBe(false);
  expect(await playUiSound('confirm')).toBe(true);
  expect(played).toEqual(['/sounds/ui-confirm.wav']);
  expect(fetched).toEqual(['/sounds/ui-nav.wav', '/sounds/ui-confirm.wav', '/sounds/ui-confirm.wav']);
});
