// @vitest-environment node
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { noRemoteFonts } from '../../../web/config/no-remote-fonts.mjs';

const transform = (code: string, id: string) => noRemoteFonts().transform(code, id)?.code ?? code;

describe('stylesheets from libraries', () => {
  it("the player library's controls name no font on a public host once built", () => {
    const id = fileURLToPath(new URL('../../../web/node_modules/shaka-player/dist/controls.css', import.meta.url));
    const css = readFileSync(id, 'utf8');
    expect(css).toMatch(/url\(https:\/\/fonts\./);
    const out = transform(css, id);
    expect(out).not.toMatch(/url\(\s*['"]?https?:/);
    expect(out.length).toBeGreaterThan(css.length * 0.9);
  });

  it.each([
    ['a local font stays', '@font-face{font-family:X;src:url(/fonts/x.woff2)}', true],
    ['a quoted remote one goes', "@font-face{font-family:X;src:url('http://cdn.example/x.woff2')}", false],
  ])('%s', (_, css, kept) => {
    expect(transform(css, '/w/node_modules/lib/a.css') === css).toBe(kept);
  });
});
