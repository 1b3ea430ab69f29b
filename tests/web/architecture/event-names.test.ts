// @vitest-environment node
// The page events are named in one place, the event map, and go through its typed `emit` and
// `on`: a module that spells a name itself, or hands it to the DOM's own calls, escapes the check
// of its detail, and one that imports the name from the module that sends it loads that module
// only to listen.
import { readFileSync } from 'node:fs';
import { relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import * as eventMap from '../../../web/modules/core/events';
import { strayEventNames } from '../support/stray-event-names';
import { importsOf, listSources, scriptsOf } from '../support/module-graph';

const web = fileURLToPath(new URL('../../../web/', import.meta.url));
const MAP = 'modules/core/events.ts';

const entries = Object.entries(eventMap as Record<string, unknown>).filter(
  (e): e is [string, string] => typeof e[1] === 'string' && e[1].startsWith('xt:'),
);
const names = new Set(entries.map(([, v]) => v));
const constants = new Set(entries.map(([k]) => k));

/** `file:line text` for every stray name of a file, lines counted in the whole file. */
function strays(file: string): string[] {
  const text = readFileSync(file, 'utf8');
  return scriptsOf(file, text).flatMap((script) => {
    const before = text.slice(0, text.indexOf(script)).split('\n').length - 1;
    return strayEventNames(script, names, constants).map((u) => `${relative(web, file)}:${u.line + before} ${u.text}`);
  });
}

// Reading the tree with the TypeScript parser takes seconds alone, far longer on a loaded machine.
const WHOLE_TREE_TIMEOUT_MS = 120_000;

describe('page event names', () => {
  it('are spelled in the event map only and heard through on/emit', { timeout: WHOLE_TREE_TIMEOUT_MS }, () => {
    const files = ['modules', 'components', 'layouts', 'pages', 'i18n'].flatMap((d) => listSources(web + d));
    expect(files.length).toBeGreaterThan(100);
    const outside = files
      .map((f) => relative(web, f))
      .filter((f) => f !== MAP)
      .flatMap((f) => strays(web + f));
    expect(outside.join('\n'), 'take these names from web/modules/core/events.ts and use its emit/on').toBe('');
  });

  it('are distinct, and the map loads no module: it imports types only', () => {
    expect(names.size).toBe(entries.length);
    expect(names.size).toBeGreaterThan(60);
    const imports = importsOf(readFileSync(web + MAP, 'utf8'));
    expect(imports.filter((i) => !i.typeOnly)).toEqual([]);
  });

  it.each([
    ['a listener', "document.addEventListener('xt:active-changed', f);", ["'xt:active-changed'"]],
    ['a removal', 'el.removeEventListener("xt:perf-mode-changed", f);', ['"xt:perf-mode-changed"']],
    ['a dispatch', "document.dispatchEvent(new CustomEvent('xt:reconnected', { detail: {} }));", ["'xt:reconnected'"]],
    ['a name the map lacks', "target.dispatchEvent(new Event('xt:made-up'));", ["'xt:made-up'"]],
    ['a built name', 'on(`xt:${kind}-changed`, f);', ['`xt:${kind}-changed`']],
    ['a list of names', "const L = ['xt:catalog-warmed', 'astro:page-load'];", ["'xt:catalog-warmed'"]],
    ['a constant', "export const E = 'xt:epg-loaded';", ["'xt:epg-loaded'"]],
    ['a map name on the DOM calls', 'document.addEventListener(ACTIVE_CHANGED_EVENT, f); d.dispatchEvent(new CustomEvent(EPG_LOADED_EVENT));', ['ACTIVE_CHANGED_EVENT', 'EPG_LOADED_EVENT']],
    ['a log tag', "log.warn('[xt:catalog] warmup failed', e); open({ logTag: 'xt:cache' });", []],
    ['events not ours', "addEventListener('keydown', f); on('astro:page-load', g); el.addEventListener(CLICK, h);", []],
    ['a map name through on and emit', "import { ACTIVE_CHANGED_EVENT, on } from './events'; on(ACTIVE_CHANGED_EVENT, f); emit(EPG_LOADED_EVENT, d);", []],
  ])('are found in %s', (_, source, expected) => {
    expect(strayEventNames(source, names, constants).map((u) => u.text)).toEqual(expected);
  });
});
