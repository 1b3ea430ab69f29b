import { execFileSync } from 'node:child_process';
import { cpSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';

// Each vendored library is its pinned npm release with exactly our visible patch on top.
const web = join(__dirname, '../../../web');
const scratch = mkdtempSync(join(tmpdir(), 'tamo-vendor-'));
afterAll(() => rmSync(scratch, { recursive: true, force: true }));

function files(dir: string): string[] {
  return readdirSync(dir).flatMap((n) => {
    const p = join(dir, n);
    return statSync(p).isDirectory() ? files(p) : [p];
  });
}

describe('vendored libraries', () => {
  it('js-spatial-navigation is the pinned release plus tamo-vuru.patch', () => {
    const vendored = join(web, 'vendor/js-spatial-navigation');
    const patched = execFileSync('patch', ['-s', '-o', '-', join(web, 'node_modules/js-spatial-navigation/spatial_navigation.js'), join(vendored, 'tamo-vuru.patch')], {
      encoding: 'utf8',
    });
    expect(patched).toBe(readFileSync(join(vendored, 'spatial_navigation.js'), 'utf8'));
  });

  it('the mpegts.js sources are the pinned release plus tamo-vuru.patch', () => {
    const vendored = join(web, 'vendor/mpegts.js');
    const tree = join(scratch, 'mpegts');
    cpSync(join(web, 'node_modules/mpegts.js/src'), join(tree, 'src'), { recursive: true });
    execFileSync('patch', ['-s', '-p1', '-d', tree, '-i', join(vendored, 'tamo-vuru.patch')]);
    const ours = files(join(vendored, 'src')).map((f) => relative(vendored, f)).sort();
    expect(files(join(tree, 'src')).map((f) => relative(tree, f)).sort()).toEqual(ours);
    for (const f of ours) expect(readFileSync(join(tree, f), 'utf8'), f).toBe(readFileSync(join(vendored, f), 'utf8'));
  });
});
