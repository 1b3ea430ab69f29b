import { IDBFactory, IDBKeyRange } from 'fake-indexeddb';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { LiveChannel } from '../../../web/modules/catalog/catalog-records';

const ch = (id: number, name: string, extra: Partial<LiveChannel> = {}): LiveChannel => ({ id, name, category: 'News', logo: null, norm: name.toLowerCase(), ...extra });

async function page() {
  vi.resetModules();
  const [{ catalogCache: cache }, live, { prefs }] = await Promise.all([
    import('../../../web/modules/catalog/catalog-cache'),
    import('../../../web/modules/catalog/live-catalog'),
    import('../../../web/modules/stores/preferences'),
  ]);
  return { cache, live, prefs };
}

beforeEach(() => {
  globalThis.IDBKeyRange = IDBKeyRange;
  globalThis.indexedDB = new IDBFactory();
  localStorage.clear();
});

describe('readCachedLiveChannels', () => {
  it.each<[string, LiveChannel[] | null, LiveChannel[] | null, string[]]>([
    ['the Xtream list when it has channels', [ch(1, 'X')], [ch(1, 'M', { url: 'http://m/1' })], ['X']],
    ['else the M3U list', [], [ch(1, 'M', { url: 'http://m/1' })], ['M']],
    ['else the empty Xtream list', [], null, []],
    ['nothing cached', null, null, []],
  ])('%s', async (_n, live, m3u, names) => {
    const { cache, live: lc } = await page();
    if (live) void cache.setCached('p1', 'live', live, 86_400_000);
    if (m3u) void cache.setCached('p1', 'm3u', m3u, 86_400_000);
    expect(lc.readCachedLiveChannels('p1').map((c) => c.name)).toEqual(names);
    expect(lc.hasCachedLiveChannels('p1')).toBe(live !== null || m3u !== null);
  });

  it('applies the overrides by the key of the list kind, hiding hidden channels unless asked', async () => {
    const { cache, live: lc, prefs } = await page();
    await prefs.ensureLoaded();
    prefs.setChannelOverride('p1', 'x:2', { name: 'Renamed', chno: 9 });
    prefs.setChannelOverride('p1', 'x:3', { hidden: true });
    void cache.setCached('p1', 'live', [ch(1, 'One'), ch(2, 'Two', { tvgId: 'two.de' }), ch(3, 'Three')], 86_400_000);
    const shown = lc.readCachedLiveChannels('p1');
    expect(shown.map((c) => [c.name, c.chno ?? null, c.norm])).toEqual([
      ['One', null, 'one'],
      ['Renamed', 9, 'renamed news two de'],
    ]);
    expect(lc.readCachedLiveChannels('p1', { includeHidden: true }).map((c) => [c.name, !!c.hidden])).toEqual([
      ['One', false],
      ['Renamed', false],
      ['Three', true],
    ]);
    expect(lc.applyLiveOverrides([ch(2, 'Two')], '', false)).toEqual([ch(2, 'Two')]);
  });
});
