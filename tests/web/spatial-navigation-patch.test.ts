import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

// The vendored library is the pinned npm release with exactly our visible patch on top.
describe('js-spatial-navigation', () => {
  it('is the pinned release plus tamo-vuru.patch', () => {
    const web = join(__dirname, '../../web');
    const vendored = join(web, 'vendor/js-spatial-navigation');
    const patched = execFileSync('patch', ['-s', '-o', '-', join(web, 'node_modules/js-spatial-navigation/spatial_navigation.js'), join(vendored, 'tamo-vuru.patch')], {
      encoding: 'utf8',
    });
    expect(patched).toBe(readFileSync(join(vendored, 'spatial_navigation.js'), 'utf8'));
  });
});
