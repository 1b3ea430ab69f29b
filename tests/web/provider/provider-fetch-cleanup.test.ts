// The native HTTP client's clean-up of a cancelled request rejects promises nobody awaits; the
// page drops exactly those unhandled rejections, and only inside the program.
import { afterEach, describe, expect, it, vi } from 'vitest';

async function loadProviderFetch(native: boolean): Promise<void> {
  vi.resetModules();
  if (native) vi.stubGlobal('__XT_NATIVE__', { invoke: async () => null, listen: async () => () => {} });
  await import('../../../web/modules/provider/provider-fetch');
}

function unhandled(reason: unknown): boolean {
  const ev = Object.assign(new Event('unhandledrejection', { cancelable: true }), { reason });
  window.dispatchEvent(ev);
  return ev.defaultPrevented;
}

afterEach(() => vi.unstubAllGlobals());

describe('unhandled clean-up rejections', () => {
  it.each([
    [new Error('The resource id 12 is invalid.'), true],
    [new Error('the resource id 3 is invalid'), true],
    [new Error('  THE RESOURCE ID 77 IS INVALID.  '), true],
    ['the resource id 5 is invalid.', true],
    [new Error('resource id 5 is invalid'), false],
    [new Error('the resource id x is invalid'), false],
    [new Error('Request failed: the resource id 3 is invalid'), false],
    [new Error('the resource id 3 is invalid..'), false],
    [new Error('network down'), false],
    [undefined, false],
  ])('inside the program, %j suppressed: %j', async (reason, suppressed) => {
    await loadProviderFetch(true);
    expect(unhandled(reason)).toBe(suppressed);
  });

  it('outside the program nothing is suppressed', async () => {
    // Watch the registration itself: the listeners of the cases above stay on the shared window.
    const listeners = vi.spyOn(window, 'addEventListener');
    await loadProviderFetch(false);
    expect(listeners.mock.calls.some(([type]) => type === 'unhandledrejection')).toBe(false);
  });
});
