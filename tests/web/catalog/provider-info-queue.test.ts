import { describe, expect, it } from 'vitest';
import { createInfoQueue } from '../../../web/modules/catalog/provider-info-queue';

// An in-memory cache with the three calls the queue uses; `cachedFetch` stores what its fetcher gives.
function memoryCache(rows: Record<string, unknown> = {}) {
  const store = new Map(Object.entries(rows));
  return {
    store,
    getCached: <T>(pid: string, kind: string) => (store.has(`${pid}|${kind}`) ? { data: store.get(`${pid}|${kind}`) as T, stale: false } : null),
    hydrate: async () => undefined,
    cachedFetch: async <T>(pid: string, kind: string, _ttl: number, fetcher: () => Promise<T>) => {
      const data = await fetcher();
      store.set(`${pid}|${kind}`, data);
      return { data, stale: false, fromCache: false };
    },
  };
}

interface Call { id: string; resolve: (v: unknown) => void; reject: (e: unknown) => void }

function setup({ rows = {}, active = 'p' }: { rows?: Record<string, unknown>; active?: string } = {}) {
  const cache = memoryCache(rows);
  const calls: Call[] = [];
  let running = 0;
  let peak = 0;
  const warnings: string[] = [];
  let changed = () => {};
  const state = { active };
  const queue = createInfoQueue(
    { action: 'get_vod_info', params: (id) => ({ vod_id: id }), kindOf: (id) => `vod_info_${id}`, ttlMs: 1000, logTag: '[xt:vod-info]' },
    {
      cache: cache as never,
      activeId: async () => state.active,
      onActiveChanged: (fn) => (changed = fn),
      log: { warn: (...a: unknown[]) => void warnings.push(a.map(String).join(' ')) },
      fetchJson: (_pid, _action, params) => {
        running += 1;
        peak = Math.max(peak, running);
        return new Promise((resolve, reject) => {
          const done = () => (running -= 1);
          calls.push({ id: params.vod_id, resolve: (v) => (done(), resolve(v)), reject: (e) => (done(), reject(e)) });
        });
      },
    },
  );
  return { queue, cache, calls, warnings, state, peak: () => peak, activeChanged: () => changed() };
}

const settle = () => new Promise((r) => setTimeout(r, 0));
async function until(probe: () => boolean) {
  for (let i = 0; i < 50 && !probe(); i++) await settle();
  expect(probe()).toBe(true);
}

describe('provider information queue', () => {
  it('runs three requests at a time, in the order asked, and stores each answer', async () => {
    const { queue, cache, calls, peak } = setup();
    const answers = [1, 2, 3, 4, 5].map((id) => queue.request('p', id));
    await until(() => calls.length === 3);
    expect(calls.map((c) => c.id)).toEqual(['1', '2', '3']);
    calls[1].resolve({ info: { id: 2 } });
    await until(() => calls.length === 4);
    expect(calls[3].id).toBe('4');
    for (const c of calls.filter((x) => x.id !== '2')) c.resolve({ info: { id: Number(c.id) } });
    await until(() => calls.length === 5);
    calls[4].resolve({ info: { id: 5 } });
    expect((await Promise.all(answers)).map((a) => (a?.info as { id: number }).id)).toEqual([1, 2, 3, 4, 5]);
    expect(peak()).toBe(3);
    expect(cache.store.get('p|vod_info_4')).toEqual({ info: { id: 4 } });
  });

  it.each([
    ['a stored answer is used without asking', { rows: { 'p|vod_info_7': { info: { hit: true } } } }, { info: { hit: true } }, 0],
    ['a playlist no longer active asks nothing', { active: 'other' }, null, 0],
  ])('%s', async (_, opts, want, asked) => {
    const { queue, calls } = setup(opts);
    expect(await queue.request('p', 7)).toEqual(want);
    expect(calls.length).toBe(asked);
  });

  it('two askers of one title share one request', async () => {
    const { queue, calls } = setup();
    const a = queue.request('p', 9);
    const b = queue.request('p', 9);
    await until(() => calls.length === 1);
    calls[0].resolve({ info: {} });
    expect(await a).toEqual({ info: {} });
    expect(await b).toEqual({ info: {} });
    expect(calls.length).toBe(1);
  });

  it.each([
    ['an error', (c: Call) => c.reject(new Error('get_vod_info 503'))],
    ['an answer that is not an object', (c: Call) => c.resolve([1, 2])],
  ])('%s is logged and remembered until the active playlist changes', async (_, fail) => {
    const { queue, calls, warnings, activeChanged } = setup();
    const first = queue.request('p', 3);
    await until(() => calls.length === 1);
    fail(calls[0]);
    expect(await first).toBeNull();
    expect(warnings).toHaveLength(1);
    expect(warnings[0]).toMatch(/^\[xt:vod-info\] 3 lookup failed:/);
    expect(await queue.request('p', 3)).toBeNull();
    expect(calls.length).toBe(1);
    activeChanged();
    const again = queue.request('p', 3);
    await until(() => calls.length === 2);
    calls[1].resolve({ info: { ok: 1 } });
    expect(await again).toEqual({ info: { ok: 1 } });
  });

  it('an answer that arrives after a playlist switch is not stored and not remembered as failed', async () => {
    const { queue, cache, calls, state, warnings } = setup();
    const p = queue.request('p', 4);
    await until(() => calls.length === 1);
    state.active = 'other';
    calls[0].resolve({ info: {} });
    expect(await p).toBeNull();
    expect(cache.store.has('p|vod_info_4')).toBe(false);
    expect(warnings).toEqual([]);
    state.active = 'p';
    void queue.request('p', 4);
    await until(() => calls.length === 2);
  });
});
