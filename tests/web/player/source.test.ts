// The block a back-end puts in the page's video element's place, and how it follows the page's
// hiding and showing of "the video".
import { describe, expect, it } from 'vitest';
import { followMediaHidden, replacementBlock, resolveKind } from '../../../web/modules/player/source';
import { webmSourceType } from '../../../web/modules/player/engines/webm-stream-engine';

const settle = () => new Promise<void>((r) => setTimeout(r, 0));

/** A page's `<video>` replaced by a back-end's root holding its own media element. */
function mounted(pageVideoHidden: boolean) {
  const page = document.createElement('video');
  page.id = 'player';
  page.className = 'x';
  page.hidden = pageVideoHidden;
  page.setAttribute('playsinline', '');
  const root = replacementBlock(page);
  root.appendChild(document.createElement('video'));
  document.body.replaceChildren(root);
  const stop = followMediaHidden(root, page.hidden);
  return { root, media: () => root.querySelector('video')!, stop };
}

describe('replacementBlock', () => {
  it('keeps id, class and attributes but neither the source hints nor hidden', () => {
    const v = document.createElement('video');
    for (const [k, val] of [['id', 'player'], ['class', 'a b'], ['data-x', '1'], ['hidden', ''], ['src', 'http://s/x'], ['controls', ''], ['autoplay', ''], ['preload', 'auto']]) v.setAttribute(k, val);
    const div = replacementBlock(v);
    expect(div.getAttributeNames().sort()).toEqual(['class', 'data-x', 'id', 'style']);
    expect([div.id, div.className, div.style.width, div.style.height]).toEqual(['player', 'a b', '100%', '100%']);
  });
});

describe('followMediaHidden', () => {
  it.each([
    ['a page video hidden at mount hides the whole player', true],
    ['a shown one leaves it shown', false],
  ])('%s', (_what, hidden) => {
    const { root, media } = mounted(hidden);
    expect([root.hidden, media().hidden]).toEqual([hidden, hidden]);
  });

  it('the page showing and hiding the video shows and hides the root', async () => {
    const { root, media } = mounted(true);
    for (const next of [false, true, false]) {
      root.querySelector('video')!.hidden = next;
      await settle();
      expect([root.hidden, media().hidden]).toEqual([next, next]);
    }
  });

  it('a media element the back-end builds anew takes the current state', async () => {
    const { root, media } = mounted(true);
    media().replaceWith(document.createElement('video'));
    await settle();
    expect([root.hidden, media().hidden]).toEqual([true, true]);
    media().hidden = false;
    await settle();
    expect(root.hidden).toBe(false);
  });

  it('after stop the root is left as it is', async () => {
    const { root, media, stop } = mounted(true);
    stop();
    media().hidden = false;
    await settle();
    expect(root.hidden).toBe(true);
  });
});

describe('the engine route of a remux stream', () => {
  it.each([
    [{ src: 'http://127.0.0.1:5/live/a', type: 'video/webm', progressive: true }, 'webm-stream'],
    [{ src: 'http://127.0.0.1:5/live/a', type: 'video/webm', progressive: false }, 'native'],
    [{ src: 'http://127.0.0.1:5/vod/a/stream.webm', type: 'video/webm' }, 'native'],
    [{ src: 'http://127.0.0.1:5/live/a', type: 'video/mp2t', progressive: true }, 'ts'],
  ])('%j goes to %s', async (o, want) => {
    expect(await resolveKind(o, () => true)).toBe(want);
  });

  it('names the codecs only for a web view that wants them', () => {
    expect(webmSourceType(() => true)).toBe('video/webm');
    expect(webmSourceType((t) => t.includes('vp9'))).toBe('video/webm; codecs="vp9, opus"');
    expect(webmSourceType(() => false)).toBe(null);
  });
});
