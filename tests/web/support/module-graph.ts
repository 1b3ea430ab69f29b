// The import graph of a source tree, read from the files themselves: static imports, `export …
// from`, `import()` with a literal specifier and `import('…').Type` references, in TypeScript and
// JavaScript files and in the scripts of Svelte and Astro components. Bare specifiers (packages)
// and asset imports (`?raw`, `?url`: text, not a module that runs) are not part of the tree.

import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, extname, join, relative, resolve } from 'node:path';
import ts from 'typescript';

export interface ImportEdge {
  to: string;
  /** `import type` / `export type … from`: erased before the code runs. */
  typeOnly: boolean;
  lazy: boolean;
}

export type ModuleGraph = Map<string, ImportEdge[]>;

const SOURCE = /\.(ts|mts|js|mjs|svelte|astro)$/;
const TRY_SUFFIXES = ['', '.ts', '.mts', '.js', '.mjs', '.svelte', '.astro', '/index.ts', '/index.js'];

/** Every source file under `dir`, less those under `skip`. */
export function listSources(dir: string, skip: ReadonlySet<string> = new Set()): string[] {
  const out: string[] = [];
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    if (skip.has(p)) continue;
    if (statSync(p).isDirectory()) out.push(...listSources(p, skip));
    else if (SOURCE.test(name) && !name.endsWith('.d.ts')) out.push(p);
  }
  return out;
}

/** The script parts of a file: the whole of a TS/JS file, the `<script>` blocks of a component
 * and an Astro file's front matter. */
export function scriptsOf(file: string, text: string): string[] {
  const ext = extname(file);
  if (ext !== '.svelte' && ext !== '.astro') return [text];
  const parts = Array.from(text.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/gi), (m) => m[1]);
  const front = ext === '.astro' ? /^\s*---\r?\n([\s\S]*?)\r?\n---/.exec(text) : null;
  if (front) parts.unshift(front[1]);
  return parts;
}

interface RawImport {
  spec: string;
  typeOnly: boolean;
  lazy: boolean;
}

export function importsOf(source: string): RawImport[] {
  const sf = ts.createSourceFile('x.ts', source, ts.ScriptTarget.Latest, false, ts.ScriptKind.TS);
  const out: RawImport[] = [];
  const visit = (node: ts.Node): void => {
    if (ts.isImportDeclaration(node) && ts.isStringLiteral(node.moduleSpecifier)) {
      out.push({ spec: node.moduleSpecifier.text, typeOnly: !!node.importClause?.isTypeOnly, lazy: false });
    } else if (ts.isExportDeclaration(node) && node.moduleSpecifier && ts.isStringLiteral(node.moduleSpecifier)) {
      out.push({ spec: node.moduleSpecifier.text, typeOnly: node.isTypeOnly, lazy: false });
    } else if (
      ts.isCallExpression(node) &&
      node.expression.kind === ts.SyntaxKind.ImportKeyword &&
      node.arguments.length > 0 &&
      ts.isStringLiteralLike(node.arguments[0])
    ) {
      out.push({ spec: node.arguments[0].text, typeOnly: false, lazy: true });
    } else if (ts.isImportTypeNode(node) && ts.isLiteralTypeNode(node.argument) && ts.isStringLiteral(node.argument.literal)) {
      out.push({ spec: node.argument.literal.text, typeOnly: true, lazy: false });
    }
    ts.forEachChild(node, visit);
  };
  visit(sf);
  return out;
}

const ASSET_QUERY = /\?(raw|url|inline)\b/;

function resolveSpec(from: string, spec: string, known: ReadonlySet<string>): string | null {
  if (!spec.startsWith('.') || ASSET_QUERY.test(spec)) return null;
  const base = resolve(dirname(from), spec.replace(/[?#].*$/, ''));
  for (const s of TRY_SUFFIXES) if (known.has(base + s)) return base + s;
  return null;
}

/** Every source file under `roots` (less `skip`), with the edges to other files of the same set;
 * keys are paths relative to `base`. */
export function buildModuleGraph(base: string, roots: readonly string[], skip: readonly string[] = []): ModuleGraph {
  const skipped = new Set(skip.map((s) => resolve(base, s)));
  const files = roots.flatMap((r) => listSources(resolve(base, r), skipped));
  const known = new Set(files);
  const graph: ModuleGraph = new Map();
  for (const f of files) {
    const edges: ImportEdge[] = [];
    for (const script of scriptsOf(f, readFileSync(f, 'utf8'))) {
      for (const imp of importsOf(script)) {
        const to = resolveSpec(f, imp.spec, known);
        if (to) edges.push({ to: relative(base, to), typeOnly: imp.typeOnly, lazy: imp.lazy });
      }
    }
    graph.set(relative(base, f), edges);
  }
  return graph;
}

export interface ImportCycle {
  /** Every file of the tangle (a strongly connected component), sorted. */
  files: string[];
  /** One closed path through it, first file repeated at the end. */
  path: string[];
}

/** One cycle per tangle of files that import each other, in a stable order. */
export function findCycles(graph: ModuleGraph, follow: (e: ImportEdge) => boolean = () => true): ImportCycle[] {
  const next = (n: string) => [...new Set((graph.get(n) ?? []).filter(follow).map((e) => e.to))].sort();
  // Tarjan's strongly connected components, iteratively so a deep chain cannot overflow the stack.
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const onStack = new Set<string>();
  const stack: string[] = [];
  const components: string[][] = [];
  let counter = 0;
  for (const root of [...graph.keys()].sort()) {
    if (index.has(root)) continue;
    const work: { node: string; succ: string[]; i: number }[] = [];
    const open = (node: string) => {
      index.set(node, counter);
      low.set(node, counter++);
      stack.push(node);
      onStack.add(node);
      work.push({ node, succ: next(node), i: 0 });
    };
    open(root);
    while (work.length) {
      const top = work[work.length - 1];
      if (top.i < top.succ.length) {
        const w = top.succ[top.i++];
        if (!index.has(w)) open(w);
        else if (onStack.has(w)) low.set(top.node, Math.min(low.get(top.node)!, index.get(w)!));
        continue;
      }
      work.pop();
      if (work.length) {
        const parent = work[work.length - 1].node;
        low.set(parent, Math.min(low.get(parent)!, low.get(top.node)!));
      }
      if (low.get(top.node) === index.get(top.node)) {
        const comp: string[] = [];
        let w: string;
        do {
          w = stack.pop()!;
          onStack.delete(w);
          comp.push(w);
        } while (w !== top.node);
        const selfLoop = comp.length === 1 && next(comp[0]).includes(comp[0]);
        if (comp.length > 1 || selfLoop) components.push(comp);
      }
    }
  }
  // Within each component, the shortest way from its first file back to itself.
  return components
    .map((comp) => {
      const members = new Set(comp);
      const start = [...comp].sort()[0];
      const prev = new Map<string, string>();
      const queue = [start];
      let end: string | null = null;
      for (let q = 0; q < queue.length && end === null; q++) {
        for (const w of next(queue[q])) {
          if (!members.has(w)) continue;
          if (w === start) {
            end = queue[q];
            break;
          }
          if (!prev.has(w)) {
            prev.set(w, queue[q]);
            queue.push(w);
          }
        }
      }
      const path = [start];
      for (let n = end!; n !== start; n = prev.get(n)!) path.splice(1, 0, n);
      return { files: [...comp].sort(), path: [...path, start] };
    })
    .sort((a, b) => (a.path[0] < b.path[0] ? -1 : 1));
}

/** Each cycle as "a.ts → b.ts ⇢ (lazy) a.ts", marking the edges that close it only lazily, and
 * the other files of its tangle. */
export function describeCycles(graph: ModuleGraph, cycles: readonly ImportCycle[]): string {
  return cycles
    .map(({ files, path }) => {
      const line = path
        .map((n, i) => {
          if (i === 0) return n;
          const lazy = (graph.get(path[i - 1]) ?? []).filter((e) => e.to === n).every((e) => e.lazy);
          return `${lazy ? '⇢ (lazy) ' : '→ '}${n}`;
        })
        .join(' ');
      const more = files.filter((f) => !path.includes(f));
      return more.length ? `${line}\n  also in this tangle: ${more.join(', ')}` : line;
    })
    .join('\n');
}
