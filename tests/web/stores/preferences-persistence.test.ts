import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPreferences, type PreferencesDeps } from '../../../web/modules/stores/preferences';
import { FakeCookies, FakeStoreFile, MapStorage, settle } from '../support/fakes';

const P = 'pl1';
const NOW = 1_700_000_000_000;

let storage: MapStorage;
let cookies: FakeCookies;
let file: FakeStoreFile;
let log: { error: ReturnType<typeof vi.fn>; warn: ReturnType<typeof vi.fn> };

beforeEach(() => {
  storage = new MapStorage();
  cookies = new FakeCookies();
  file = new FakeStoreFile();
  log = { error: vi.fn(), warn: vi.fn() };
});
afterEach(() => vi.useRealTimers());

// One page: a fresh store over the same three places.
function page(extra: PreferencesDeps = {}) {
  return createPreferences({
    storage: () => storage,
    cookies,
    openFile: file.open,
    now: () => NOW,
    retentionDays: () => 0,
    events: () => null,
    log,
    ...extra,
  });
}

function docWithFavs(ids: number[]) {
  return { [P]: { favLive: ids } };
}

function localDoc() {
  const t = storage.getItem('xt_prefs');
  return t === null ? null : JSON.parse(t);
}

describe('load order', () => {
  it.each([
    ['local storage first', { local: [1], cookie: [2], file: [3] }, [1]],
    ['the cookie when local storage is empty', { local: null, cookie: [2], file: [3] }, [2]],
    ['the file when both are empty', { local: null, cookie: null, file: [3] }, [3]],
    ['the file, not the cookie, when local storage is not JSON', { local: 'not json', cookie: [2], file: [3] }, [3]],
  ])('takes %s', async (_name, given, want) => {
    if (typeof given.local === 'string') storage.setItem('xt_prefs', given.local);
    else if (given.local) storage.setItem('xt_prefs', JSON.stringify(docWithFavs(given.local)));
    if (given.cookie) cookies.set('xt_prefs', JSON.stringify(docWithFavs(given.cookie)));
    if (given.file) file.put('xt_prefs', docWithFavs(given.file));

    const prefs = page();
    await prefs.ensureLoaded();

    expect([...prefs.getFavorites(P, 'live')]).toEqual(want);
  });

  it('starts empty with nothing stored and creates no record before a change', async () => {
    const prefs = page();
    await prefs.ensureLoaded();
    expect(prefs.snapshotPrefs()).toEqual({});
    expect(prefs.getSyncEpgWithLive(P)).toBe(true);
    expect(prefs.getCategoryMode(P, 'live')).toBe('hide');
    await settle();
    expect(storage.getItem('xt_prefs') ?? '{}').toBe('{}');
  });

  it('fails the load when the file opens but cannot be read', async () => {
    const prefs = page({
      openFile: async () => ({
        get: async () => {
          throw 'store:get failed';
        },
        set: async () => {},
        delete: async () => false,
        save: async () => {},
      }),
    });
    await expect(prefs.ensureLoaded()).rejects.toBe('store:get failed');
  });

  it('works from local storage when the file cannot be opened, and logs why', async () => {
    file.failOpen = true;
    const prefs = page();
    await prefs.ensureLoaded();
    prefs.toggleFavorite(P, 'live', 5);
    await settle();
    expect(localDoc()[P].favLive).toEqual([5]);
    expect(log.error).toHaveBeenCalledWith(
      '[xt:prefs] plugin-store unavailable, falling back to localStorage:',
      'store:load failed',
    );
  });
});

describe('write-through', () => {
  it('writes a burst of changes in one task once, to every copy', async () => {
    const prefs = page();
    await prefs.ensureLoaded();
    await settle();
    const writesBefore = storage.writes.filter((k) => k === 'xt_prefs').length;
    const savesBefore = file.saves;

    for (let id = 1; id <= 10; id++) prefs.toggleFavorite(P, 'live', id);
    await settle();

    expect(storage.writes.filter((k) => k === 'xt_prefs').length - writesBefore).toBe(1);
    expect(file.saves - savesBefore).toBe(1);
    const want = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10];
    expect(localDoc()[P].favLive).toEqual(want);
    expect(JSON.parse(cookies.get('xt_prefs')!)[P].favLive).toEqual(want);
    expect((file.entry('xt_prefs') as any)[P].favLive).toEqual(want);
  });

  // The document's text length is steered with one recent search of chosen length.
  async function writeDocOfLength(prefs: ReturnType<typeof page>, length: number) {
    prefs.clearRecentSearches(P);
    prefs.pushRecentSearch(P, 'ab');
    await settle();
    const base = storage.getItem('xt_prefs')!.length;
    prefs.clearRecentSearches(P);
    prefs.pushRecentSearch(P, 'x'.repeat(2 + length - base));
    await settle();
    expect(storage.getItem('xt_prefs')!.length).toBe(length);
  }

  it.each([
    [3500, true],
    [3501, false],
  ])('a document of %i characters reaches the cookie: %s', async (length, inCookie) => {
    const prefs = page();
    await prefs.ensureLoaded();
    await writeDocOfLength(prefs, length);

    expect(cookies.get('xt_prefs') !== null).toBe(inCookie);
    expect(JSON.stringify(file.entry('xt_prefs'))).toBe(storage.getItem('xt_prefs'));
  });

  it('removes the cookie once the document outgrows it, so it cannot be read back stale', async () => {
    const prefs = page();
    await prefs.ensureLoaded();
    await writeDocOfLength(prefs, 3000);
    expect(cookies.get('xt_prefs')).not.toBeNull();
    await writeDocOfLength(prefs, 4000);
    expect(cookies.get('xt_prefs')).toBeNull();

    // Local storage lost and the file slow: the page starts empty rather than from an old cookie.
    storage.clear();
    file.hold();
    vi.useFakeTimers();
    const next = page();
    const loading = next.ensureLoaded();
    await vi.advanceTimersByTimeAsync(3000);
    await loading;
    expect(next.getRecentSearches(P)).toEqual([]);
    file.release();
    await vi.advanceTimersByTimeAsync(0);
    expect(JSON.stringify(next.snapshotPrefs())).toBe(JSON.stringify(prefs.snapshotPrefs()));
  });

  it('removes local storage after a failed write; the next page reads the current document elsewhere', async () => {
    const prefs = page();
    await prefs.ensureLoaded();
    prefs.toggleFavorite(P, 'live', 1);
    await settle();
    storage.failWrites = true;
    prefs.toggleFavorite(P, 'live', 2);
    await settle();

    expect(storage.getItem('xt_prefs')).toBeNull();
    expect(log.error).toHaveBeenCalledWith('[xt:prefs] localStorage/cookie write failed:', expect.anything());
    storage.failWrites = false;

    for (const lose of ['nothing', 'cookie']) {
      if (lose === 'cookie') cookies.data.clear();
      const next = page();
      await next.ensureLoaded();
      await settle();
      expect([...next.getFavorites(P, 'live')]).toEqual([1, 2]);
    }
  });

  it('adopts a newer file when a local copy could not be removed after a failed write', async () => {
    const prefs = page({ cookies: null });
    await prefs.ensureLoaded();
    prefs.toggleFavorite(P, 'live', 1);
    await settle();
    storage.failWrites = true;
    storage.failRemoves = true;
    prefs.toggleFavorite(P, 'live', 2);
    await settle();
    expect(localDoc()[P].favLive).toEqual([1]); // stuck
    storage.failWrites = false;
    storage.failRemoves = false;

    const next = page({ cookies: null });
    await next.ensureLoaded();
    await settle();
    expect([...next.getFavorites(P, 'live')]).toEqual([1, 2]);
    expect(localDoc()[P].favLive).toEqual([1, 2]);
  });

  it('keeps the memory and local storage current when the file refuses to save', async () => {
    const prefs = page();
    await prefs.ensureLoaded();
    file.failSave = true;
    prefs.toggleFavorite(P, 'vod', 7);
    await settle();
    expect(prefs.isFavorite(P, 'vod', 7)).toBe(true);
    expect(localDoc()[P].favVod).toEqual([7]);
    expect(log.error).toHaveBeenCalledWith('[xt:prefs] failed to persist preferences:', 'store:save failed');
    await expect(prefs.restorePrefs({ [P]: { favVod: [8] } })).rejects.toBe('store:save failed');
  });
});

describe('a store file slower than 3 seconds', () => {
  async function slowPage() {
    file.hold();
    vi.useFakeTimers();
    const prefs = page();
    const loading = prefs.ensureLoaded();
    await vi.advanceTimersByTimeAsync(3000);
    await loading;
    expect(log.warn).toHaveBeenCalledWith('[xt:prefs] plugin-store load timed out, using localStorage for this page');
    return prefs;
  }

  it('adopts the late document when nothing changed meanwhile', async () => {
    file.put('xt_prefs', docWithFavs([1, 2]));
    const prefs = await slowPage();
    expect([...prefs.getFavorites(P, 'live')]).toEqual([]);

    file.release();
    await vi.advanceTimersByTimeAsync(0);

    expect([...prefs.getFavorites(P, 'live')]).toEqual([1, 2]);
    expect(localDoc()[P].favLive).toEqual([1, 2]);
  });

  it('never writes the file before reading it, and merges what changed meanwhile', async () => {
    file.put('xt_prefs', {
      [P]: { favLive: [1, 2], catModeLive: 'select', recVod: [{ id: 9, name: 'old', logo: null, ts: 1 }] },
      other: { favSeries: [4] },
    });
    const prefs = await slowPage();

    prefs.toggleFavorite(P, 'live', 3);
    prefs.pushRecent(P, 'vod', 10, 'new');
    await vi.advanceTimersByTimeAsync(0);
    expect(file.saves).toBe(0);

    file.release();
    await vi.advanceTimersByTimeAsync(0);

    const want = (p: typeof prefs) => {
      expect([...p.getFavorites(P, 'live')].sort()).toEqual([1, 2, 3]);
      expect(p.getCategoryMode(P, 'live')).toBe('select');
      expect(p.getRecents(P, 'vod').map((r) => r.id)).toEqual([10, 9]);
      expect([...p.getFavorites('other', 'series')]).toEqual([4]);
    };
    want(prefs);
    expect(file.saves).toBe(1);

    // What reached the file is the merged document.
    vi.useRealTimers();
    storage.clear();
    const next = page();
    await next.ensureLoaded();
    want(next);
  });

  it('merges on the next page when the last page wrote only local storage', async () => {
    file.put('xt_prefs', docWithFavs([1, 2]));
    const prefs = await slowPage();
    prefs.toggleFavorite(P, 'live', 3);
    await vi.advanceTimersByTimeAsync(0);
    // The page ends before the file answers.
    vi.useRealTimers();
    file.hold();
    file.release();

    const next = page();
    await next.ensureLoaded();
    await settle(30);
    expect([...next.getFavorites(P, 'live')].sort()).toEqual([1, 2, 3]);
    expect(((file.entry('xt_prefs') as any)[P].favLive as number[]).sort()).toEqual([1, 2, 3]);
  });

  it('lets a restore made meanwhile replace the late document', async () => {
    file.put('xt_prefs', docWithFavs([1, 2]));
    const prefs = await slowPage();
    await prefs.restorePrefs(docWithFavs([5]));

    file.release();
    await vi.advanceTimersByTimeAsync(0);

    expect([...prefs.getFavorites(P, 'live')]).toEqual([5]);
    expect((file.entry('xt_prefs') as any)[P].favLive).toEqual([5]);
  });
});

describe('the whole document', () => {
  it('restore with a value that is not an object empties the store and writes the empty document', async () => {
    const prefs = page();
    await prefs.ensureLoaded();
    prefs.toggleFavorite(P, 'live', 1);
    await prefs.restorePrefs('nope');
    expect(prefs.snapshotPrefs()).toEqual({});
    expect(localDoc()).toEqual({});
    expect(file.entry('xt_prefs')).toEqual({});
  });

  it('normalises a stored record field by field', async () => {
    storage.setItem(
      'xt_prefs',
      JSON.stringify({
        [P]: {
          favLive: [1, '2'],
          hiddenVod: [3, 'x'],
          recLive: Array.from({ length: 40 }, (_, i) => ({ id: i, name: '', logo: null, ts: i })),
          searchRecent: [{ text: 'ok', ts: 'late' }, { text: 5 }],
          catModeLive: 'weird',
          catSortVod: 'za',
          syncEpgWithLive: 0,
          favOrderLive: ['3', 'x', 4],
          viewSort: { vod: 'rating', live: 'bogus' },
          langFilter: { vod: 'de', series: 'FR' },
          groupLangs: { vod: false },
          channelOv: { 'x:1': { name: '  A   b ' }, 'x:2': { name: '' }, '': { name: 'z' } },
          unknownField: 1,
        },
        broken: 'not a record',
      }),
    );
    const prefs = page();
    await prefs.ensureLoaded();
    const rec = prefs.snapshotPrefs()[P] as Record<string, unknown>;
    expect(prefs.snapshotPrefs()).not.toHaveProperty('broken');
    expect(rec).not.toHaveProperty('unknownField');
    expect(rec.favLive).toEqual([1, '2']);
    expect(rec.hiddenVod).toEqual(['3', 'x']);
    expect((rec.recLive as unknown[]).length).toBe(30);
    expect(rec.searchRecent).toEqual([{ text: 'ok', ts: 0 }]);
    expect(rec.catModeLive).toBe('hide');
    expect(rec.catSortVod).toBe('za');
    expect(rec.syncEpgWithLive).toBe(true);
    expect(rec.favOrderLive).toEqual([3, 4]);
    expect(rec.viewSort).toEqual({ vod: 'rating', series: 'default', live: 'default' });
    expect(rec.langFilter).toEqual({ vod: '', series: 'FR' });
    expect(rec.groupLangs).toEqual({ vod: false, series: true });
    expect(rec.channelOv).toEqual({ 'x:1': { name: 'A b' } });
  });
});
