// @vitest-environment node
// The page events are named in one place, the event map: a module that spells a name itself
// escapes the type check of its detail, and one that imports the name from the module that sends
// it loads that module only to listen.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import * as eventMap from '../../../web/modules/core/events';
import { eventNameLiterals } from '../support/event-literals';
import { importsOf } from '../support/module-graph';

const web = fileURLToPath(new URL('../../../web/', import.meta.url));
const MAP = 'modules/core/events.ts';

const exported: unknown[] = Object.values(eventMap);
const names = new Set(exported.filter((v): v is string => typeof v === 'string' && v.startsWith('xt:')));

describe('page event names', () => {
  it('are distinct, and the map loads no module: it imports types only', () => {
    const values = exported.filter((v) => typeof v === 'string');
    expect(names.size).toBe(values.length);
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
    ['a log tag', "log.warn('[xt:catalog] warmup failed', e); open({ logTag: 'xt:cache' });", []],
    ['events not ours', "addEventListener('keydown', f); on('astro:page-load', g);", []],
    ['a name from the map', "import { ACTIVE_CHANGED_EVENT, on } from './events'; on(ACTIVE_CHANGED_EVENT, f);", []],
  ])('are found in %s', (_, source, expected) => {
    expect(eventNameLiterals(source, names).map((u) => u.text)).toEqual(expected);
  });
});
