import { describe, expect, it } from 'vitest';
import { createFilterClient, type WorkerLike } from '../../../web/modules/catalog/catalog-filter-client';
import { FakeWorker } from '../support/fake-worker';
import { normalizeSearchText } from '../../../web/modules/core/text';
import type { LiveChannel } from '../../../web/modules/catalog/catalog-records';
import {
  FAVORITES_CATEGORY,
  RECENTS_CATEGORY,
  liveFilterParams,
  refilterChannels,
  type RefilterInput,
} from '../../../web/modules/livetv/livetv-filter';


// Names meant to trip a filter: separators, NULs and controls, combining marks, CJK, right to
// left, emoji, numbers inside names, empty and whitespace-only names, duplicated ids.
const PARTS = [
  'Das Erste', 'ÅRTE', 'Cañal+ Sport', 'ｆｕｌｌ ｗｉｄｔｈ', '東京テレビ', 'ＮＨＫ総合', 'قناة الجزيرة', '😀 Kids', 'a\u0000b', '\u200b\u200d',
  'news|sport_(hd)', '  ', '', 'Ṩpörţ', 'Canal 101', '101', 'ß straße', 'İstanbul', 'ǅungla', 'x'.repeat(300),
];
const CATS = ['News', 'Sports', 'Kids', '', 'Nachrichten|HD', '映画', 'News\u0000', 'Ümlaut'];

function channels(n: number): LiveChannel[] {
  let seed = 7;
  const rnd = (k: number) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return (seed >>> 12) % k;
  };
  return Array.from({ length: n }, (_, i) => {
    const name = `${PARTS[rnd(PARTS.length)]} ${rnd(4) ? rnd(1000) : ''}${rnd(3) ? '' : PARTS[rnd(PARTS.length)]}`;
    const category = CATS[rnd(CATS.length)];
    const ch: LiveChannel = { id: rnd(50) ? i + 1 : rnd(n) + 1, name, category, logo: null, norm: normalizeSearchText(`${name} ${category}`) };
    if (rnd(3)) ch.chno = rnd(10) ? rnd(2000) : -rnd(5);
    if (!rnd(4)) ch.categories = [category, CATS[rnd(CATS.length)]];
    else if (!rnd(20)) ch.categories = [];
    return ch;
  });
}

const LIST = channels(20_000);
const SORTS = ['default', 'number', 'az', 'za', 'cataz'];
const CASES: [string, Partial<RefilterInput>][] = [
  ['everything', {}],
  ['a word', { query: 'sport' }],
  ['two words', { query: 'canal 1' }],
  ['diacritics folded', { query: 'arte' }],
  ['CJK', { query: '東京' }],
  ['full width', { query: 'full' }],
  ['digits', { query: '101' }],
  ['a single digit', { query: '7' }],
  ['separators only', { query: '|_-' }],
  ['a category', { category: 'Sports' }],
  ['a hostile category', { category: 'News\u0000' }],
  ['category and query', { category: 'Kids', query: 'k' }],
  ['favourites', { category: FAVORITES_CATEGORY, favorites: new Set([5, '17', 19_999, 'nope']) }],
  ['recents in their order, a repeat and a gone one', { category: RECENTS_CATEGORY, recents: [900, 3, 'x', 900, 12_000] }],
  ['hidden categories', { categoryPasses: (c: string) => c !== 'News' && c !== '' }],
  ['hidden categories and a query', { categoryPasses: (c: string) => c !== 'Sports', query: 'e' }],
  ['the uncategorized row', { category: 'Uncategorized', uncategorized: 'Uncategorized' }],
  ['the uncategorized row hidden', { categoryPasses: (c: string) => c !== 'Uncategorized', uncategorized: 'Uncategorized' }],
];

const input = (over: Partial<RefilterInput>, sort: string): RefilterInput => ({
  visible: LIST,
  query: '',
  category: '',
  favorites: new Set(),
  recents: [],
  categoryPasses: () => true,
  sort,
  ...over,
});

describe('Live TV filtering in the worker', () => {
  const worker = new FakeWorker();
  const client = createFilterClient({ makeWorker: () => worker, useWorker: () => true });

  it.each(CASES.flatMap(([name, over]) => SORTS.map((sort) => [`${name}, ${sort}`, over, sort] as const)))(
    'answers the same channels in the same order as the page: %s',
    async (_name, over, sort) => {
      const inp = input(over, sort);
      const want = refilterChannels(inp).map((c) => c.id);
      const got = await client.filterLive('live', LIST, liveFilterParams(inp));
      expect(Array.from(got!, (i) => LIST[i].id)).toEqual(want);
    },
  );

  it.each([
    ['a word typed', ['c', 'ca', 'can', 'cana', 'canal', 'canal ', 'canal 1', 'canal 10', 'canal 1', 'c', '']],
    ['digits typed', ['1', '10', '101', '1010', '10', '10 c']],
    ['CJK and diacritics typed', ['東', '東京', 'ṩ', 'ṩp', 's', 'sp', 'spo', 'spor']],
  ])('answers each key of %s as the page does', async (_name, keys) => {
    for (const sort of ['default', 'za']) {
      for (const over of [{}, { category: 'Sports' }, { categoryPasses: (c: string) => c !== 'News' }]) {
        for (const query of keys) {
          const inp = input({ ...over, query }, sort);
          const got = await client.filterLive('live', LIST, liveFilterParams(inp));
          expect(Array.from(got!, (i) => LIST[i].id), `${sort} ${JSON.stringify(over)} "${query}"`).toEqual(refilterChannels(inp).map((c) => c.id));
        }
      }
    }
  });

  it('receives the list once; later requests carry only their params', () => {
    const types = worker.posted.map((m) => m.type);
    expect(types[0]).toBe('catalog');
    expect(types.filter((t) => t === 'catalog')).toHaveLength(1);
    expect(worker.posted.slice(1).every((m) => !('entries' in m))).toBe(true);
  });

  it('drops an answer that a later keystroke replaced, even when it arrives last', async () => {
    const w = new FakeWorker();
    const c = createFilterClient({ makeWorker: () => w, useWorker: () => true });
    w.hold = true;
    const params = (query: string) => liveFilterParams(input({ query }, 'default'));
    const first = c.filterLive('live', LIST, params('s'));
    const second = c.filterLive('live', LIST, params('sp'));
    w.held.reverse().forEach((deliver) => deliver());
    const want = refilterChannels(input({ query: 'sp' }, 'default')).map((ch) => ch.id);
    expect(await first).toBeNull();
    expect(Array.from((await second)!, (i) => LIST[i].id)).toEqual(want);
  });
});
