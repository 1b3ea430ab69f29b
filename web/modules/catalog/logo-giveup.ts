// Channel logos that failed to load, or had not loaded after a while, are given up for the rest of
// the page: the row keeps its placeholder tile, and rebuilding rows (scrolling, now/next refresh)
// does not ask the broken address again.

export const LOGO_GIVE_UP_MS = 8000;
const STALL_MS = 1000;

const gaveUp = new Set<string>();

export const logoGivenUp = (url: string): boolean => gaveUp.has(url);

/** Watches one logo image; on an error or a load still missing after the give-up time the image
 * leaves the tile and its address is remembered. The time counts from the moment the image asks
 * for its address: a logo still waiting in the page's own queue (the image cache, a scroll in
 * progress) is not slow. A row scrolled away in the meantime gives up nothing: it was never
 * waited for. */
export function watchLogo(img: HTMLImageElement, url: string, giveUpMs = LOGO_GIVE_UP_MS, onGiveUp?: () => void): void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let asking: MutationObserver | null = null;
  const done = () => {
    if (timer) clearTimeout(timer);
    timer = null;
    asking?.disconnect();
    asking = null;
  };
  const giveUp = () => {
    done();
    gaveUp.add(url);
    img.remove();
    onGiveUp?.();
  };
  img.addEventListener('load', () => {
    done();
    if (img.naturalWidth === 0) giveUp();
  });
  img.addEventListener('error', giveUp);
  const arm = (wait = giveUpMs) => {
    const due = Date.now() + wait;
    timer = setTimeout(() => {
      timer = null;
      if (!img.isConnected || (img.complete && img.naturalWidth > 0)) return;
      // A timer that comes late means the page could not run (a large list being built): the
      // image's own load event waits behind the same work, so it gets a moment more.
      if (Date.now() - due > STALL_MS) return arm(STALL_MS);
      giveUp();
    }, wait);
  };
  if (img.getAttribute('src')) return arm();
  asking = new MutationObserver(() => {
    if (!img.getAttribute('src')) return;
    asking?.disconnect();
    asking = null;
    arm();
  });
  asking.observe(img, { attributes: true, attributeFilter: ['src'] });
}
