// The "Open in…" button and the settings card's player picker, in the test document with a fake
// native bridge: when the button shows and what it says, what a click launches, the toasts of
// failures, and the picker's rows, chips and detection.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

const toasts: { title?: string; variant?: string }[] = [];
vi.mock('../../../web/modules/ui/toast', () => ({
  showToast: (o: { title?: string; variant?: string }) => {
    toasts.push({ title: o.title, variant: o.variant });
    return () => {};
  },
}));

let calls: { cmd: string; args: any }[] = [];
let answer: (cmd: string, args: any) => unknown = () => ({});

async function load(sandbox: unknown = null) {
  vi.resetModules();
  vi.stubGlobal('__XT_SANDBOX__', sandbox);
  vi.stubGlobal('__XT_NATIVE__', {
    invoke: async (cmd: string, args: any) => {
      calls.push({ cmd, args });
      return answer(cmd, args);
    },
    listen: async () => () => {},
  });
  const button = await import('../../../web/modules/player/external-player-button');
  const { default: PlayerPicker } = await import('../../../web/components/PlayerPicker.svelte');
  // The runtime of this module graph: the component and its mount must share one.
  const svelte = await import('svelte');
  return { ...button, PlayerPicker, svelte };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

// The first load transforms the whole module graph (the Svelte island too): on a loaded machine
// that alone can outlast a test's bound, so it is paid once here.
beforeAll(async () => {
  await load();
}, 180_000);

beforeEach(() => {
  localStorage.clear();
  document.body.innerHTML = '';
  toasts.length = 0;
  calls = [];
  answer = () => ({});
});
afterEach(() => {
  vi.unstubAllGlobals();
});

function configure({ mpv = '', vlc = '', pref = '', backend = '' } = {}) {
  if (mpv) localStorage.setItem('xt_player_path_mpv', mpv);
  if (vlc) localStorage.setItem('xt_player_path_vlc', vlc);
  if (pref) localStorage.setItem('xt_external_player_pref', pref);
  if (backend) localStorage.setItem('xt_player_backend', backend);
}

describe('the external-player button', () => {
  it.each([
    ['only VLC set, preference mpv', { vlc: '/usr/bin/vlc', pref: '' }, 'http://h/1', null, 'vlc', 'Open in VLC'],
    ['both set, preference VLC', { mpv: '/usr/bin/mpv', vlc: '/usr/bin/vlc', pref: 'vlc' }, 'http://h/1', null, 'vlc', 'Open in VLC'],
    ['both set, ask', { mpv: '/usr/bin/mpv', vlc: '/usr/bin/vlc', pref: 'ask' }, 'http://h/1', null, 'mpv', 'Open in player…'],
    ['ask with one set', { mpv: '/usr/bin/mpv', pref: 'ask' }, 'http://h/1', null, 'mpv', 'Open in MPV'],
    ['nothing set', {}, 'http://h/1', null, null, ''],
    ['no source', { mpv: '/usr/bin/mpv' }, '', null, null, ''],
    ['back-end mpv', { mpv: '/usr/bin/mpv', backend: 'mpv' }, 'http://h/1', null, null, ''],
    ['inside Flatpak', { mpv: '/usr/bin/mpv' }, 'http://h/1', 'flatpak', null, ''],
  ])('%s', async (_what, settings, src, sandbox, kind, label) => {
    configure(settings);
    const m = await load(sandbox);
    const b = document.createElement('button');
    b.innerHTML = '<span data-label></span>';
    document.body.appendChild(b);
    m.bindExternalPlayerButton(b, { getSrc: () => src });
    expect(b.hidden).toBe(kind === null);
    expect(b.dataset.kind ?? null).toBe(kind);
    if (kind) expect(b.querySelector('[data-label]')!.textContent).toBe(label);
  });

  it('follows a change of settings without being bound again', async () => {
    const m = await load();
    const b = document.createElement('button');
    m.bindExternalPlayerButton(b, { getSrc: () => 'http://h/1' });
    expect(b.hidden).toBe(true);
    const s = await import('../../../web/modules/stores/app-settings');
    s.setPlayerPath('mpv', '/usr/bin/mpv');
    expect([b.hidden, b.textContent]).toEqual([false, 'Open in MPV']);
  });

  it('launches the default player with the headers and resume position; a NOT_FOUND restores local play', async () => {
    configure({ vlc: '/opt/vlc' });
    const m = await load();
    const seen: string[] = [];
    const b = document.createElement('button');
    m.bindExternalPlayerButton(b, {
      getSrc: () => 'http://h/movie.mkv',
      getHeaders: () => ({ userAgent: 'UA/2', referer: 'http://r/' }),
      getResumeSeconds: () => 125.7,
      beforeLaunch: (k) => seen.push(`before:${k}`),
      releaseLocal: (k) => seen.push(`release:${k}`),
      afterLaunch: (k) => seen.push(`after:${k}`),
      restoreLocal: (k) => seen.push(`restore:${k}`),
    });
    answer = () => ({ pid: 5, reused: false });
    b.click();
    await vi.waitFor(() => expect(seen).toEqual(['before:vlc', 'release:vlc', 'after:vlc']));
    expect(calls[0].args.args).toEqual([
      '--no-qt-minimal-view', '--no-fullscreen', '--no-qt-error-dialogs', '--play-and-exit',
      '--http-user-agent=UA/2', '--http-referrer=http://r/', '--start-time=125', 'http://h/movie.mkv',
    ]);
    expect(toasts[0]).toEqual({ title: 'Launching VLC…', variant: undefined });

    seen.length = 0;
    answer = () => {
      throw 'NOT_FOUND:no file at /opt/vlc';
    };
    b.click();
    await vi.waitFor(() => expect(seen).toEqual(['before:vlc', 'release:vlc', 'restore:vlc']));
    expect(toasts.at(-1)).toEqual({ title: 'VLC not found at /opt/vlc. Install it or set a custom path.', variant: 'error' });
  });

  it('with "ask", cancelling the choice launches nothing and keeps local play; choosing launches that one', async () => {
    configure({ mpv: '/usr/bin/mpv', vlc: '/usr/bin/vlc', pref: 'ask' });
    const m = await load();
    const seen: string[] = [];
    const b = document.createElement('button');
    m.bindExternalPlayerButton(b, { getSrc: () => 'http://h/1', getTitle: () => 'Film', releaseLocal: (k) => seen.push(k) });
    b.click();
    await vi.waitFor(() => expect(document.querySelector('.xt-player-choice')).not.toBeNull());
    const dialog = document.querySelector('.xt-player-choice')!;
    expect([...dialog.querySelectorAll('.xt-player-choice-option')].map((o) => o.textContent)).toEqual(['MPV→', 'VLC→']);
    expect(dialog.querySelector('.xt-player-choice-subtitle')!.textContent).toBe('Film');
    dialog.querySelector<HTMLButtonElement>('[data-choice-cancel]')!.click();
    await settle();
    expect([calls, seen, document.querySelector('.xt-player-choice')]).toEqual([[], [], null]);

    b.click();
    await vi.waitFor(() => expect(document.querySelector('.xt-player-choice')).not.toBeNull());
    document.querySelector<HTMLButtonElement>('.xt-player-choice-option[data-kind="vlc"]')!.click();
    await vi.waitFor(() => expect(calls.length).toBe(1));
    expect([calls[0].args.path, seen]).toEqual(['/usr/bin/vlc', ['vlc']]);
  });

  it.each([
    ['not configured', () => 'PlayerNotConfiguredError', "MPV isn't configured. Set its path in Settings → Playback."],
    ['PERMISSION', () => 'PERMISSION:Permission denied', "/p/mpv isn't executable. Check the file permissions."],
    ['TIMEOUT', () => 'TIMEOUT:/p/mpv did not exit within 2000ms', "MPV didn't respond in time. Is the path correct?"],
    ['OTHER', () => 'OTHER:boom', "Couldn't launch MPV: /p/mpv"],
  ])('a %s failure tells the user', async (_what, text, toast) => {
    const m = await load();
    const c = await import('../../../web/modules/player/external-launch');
    const error = text() === 'PlayerNotConfiguredError' ? new c.PlayerNotConfiguredError('mpv') : new c.PlayerLaunchError(text(), c.launchErrorCode(text()), 'mpv', '/p/mpv');
    m.reportExternalLaunchError(error, 'mpv');
    expect(toasts).toEqual([{ title: toast, variant: 'error' }]);
    m.reportLaunchFallback(error, 'mpv', '[xt:live]');
    expect(toasts[1]).toEqual({ title: "Couldn't start MPV. Playing in the app instead.", variant: 'error' });
  });
});

describe('the player picker', () => {
  let app: Record<string, unknown> | null = null;
  let flushSync: () => void = () => {};
  let unmount: (a: Record<string, unknown>) => void = () => {};
  afterEach(() => {
    if (app) unmount(app);
    app = null;
  });
  async function render(sandbox: unknown = null) {
    const m = await load(sandbox);
    flushSync = m.svelte.flushSync;
    unmount = m.svelte.unmount as typeof unmount;
    app = m.svelte.mount(m.PlayerPicker, { target: document.body });
    flushSync();
    await settle();
    flushSync();
  }
  const rows = () => [...document.querySelectorAll<HTMLElement>('.xt-player-row')].map((r) => r.dataset.backend);
  const chip = (kind: string) => document.querySelector(`.xt-player-row[data-backend="${kind}"] .xt-player-chip`)?.textContent;

  it('inside Flatpak the sandbox note replaces the external rows', async () => {
    await render('flatpak');
    expect(rows()).toEqual(['artplayer', 'videojs', 'shaka']);
    expect(document.querySelector('.xt-player-sandbox-note')!.textContent).toBe("External players (MPV/VLC) aren't available in Snap or Flatpak installs.");
    expect(calls).toEqual([]);
  });

  it('first display fills empty paths from one discovery, without detecting', async () => {
    answer = (cmd) => (cmd === 'discover_external_players' ? { mpv: ['/usr/bin/mpv', '/usr/local/bin/mpv'], vlc: [] } : {});
    await render();
    expect(rows()).toEqual(['artplayer', 'videojs', 'shaka', 'mpv', 'vlc']);
    expect(localStorage.getItem('xt_player_path_mpv')).toBe('/usr/bin/mpv');
    expect(calls.map((c) => c.cmd)).toEqual(['discover_external_players']);
    expect([chip('mpv'), chip('vlc')]).toEqual(['Not detected', 'Not detected']);
    expect(document.querySelector('.xt-player-active')!.closest<HTMLElement>('.xt-player-row')!.dataset.backend).toBe('artplayer');
  });

  it('Detect shows the version; a new path brings the chip back to "Not detected"; a failed detection says why', async () => {
    configure({ mpv: '/usr/bin/mpv', vlc: '/usr/bin/vlc', backend: 'mpv' });
    answer = (_cmd, a) => (a.path === '/usr/bin/mpv' ? { version: 'mpv 0.35.1 Copyright © 2000-2023' } : Promise.reject('NOT_FOUND:No such file or directory'));
    await render();
    document.querySelector<HTMLButtonElement>('[data-action="detect"]')!.click();
    await vi.waitFor(() => expect(toasts).toEqual([{ title: 'MPV: mpv 0.35.1 Copyright © 2000-2023', variant: 'success' }]));
    // The selected back-end shows "Active"; switch to see the chip of mpv.
    document.querySelector<HTMLInputElement>('input[value="artplayer"]')!.click();
    flushSync();
    expect(chip('mpv')).toBe('Ready · mpv 0.35.1 Copyright © 2000-2023');
    document.querySelector<HTMLInputElement>('input[value="mpv"]')!.click();
    flushSync();
    const path = document.querySelector<HTMLInputElement>('.xt-player-path')!;
    path.value = '/opt/mpv';
    path.dispatchEvent(new Event('input', { bubbles: true }));
    document.querySelector<HTMLInputElement>('input[value="vlc"]')!.click();
    flushSync();
    expect(chip('mpv')).toBe('Not detected');
    document.querySelector<HTMLInputElement>('input[value="mpv"]')!.click();
    flushSync();
    document.querySelector<HTMLButtonElement>('[data-action="detect"]')!.click();
    await vi.waitFor(() => expect(toasts.at(-1)).toEqual({ title: 'MPV not found at /opt/mpv. Install it or set a custom path.', variant: 'error' }));
    expect(localStorage.getItem('xt_player_detect_status_mpv')).toBe('fail');
  });

  it('the preference shows only with both paths; reuse is off while the path is empty', async () => {
    configure({ backend: 'vlc' });
    answer = () => ({ mpv: [], vlc: [] });
    await render();
    expect(document.querySelector('.xt-player-pref')).toBeNull();
    expect(document.querySelector<HTMLInputElement>('.xt-player-reuse')!.disabled).toBe(true);
    const path = document.querySelector<HTMLInputElement>('.xt-player-path')!;
    expect(path.placeholder).toBe('/usr/bin/vlc');
    path.value = '/usr/bin/vlc';
    path.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    expect(document.querySelector<HTMLInputElement>('.xt-player-reuse')!.disabled).toBe(false);
  });
});
