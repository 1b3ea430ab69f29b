import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const LINUX_UA = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15';
const invoke = vi.fn(() => Promise.resolve(null));

// The capability is fixed at load, so each case loads the module afresh under its host.
async function load(ua: string, host: boolean) {
  vi.resetModules();
  vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(ua);
  vi.stubGlobal('__XT_NATIVE__', host ? { invoke, listen: () => Promise.resolve(() => {}) } : undefined);
  const log = await import('../../../web/modules/core/log');
  const rpc = await import('../../../web/modules/system/discord-rpc');
  const lines: string[] = [];
  log.onLogLine((_l, m) => lines.push(m));
  const getItem = vi.spyOn(localStorage, 'getItem');
  const muteReads = () => getItem.mock.calls.filter(([k]) => k === 'xt_discord_muted').length;
  return { rpc, lines, muteReads };
}

beforeEach(() => {
  invoke.mockClear();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('discord-rpc with presence switched off', () => {
  it('is reported unsupported and never reaches the native side, logs or console', async () => {
    const { rpc, lines } = await load(LINUX_UA, true);
    expect(rpc.discordRpcSupported).toBe(false);
    await rpc.setRichPresence({ details: 'Watching', largeImage: 'logo', buttons: [{ label: 'Site', url: 'https://x' }] });
    await rpc.setIdleRichPresence({ playlistId: 'p1', playlistTitle: 'Home', area: 'livetv' });
    await rpc.clearRichPresence();
    await rpc.disconnectRichPresence();
    expect(invoke).not.toHaveBeenCalled();
    expect(lines).toEqual([]);
    expect(console.warn).not.toHaveBeenCalled();
    expect(console.error).not.toHaveBeenCalled();
  });

  it.each([
    ['a playlist id in the program', LINUX_UA, true, { playlistId: 'p1' }, 1],
    ['a numeric id 0 in the program', LINUX_UA, true, { playlistId: 0 }, 1],
    ['no playlist id', LINUX_UA, true, { playlistId: '' }, 0],
    ['a missing argument', LINUX_UA, true, undefined, 0],
    ['outside the program', LINUX_UA, false, { playlistId: 'p1' }, 0],
    ['on Android', 'Mozilla/5.0 (Linux; Android 14)', true, { playlistId: 'p1' }, 0],
    ['on an iPad', 'Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)', true, { playlistId: 'p1' }, 0],
  ])('the idle presence reads the playlist mute only with %s', async (_name, ua, host, arg, reads) => {
    const { rpc, muteReads } = await load(ua, host);
    await rpc.setIdleRichPresence(arg as never);
    expect(muteReads()).toBe(reads);
    expect(invoke).not.toHaveBeenCalled();
  });
});
