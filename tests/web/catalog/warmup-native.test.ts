import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  buildWarmupSpec,
  createWarmupNative,
  MAX_FAILED_POLLS,
  POLL_MS,
  STATUS_TIMEOUT_MS,
  type WarmupKindStatus,
  type WarmupNativeDeps,
  type WarmupStatus,
} from '../../../web/modules/catalog/warmup-native';
import { buildApiUrl } from '../../../web/modules/playlists/playlist-entry';
import { extractUrlAuth } from '../../../web/modules/provider/url-auth';
import type { Creds, PlaylistEntry } from '../../../web/modules/playlists/playlist-entry';

const creds = (host: string): Creds => ({ host, user: 'u', pass: 'p' }) as Creds;

describe('buildWarmupSpec', () => {
  const d = { buildApiUrl, extractUrlAuth };

  it('lists every mirror from the pinned one round, with its own index', () => {
    const mirrors = ['http://m0.test', 'http://m1.test', 'http://m2.test'].map(creds);
    const spec = buildWarmupSpec(
      { playlistId: 'p', force: false, timeoutSeconds: 20, userAgent: 'UA', kinds: ['live', 'vod'], source: { type: 'xtream', candidates: mirrors, start: 2 } },
      d,
    );
    expect(spec.timeoutMs).toBe(20_000);
    expect(spec.kinds.map((k) => k.kind)).toEqual(['live', 'vod']);
    const [categories, streams] = spec.kinds[1].steps;
    expect([categories.name, categories.emitBytes, streams.name, streams.emitBytes]).toEqual(['categories', false, 'streams', true]);
    expect(streams.candidates.map((c) => c.mirrorIndex)).toEqual([2, 0, 1]);
    expect(streams.candidates.map((c) => new URL(c.url).host)).toEqual(['m2.test', 'm0.test', 'm1.test']);
    expect(new URL(streams.candidates[0].url).searchParams.get('action')).toBe('get_vod_streams');
    expect(new URL(categories.candidates[0].url).searchParams.get('action')).toBe('get_vod_categories');
    expect(streams.candidates.every((c) => c.userAgent === 'UA' && c.authorization === null)).toBe(true);
  });

  it('sends an M3U URL without its login, which moves into the Authorization value', () => {
    const spec = buildWarmupSpec(
      { playlistId: 'p', force: true, timeoutSeconds: 2, userAgent: '', kinds: ['live', 'vod', 'series'], source: { type: 'm3u', url: 'http://joe:s%40cret@list.test/get.m3u' } },
      d,
    );
    expect(spec.timeoutMs).toBe(8000); // never under the floor
    expect(spec.kinds).toHaveLength(1);
    const [step] = spec.kinds[0].steps;
    expect(step.name).toBe('playlist');
    const [c] = step.candidates;
    expect(c.url).toBe('http://list.test/get.m3u');
    expect(c.authorization).toBe(`Basic ${btoa('joe:s@cret')}`);
    expect(c.userAgent).toMatch(/^Mozilla\/5\.0/);
  });

  it('clamps a pin past the list', () => {
    const spec = buildWarmupSpec(
      { playlistId: 'p', force: false, timeoutSeconds: 10, userAgent: 'UA', kinds: ['series'], source: { type: 'xtream', candidates: [creds('http://a.test'), creds('http://b.test')], start: 7 } },
      d,
    );
    expect(spec.kinds[0].steps[1].candidates.map((c) => c.mirrorIndex)).toEqual([1, 0]);
  });
});

// ---- the client against a fake program ------------------------------------------------------

const XTREAM: PlaylistEntry = { _id: 'x1', type: 'xtream', serverUrl: 'http://m0.test', username: 'u', password: 'p' } as unknown as PlaylistEntry;

function kindStatus(kind: string, state: string, over: Partial<WarmupKindStatus> = {}): WarmupKindStatus {
  return { kind, state, bytes: 0, totalBytes: 0, winningMirrorIndex: null, stagedFiles: [], error: null, ...over } as WarmupKindStatus;
}

function fakeProgram() {
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  const staged = new Map<string, string>();
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  let jobs = 0;
  const program = {
    calls,
    staged,
    status: null as WarmupStatus | null,
    statusDelayMs: 0,
    send(event: string, payload: unknown) {
      for (const cb of listeners.get(event) ?? []) cb(payload);
    },
    invoke: vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
      calls.push({ cmd, args });
      if (cmd === 'warmup_start') {
        const spec = args.spec as { playlistId: string; kinds: { kind: string }[] };
        const jobId = `job${++jobs}`;
        program.status = { jobId, playlistId: spec.playlistId, force: false, state: 'running', kinds: spec.kinds.map((k) => kindStatus(k.kind, 'downloading')) };
        return { jobId, joined: false, status: program.status };
      }
      if (cmd === 'warmup_status') {
        if (program.statusDelayMs) await new Promise((r) => setTimeout(r, program.statusDelayMs));
        return program.status;
      }
      if (cmd === 'warmup_read_staged') {
        const key = `${args.kind}/${args.step}`;
        if (!staged.has(key)) throw 'NOT_FOUND:step';
        return staged.get(key);
      }
      return null;
    }),
    listen: async (event: string, cb: (p: unknown) => void) => {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(cb);
      return () => listeners.get(event)!.delete(cb);
    },
  };
  return program;
}

function setup(entries: PlaylistEntry[] = [XTREAM]) {
  const program = fakeProgram();
  const rows = new Map<string, unknown[]>();
  const events: { type: string; detail: Record<string, unknown> }[] = [];
  const pins = new Map<string, number>([['x1', 2]]);
  const deps: WarmupNativeDeps = {
    available: () => true,
    invoke: program.invoke as unknown as WarmupNativeDeps['invoke'],
    listen: program.listen as unknown as WarmupNativeDeps['listen'],
    getEntries: async () => entries,
    entryToCreds: (e) => creds((e as unknown as { serverUrl: string }).serverUrl),
    isM3USource: () => false,
    isPseudoHost: () => false,
    xtreamCandidatesFor: () => ['http://m0.test', 'http://m1.test', 'http://m2.test'].map(creds),
    getMirrorPin: (id) => pins.get(id) ?? 0,
    setMirrorPin: (id, i) => pins.set(id, i),
    buildApiUrl,
    extractUrlAuth,
    cache: {
      hydrate: async () => {},
      getCached: (id: string, kind: string) => (rows.has(`${id}/${kind}`) ? { data: rows.get(`${id}/${kind}`) } : null),
      hasInflightFetch: () => false,
      setCached: async (id: string, kind: string, data: unknown) => {
        rows.set(`${id}/${kind}`, data as unknown[]);
        return true;
      },
      invalidateCustomDependents: async () => {},
    } as unknown as WarmupNativeDeps['cache'],
    storeXtreamList: async (id, kind, open, categories) => {
      const staged = await open();
      const streams = JSON.parse('text' in staged ? staged.text : '[]');
      const names = new Map((Array.isArray(categories) ? categories : []).map((c: { category_id: string; category_name: string }) => [c.category_id, c.category_name]));
      const records = (streams as { name: string; category_id: string }[]).map((s) => ({ name: s.name, category: names.get(s.category_id) ?? '' }));
      rows.set(`${id}/${kind}`, records);
      return records;
    },
    m3uRecords: () => [],
    liveView: (r) => r,
    ttl: { live: 1, vod: 1, series: 1 },
    loadKind: async () => [],
    ensureUserInfo: async () => null,
    emit: ((type: string, detail: Record<string, unknown>) => {
      events.push({ type, detail });
      return true;
    }) as unknown as WarmupNativeDeps['emit'],
    timeoutSeconds: () => 20,
    userAgent: () => 'UA',
    log: { warn: vi.fn() },
    fetchText: async () => {
      throw new Error('no endpoint in this test');
    },
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  };
  const client = createWarmupNative(deps);
  const errorsOf = (kind: string) => events.filter((e) => e.type === 'xt:catalog-warming-progress' && e.detail.kind === kind && e.detail.status === 'error');
  return { program, client, rows, events, pins, deps, errorsOf };
}

const flush = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

describe('createWarmupNative', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('downloads what is missing, ingests the staged files, pins the winner and acknowledges', async () => {
    const { program, client, rows, events, pins } = setup();
    const run = client.warmupActiveNative('x1', { force: false });
    await flush();
    const start = program.calls.find((c) => c.cmd === 'warmup_start')!;
    expect((start.args.spec as { kinds: { kind: string }[] }).kinds.map((k) => k.kind)).toEqual(['live', 'vod', 'series']);
    expect(events[0].type).toBe('xt:catalog-warming-start');

    program.send('xt:warmup-progress', { jobId: 'job1', kind: 'vod', bytes: 10, totalBytes: 100 });
    program.staged.set('vod/categories', JSON.stringify([{ category_id: '7', category_name: 'Drama' }]));
    program.staged.set('vod/streams', JSON.stringify([{ name: 'Film', category_id: '7' }]));
    program.send('xt:warmup-kind-done', {
      jobId: 'job1',
      kind: 'vod',
      winningMirrorIndex: 1,
      stagedFiles: [{ step: 'categories', path: '/c' }, { step: 'streams', path: '/s' }],
    });
    // A kind whose categories file is missing still gets its list, without category names.
    program.staged.set('series/streams', JSON.stringify([{ name: 'Show', category_id: '7' }]));
    program.send('xt:warmup-kind-done', { jobId: 'job1', kind: 'series', winningMirrorIndex: 1, stagedFiles: [{ step: 'streams', path: '/s2' }] });
    program.send('xt:warmup-kind-error', { jobId: 'job1', kind: 'live', error: 'OTHER:upstream status 503' });
    const result = (await run)!;

    expect(result.vod).toEqual([{ name: 'Film', category: 'Drama' }]);
    expect(result.series).toEqual([{ name: 'Show', category: '' }]);
    expect(result.errors).toEqual({ live: 'OTHER:upstream status 503' });
    expect(rows.get('x1/vod')).toEqual(result.vod);
    expect(pins.get('x1')).toBe(1);
    expect(program.calls.filter((c) => c.cmd === 'warmup_ack').map((c) => c.args.kind).sort()).toEqual(['series', 'vod']);
    expect(events.find((e) => e.type === 'xt:catalog-warming-bytes')!.detail).toEqual({ playlistId: 'x1', kind: 'vod', bytes: 10, total: 100 });
    expect(events.at(-1)).toEqual({ type: 'xt:catalog-warmed', detail: { playlistId: 'x1', errors: { live: 'OTHER:upstream status 503' } } });
  });

  it('ignores the events of a job it does not follow', async () => {
    const { program, client, rows } = setup();
    void client.warmupActiveNative('x1', { force: false });
    await flush();
    program.staged.set('vod/streams', '[{"name":"Other"}]');
    program.send('xt:warmup-kind-done', { jobId: 'someone-else', kind: 'vod', winningMirrorIndex: 0, stagedFiles: [{ step: 'streams', path: '/s' }] });
    await flush();
    expect(rows.has('x1/vod')).toBe(false);
    expect(program.calls.some((c) => c.cmd === 'warmup_read_staged')).toBe(false);
  });

  it('gives up after three slow polls, settling every open kind with poll_unavailable', async () => {
    const { program, client, errorsOf, deps } = setup();
    const run = client.warmupActiveNative('x1', { force: false });
    await flush();
    program.statusDelayMs = STATUS_TIMEOUT_MS + 1000;
    for (let i = 0; i < MAX_FAILED_POLLS; i++) {
      await vi.advanceTimersByTimeAsync(POLL_MS);
      await vi.advanceTimersByTimeAsync(STATUS_TIMEOUT_MS);
    }
    const result = (await run)!;
    expect(result.errors).toEqual({ live: 'OTHER:poll_unavailable', vod: 'OTHER:poll_unavailable', series: 'OTHER:poll_unavailable' });
    expect(errorsOf('vod')).toEqual([]); // abandonment sends no error progress
    expect(deps.log.warn).toHaveBeenCalledWith('[xt:warmup-native] abandoning unreachable job:', 'job1');
  });

  it('applies a polled status: bytes while downloading, ingest when done, the error text', async () => {
    const { program, client, events } = setup();
    const run = client.warmupActiveNative('x1', { force: false });
    await flush();
    program.staged.set('live/streams', '[{"name":"One"},{"name":"Two"}]');
    program.status = {
      ...program.status!,
      kinds: [
        kindStatus('live', 'done', { winningMirrorIndex: null, stagedFiles: [{ step: 'streams', path: '/l' }] }),
        kindStatus('vod', 'downloading', { bytes: 5, totalBytes: 0 }),
        kindStatus('series', 'error'),
      ],
    };
    await vi.advanceTimersByTimeAsync(POLL_MS);
    expect(events.some((e) => e.type === 'xt:catalog-warming-bytes' && e.detail.kind === 'vod' && e.detail.bytes === 5)).toBe(true);
    program.status = { ...program.status!, kinds: [kindStatus('vod', 'ingested')] };
    await vi.advanceTimersByTimeAsync(POLL_MS);
    const result = (await run)!;
    expect(result.live).toHaveLength(2);
    expect(result.errors).toEqual({ series: 'OTHER:unknown' });
  });

  it('a movies retry supersedes the followed job: live and series settle as superseded', async () => {
    const { program, client } = setup();
    const run = client.warmupActiveNative('x1', { force: false });
    await flush();
    const retried = client.retryKindNative('x1', 'vod');
    await flush();
    const starts = program.calls.filter((c) => c.cmd === 'warmup_start');
    expect(starts).toHaveLength(2);
    expect((starts[1].args.spec as { force: boolean; kinds: { kind: string }[] }).force).toBe(true);
    expect((starts[1].args.spec as { kinds: { kind: string }[] }).kinds.map((k) => k.kind)).toEqual(['vod']);
    program.staged.set('vod/streams', '[{"name":"Film"}]');
    program.send('xt:warmup-kind-done', { jobId: 'job2', kind: 'vod', winningMirrorIndex: 2, stagedFiles: [{ step: 'streams', path: '/s' }] });
    await expect(retried).resolves.toBe(true);
    const result = (await run)!;
    expect(result.errors).toEqual({ live: 'OTHER:superseded', vod: 'OTHER:superseded', series: 'OTHER:superseded' });
  });

  it('with all three rows cached starts nothing, unless the program still runs a job for the entry', async () => {
    const { program, client, rows, events } = setup();
    for (const k of ['live', 'vod', 'series']) rows.set(`x1/${k}`, [{ name: k }]);
    await expect(client.warmupActiveNative('x1', { force: false })).resolves.toBeNull();
    expect(program.calls.map((c) => c.cmd)).toEqual(['warmup_status']);
    expect(events).toEqual([]);

    program.status = { jobId: 'old', playlistId: 'x1', force: false, state: 'running', kinds: [kindStatus('vod', 'downloading'), kindStatus('live', 'ingested')] };
    const run = client.warmupActiveNative('x1', { force: false });
    await flush();
    expect(events[0].type).toBe('xt:catalog-warming-start');
    program.send('xt:warmup-kind-error', { jobId: 'job1', kind: 'vod', error: 'OTHER:x' });
    expect((await run)!.errors).toEqual({ vod: 'OTHER:x' });
  });

  it('answers "not handled" for custom and local playlists and outside the program', async () => {
    const custom = { _id: 'c1', type: 'custom' } as unknown as PlaylistEntry;
    const { client, deps, program } = setup([custom]);
    await expect(client.warmupActiveNative('c1', { force: true })).resolves.toBeNull();
    await expect(client.retryKindNative('c1', 'live')).resolves.toBe(false);
    await expect(client.warmupActiveNative('missing', { force: true })).resolves.toBeNull();
    deps.available = () => false;
    await expect(client.awaitNativeKind('x1', 'live')).resolves.toBeUndefined();
    expect(program.calls).toEqual([]);
  });

  it('awaitNativeKind follows a job the program runs for the entry until the kind settles', async () => {
    const { program, client, rows } = setup();
    program.status = { jobId: 'bg', playlistId: 'x1', force: false, state: 'running', kinds: [kindStatus('live', 'downloading')] };
    let settled = false;
    void client.awaitNativeKind('x1', 'live').then(() => (settled = true));
    await flush();
    expect(settled).toBe(false);
    program.staged.set('live/streams', '[{"name":"A"}]');
    program.send('xt:warmup-kind-done', { jobId: 'bg', kind: 'live', winningMirrorIndex: 0, stagedFiles: [{ step: 'streams', path: '/s' }] });
    await flush();
    expect(settled).toBe(true);
    expect(rows.get('x1/live')).toEqual([{ name: 'A', category: '' }]);
    // A kind the running job does not list: nothing to wait for.
    await expect(client.awaitNativeKind('x1', 'series')).resolves.toBeUndefined();
  });
});
