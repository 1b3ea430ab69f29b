// The Live TV toolbar's guide switch and its link to the full schedule are two things: every
// language names them apart.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { en } from '../../../web/i18n/en';

const PACKS = join(dirname(fileURLToPath(import.meta.url)), '../../../web/i18n/packs/');
const tables: [string, Record<string, unknown>][] = [
  ['en', en],
  ...readdirSync(PACKS)
    .filter((f) => f.endsWith('.json'))
    .map((f) => [f.slice(0, -5), JSON.parse(readFileSync(PACKS + f, 'utf8'))] as [string, Record<string, unknown>]),
];

describe.each(tables)('%s', (_code, t) => {
  it('names the guide switch and the schedule link apart', () => {
    expect(t['livetv.epgToggle']).not.toBe(t['livetv.openSchedule.label']);
  });
});
