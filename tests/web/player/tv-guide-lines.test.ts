// The TV player's pure parts: number zapping, the provider's short guide (cleanup, cache limits,
// remembered misses) and the mark of a provider whose short guide is empty.
import { describe, expect, it, vi } from 'vitest';
import { findZapChannel, typeZapDigit } from '../../../web/modules/player/tv/tv-zap';
import {
  createShortEpgCache,
  nowNextFromProgrammes,
  parseShortEpg,
  type ShortEpgCacheDeps,
} from '../../../web/modules/player/tv/tv-short-epg';
import {
  chooseTvEpgSource,
  createDeadShortEpg,
  SHORT_EPG_DEAD_TTL_MS,
  type TvCredsView,
} from '../../../web/modules/player/tv/tv-epg-source';
import { MapStorage } from '../support/fakes';

const b64 = (s: string) => Buffer.from(s, 'utf8').toString('base64');
const NOW = Date.UTC(2026, 11, 17, 20, 30);
const S = (ms: number) => String(ms / 1000);
const H = 3_600_000;

describe('zapping', () => {
  const numbered = [
    { id: 1, chno: 7 },
    { id: 2, chno: 105 },
    { id: 3 },
  ];
  const plain = Array.from({ length: 120 }, (_, i) => ({ id: 1000 + i }));
  it.each([
    ['a number wins over a position', numbered, '105', 2],
    ['the number 7 is not the 7th channel', numbered, '7', 1],
    ['no such number: the position', numbered, '3', 3],
    ['without numbers: the 105th channel', plain, '105', 1104],
    ['leading zeros are the same number', plain, '0005', 1004],
    ['past the last position: none', numbered, '4', null],
    ['zero: none', plain, '0', null],
  ])('%s', (_n, list, digits, want) => {
    expect(findZapChannel(list as { id: number; chno?: number }[], digits)?.id ?? null).toBe(want);
  });

  it('keeps the last six digits typed and ignores anything else', () => {
    let d = '';
    for (const k of '12345678') d = typeZapDigit(d, k);
    expect(d).toBe('345678');
    expect(typeZapDigit(d, 'a')).toBe('345678');
  });
});

describe('short guide listings', () => {
  const row = (o: Record<string, unknown>) => ({ start_timestamp: S(NOW - H / 2), stop_timestamp: S(NOW + H / 2), title: b64('Tagesschau'), ...o });
  it.each([
    ['a Base64 title is decoded', [row({})], { title: 'Tagesschau' }],
    ['plain text stays as it is', [row({ title: 'News at 8' })], { title: 'News at 8' }],
    ['the raw title when the title is missing', [row({ title: '', title_raw: 'Wetter' })], { title: 'Wetter' }],
    ['no title at all is "Untitled"', [row({ title: null })], { title: 'Untitled' }],
    ['the description decoded, empty when none', [row({ description: b64('Nachrichten – «heute»') })], { desc: 'Nachrichten – «heute»' }],
    ['the text start and end when no stamps', [{ start: S(NOW), end: S(NOW + H), title: 'x' }], { start: NOW, stop: NOW + H }],
    ['has_archive 1', [row({ has_archive: 1 })], { hasArchive: true }],
    ['has_archive "0"', [row({ has_archive: '0' })], { hasArchive: false }],
  ])('%s', (_n, listings, want) => {
    const [p] = parseShortEpg(listings, NOW);
    expect(p).toMatchObject(want);
    if (!('hasArchive' in want)) expect(p).not.toHaveProperty('hasArchive');
  });

  it.each([
    ['a reversed span', { start_timestamp: S(NOW + H), stop_timestamp: S(NOW) }],
    ['an empty span', { start_timestamp: S(NOW), stop_timestamp: S(NOW) }],
    ['a missing stop', { start_timestamp: S(NOW), stop_timestamp: null }],
    ['a start that is no number', { start_timestamp: 'soon', stop_timestamp: S(NOW) }],
  ])('drops %s', (_n, times) => {
    expect(parseShortEpg([row(times)], NOW)).toEqual([]);
    expect(parseShortEpg([row(times)])).toEqual([]);
  });

  it('drops programmes already over for now and next only, and sorts by start', () => {
    const over = row({ start_timestamp: S(NOW - 2 * H), stop_timestamp: S(NOW - H), title: 'Over' });
    const later = row({ start_timestamp: S(NOW + H / 2), stop_timestamp: S(NOW + H), title: 'Later' });
    const now = row({ title: 'Now' });
    expect(parseShortEpg([later, over, now], NOW).map((p) => p.title)).toEqual(['Now', 'Later']);
    expect(parseShortEpg([later, over, now]).map((p) => p.title)).toEqual(['Over', 'Now', 'Later']);
    expect(nowNextFromProgrammes(parseShortEpg([later, now]), NOW)).toEqual({
      current: { title: 'Now', start: NOW - H / 2, stop: NOW + H / 2, progress: 0.5 },
      next: { title: 'Later', start: NOW + H / 2, stop: NOW + H },
    });
  });
});

// A provider whose answers the test hands out one by one.
function provider() {
  const calls: { action: string; id: string; answer(body: unknown): void; fail(): void }[] = [];
  const fetchJson = vi.fn(
    (_e: string, action: string, params: Record<string, string>) =>
      new Promise<unknown>((resolve, reject) => calls.push({ action, id: params.stream_id, answer: resolve, fail: () => reject(new Error('HTTP 500')) })),
  );
  return { calls, fetchJson };
}

const VIEW: TvCredsView = { host: 'http://tv.example', port: '', user: 'u', pass: 'p', entryId: 'pl1' };
const listing = (title: string, start: number, stop: number) => ({ start_timestamp: S(start), stop_timestamp: S(stop), title });
const flush = () => new Promise((r) => setTimeout(r, 0));

function cacheWith(over: Partial<ShortEpgCacheDeps> = {}) {
  const p = provider();
  let now = NOW;
  const record = vi.fn();
  const cache = createShortEpgCache({ fetchJson: p.fetchJson, now: () => now, record, ...over });
  return { ...p, cache, record, setNow: (t: number) => (now = t) };
}

describe('short guide cache', () => {
  it('shares one request between lookups of a key and computes now and next at each lookup', async () => {
    const c = cacheWith();
    const MIN = 60_000;
    const a = c.cache.getNowNext(VIEW, 5);
    const b = c.cache.getNowNext(VIEW, 5);
    expect(c.calls).toHaveLength(1);
    expect(c.calls[0].action).toBe('get_short_epg');
    c.calls[0].answer({ epg_listings: [listing('A', NOW - 10 * MIN, NOW + 10 * MIN), listing('B', NOW + 10 * MIN, NOW + H)] });
    expect((await a)?.current?.title).toBe('A');
    expect((await b)?.current?.title).toBe('A');
    c.setNow(NOW + 10 * MIN - 1);
    expect((await c.cache.getNowNext(VIEW, 5))?.current?.progress).toBeCloseTo(1, 3);
    // The current programme's end ends the answer's life: asked again after it.
    c.setNow(NOW + 10 * MIN);
    void c.cache.getNowNext(VIEW, 5);
    expect(c.calls).toHaveLength(2);
    // A long programme's answer lives 15 minutes at most.
    c.calls[1].answer({ epg_listings: [listing('Long', NOW, NOW + 3 * H)] });
    await flush();
    c.setNow(NOW + 10 * MIN + 900_000 - 1);
    expect((await c.cache.getNowNext(VIEW, 5))?.current?.title).toBe('Long');
    c.setNow(NOW + 10 * MIN + 900_000);
    void c.cache.getNowNext(VIEW, 5);
    expect(c.calls).toHaveLength(3);
  });

  it('keeps 64 entries, dropping the least recently used', async () => {
    const c = cacheWith();
    const ask = async (id: number) => {
      const p = c.cache.getProgrammes(VIEW, id);
      await flush();
      const call = c.calls.find((x) => x.id === String(id) && x.action === 'get_simple_data_table');
      call?.answer({ epg_listings: [listing(`P${id}`, NOW, NOW + H)] });
      c.calls.splice(0, c.calls.length);
      return p;
    };
    for (let id = 1; id <= 64; id++) await ask(id);
    await c.cache.getProgrammes(VIEW, 1); // used again: now the newest
    await ask(65); // drops 2, the least recently used
    c.fetchJson.mockClear();
    await c.cache.getProgrammes(VIEW, 1);
    await c.cache.getProgrammes(VIEW, 64);
    expect(c.fetchJson).not.toHaveBeenCalled();
    void c.cache.getProgrammes(VIEW, 2);
    await flush();
    expect(c.fetchJson).toHaveBeenCalledTimes(1);
  });

  it('runs four requests at once and starts the newest waiting one first', async () => {
    const c = cacheWith();
    const asked = [1, 2, 3, 4, 5, 6, 7].map((id) => c.cache.getNowNext(VIEW, id));
    expect(c.calls.map((x) => x.id)).toEqual(['1', '2', '3', '4']);
    c.calls[0].answer({ epg_listings: [] });
    await flush();
    expect(c.calls.map((x) => x.id)).toEqual(['1', '2', '3', '4', '7']);
    c.calls[1].fail();
    await flush();
    expect(c.calls.map((x) => x.id)).toEqual(['1', '2', '3', '4', '7', '6']);
    for (const x of c.calls.slice(2)) x.answer([]);
    await flush();
    c.calls.at(-1)!.answer([]);
    expect(await Promise.all(asked)).toEqual([null, null, null, null, null, null, null]);
  });

  it.each([
    ['an empty answer', (x: { answer(b: unknown): void }) => x.answer({ epg_listings: [] }), true],
    ['a failure', (x: { fail(): void }) => x.fail(), false],
    ['an answer that is no listing', (x: { answer(b: unknown): void }) => x.answer({ error: 'nope' }), false],
  ])('remembers %s for 60 s, and counts only real answers against the provider', async (_n, settle, counted) => {
    const c = cacheWith();
    const first = c.cache.getNowNext(VIEW, 9);
    settle(c.calls[0] as never);
    expect(await first).toBeNull();
    c.setNow(NOW + 59_999);
    expect(await c.cache.getNowNext(VIEW, 9)).toBeNull();
    expect(c.calls).toHaveLength(1);
    expect(c.record).toHaveBeenCalledTimes(counted ? 2 : 0);
    if (counted) expect(c.record).toHaveBeenCalledWith('pl1', '9', false, NOW);
    c.setNow(NOW + 60_000);
    void c.cache.getNowNext(VIEW, 9);
    expect(c.calls).toHaveLength(2);
  });

  it('falls back to the second table action and asks nothing for an M3U source', async () => {
    const c = cacheWith();
    const p = c.cache.getProgrammes(VIEW, 3);
    await flush();
    c.calls[0].answer({ error: 'unknown action' });
    await flush();
    expect(c.calls.map((x) => x.action)).toEqual(['get_simple_data_table', 'get_simple_date_table']);
    c.calls[1].answer({ epg_listings: [listing('Late', NOW - 2 * H, NOW - H)] });
    expect((await p)?.map((x) => x.title)).toEqual(['Late']);
    expect(await c.cache.getNowNext({ ...VIEW, user: '', pass: '' }, 3)).toBeNull();
    expect(c.calls).toHaveLength(2);
  });
});

describe('dead short guide', () => {
  const DAY = 86_400_000;
  function marks(now = NOW) {
    const storage = new MapStorage();
    const onMarked = vi.fn();
    let t = now;
    const m = createDeadShortEpg({ storage: () => storage, now: () => t, onMarked });
    return { m, storage, onMarked, setNow: (x: number) => (t = x) };
  }

  it('marks a playlist once 9 of 10 channels came back empty, and a full answer clears it', () => {
    const { m, storage, onMarked } = marks();
    m.record('pl1', 1, true);
    for (let id = 2; id <= 9; id++) m.record('pl1', id, false);
    expect(onMarked).not.toHaveBeenCalled(); // 8 of 9 empty is not yet 0.9
    m.record('pl1', 2, false); // the same channel again counts once
    expect(onMarked).not.toHaveBeenCalled();
    m.record('pl1', 10, false);
    expect(onMarked).toHaveBeenCalledExactlyOnceWith('pl1');
    expect(storage.getItem('xt_short_epg_dead:pl1')).toBe(String(NOW));
    expect(m.isDead('pl1')).toBe(true);
    // The counts started again and the mark is already there: no second event.
    for (let id = 11; id <= 30; id++) m.record('pl1', id, false);
    expect(onMarked).toHaveBeenCalledTimes(1);
    m.record('pl1', 31, true);
    expect(m.isDead('pl1')).toBe(false);
    expect(m.isDead('other')).toBe(false);
  });

  it.each([
    ['asked for before the mark leaves it', -1, true],
    ['asked for after the mark lifts it', 1, false],
    ['without a time lifts it', null, false],
  ])('a full answer %s', (_n, askedFrom, dead) => {
    const { m } = marks();
    for (let id = 1; id <= 8; id++) m.record('pl1', id, false);
    expect(m.isDead('pl1')).toBe(true);
    if (askedFrom === null) m.record('pl1', 20, true);
    else m.record('pl1', 20, true, NOW + askedFrom);
    expect(m.isDead('pl1')).toBe(dead);
  });

  it('waits for 8 channels before judging', () => {
    const { m, onMarked } = marks();
    for (let id = 1; id <= 7; id++) m.record('pl1', id, false);
    expect(onMarked).not.toHaveBeenCalled();
    m.record('pl1', 8, false);
    expect(onMarked).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['a day old', DAY, true],
    ['exactly 7 days old', SHORT_EPG_DEAD_TTL_MS, true],
    ['older than 7 days', SHORT_EPG_DEAD_TTL_MS + 1, false],
    ['no time at all', NaN, false],
  ])('a mark %s', (_n, age, dead) => {
    const { m, storage } = marks();
    storage.setItem('xt_short_epg_dead:pl1', Number.isNaN(age) ? 'yesterday' : String(NOW - age));
    expect(m.isDead('pl1')).toBe(dead);
    expect(storage.getItem('xt_short_epg_dead:pl1') !== null).toBe(dead);
  });

  it.each([
    ['full tier', VIEW, false, false, 'xmltv-full'],
    ['lite tier, Xtream', VIEW, true, false, 'short-epg'],
    ['lite tier, marked dead', VIEW, true, true, 'xmltv-now-next'],
    ['lite tier, M3U', { ...VIEW, user: '', pass: '' }, true, false, 'xmltv-now-next'],
    ['lite tier, a local file', { ...VIEW, host: 'xt-local://pl1' }, true, false, 'xmltv-now-next'],
  ])('guide source: %s', (_n, view, lite, dead, want) => {
    const { m, storage } = marks();
    if (dead) storage.setItem('xt_short_epg_dead:pl1', String(NOW));
    expect(chooseTvEpgSource(view, m, lite)).toBe(want);
  });
});
