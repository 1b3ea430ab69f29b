// The desktop pages' idle presence, with a fake native bridge: what the presence client is told
// at start, after the active playlist changed and after an external player closed; nothing on
// the login pages, and no exit subscription outside the program.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const told: unknown[] = [];
vi.mock('../../../../web/modules/system/discord-rpc', () => ({
  setIdleRichPresence: async (p: unknown) => void told.push(p),
}));
let active: { _id: string; title: string } | null = null;
vi.mock('../../../../web/modules/playlists/playlist-store', () => ({
  playlistStore: { getActiveEntry: async () => active },
}));

let listeners: Map<string, (payload: unknown) => void>;

async function load(native: boolean) {
  vi.resetModules();
  vi.stubGlobal('__XT_SANDBOX__', null);
  if (native) {
    vi.stubGlobal('__XT_NATIVE__', {
      invoke: async () => null,
      listen: async (event: string, cb: (payload: unknown) => void) => {
        listeners.set(event, cb);
        return () => listeners.delete(event);
      },
    });
  }
  const m = await import('../../../../web/modules/shell/desktop/idle-presence');
  const { ACTIVE_CHANGED_EVENT, emit } = await import('../../../../web/modules/core/events');
  return { ...m, changeActive: () => emit(ACTIVE_CHANGED_EVENT, null) };
}

beforeEach(() => {
  told.length = 0;
  active = { _id: 'pl1', title: 'Home TV' };
  listeners = new Map();
});
afterEach(() => vi.unstubAllGlobals());

describe('the idle presence', () => {
  it.each([
    ['/', 'home'],
    ['/livetv/', 'livetv'],
    ['/movies/detail/', 'movies'],
    ['/Settings', 'settings'],
    ['/%E0%A4%A/', '%e0%a4%a'],
  ])('%j is the area %j', async (path, area) => {
    const { pageArea } = await load(false);
    expect(pageArea(path)).toBe(area);
  });

  it('is told at start, after the active playlist changed and after an external player closed', async () => {
    const m = await load(true);
    const stop = m.installIdlePresence('/livetv/');
    await vi.waitFor(() => expect(told).toEqual([{ playlistId: 'pl1', playlistTitle: 'Home TV', area: 'livetv' }]));
    active = { _id: 'pl2', title: 'Sports' };
    m.changeActive();
    await vi.waitFor(() => expect(told).toHaveLength(2));
    expect(told[1]).toEqual({ playlistId: 'pl2', playlistTitle: 'Sports', area: 'livetv' });
    await vi.waitFor(() => expect(listeners.has('xt:external-player-exited')).toBe(true));
    active = null;
    listeners.get('xt:external-player-exited')!({ kind: 'mpv' });
    await vi.waitFor(() => expect(told).toHaveLength(3));
    expect(told[2]).toEqual({ playlistId: null, playlistTitle: null, area: 'livetv' });
    stop();
    expect(listeners.has('xt:external-player-exited')).toBe(false);
    m.changeActive();
    await new Promise((r) => setTimeout(r, 10));
    expect(told).toHaveLength(3);
  });

  it('is never told on the login pages', async () => {
    const m = await load(true);
    m.installIdlePresence('/login/');
    m.changeActive();
    await new Promise((r) => setTimeout(r, 10));
    expect(told).toEqual([]);
    expect(listeners.size).toBe(0);
  });

  it('outside the program there is no exit subscription', async () => {
    const m = await load(false);
    m.installIdlePresence('/');
    await vi.waitFor(() => expect(told).toEqual([{ playlistId: 'pl1', playlistTitle: 'Home TV', area: 'home' }]));
    expect(listeners.size).toBe(0);
  });
});
