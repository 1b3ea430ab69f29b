// @vitest-environment node
// Every BEM class (block__element, block--modifier) that the pages' modules and components put
// on elements has a rule in the style sheets the program ships, one that reaches the element: a
// class a script adds needs a rule outside any component's scope. Classes that only scripts read
// (state hooks) are named below.
//
// The style side is read from the build (web/dist): that is what the web view gets, after
// Tailwind, Astro and Svelte have compiled, scoped and dropped rules. Reading the sources instead
// would count a rule in a scoped <style> block that never reaches a script's element, and a rule
// in a style sheet no page includes. A build older than a style source is refused, not read. The
// few style sheets that modules add at run time are read from the modules.
import { readdirSync, readFileSync, statSync, existsSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { classUsesOf, selectedClasses, type ClassUse, type SelectedClass } from '../support/class-names';
import { TOAST_STYLES } from '../../../web/modules/ui/toast';

const web = fileURLToPath(new URL('../../../web/', import.meta.url));
const dist = join(web, 'dist');

// Style sheets that modules add to the document themselves, beside the built ones.
const INJECTED_STYLES = [TOAST_STYLES];

// Read by scripts only, never styled: what they mark is drawn by other rules or by nothing.
const STATE_HOOKS = new Set<string>([]);

const walk = (dir: string, keep: (name: string) => boolean): string[] =>
  readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = join(dir, e.name);
    if (e.isDirectory()) return e.name === 'node_modules' || e.name === 'dist' || e.name === 'vendor' ? [] : walk(p, keep);
    return keep(e.name) ? [p] : [];
  });

// Both are read once: each walks a whole tree.
let emittedOnce: Map<string, ClassUse[]> | null = null;
let builtOnce: Map<string, SelectedClass> | null = null;

function emitted(): Map<string, ClassUse[]> {
  if (emittedOnce) return emittedOnce;
  const out = new Map<string, ClassUse[]>();
  for (const dir of ['modules', 'components', 'pages', 'layouts']) {
    for (const file of walk(join(web, dir), (n) => /\.(ts|svelte|astro)$/.test(n) && !n.endsWith('.d.ts'))) {
      for (const [name, use] of classUsesOf(file, readFileSync(file, 'utf8'))) {
        const uses = out.get(name);
        const entry = { ...use, file: relative(web, file) };
        if (uses) uses.push(entry);
        else out.set(name, [entry]);
      }
    }
  }
  return (emittedOnce = out);
}

function builtRules(): Map<string, SelectedClass> {
  if (builtOnce) return builtOnce;
  const rules = new Map<string, SelectedClass>();
  for (const css of INJECTED_STYLES) selectedClasses(css, rules);
  for (const file of walk(dist, (n) => n.endsWith('.css') || n.endsWith('.html'))) {
    const text = readFileSync(file, 'utf8');
    if (file.endsWith('.css')) selectedClasses(text, rules);
    else for (const m of text.matchAll(/<style\b[^>]*>([\s\S]*?)<\/style>/gi)) selectedClasses(m[1], rules);
  }
  return (builtOnce = rules);
}

/** The style source written after the build, if any. */
function newerStyleSource(): string | null {
  const built = statSync(join(dist, 'index.html')).mtimeMs;
  const sources = ['styles', 'components', 'pages', 'layouts'].flatMap((d) => walk(join(web, d), (n) => /\.(css|svelte|astro)$/.test(n)));
  return sources.find((f) => statSync(f).mtimeMs > built) ?? null;
}

describe('class names and the built style sheets', () => {
  it('every BEM class the sources emit has a rule that reaches it', () => {
    expect(existsSync(join(dist, 'index.html')), 'no build in web/dist: run `npm run build` in web/ first').toBe(true);
    const newer = newerStyleSource();
    expect(newer, `web/dist is older than ${newer && relative(web, newer)}: run \`npm run build\` in web/ first`).toBe(null);
    const rules = builtRules();
    const missing: string[] = [];
    for (const [name, uses] of [...emitted()].sort(([a], [b]) => a.localeCompare(b))) {
      if (STATE_HOOKS.has(name)) continue;
      const rule = rules.get(name);
      const byScript = uses.filter((u) => u.script);
      if (!rule) missing.push(`${name}: no rule (${uses.map((u) => u.file).join(', ')})`);
      else if (byScript.length && !rule.unscoped) missing.push(`${name}: only scoped rules, but a script adds it (${byScript.map((u) => u.file).join(', ')})`);
    }
    expect(missing).toEqual([]);
    // It parses every module and component: on a loaded machine that outlasts the usual limit.
  }, 120_000);

  it('the state hooks are still emitted, and still have no rule of their own', { timeout: 120_000 }, () => {
    const names = emitted();
    const rules = builtRules();
    for (const hook of STATE_HOOKS) {
      expect(names.has(hook), `${hook} is emitted`).toBe(true);
      expect(rules.has(hook), `${hook} has a rule now: drop it from the list`).toBe(false);
    }
  });
});

describe('reading class names', () => {
  it('takes the strings of scripts and the class attributes of markup, not comments, patterns or custom properties', () => {
    const ts = `// the .old__note in a comment
      const a = 'card card__title'; el.className = \`card__body card--\${state} card--wide\`;
      const re = /item__x/; el.style.setProperty('--text-label--letter-spacing', '1px'); q('#top__id');
      el.querySelector('.list__row > .list__cell');`;
    expect([...classUsesOf('m.ts', ts).keys()].sort()).toEqual(['card--wide', 'card__body', 'card__title', 'list__cell', 'list__row']);

    const svelte = `<script>let on = true; const k = 'pill__dot';</script>
      <div class="pill pill__label {on ? 'pill--on' : ''}" class:pill--big={on}><!-- pill__gone --></div>
      <style>.pill__style-only { color: red }</style>`;
    expect(Object.fromEntries([...classUsesOf('P.svelte', svelte)].map(([k, u]) => [k, u.script]))).toEqual({
      pill__dot: true, pill__label: false, 'pill--on': false, 'pill--big': false,
    });

    const astro = `---\nconst cls = 'hero__art';\n---\n<section class="hero__text"></section><script>el.classList.add('hero--lit');</script>`;
    expect(Object.fromEntries([...classUsesOf('H.astro', astro)].map(([k, u]) => [k, u.script]))).toEqual({
      hero__art: true, 'hero--lit': true, hero__text: false,
    });
  });

  it('finds the classes of every rule, at any depth, and tells scoped ones', () => {
    const css = `/* .commented__out {} */
      .a__b,.c--d>.e__f{color:red}
      @media (max-width: 40rem) { @supports (display: grid) { .deep__x:hover { color: blue } } }
      .g__h[data-astro-cid-abc12]{margin:0} .i__j.svelte-1x2y3z{margin:0} .i__j.svelte-1x2y3z .k__l{margin:0}
      .m__n { background: url("data:image/svg+xml,<svg class='not__this'>{}</svg>"); .nested__o { color: red } }
      [class*="attr__value"] { color: red } .p__q:not(.r__s) { color: red }
      @keyframes spin { from { opacity: 0 } 50% { opacity: 1 } }`;
    const got = Object.fromEntries([...selectedClasses(css)].map(([k, v]) => [k, v.unscoped]));
    expect(got).toEqual({
      a__b: true, 'c--d': true, e__f: true, deep__x: true, g__h: false, i__j: false, 'svelte-1x2y3z': false,
      k__l: true, m__n: true, nested__o: true, p__q: true, r__s: true,
    });
  });
});
