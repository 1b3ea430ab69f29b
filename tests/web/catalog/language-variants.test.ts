// The language versions of a title: its own chip first and not a link, then the preferred
// languages, the rest, untagged last; one chip per set of quality words, fewer words first.
import { describe, expect, it } from 'vitest';
import { languageVariantChips, renderLanguageVariants } from '../../../web/modules/catalog/language-variants';

const list = [
  { id: 1, tmdb: 10, name: 'EN - Movie', year: '2020' },
  { id: 2, tmdb: 10, name: 'DE - Movie', year: '2020' },
  { id: 3, tmdb: 10, name: 'FR - Movie', year: '2020' },
  { id: 4, tmdb: 10, name: 'EN-4K - Movie', year: '2020' },
  { id: 5, tmdb: 10, name: 'EN-HD - Movie', year: '2020' },
  { id: 6, name: 'EN - Other', year: '2020' },
];
const base = '/tv/movies/detail';

describe('language variant chips', () => {
  it.each([
    ['the German entry, English preferred', 2, ['EN'], [[2, 'German', null], [1, 'English', 1], [4, 'English · 4K', 4], [5, 'English · HD', 5], [3, 'French', 3]]],
    ['the 4K entry keeps its own slot', 4, ['FR'], [[1, 'English', 1], [4, 'English · 4K', null], [5, 'English · HD', 5], [3, 'French', 3], [2, 'German', 2]]],
  ])('for %s', (_what, id, preferred, want) => {
    const chips = languageVariantChips({ id }, list, preferred, base);
    expect(chips.map((c) => [c.id, c.label, c.href ? Number(new URL(c.href, 'tamo://x').searchParams.get('id')) : null])).toEqual(want);
    expect(chips.filter((c) => c.own).map((c) => c.id)).toEqual([id]);
  });

  it('offers nothing for a title alone in its group, and the row stays hidden', () => {
    expect(languageVariantChips({ id: 6 }, list, ['EN'], base)).toEqual([]);
    const row = document.createElement('nav');
    renderLanguageVariants(row, []);
    expect(row.hidden).toBe(true);
    renderLanguageVariants(row, languageVariantChips({ id: 2 }, list, ['EN'], base));
    expect(row.hidden).toBe(false);
    expect([...row.children].map((c) => c.tagName)).toEqual(['SPAN', 'A', 'A', 'A', 'A']);
    expect(row.querySelector('a')!.getAttribute('href')).toBe('/tv/movies/detail?id=1');
  });
});
