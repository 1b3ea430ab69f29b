import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import {
  appendDigit,
  availableCategory,
  decideDeepLink,
  refilterChannels,
  rowForNumber,
  selectGuideEntries,
  statusLineText,
  stepChannel,
  type GuideEntry,
  type RefilterInput,
} from '../../../web/modules/livetv/livetv-filter';
import { normalizeSearchText } from '../../../web/modules/core/text';
import { createI18n, translate } from '../../../web/i18n/i18n';
import type { LiveChannel } from '../../../web/modules/catalog/catalog-records';

const HERE = dirname(fileURLToPath(import.meta.url));

const ch = (id: number, name: string, category = 'News', extra: Partial<LiveChannel> = {}): LiveChannel => ({
  id,
  name,
  category,
  logo: null,
  norm: normalizeSearchText(`${name} ${category}`),
  ...extra,
});

const input = (visible: LiveChannel[], over: Partial<RefilterInput> = {}): RefilterInput => ({
  visible,
  query: '',
  category: '',
  favorites: new Set(),
  recents: [],
  categoryPasses: () => true,
  sort: 'default',
  ...over,
});

const ids = (list: LiveChannel[]) => list.map((c) => c.id);

describe('refilterChannels', () => {
  const list = [
    ch(7, 'Arte 101', 'Culture'),
    ch(1010, 'Kino Eins', 'Movies'),
    ch(3, 'Sport Zwei', 'Sports', { chno: 101 }),
    ch(4, 'Das Erste', 'News', { categories: ['News', 'Sports'] }),
    ch(5, 'Euronews', 'News'),
  ];

  it.each([
    // An equal number beats text; a number prefix ranks next; text only after those.
    ['number query', { query: '101' }, [3, 1010, 7]],
    ['text tokens all required', { query: 'das erste' }, [4]],
    ['earlier match first', { query: 'news' }, [5, 4]],
    ['category by any of its groups', { category: 'Sports' }, [3, 4]],
    ['category and search narrow together', { category: 'News', query: 'euro' }, [5]],
    ['favourites keep list order', { category: '__favorites__', favorites: new Set(['5', 7]) }, [7, 5]],
    ['recents keep their own order', { category: '__recents__', recents: [5, 999, 3] }, [5, 3]],
    ['hidden categories drop channels with no passing group', { categoryPasses: (c: string) => c !== 'News' }, [7, 1010, 3, 4]],
    ['channel-number sort puts numbered first, the rest in list order', { sort: 'number' }, [3, 7, 1010, 4, 5]],
    ['A-Z', { sort: 'az' }, [7, 4, 5, 1010, 3]],
    ['category A-Z', { sort: 'cataz' }, [7, 1010, 4, 5, 3]],
  ])('%s', (_name, over, want) => {
    expect(ids(refilterChannels(input(list, over as Partial<RefilterInput>)))).toEqual(want);
  });

  it.each([
    ['choosing the row lists the channels without a category', { category: 'Uncategorized' }, [8, 9]],
    ['hiding the row drops them', { categoryPasses: (c: string) => c !== 'Uncategorized' }, [7, 1010, 3, 4, 5]],
  ])('the picker\'s Uncategorized row: %s', (_name, over, want) => {
    const withBare = [...list, ch(8, 'Bare One', ''), ch(9, 'Bare Two', '  ')];
    expect(ids(refilterChannels(input(withBare, { ...over, uncategorized: 'Uncategorized' } as Partial<RefilterInput>)))).toEqual(want);
    expect(availableCategory('Uncategorized', withBare, () => true, 'Uncategorized')).toBe('Uncategorized');
  });

  it('a number query also keeps text matches on the digits, below id and number matches', () => {
    const out = refilterChannels(input([ch(1, 'Channel 12'), ch(12, 'Twelve'), ch(120, 'Other')], { query: '12' }));
    expect(ids(out)).toEqual([12, 120, 1]);
  });
});

describe('statusLineText', () => {
  const now = Date.parse('2026-01-01T12:00:00Z');
  it.each([
    [{ raw: 2005, visible: 2000, shown: 120, cachedAt: now - 3 * 3600_000 }, '120 of 2,000 channels · 5 hidden · cached, 3h ago'],
    [{ raw: 40, visible: 40, shown: 40, cachedAt: null }, '40 channels'],
    [{ raw: 40, visible: 40, shown: 40, cachedAt: now - 59_000 }, '40 channels · cached, just now'],
    [{ raw: 40, visible: 40, shown: 3, cachedAt: now - 61 * 60_000 }, '3 of 40 channels · cached, 1h ago'],
    [{ raw: 41, visible: 40, shown: 40, cachedAt: now - 25 * 3600_000 }, '40 channels · 1 hidden · cached, 1d ago'],
    [{ raw: 40, visible: 40, shown: 40, cachedAt: now - 5 * 60_000 }, '40 channels · cached, 5m ago'],
    [{ raw: 1, visible: 1, shown: 1, cachedAt: null }, '1 channel'],
    [{ raw: 1, visible: 1, shown: 0, cachedAt: null }, '0 of 1 channel'],
    [{ raw: 3, visible: 1, shown: 1, cachedAt: null }, '1 channel · 2 hidden'],
  ])('%o', (s, want) => {
    expect(statusLineText({ ...s, now, locale: 'en-US', t: translate })).toBe(want);
  });

  it('reads in the interface language', async () => {
    const de = createI18n(async () => JSON.parse(readFileSync(join(HERE, '../../../web/i18n/packs/de.json'), 'utf8')));
    await de.setLocale('de');
    const line = statusLineText({ raw: 2005, visible: 2000, shown: 120, cachedAt: now - 3 * 3600_000, now, locale: 'de', t: de.translate });
    expect(line).toBe('120 von 2.000 Sendern · 5 ausgeblendet · im Cache, vor 3 Std.');
  });
});

describe('decideDeepLink', () => {
  const visible = [ch(5, 'Five', 'News', { tvArchive: 1, tvArchiveDuration: 3 }), ch(6, 'Six', 'Sports')];
  const inWindow = (c: LiveChannel, start: number) => c.id === 5 && start >= 1000;
  const decide = (q: string, shown = visible) => decideDeepLink(new URLSearchParams(q), visible, shown, inWindow);

  it('no channel parameter does nothing', () => expect(decide('cstart=1')).toEqual({ action: 'none' }));
  it('a channel not in the visible list is unavailable', () => expect(decide('channel=99')).toEqual({ action: 'unavailable' }));
  it('a channel outside the shown list resets the filters and plays live', () => {
    expect(decide('channel=5', [visible[1]])).toEqual({ action: 'open', channel: visible[0], resetFilters: true, replay: null });
  });
  it.each([
    ['inside the window', 'channel=5&cstart=2000&cstop=5000&ctitle=Show&cid=x', { start: 2000, stop: 5000, title: 'Show', catchupId: 'x' }],
    ['outside the window plays live', 'channel=5&cstart=10&cstop=5000', null],
    ['stop before start plays live', 'channel=5&cstart=5000&cstop=2000', null],
    ['non-numeric times play live', 'channel=5&cstart=abc&cstop=5000', null],
    ['only one time plays live', 'channel=5&cstart=2000', null],
  ])('a programme window %s', (_n, q, replay) => {
    const d = decide(q);
    expect(d.action === 'open' && d.replay).toEqual(replay ?? null);
  });
});

describe('selectGuideEntries', () => {
  const H = 3600_000;
  const now = 100 * 24 * H + 30 * 60_000;
  // Hourly programmes from three days back to a day ahead.
  const entries: GuideEntry[] = [];
  for (let t = now - 30 * 60_000 - 72 * H; t < now + 24 * H; t += H) entries.push({ startUtcMs: t, stopUtcMs: t + H, title: String(t) });

  it('one day shown lists the last 8 ended entries and the first 10 not ended', () => {
    const s = selectGuideEntries(entries, now, { catchupDays: 3, daysShown: 1 });
    expect(s.past).toHaveLength(8);
    expect(s.past.at(-1)!.stopUtcMs).toBeLessThanOrEqual(now);
    expect(s.upcoming).toHaveLength(10);
    expect(s.upcoming[0].startUtcMs).toBeLessThanOrEqual(now);
    expect(s.canLoadEarlier).toBe(true);
  });
  it('two days shown list every entry ended within them', () => {
    expect(selectGuideEntries(entries, now, { catchupDays: 3, daysShown: 2 }).past).toHaveLength(48);
  });
  it.each([
    [3, 3, false],
    [10, 6, true],
    [10, 7, false],
  ])('catch-up %i days with %i shown: load earlier %s', (catchupDays, daysShown, want) => {
    expect(selectGuideEntries(entries, now, { catchupDays, daysShown }).canLoadEarlier).toBe(want);
  });
  it('a channel without catch-up lists no past entries', () => {
    const s = selectGuideEntries(entries, now, { catchupDays: 0, daysShown: 1 });
    expect(s).toMatchObject({ past: [], canLoadEarlier: false });
  });
});

describe('number entry and zapping', () => {
  const shown = [ch(40, 'A'), ch(12, 'B'), ch(3, 'C')];
  it('a number picks the row by position, not the channel numbered so', () => {
    expect(rowForNumber('2', shown)?.id).toBe(12);
    expect(rowForNumber('12', shown)).toBeNull();
    expect(rowForNumber('0', shown)).toBeNull();
  });
  it('a fifth digit is ignored', () => expect(appendDigit(appendDigit('123', '4'), '5')).toBe('1234'));
  it.each([
    [null, 1, 40],
    [null, -1, 3],
    [3, 1, 40],
    [40, -1, 3],
    [12, 1, 3],
  ] as const)('from %s by %i tunes %i', (cur, d, want) => expect(stepChannel(shown, cur, d)?.id).toBe(want));
});

describe('provider guide listings', async () => {
  const { listingToEntry, decodeMaybeBase64 } = await import('../../../web/modules/livetv/livetv-guide');
  const b64 = (s: string) => btoa(String.fromCharCode(...new TextEncoder().encode(s)));
  it.each([
    ['Base64 title and description', { start_timestamp: '100', stop_timestamp: '200', title: b64('Tagesschau'), description: b64('Nachrichten – heute') },
      { startUtcMs: 100_000, stopUtcMs: 200_000, title: 'Tagesschau', description: 'Nachrichten – heute', hasArchive: null }],
    ['plain text kept, raw fallbacks, archive flag', { start_timestamp: 100, stop_timestamp: 200, title_raw: 'News', has_archive: '1' },
      { startUtcMs: 100_000, stopUtcMs: 200_000, title: 'News', description: null, hasArchive: true }],
    ['no title at all', { start_timestamp: 100, stop_timestamp: 200, has_archive: 0 },
      { startUtcMs: 100_000, stopUtcMs: 200_000, title: 'Untitled', description: null, hasArchive: false }],
    ['text times when the timestamps are missing', { start: '2026-01-01 10:00:00', end: '2026-01-01 11:00:00', title: 'x' },
      { startUtcMs: Date.UTC(2026, 0, 1, 10), stopUtcMs: Date.UTC(2026, 0, 1, 11), title: 'x', description: null, hasArchive: null }],
  ])('%s', (_n, listing, want) => expect(listingToEntry(listing)).toEqual(want));
  it.each([
    [{ start_timestamp: 200, stop_timestamp: 200 }],
    [{ start_timestamp: 300, stop_timestamp: 200 }],
    [{ start_timestamp: 'x', stop_timestamp: 200 }],
  ])('a bad or empty span is dropped: %o', (l) => expect(listingToEntry(l)).toBeNull());
  it('a word that only looks like Base64 but is not UTF-8 stays as it is', () => {
    expect(decodeMaybeBase64('Test')).toBe('Test');
  });
});
