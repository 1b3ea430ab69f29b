// The page client of the external player manager: argument lists, what reaches the native
// command, the native error classes as codes, detection, discovery, stop and the exit event.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MapStorage } from '../support/fakes';

type Client = typeof import('../../../web/modules/player/external-launch');

let calls: { cmd: string; args: any }[];
let answer: (cmd: string, args: any) => unknown;
let listeners: Map<string, (p: unknown) => void>;
let unlistened: string[];
let resolveListen: (() => void) | null;

async function load({ native = true, sandbox = null as unknown } = {}): Promise<Client> {
  vi.resetModules();
  vi.stubGlobal('__XT_SANDBOX__', sandbox);
  if (native) {
    vi.stubGlobal('__XT_NATIVE__', {
      invoke: async (cmd: string, args: any) => {
        calls.push({ cmd, args });
        return answer(cmd, args);
      },
      listen: (event: string, cb: (p: unknown) => void) =>
        new Promise((resolve) => {
          const done = () => {
            listeners.set(event, cb);
            resolve(() => unlistened.push(event));
          };
          if (resolveListen === null) done();
          else resolveListen = done;
        }),
    });
  } else {
    vi.stubGlobal('__XT_NATIVE__', undefined);
  }
  return import('../../../web/modules/player/external-launch');
}

beforeEach(() => {
  vi.stubGlobal('localStorage', new MapStorage());
  calls = [];
  listeners = new Map();
  unlistened = [];
  resolveListen = null;
  answer = () => ({ pid: 4242, reused: false });
});
afterEach(() => {
  vi.unstubAllGlobals();
});

describe('argument lists', () => {
  it.each([
    [
      'mpv, rtsp, user agent, resume 4.9 s (not above 5)',
      'mpv',
      { src: 'RTSP://cam/1', userAgent: 'UA/1', resumeSeconds: 4.9 },
      ['--force-window=immediate', '--no-terminal', '--user-agent=UA/1', '--demuxer-lavf-o=rtsp_transport=udp+tcp', 'RTSP://cam/1'],
    ],
    [
      'mpv, referer, resume 61.9 s, blank extra lines dropped',
      'mpv',
      { src: 'http://h/a.ts', referer: 'http://r/', resumeSeconds: 61.9, extraArgs: ['--hwdec=auto', '  ', '--cache-secs=20'] },
      ['--force-window=immediate', '--no-terminal', '--referrer=http://r/', '--start=61', '--hwdec=auto', '--cache-secs=20', 'http://h/a.ts'],
    ],
    [
      'mpv, resume not finite',
      'mpv',
      { src: 'http://h/a.ts', resumeSeconds: Number.POSITIVE_INFINITY },
      ['--force-window=immediate', '--no-terminal', 'http://h/a.ts'],
    ],
    [
      'VLC at 125.7 s with two extra lines',
      'vlc',
      { src: 'http://h/movie.mkv', resumeSeconds: 125.7, extraArgs: ['--avcodec-hw=any', '--network-caching=3000'] },
      ['--no-qt-minimal-view', '--no-fullscreen', '--no-qt-error-dialogs', '--play-and-exit', '--start-time=125', '--avcodec-hw=any', '--network-caching=3000', 'http://h/movie.mkv'],
    ],
    [
      'VLC, user agent and referer',
      'vlc',
      { src: 'http://h/a.ts', userAgent: 'UA, 2', referer: 'http://r/' },
      ['--no-qt-minimal-view', '--no-fullscreen', '--no-qt-error-dialogs', '--play-and-exit', '--http-user-agent=UA, 2', '--http-referrer=http://r/', 'http://h/a.ts'],
    ],
  ])('%s', async (_what, kind, input, expected) => {
    const c = await load();
    expect(kind === 'mpv' ? c.buildMpvArgs(input) : c.buildVlcArgs(input)).toEqual(expected);
  });
});

describe('launch', () => {
  it('sends the settings of the kind, the reuse record and the URL last', async () => {
    localStorage.setItem('xt_player_path_vlc', '/usr/bin/vlc');
    localStorage.setItem('xt_player_args_vlc', '--avcodec-hw=any\n\n  --network-caching=3000  ');
    localStorage.setItem('xt_player_reuse_vlc', '1');
    localStorage.setItem('xt_user_agent', 'Stored/1');
    const c = await load();
    answer = () => ({ pid: 77, reused: true });
    const got = await c.createExternalLauncher('vlc').launch('http://h/x.ts', { resumeSeconds: 125.7 });
    expect(got).toEqual({ pid: 77, reused: true });
    expect(calls).toEqual([
      {
        cmd: 'launch_external_player',
        args: {
          path: '/usr/bin/vlc',
          mode: 'launch',
          reuse: { kind: 'vlc', enabled: true, url: 'http://h/x.ts' },
          args: [
            '--no-qt-minimal-view', '--no-fullscreen', '--no-qt-error-dialogs', '--play-and-exit',
            '--http-user-agent=Stored/1', '--start-time=125', '--avcodec-hw=any', '--network-caching=3000', 'http://h/x.ts',
          ],
        },
      },
    ]);
  });

  it.each([
    [{ pid: 'x', reused: 'yes' }, { pid: 0, reused: false }],
    [null, { pid: 0, reused: false }],
  ])('an odd answer %j reads as %j', async (odd, expected) => {
    localStorage.setItem('xt_player_path_mpv', '/usr/bin/mpv');
    const c = await load();
    answer = () => odd;
    expect(await c.createExternalLauncher('mpv').launch('http://h/x.ts')).toEqual(expected);
    expect(calls[0].args.reuse).toEqual({ kind: 'mpv', enabled: false, url: 'http://h/x.ts' });
  });

  it.each([
    ['NOT_FOUND:no file at /opt/mpv', 'NOT_FOUND'],
    ['PERMISSION:Permission denied', 'PERMISSION'],
    ['TIMEOUT:/opt/mpv did not exit within 2000ms', 'TIMEOUT'],
    ['OTHER:arg contains newline', 'OTHER'],
    [new Error('NOT_FOUND inside an Error'), 'NOT_FOUND'],
    [{ weird: true }, 'OTHER'],
  ])('native failure %j gives code %s', async (failure, code) => {
    localStorage.setItem('xt_player_path_mpv', '/opt/mpv');
    const c = await load();
    answer = () => {
      throw failure;
    };
    const e = await c.createExternalLauncher('mpv').launch('http://h/x.ts').catch((x) => x);
    expect(e).toBeInstanceOf(c.PlayerLaunchError);
    expect({ name: e.name, code: e.code, kind: e.kind, path: e.path }).toEqual({ name: 'PlayerLaunchError', code, kind: 'mpv', path: '/opt/mpv' });
  });

  it('without a path: not configured; without the program or inside a sandbox: no channel', async () => {
    let c = await load();
    const e = await c.createExternalLauncher('mpv').launch('http://h/x.ts').catch((x) => x);
    expect([e.name, e.kind, e.message]).toEqual(['PlayerNotConfiguredError', 'mpv', 'No path configured for mpv']);
    localStorage.setItem('xt_player_path_mpv', '/usr/bin/mpv');
    for (const opts of [{ native: false }, { sandbox: 'flatpak' }]) {
      c = await load(opts);
      const f = await c.createExternalLauncher('mpv').launch('http://h/x.ts').catch((x) => x);
      expect([f.name, f.code]).toEqual(['PlayerLaunchError', 'OTHER']);
      expect(c.externalPlayersAvailable()).toBe(false);
    }
    expect(calls).toEqual([]);
  });
});

describe('detection, discovery and stop', () => {
  it('detects mpv by running it and VLC by its file; never rejects', async () => {
    const c = await load();
    answer = (_cmd, a) => (a.mode === 'detect' ? { version: '  mpv 0.35.1 \n' } : { version: '(path verified)' });
    expect(await c.detectExternalPlayer('mpv', '/usr/bin/mpv')).toEqual({ ok: true, version: 'mpv 0.35.1' });
    expect(await c.detectExternalPlayer('vlc', '/usr/bin/vlc')).toEqual({ ok: true, version: '(path verified)' });
    expect(calls.map((x) => x.args)).toEqual([
      { path: '/usr/bin/mpv', args: [], mode: 'detect' },
      { path: '/usr/bin/vlc', args: [], mode: 'exists' },
    ]);
    const empty = await c.detectExternalPlayer('mpv', '');
    expect(empty.ok === false && [empty.error.message, empty.error.code, empty.error.path]).toEqual(['NOT_FOUND:empty path', 'NOT_FOUND', '']);
    answer = () => {
      throw 'TIMEOUT:/x did not exit within 2000ms';
    };
    const slow = await c.detectExternalPlayer('mpv', '/x');
    expect(slow.ok === false && slow.error.code).toBe('TIMEOUT');
  });

  it('discovery keeps only lists of paths and gives empty lists on failure', async () => {
    const c = await load();
    answer = () => ({ mpv: ['/usr/bin/mpv', 7], vlc: null });
    expect(await c.discoverExternalPlayers()).toEqual({ mpv: ['/usr/bin/mpv'], vlc: [] });
    answer = () => {
      throw 'OTHER:boom';
    };
    expect(await c.discoverExternalPlayers()).toEqual({ mpv: [], vlc: [] });
  });

  it.each([
    [true, true],
    [false, false],
    ['true', false],
    [1, false],
  ])('stop answered %j counts as %j', async (reply, expected) => {
    const c = await load();
    answer = () => reply;
    expect(await c.stopExternalPlayer('mpv')).toBe(expected);
  });
});

describe('exit events', () => {
  it('calls back with the kind of each event', async () => {
    const c = await load();
    const seen: string[] = [];
    const off = c.onExternalPlayerExited((k) => seen.push(k));
    await vi.waitFor(() => expect(listeners.has('xt:external-player-exited')).toBe(true));
    const fire = listeners.get('xt:external-player-exited')!;
    fire({ kind: 'mpv' });
    fire({});
    fire({ kind: 'vlc' });
    expect(seen).toEqual(['mpv', 'vlc']);
    off();
    await vi.waitFor(() => expect(unlistened).toEqual(['xt:external-player-exited']));
  });

  it('unsubscribing before the subscription completes: undone on completion, never called', async () => {
    const c = await load();
    resolveListen = () => {};
    const seen: string[] = [];
    const off = c.onExternalPlayerExited((k) => seen.push(k));
    off();
    resolveListen();
    await vi.waitFor(() => expect(unlistened).toEqual(['xt:external-player-exited']));
    listeners.get('xt:external-player-exited')!({ kind: 'mpv' });
    expect(seen).toEqual([]);
  });
});

describe('guessStreamMime', () => {
  it.each([
    ['http://h/a/index.M3U8?token=1', 'application/vnd.apple.mpegurl'],
    ['http://h/a.ts', 'video/mp2t'],
    ['http://h/a.m4v', 'video/mp4'],
    ['http://h/movie/u/p/1.mkv', 'video/x-matroska'],
    ['http://h/a.mpd', 'application/dash+xml'],
    ['http://h/live/user/pass/12345', 'application/vnd.apple.mpegurl'],
    ['http://h/live/user/12345', 'video/*'],
    ['http://h/stream', 'video/*'],
    ['', 'video/*'],
  ])('%s → %s', async (url, mime) => {
    const c = await load();
    expect(c.guessStreamMime(url)).toBe(mime);
  });
});
