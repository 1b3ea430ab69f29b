import { afterEach, describe, expect, it, vi } from 'vitest';
import { invoke, isNativeDesktop, isNativeHost, listen } from '../../../web/modules/native/native';

const LINUX_UA =
  'Mozilla/5.0 (X11; Ubuntu; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15';

function stubHost(host: unknown) {
  vi.stubGlobal('__XT_NATIVE__', host);
}

function stubUserAgent(ua: string) {
  vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(ua);
}

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('without a native host', () => {
  it('reports no host and rejects invoke with the plain string', async () => {
    expect(isNativeHost()).toBe(false);
    expect(isNativeDesktop()).toBe(false);
    // toBe: the rejection must be the string itself, not an Error wrapping it.
    await expect(invoke('app_info')).rejects.toBe('native host unavailable');
  });

  it('resolves listen to an unlisten that can be called', async () => {
    const unlisten = await listen('xt:any', () => {});
    expect(typeof unlisten).toBe('function');
    expect(() => unlisten()).not.toThrow();
  });

  it.each([
    ['null', null],
    ['an empty object', {}],
    ['a non-function invoke', { invoke: 'yes', listen: async () => () => {} }],
  ])('does not treat %s as a host', async (_name, host) => {
    stubHost(host);
    expect(isNativeHost()).toBe(false);
    await expect(invoke('app_info')).rejects.toBe('native host unavailable');
  });
});

describe('with a native host', () => {
  it('passes the command and arguments through and returns the reply', async () => {
    const hostInvoke = vi.fn(async () => ({ ok: true }));
    stubHost({ invoke: hostInvoke });

    await expect(invoke('store_get', { key: 'profiles' })).resolves.toEqual({ ok: true });
    await invoke('app_info');

    expect(hostInvoke.mock.calls).toEqual([
      ['store_get', { key: 'profiles' }],
      ['app_info', {}],
    ]);
  });

  it.each([
    ['an async rejection', () => Promise.reject('Command foo not found'), 'Command foo not found'],
    [
      'a synchronous throw',
      () => {
        throw 'ACL:foo not allowed';
      },
      'ACL:foo not allowed',
    ],
  ])('surfaces %s as the same rejection string', async (_name, impl, text) => {
    stubHost({ invoke: impl });
    await expect(invoke('foo')).rejects.toBe(text);
  });

  it('hands the listener to the host and returns its unlisten', async () => {
    const unlisten = vi.fn();
    let deliver: (payload: unknown) => void = () => {};
    stubHost({
      invoke: async () => null,
      listen: async (_event: string, cb: (payload: unknown) => void) => {
        deliver = cb;
        return unlisten;
      },
    });
    const got: unknown[] = [];

    const stop = await listen('xt:playlist-updated', (p) => got.push(p));
    deliver({ id: 7 });
    stop();

    expect(got).toEqual([{ id: 7 }]);
    expect(unlisten).toHaveBeenCalledTimes(1);
  });

  it.each([
    [LINUX_UA, true],
    ['Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 Chrome/124.0 Mobile', false],
    ['Mozilla/5.0 (Linux; ANDROID 9; BRAVIA 4K) AppleWebKit/537.36', false],
  ])('isNativeDesktop for UA %s is %s', (ua, desktop) => {
    stubHost({ invoke: async () => null });
    stubUserAgent(ua);
    expect(isNativeHost()).toBe(true);
    expect(isNativeDesktop()).toBe(desktop);
  });
});
