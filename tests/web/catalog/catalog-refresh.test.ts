import { beforeEach, describe, expect, it, vi } from 'vitest';

// A plain function, not a spy: a spy's bookkeeping leaves a rejected result unhandled.
let impl: (...a: unknown[]) => Promise<unknown> = async () => ({ errors: {} });
const calls: unknown[][] = [];
vi.mock('../../../web/modules/catalog/catalog', () => ({
  warmupActive: (...a: unknown[]) => {
    calls.push(a);
    return impl(...a);
  },
}));

const ENTRY = { _id: 'p1', type: 'xtream', title: 'Fake', addedAt: 1, serverUrl: 'http://127.0.0.1:9', username: 'u', password: 'p', epgUrl: '', additionalEpgUrls: [], disableProviderEpg: false };

async function freshStore(state: unknown) {
  vi.resetModules();
  localStorage.clear();
  if (state) localStorage.setItem('xt_playlists', JSON.stringify(state));
  return import('../../../web/modules/catalog/catalog-refresh');
}

beforeEach(() => {
  calls.length = 0;
});

describe('refreshActive', () => {
  it.each([
    [{ live: 'a', vod: 'b', series: 'c' }, 'Refresh failed for all kinds'],
    [{ live: 'a', vod: 'b' }, null],
    [{}, null],
  ])('warms the active entry with force; errors %j → %s', async (errors, failure) => {
    const { refreshActive } = await freshStore({ entries: [ENTRY], selectedId: 'p1' });
    impl = async () => ({ live: [], vod: [], series: [], errors });
    const changed: unknown[] = [];
    document.addEventListener('xt:active-changed', (e) => changed.push((e as CustomEvent).detail?._id), { once: true });
    const run = refreshActive();
    if (failure) await expect(run).rejects.toThrow(failure);
    else await expect(run).resolves.toBeUndefined();
    expect(calls).toEqual([['p1', { force: true }]]);
    expect(changed).toEqual(['p1']);
  });

  it('a throwing warm-up is logged, not raised', async () => {
    const { refreshActive } = await freshStore({ entries: [ENTRY], selectedId: 'p1' });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    impl = async () => {
      throw new Error('boom');
    };
    await expect(refreshActive()).resolves.toBeUndefined();
    expect(warn.mock.calls.flat().join(' ')).toContain('[xt:catalog] refreshActive: warmupActive threw');
    warn.mockRestore();
  });

  it('does nothing without an active entry', async () => {
    const { refreshActive } = await freshStore(null);
    await refreshActive();
    expect(calls).toEqual([]);
  });
});
