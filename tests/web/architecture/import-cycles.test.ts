// @vitest-environment node
// No module of the web tree imports itself back, through any chain: static or lazy, types or
// values, modules or component scripts. A cycle makes load order decide what a module sees and
// ties two layers into one.
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { buildModuleGraph, describeCycles, findCycles, type ModuleGraph } from '../support/module-graph';

const web = fileURLToPath(new URL('../../../web/', import.meta.url));
const fixtures = fileURLToPath(new URL('../fixtures/import-graph/', import.meta.url));

const edgeList = (graph: ModuleGraph) =>
  [...graph]
    .flatMap(([from, edges]) => edges.map((e) => `${from} → ${e.to}${e.lazy ? ' lazy' : ''}${e.typeOnly ? ' type' : ''}`))
    .sort();

// Parsing the whole tree takes a second or two alone, far longer on a loaded machine.
const WHOLE_TREE_TIMEOUT_MS = 120_000;

describe('the import graph', () => {
  it('of the web sources has no cycle', { timeout: WHOLE_TREE_TIMEOUT_MS }, () => {
    const graph = buildModuleGraph(web, ['modules', 'components', 'layouts', 'pages', 'i18n']);
    // The reader sees the real tree: lazy imports and component scripts are in it.
    const edges = [...graph.values()].flat();
    expect(graph.size).toBeGreaterThan(100);
    expect(edges.filter((e) => e.lazy).length).toBeGreaterThan(3);
    expect([...graph].some(([f, es]) => f.endsWith('.svelte') && es.some((e) => e.to.startsWith('modules/')))).toBe(true);
    expect(describeCycles(graph, findCycles(graph)), 'import cycles').toBe('');
  });

  it('finds a cycle closed by a re-export and a lazy import, one through a component script, and one of types', () => {
    const graph = buildModuleGraph(fixtures, ['cyclic']);
    expect(describeCycles(graph, findCycles(graph)).split('\n')).toEqual([
      'cyclic/Panel.svelte → cyclic/widget.ts ⇢ (lazy) cyclic/Panel.svelte',
      'cyclic/cache.ts → cyclic/loader.ts ⇢ (lazy) cyclic/store.ts → cyclic/cache.ts',
      'cyclic/entry-store.ts → cyclic/entry-types.ts → cyclic/entry-store.ts',
    ]);
  });

  it('reads every kind of import of a tree without a cycle, and only those', () => {
    const graph = buildModuleGraph(fixtures, ['acyclic']);
    expect(findCycles(graph)).toEqual([]);
    expect(edgeList(graph)).toEqual([
      'acyclic/Card.svelte → acyclic/right.ts',
      'acyclic/Page.astro → acyclic/Card.svelte',
      'acyclic/Page.astro → acyclic/base.ts',
      'acyclic/Page.astro → acyclic/left.ts',
      'acyclic/feature/leaf.ts → acyclic/base.ts type',
      'acyclic/feature/leaf.ts → acyclic/left.ts',
      'acyclic/left.ts → acyclic/base.ts',
      'acyclic/right.ts → acyclic/base.ts',
      'acyclic/right.ts → acyclic/base.ts type',
      'acyclic/right.ts → acyclic/feature/leaf.ts lazy',
      'acyclic/right.ts → acyclic/left.ts',
    ]);
  });

  it('names every file of a tangle that one path does not pass', () => {
    const graph: ModuleGraph = new Map([
      ['a.ts', [{ to: 'b.ts', typeOnly: false, lazy: false }]],
      ['b.ts', [{ to: 'a.ts', typeOnly: false, lazy: false }, { to: 'c.ts', typeOnly: false, lazy: false }]],
      ['c.ts', [{ to: 'b.ts', typeOnly: false, lazy: true }]],
      ['d.ts', [{ to: 'd.ts', typeOnly: false, lazy: false }]],
    ]);
    expect(describeCycles(graph, findCycles(graph))).toBe('a.ts → b.ts → a.ts\n  also in this tangle: c.ts\nd.ts → d.ts');
  });
});
