// @vitest-environment node
// The engine over an in-memory disk and a scripted server: what ends on disk and in the list.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  createDownloadEngine,
  STALL_ERROR,
  type DownloadItem,
  type EngineFs,
} from '../../../web/modules/downloads/download-engine';

function memoryStorage(): Storage {
  const m = new Map<string, string>();
  return {
    get length() {
      return m.size;
    },
    clear: () => m.clear(),
    getItem: (k) => m.get(k) ?? null,
    key: (i) => [...m.keys()][i] ?? null,
    removeItem: (k) => void m.delete(k),
    setItem: (k, v) => void m.set(k, String(v)),
  };
}

/** Files as byte arrays; `writers` counts appends in flight, `capacity` makes appends fail like
 * a full disk, `gate` holds every append until it settles (a slow disk). */
function memoryFs() {
  const files = new Map<string, Uint8Array>();
  const dirs = new Set<string>(['/dl']);
  const state = { writers: 0, maxWriters: 0, capacity: Infinity, gate: null as Promise<void> | null };
  const fs: EngineFs = {
    exists: async (p) => files.has(p) || dirs.has(p),
    size: async (p) => files.get(p)?.byteLength ?? 0,
    mkdir: async (p) => void dirs.add(p),
    append: async (p, bytes) => {
      state.writers++;
      state.maxWriters = Math.max(state.maxWriters, state.writers);
      await Promise.resolve();
      if (state.gate) await state.gate;
      state.writers--;
      const used = [...files.values()].reduce((n, f) => n + f.byteLength, 0);
      if (used + bytes.byteLength > state.capacity) throw new Error(`failed to write file at path: ${p} with error: No space left on device; the file is cut back to its previous length`);
      const old = files.get(p) ?? new Uint8Array(0);
      const next = new Uint8Array(old.byteLength + bytes.byteLength);
      next.set(old);
      next.set(bytes, old.byteLength);
      files.set(p, next);
    },
    truncate: async (p) => void files.set(p, new Uint8Array(0)),
    writeText: async (p, t) => void files.set(p, new TextEncoder().encode(t)),
    readText: async (p) => {
      const f = files.get(p);
      if (!f) throw new Error(`no file ${p}`);
      return new TextDecoder().decode(f);
    },
    readDir: async (d) =>
      [...files.keys()]
        .filter((p) => p.startsWith(d + '/') && !p.slice(d.length + 1).includes('/'))
        .map((p) => ({ name: p.slice(d.length + 1), isFile: true })),
    remove: async (p) => void files.delete(p),
  };
  return { fs, files, dirs, state };
}

const MEDIA = Uint8Array.from({ length: 1000 }, (_, i) => (i * 7) % 251);

type Script = (range: number | null, signal: AbortSignal) => Response;
/** A server of `MEDIA` that honours ranges; `chunks` splits the body. */
const rangeServer =
  (chunks = 4): Script =>
  (range) => {
    const from = range ?? 0;
    const body = MEDIA.slice(from);
    const step = Math.ceil(body.byteLength / chunks) || 1;
    const stream = new ReadableStream<Uint8Array>({
      start(c) {
        for (let i = 0; i < body.byteLength; i += step) c.enqueue(body.slice(i, i + step));
        c.close();
      },
    });
    const headers: Record<string, string> = { 'content-length': String(body.byteLength) };
    if (range !== null) headers['content-range'] = `bytes ${from}-${MEDIA.byteLength - 1}/${MEDIA.byteLength}`;
    return new Response(stream, { status: range !== null ? 206 : 200, headers });
  };

/** Sends `first` bytes and then nothing until aborted. */
const stallingServer =
  (first: number): Script =>
  (_range, signal) =>
    new Response(
      new ReadableStream<Uint8Array>({
        start(c) {
          c.enqueue(MEDIA.slice(0, first));
          signal.addEventListener('abort', () => c.error(new DOMException('aborted', 'AbortError')));
        },
      }),
      { status: 200, headers: { 'content-length': String(MEDIA.byteLength) } },
    );

/** A 206 of `MEDIA` from the asked byte that hands out `pieces` chunks of `step` bytes, then
 * drops the connection ("drop") or sends nothing more until aborted ("hold"). */
const partServer =
  (pieces: number, end: 'drop' | 'hold', step = 100): Script =>
  (range, signal) => {
    const from = range ?? 0;
    let sent = 0;
    const stream = new ReadableStream<Uint8Array>({
      pull(c) {
        if (sent < pieces) {
          c.enqueue(MEDIA.slice(from + sent * step, from + (sent + 1) * step));
          sent++;
        } else if (end === 'drop') c.error(new TypeError('network error'));
        else {
          signal.addEventListener('abort', () => c.error(new DOMException('aborted', 'AbortError')));
          return new Promise<void>(() => {});
        }
      },
    });
    const headers = { 'content-length': String(MEDIA.byteLength - from), 'content-range': `bytes ${from}-${MEDIA.byteLength - 1}/${MEDIA.byteLength}` };
    return new Response(stream, { status: 206, headers });
  };

/** The range faults of a resume: a 206 from byte 0, a 200 in full, a 416 naming another size. */
const misplacedServer =
  (kind: '206-from-zero' | '200' | '416'): Script =>
  (range) => {
    if (kind === '416' && range !== null)
      return new Response('', { status: 416, headers: { 'content-range': `bytes */${MEDIA.byteLength + 7}` } });
    const headers: Record<string, string> = { 'content-length': String(MEDIA.byteLength) };
    if (kind === '206-from-zero') headers['content-range'] = `bytes 0-${MEDIA.byteLength - 1}/${MEDIA.byteLength}`;
    return new Response(MEDIA.slice(), { status: kind === '206-from-zero' ? 206 : 200, headers });
  };

function setup(opts: { script?: Script; slots?: number; folder?: string; storage?: Storage } = {}) {
  const disk = memoryFs();
  const storage = opts.storage ?? memoryStorage();
  let script = opts.script ?? rangeServer();
  const requests: (number | null)[] = [];
  let n = 0;
  const engine = createDownloadEngine({
    native: () => true,
    fs: disk.fs,
    fetch: async (_url, init) => {
      const r = /^bytes=(\d+)-$/.exec(init.headers.Range ?? '');
      const range = r ? Number(r[1]) : null;
      requests.push(range);
      if (init.signal.aborted) throw new DOMException('aborted', 'AbortError');
      return script(range, init.signal);
    },
    storage: () => storage,
    folder: () => opts.folder ?? '/dl',
    setFolder: () => {},
    pickFolder: async () => null,
    slots: () => opts.slots ?? 1,
    writeNfo: () => true,
    notify: () => {},
    changed: () => {},
    progress: () => {},
    tick: () => {},
    toPlayableUrl: (p) => `asset://${p}`,
    log: { info: () => {}, warn: () => {}, error: () => {} } as never,
    uuid: () => `id${++n}`,
  });
  const item = (id: string) => engine.listDownloads().find((i) => i.id === id) as DownloadItem;
  return { engine, disk, storage, requests, item, setScript: (s: Script) => (script = s) };
}

const URL_ = 'http://h/movie/alice/s3cret/12.mkv';
const until = async (check: () => boolean) => {
  for (let i = 0; i < 200 && !check(); i++) await vi.advanceTimersByTimeAsync(10);
  expect(check()).toBe(true);
};

describe('download engine', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('saves the served bytes with an account-free side file', async () => {
    const { engine, disk, item } = setup();
    const id = await engine.startDownload({ url: URL_, title: 'News', source: null, nfo: { kind: 'movie', title: '<b>News</b>' } });
    await until(() => item(id).status === 'done');
    expect(item(id)).toMatchObject({ path: '/dl/News.mkv', bytesDone: 1000, bytesTotal: 1000, error: '' });
    expect(disk.files.get('/dl/News.mkv')).toEqual(MEDIA);
    const side = JSON.parse(new TextDecoder().decode(disk.files.get('/dl/.xtream-meta/News.json')));
    expect(side).toMatchObject({ schema: 1, mediaFile: 'News.mkv', url: 'http://h/movie/12.mkv', bytesTotal: 1000 });
    expect(new TextDecoder().decode(disk.files.get('/dl/News.nfo'))).toContain('<title>&lt;b&gt;News&lt;/b&gt;</title>');
  });

  it('calls a transfer stalled after 30 s without data, keeping the bytes on disk', async () => {
    const { engine, disk, item } = setup({ script: stallingServer(300) });
    const id = await engine.startDownload({ url: URL_, title: 'Slow' });
    await vi.advanceTimersByTimeAsync(29_000);
    expect(item(id).status).toBe('downloading');
    await vi.advanceTimersByTimeAsync(7_000); // the check after 30 s runs within 5 s
    await until(() => item(id).status === 'stalled');
    expect(item(id).error).toBe(STALL_ERROR);
    expect(item(id).bytesDone).toBe(disk.files.get('/dl/Slow.mkv')?.byteLength);
    expect(item(id).bytesDone).toBe(300);
  });

  it('restarts interrupted items 1.5 s after start-up, but not those the user paused', async () => {
    const storage = memoryStorage();
    const base = { url: URL_, ext: 'mkv', bytesDone: 0, bytesTotal: 0, startedAt: 1, error: '', source: null, nfo: null };
    const stored: Partial<DownloadItem>[] = [
      { ...base, id: 'a', title: 'A', path: '/dl/A.mkv', status: 'downloading' },
      { ...base, id: 'b', title: 'B', path: '/dl/B.mkv', status: 'paused' },
      { ...base, id: 'c', title: 'C', path: '/dl/C.mkv', status: 'paused', userPaused: true },
      { ...base, id: 'd', title: 'D', path: '/dl/D.mkv', status: 'error', error: 'x' },
    ];
    storage.setItem('xt_downloads', JSON.stringify(stored));
    const { engine, item, requests } = setup({ storage, slots: 4 });
    engine.scheduleRestart();
    await vi.advanceTimersByTimeAsync(1_499);
    expect(requests).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await until(() => item('a').status === 'done' && item('b').status === 'done');
    expect([item('c').status, item('d').status]).toEqual(['paused', 'error']);
  });

  it('queues beyond the slots and starts the next when one ends', async () => {
    const { engine, item } = setup({ slots: 1, script: stallingServer(10) });
    const a = await engine.startDownload({ url: URL_, title: 'A' });
    const b = await engine.startDownload({ url: URL_, title: 'B' });
    expect([item(a).status, item(b).status]).toEqual(['downloading', 'queued']);
    engine.pauseDownload(a);
    await until(() => item(b).status === 'downloading');
    expect(item(a)).toMatchObject({ status: 'paused', userPaused: true });
  });

  it('gives two items of one title two files', async () => {
    const { engine, item } = setup({ slots: 2 });
    const a = await engine.startDownload({ url: URL_, title: 'Same' });
    const b = await engine.startDownload({ url: URL_ + '?x', title: 'Same', ext: 'mkv' });
    expect([item(a).path, item(b).path]).toEqual(['/dl/Same.mkv', '/dl/Same (2).mkv']);
  });

  it('does not take an existing file that belongs to no item', async () => {
    const { engine, disk, item } = setup();
    disk.files.set('/dl/Other.mkv', new Uint8Array([1, 2, 3]));
    const a = await engine.startDownload({ url: URL_, title: 'Other' });
    expect(item(a).path).toBe('/dl/Other (2).mkv');
    await until(() => item(a).status === 'done');
    expect(disk.files.get('/dl/Other.mkv')).toEqual(new Uint8Array([1, 2, 3]));
  });

  it('ends identical after repeated pause and resume, with one writer at a time', async () => {
    const { engine, disk, item } = setup({ script: rangeServer(50) });
    const id = await engine.startDownload({ url: URL_, title: 'PR' });
    for (let i = 0; i < 5; i++) {
      await vi.advanceTimersByTimeAsync(0);
      engine.pauseDownload(id);
      engine.resumeDownload(id); // while the paused transfer winds down
    }
    await until(() => item(id).status === 'done');
    expect(disk.files.get('/dl/PR.mkv')).toEqual(MEDIA);
    expect(disk.state.maxWriters).toBe(1);
  });

  /** Waits, moving the clock, until the item's transfer has ended. */
  async function ended(t: ReturnType<typeof setup>, id: string) {
    let over = false;
    void t.engine.settled(id).then(() => (over = true));
    await until(() => over);
  }

  /** Starts a download whose first append waits on a slow disk while more pieces arrive and
   * the transfer then ends (by the server or by `end`); returns once the transfer has ended. */
  async function endWhileWriting(t: ReturnType<typeof setup>, title: string, end: () => void = () => {}) {
    let open!: () => void;
    t.disk.state.gate = new Promise<void>((r) => (open = r));
    const id = await t.engine.startDownload({ url: URL_, title });
    await until(() => t.disk.state.writers === 1);
    end();
    await vi.advanceTimersByTimeAsync(0); // the transfer meets its end while the append waits
    t.disk.state.gate = null;
    open();
    await ended(t, id);
    expect(t.item(id).bytesDone).toBe(t.disk.files.get(t.item(id).path)?.byteLength ?? 0);
    return id;
  }

  it('a body cut short leaves no writer behind: a resume asked at once completes the file', async () => {
    const t = setup({ script: partServer(3, 'drop') });
    const id = await endWhileWriting(t, 'Cut');
    expect(t.item(id).status).toBe('error');
    t.setScript(rangeServer(10));
    t.engine.resumeDownload(id);
    await ended(t, id);
    expect(t.item(id)).toMatchObject({ status: 'done', bytesDone: 1000, error: '' });
    await vi.advanceTimersByTimeAsync(1_000);
    expect(t.disk.files.get('/dl/Cut.mkv')).toEqual(MEDIA);
    expect(t.disk.state.maxWriters).toBe(1);
  });

  for (const kind of ['206-from-zero', '200', '416'] as const) {
    it(`a resume after a pause answered with a ${kind} ends identical, with no late write of the paused run`, async () => {
      const t = setup({ script: partServer(3, 'hold') });
      const id = await endWhileWriting(t, `P${kind}`, () => void t.engine.pauseDownload(t.engine.listDownloads()[0].id));
      expect(t.item(id).status).toBe('paused');
      t.setScript(misplacedServer(kind));
      t.engine.resumeDownload(id);
      await until(() => t.item(id).status === 'done');
      await vi.advanceTimersByTimeAsync(1_000);
      expect(t.disk.files.get(t.item(id).path)).toEqual(MEDIA);
    });
  }

  it('reports a full disk with the bytes on disk and completes on resume after freeing space', async () => {
    const { engine, disk, item } = setup({ script: rangeServer(10) });
    disk.state.capacity = 450;
    const id = await engine.startDownload({ url: URL_, title: 'Full' });
    await until(() => item(id).status === 'error');
    expect(item(id).error).toMatch(/No space left on device/);
    const onDisk = disk.files.get('/dl/Full.mkv')?.byteLength ?? 0;
    expect(onDisk).toBeLessThanOrEqual(450);
    expect(item(id).bytesDone).toBe(onDisk);
    disk.state.capacity = Infinity;
    engine.resumeDownload(id);
    await until(() => item(id).status === 'done');
    expect(disk.files.get('/dl/Full.mkv')).toEqual(MEDIA);
  });

  it('skips an imported side file whose media file is not a bare name, and Delete keeps the canary', async () => {
    const { engine, disk } = setup();
    disk.files.set('/canary', new Uint8Array([9]));
    disk.files.set('/dl/.xtream-meta/evil.json', new TextEncoder().encode(JSON.stringify({ schema: 1, mediaFile: '../canary', title: 'Evil' })));
    disk.files.set('/dl/.xtream-meta/good.json', new TextEncoder().encode(JSON.stringify({ schema: 1, mediaFile: 'gone.mp4', title: 'Good' })));
    disk.files.set('/dl/good.mkv', MEDIA);
    const r = await engine.scanDownloadFolder();
    expect(r).toEqual({ scanned: 2, imported: 1, skipped: 1, missing: 0 });
    const list = engine.listDownloads();
    expect(list.map((i) => [i.title, i.path, i.status, i.bytesTotal])).toEqual([['Good', '/dl/good.mkv', 'done', 1000]]);
    for (const i of list) await engine.removeDownload(i.id);
    expect(disk.files.has('/canary')).toBe(true);
    expect(disk.files.has('/dl/good.mkv')).toBe(false);
  });

  it('prunes finished items whose file is gone, with their side file', async () => {
    const { engine, disk, item } = setup();
    const id = await engine.startDownload({ url: URL_, title: 'P' });
    await until(() => item(id).status === 'done');
    disk.files.delete('/dl/P.mkv');
    expect(await engine.pruneMissingDownloads()).toBe(1);
    expect(engine.listDownloads()).toEqual([]);
    expect(disk.files.has('/dl/.xtream-meta/P.json')).toBe(false);
  });

  it('finds the local file by URL or by source', async () => {
    const { engine, item } = setup();
    const source = { kind: 'vod' as const, playlistId: 'p1', id: 12 };
    const id = await engine.startDownload({ url: URL_, title: 'L', source });
    await until(() => item(id).status === 'done');
    expect(await engine.localDownloadPath(URL_)).toBe('/dl/L.mkv');
    expect(await engine.localDownloadPath('http://other/x.mkv', { kind: 'vod', playlistId: 'p1', id: '12' })).toBe('/dl/L.mkv');
    expect(await engine.localPlaybackUrl('http://other/x.mkv')).toBeNull();
  });
});
