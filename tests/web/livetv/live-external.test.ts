// The live supervisor with external players set up, in the test document with a fake native
// bridge: the failure panel's "Open in…" button (what it says, what a click hands over, a launch
// that fails) and the fallbacks of a tune whose external launch fails.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakePlayer } from '../support/fake-player';

const toasts: string[] = [];
vi.mock('../../../web/modules/ui/toast', () => ({
  showToast: (o: { title?: string; description?: string }) => {
    toasts.push([o.title, o.description].filter(Boolean).join(' '));
    return () => {};
  },
}));

let launches: { path: string; args: string[] }[] = [];
let stops: unknown[] = [];
let listeners = new Map<string, (payload: unknown) => void>();
let launchAnswer: () => unknown = () => ({ pid: 4242, reused: false });

async function load() {
  vi.resetModules();
  vi.stubGlobal('__XT_SANDBOX__', null);
  vi.stubGlobal('__XT_NATIVE__', {
    invoke: async (cmd: string, args: { path: string; args: string[] }) => {
      if (cmd === 'stop_external_player') {
        stops.push(args);
        return true;
      }
      if (cmd !== 'launch_external_player') return null;
      launches.push({ path: args.path, args: args.args });
      return launchAnswer();
    },
    listen: async (event: string, cb: (payload: unknown) => void) => {
      listeners.set(event, cb);
      return () => listeners.delete(event);
    },
  });
  const live = await import('../../../web/modules/livetv/live-playback');
  const { createExternalPlayerClient } = await import('../../../web/modules/player/external-players');
  const { LIVE_STATE_EVENT } = await import('../../../web/modules/core/events');
  const { onLogLine } = await import('../../../web/modules/core/log');
  return { ...live, createExternalPlayerClient, LIVE_STATE_EVENT, onLogLine };
}


const settle = () => new Promise((r) => setTimeout(r, 0));
const URL7 = 'http://h/live/u/p/7.m3u8';

let host: HTMLElement;
let states: { state: string; [k: string]: unknown }[];
beforeEach(() => {
  host = document.createElement('div');
  host.appendChild(document.createElement('video'));
  document.body.replaceChildren(host);
  localStorage.clear();
  toasts.length = 0;
  launches = [];
  stops = [];
  listeners = new Map();
  launchAnswer = () => ({ pid: 4242, reused: false });
  states = [];
});
afterEach(() => vi.unstubAllGlobals());

async function start(m: Awaited<ReturnType<typeof load>>, name = 'News HEVC') {
  host.addEventListener(m.LIVE_STATE_EVENT, (e) => states.push((e as CustomEvent).detail));
  const p = fakePlayer();
  const live = m.createLivePlayback(host, {
    playlistId: 'pl1',
    liveContainer: 'm3u8',
    buildUrl: (ch, c) => `http://h/live/u/p/${ch.id}.${c}`,
    mount: async () => ({ kind: 'embedded', backend: 'artplayer', handle: p.handle }),
    external: m.createExternalPlayerClient(),
    // The stream test finds nothing here, and asks no server.
    diagnose: async () => ({ verdict: 'ok' as const, reason: '', key: null }),
  });
  await live.tune({ id: 7, name, userAgent: 'Box/1' }, 'user');
  return { live, ...p };
}

// Two player errors on an HEVC stream this device cannot decode: the panel.
async function failToPanel(p: Awaited<ReturnType<typeof start>>) {
  p.setCodec({ videoCodec: 'hvc1.1.6.L93.B0' });
  p.el.dispatchEvent(new Event('error'));
  p.el.dispatchEvent(new Event('error'));
  await settle();
  const panel = host.querySelector<HTMLElement>('.xt-live-failure');
  expect(panel?.dataset.kind).toBe('hevc');
  return panel!;
}

const shownButtons = (panel: HTMLElement) =>
  [...panel.querySelectorAll<HTMLButtonElement>('button')].filter((b) => !b.hidden).map((b) => [b.dataset.action, b.textContent]);

describe("the failure panel's external-player button", () => {
  it.each<[string, Record<string, string>, string[][]]>([
    ['mpv set up: first, named', { xt_player_path_mpv: '/usr/bin/mpv' }, [['external', 'Open in MPV'], ['retry', 'Retry']]],
    ['only VLC set up', { xt_player_path_vlc: '/usr/bin/vlc' }, [['external', 'Open in VLC'], ['retry', 'Retry']]],
    ['both, ask each time', { xt_player_path_mpv: '/usr/bin/mpv', xt_player_path_vlc: '/usr/bin/vlc', xt_external_player_pref: 'ask' },
      [['external', 'Open in player…'], ['retry', 'Retry']]],
    ['none set up: not offered', {}, [['retry', 'Retry']]],
  ])('%s', async (_n, settings, buttons) => {
    for (const [k, v] of Object.entries(settings)) localStorage.setItem(k, v);
    const m = await load();
    const p = await start(m);
    const panel = await failToPanel(p);
    expect(shownButtons(panel)).toEqual(buttons);
    if (buttons[0][0] === 'external') expect(panel.querySelector('button')!.className).toContain('bg-accent');
    p.live.dispose();
  });

  it("hands the channel's own URL over, takes the stream off the built-in player and says so", async () => {
    localStorage.setItem('xt_player_path_mpv', '/usr/bin/mpv');
    const m = await load();
    const p = await start(m);
    const panel = await failToPanel(p);
    panel.querySelector<HTMLButtonElement>('[data-action="external"]')!.click();
    await vi.waitFor(() => expect(states.at(-1)).toMatchObject({ state: 'external', player: 'mpv', channelId: '7' }));
    expect(launches).toHaveLength(1);
    expect(launches[0].path).toBe('/usr/bin/mpv');
    expect(launches[0].args.at(-1)).toBe(URL7);
    expect(launches[0].args).toContain('--user-agent=Box/1');
    expect(host.querySelector('.xt-live-failure')).toBeNull();
    expect(p.live.session()).toBeNull();
    expect(toasts).toContain('Launching MPV…');
    // The watchdogs leave a stream the external player has alone.
    p.el.dispatchEvent(new Event('error'));
    await settle();
    expect(p.loads).toEqual([URL7]);
    p.live.dispose();
  });

  it.each([
    ['still running: stopping local playback stops it', false, [{ kind: 'mpv' }], true],
    ['closed by the user: there is nothing left to stop', true, [], false],
  ])('after the hand-over, the player %s', async (_n, exited, stopped, active) => {
    localStorage.setItem('xt_player_path_mpv', '/usr/bin/mpv');
    const m = await load();
    const p = await start(m);
    const panel = await failToPanel(p);
    panel.querySelector<HTMLButtonElement>('[data-action="external"]')!.click();
    await vi.waitFor(() => expect(states.at(-1)).toMatchObject({ state: 'external' }));
    await vi.waitFor(() => expect(listeners.has('xt:external-player-exited')).toBe(true));
    if (exited) listeners.get('xt:external-player-exited')!({ kind: 'mpv' });
    expect(await p.live.stopLocal()).toBe(active);
    expect(stops).toEqual(stopped);
    p.live.dispose();
    expect(listeners.has('xt:external-player-exited')).toBe(false);
  });

  it('a launch that fails says why and tunes the channel here again', async () => {
    localStorage.setItem('xt_player_path_mpv', '/nowhere/mpv');
    launchAnswer = () => {
      throw 'NOT_FOUND:no file at /nowhere/mpv';
    };
    const m = await load();
    const p = await start(m);
    const panel = await failToPanel(p);
    panel.querySelector<HTMLButtonElement>('[data-action="external"]')!.click();
    await vi.waitFor(() => expect(p.loads).toEqual([URL7, URL7]));
    expect(toasts).toContain('MPV not found at /nowhere/mpv. Install it or set a custom path.');
    expect(states.some((s) => s.state === 'external')).toBe(false);
    expect(p.live.session()?.streamId).toBe('7');
    p.live.dispose();
  });

  it('asking each time and cancelling launches nothing and keeps the panel', async () => {
    localStorage.setItem('xt_player_path_mpv', '/usr/bin/mpv');
    localStorage.setItem('xt_player_path_vlc', '/usr/bin/vlc');
    localStorage.setItem('xt_external_player_pref', 'ask');
    const m = await load();
    const p = await start(m);
    const panel = await failToPanel(p);
    panel.querySelector<HTMLButtonElement>('[data-action="external"]')!.click();
    const cancel = await vi.waitFor(() => document.querySelector<HTMLButtonElement>('.xt-player-choice [data-choice-cancel]')!);
    expect([...document.querySelectorAll('.xt-player-choice-option')].map((b) => b.textContent)).toEqual(['MPV→', 'VLC→']);
    cancel.click();
    await settle();
    expect(launches).toEqual([]);
    expect(host.querySelector('.xt-live-failure')).toBe(panel);
    expect(p.live.session()?.streamId).toBe('7');
    p.live.dispose();
  });
});

describe('a tune whose external launch fails', () => {
  it.each<[string, Record<string, string>, () => unknown, string]>([
    ['not found', { xt_player_path_mpv: '/nowhere/mpv' }, () => { throw 'NOT_FOUND:no file at /nowhere/mpv'; },
      '[xt:livetv] mpv launch failed, falling back to embedded playback: NOT_FOUND:no file at /nowhere/mpv'],
    ['not configured', { xt_player_path_vlc: '/usr/bin/vlc' }, () => ({ pid: 1 }),
      '[xt:livetv] mpv not configured, falling back to embedded playback'],
  ])('with the back-end mpv, %s: the toast, the line, and the built-in player plays', async (_n, settings, answer, line) => {
    localStorage.setItem('xt_player_backend', 'mpv');
    for (const [k, v] of Object.entries(settings)) localStorage.setItem(k, v);
    launchAnswer = answer;
    const m = await load();
    const lines: string[] = [];
    const off = m.onLogLine((_l, message) => lines.push(message));
    const p = await start(m, 'News');
    off();
    expect(toasts).toContain("Couldn't start MPV. Playing in the app instead.");
    expect(lines).toContain(line);
    expect(p.loads).toEqual([URL7]);
    p.live.dispose();
  });

  it('an rtsp channel whose player cannot start names the player, not the scheme', async () => {
    localStorage.setItem('xt_player_path_mpv', '/opt/mpv');
    launchAnswer = () => {
      throw 'PERMISSION:/opt/mpv is not executable';
    };
    const m = await load();
    const mount = vi.fn();
    host.addEventListener(m.LIVE_STATE_EVENT, (e) => states.push((e as CustomEvent).detail));
    const live = m.createLivePlayback(host, { playlistId: 'pl1', mount, external: m.createExternalPlayerClient() });
    await live.tune({ id: 1, name: 'Cam', url: 'rtsp://127.0.0.1/cam' });
    expect(launches.map((l) => l.args.at(-1))).toEqual(['rtsp://127.0.0.1/cam']);
    expect(toasts).toEqual(['Launching MPV…', "/opt/mpv isn't executable. Check the file permissions."]);
    expect(mount).not.toHaveBeenCalled();
    expect(states.at(-1)).toMatchObject({ state: 'scheme-unsupported', scheme: 'rtsp' });
    live.dispose();
  });
});
