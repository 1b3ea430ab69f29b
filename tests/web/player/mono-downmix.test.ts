// Mono downmix: which sources get the gain graph, and the once-per-element cross-origin warning.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { applyMono, hasMonoGraph, warnIfCrossOriginWithGraph } from '../../../web/modules/player/mono-downmix';
import { setMonoAudioEnabled } from '../../../web/modules/stores/app-settings';

class FakeNode {
  channelCount = 2;
  channelCountMode = 'max';
  channelInterpretation = 'speakers';
  connect = vi.fn();
}
class FakeContext {
  static made = 0;
  state = 'suspended';
  destination = {};
  resume = vi.fn(async () => void (this.state = 'running'));
  constructor() {
    FakeContext.made += 1;
  }
  createMediaElementSource = () => new FakeNode();
  createGain = () => new FakeNode();
}

function element(src: string) {
  const el = document.createElement('video');
  Object.defineProperty(el, 'currentSrc', { value: src });
  return el;
}

let warnings: string[];
beforeEach(() => {
  (globalThis as any).AudioContext = FakeContext;
  warnings = [];
  vi.spyOn(console, 'warn').mockImplementation((...a: unknown[]) => void warnings.push(a.join(' ')));
  setMonoAudioEnabled(true);
});
afterEach(() => {
  vi.restoreAllMocks();
  delete (globalThis as any).AudioContext;
});

describe('mono downmix', () => {
  it.each([
    ['an engine\'s blob: source', 'blob:tamo://app/1234', true],
    ['a source of the page\'s own origin', `${location.origin}/media/a.mp4`, true],
    ['a cross-origin source', 'http://127.0.0.1:9/movie.mp4', false],
    ['an element with nothing loaded yet', '', false],
  ])('%s gets a graph: %s', (_what, src, graph) => {
    const el = element(src);
    applyMono(el);
    expect(hasMonoGraph(el)).toBe(graph);
    expect(warnings).toEqual([]);
  });

  it('a graph meeting cross-origin sources warns once per element; mono off leaves it in stereo', () => {
    const el = element('blob:x');
    applyMono(el);
    for (const url of ['http://127.0.0.1:9/a.mp4', 'http://127.0.0.1:9/b.mp4']) warnIfCrossOriginWithGraph(el, url);
    expect(warnings.filter((w) => w.includes('mono downmix is inactive'))).toHaveLength(1);
    setMonoAudioEnabled(false);
    applyMono(el);
    expect(hasMonoGraph(el)).toBe(true);
  });
});
