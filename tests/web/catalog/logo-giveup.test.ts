import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { logoGivenUp, watchLogo } from '../../../web/modules/catalog/logo-giveup';

let n = 0;
function tile(): { img: HTMLImageElement; url: string } {
  const img = document.createElement('img');
  document.body.append(img);
  return { img, url: `http://logos.test/${++n}.png` };
}

beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] }));
afterEach(() => {
  vi.useRealTimers();
  document.body.replaceChildren();
});

describe('watchLogo', () => {
  it('gives up a logo that asked for its address and had not loaded after the give-up time', () => {
    const { img, url } = tile();
    img.setAttribute('src', url);
    watchLogo(img, url, 8000);
    vi.advanceTimersByTime(7999);
    expect(img.isConnected).toBe(true);
    vi.advanceTimersByTime(1);
    expect(img.isConnected).toBe(false);
    expect(logoGivenUp(url)).toBe(true);
  });

  it('counts from the moment the address is set, not from the tile being built', async () => {
    const { img, url } = tile();
    watchLogo(img, url, 8000);
    vi.advanceTimersByTime(20000);
    expect(img.isConnected).toBe(true);
    img.setAttribute('src', url);
    await vi.advanceTimersByTimeAsync(0);
    vi.advanceTimersByTime(7999);
    expect(img.isConnected).toBe(true);
    vi.advanceTimersByTime(1);
    expect(img.isConnected).toBe(false);
  });

  it('a page that could not run while the time passed gives the image a moment more', () => {
    const { img, url } = tile();
    img.setAttribute('src', url);
    watchLogo(img, url, 8000);
    // The timer fires 12 s late: the main thread was busy the whole time.
    vi.setSystemTime(Date.now() + 12000);
    vi.advanceTimersByTime(8000);
    expect(img.isConnected).toBe(true);
    Object.defineProperty(img, 'complete', { value: true });
    Object.defineProperty(img, 'naturalWidth', { value: 64 });
    vi.advanceTimersByTime(1000);
    expect(img.isConnected).toBe(true);
    expect(logoGivenUp(url)).toBe(false);
  });

  it('an error gives up at once; a row scrolled away gives up nothing', () => {
    const broken = tile();
    broken.img.setAttribute('src', broken.url);
    watchLogo(broken.img, broken.url, 8000);
    broken.img.dispatchEvent(new Event('error'));
    expect(logoGivenUp(broken.url)).toBe(true);

    const gone = tile();
    gone.img.setAttribute('src', gone.url);
    watchLogo(gone.img, gone.url, 8000);
    gone.img.remove();
    vi.advanceTimersByTime(9000);
    expect(logoGivenUp(gone.url)).toBe(false);
  });
});
