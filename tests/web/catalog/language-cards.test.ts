import { describe, expect, it } from 'vitest';
import { foldLanguageVariants } from '../../../web/modules/catalog/language-cards';

// The catalogue: one title in EN, DE and FR (the EN row has the tmdb id), one in EN and DE, one
// listed twice in English, one on its own.
const CATALOGUE = [
  { id: 1, name: 'EN - Heist (2014) 1080p', year: '', tmdb: 77 },
  { id: 2, name: 'DE - Heist', year: '2014', tmdb: null },
  { id: 3, name: 'FR - Heist (2014)', year: '', tmdb: null },
  { id: 4, name: 'EN - Harbour (2010)', year: '', tmdb: null },
  { id: 5, name: 'DE - Harbour (2010)', year: '', tmdb: null },
  { id: 6, name: 'Copy', year: '2001', tmdb: 55 },
  { id: 7, name: 'Copy', year: '2001', tmdb: 55 },
  { id: 8, name: 'Alone', year: '1999', tmdb: null },
];
const byId = new Map(CATALOGUE.map((r) => [r.id, r]));
interface Card { id: number; label: string }
const card = (id: number): Card => ({ id, label: `card ${id}` });

describe('foldLanguageVariants', () => {
  it.each([
    ['three languages: one card, English shown, chip EN +2', [2, 1, 3], true, [[1, 'Heist (2014) 1080p', 'EN +2']]],
    ['two of a group shown: still the whole group in the chip', [5, 8, 4], true, [[4, 'Harbour (2010)', 'EN +1'], [8, 'Alone', null]]],
    ['copies of one title: x2', [6, 7], true, [[6, 'Copy', 'x2']]],
    ['one variant shown alone keeps the group chip', [2], true, [[2, 'Heist', 'DE +2']]],
    ['a card without a catalogue record stays as it is', [99, 8], true, [[99, 'card 99', null], [8, 'Alone', null]]],
    ['grouping off: every card, names untouched, no chip', [2, 1], false, [[2, 'DE - Heist', null], [1, 'EN - Heist (2014) 1080p', null]]],
  ])('%s', (_, ids, grouping, want) => {
    const folded = foldLanguageVariants(ids.map(card), (c) => byId.get(c.id), CATALOGUE, grouping as boolean, (c) => byId.get(c.id)?.name ?? c.label);
    expect(folded.map((f) => [f.item.id, f.name, f.chip?.text ?? null])).toEqual(want);
  });
});
