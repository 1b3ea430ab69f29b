// Class names in the BEM form (block__element, block--modifier, block__element--modifier) that
// the web sources put on elements, and the class names the rules of a style sheet select on.
//
// Sources: every string of a script (whole TS/JS files, component scripts and front matter, read
// with the TypeScript parser, so comments and regular expressions do not count) and the class
// attributes and `class:` directives of component markup. Style sheets: the selectors of every
// rule, at any depth of at-rules and nesting; a class selected only inside a compound that carries
// a component's scope (Astro's `[data-astro-cid-…]`, Svelte's `.svelte-…`) is marked scoped: such
// a rule never reaches an element that a script builds.

import { extname } from 'node:path';
import ts from 'typescript';
import { scriptsOf } from './module-graph';

const BEM = /(?<![\w#-])[a-z][a-z0-9]*(?:-[a-z0-9]+)*(?:__[a-z0-9]+(?:-[a-z0-9]+)*|--[a-z0-9]+(?:-[a-z0-9]+)*)+(?![\w-])/g;

export const bemClassesIn = (text: string): string[] => text.match(BEM) ?? [];

/** The text of every string literal and template piece of a script. */
export function scriptStrings(source: string): string[] {
  const sf = ts.createSourceFile('x.ts', source, ts.ScriptTarget.Latest, false, ts.ScriptKind.TS);
  const out: string[] = [];
  const visit = (node: ts.Node): void => {
    if (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) out.push(node.text);
    else if (ts.isTemplateHead(node) || ts.isTemplateMiddle(node) || ts.isTemplateTail(node)) out.push(node.text);
    ts.forEachChild(node, visit);
  };
  visit(sf);
  return out;
}

/** A component's markup: the file without its scripts, styles, front matter and comments. */
function markupOf(file: string, text: string): string {
  if (extname(file) !== '.svelte' && extname(file) !== '.astro') return '';
  return text
    .replace(/^\s*---\r?\n[\s\S]*?\r?\n---/, '')
    .replace(/<script\b[^>]*>[\s\S]*?<\/script>/gi, '')
    .replace(/<style\b[^>]*>[\s\S]*?<\/style>/gi, '')
    .replace(/<!--[\s\S]*?-->/g, '');
}

export interface ClassUse {
  file: string;
  /** Put on the element by a script (not by the component's markup). */
  script: boolean;
}

/** Each BEM class of one source file, with how it is put on elements. */
export function classUsesOf(file: string, text: string): Map<string, ClassUse> {
  const out = new Map<string, ClassUse>();
  for (const script of scriptsOf(file, text)) {
    for (const s of scriptStrings(script)) for (const c of bemClassesIn(s)) out.set(c, { file, script: true });
  }
  const markup = markupOf(file, text);
  const attrs = [
    ...Array.from(markup.matchAll(/\bclass(?::list)?\s*=\s*("[^"]*"|'[^']*'|\{[^}]*\})/g), (m) => m[1]),
    ...Array.from(markup.matchAll(/\bclass:([\w-]+)/g), (m) => m[1]),
  ];
  for (const a of attrs) for (const c of bemClassesIn(a)) if (!out.has(c)) out.set(c, { file, script: false });
  return out;
}

export interface SelectedClass {
  /** Some rule selects it outside any component scope. */
  unscoped: boolean;
}

const SCOPE = /\[data-astro-cid-[\w-]+\]|\.svelte-[\w-]+/;

/** Splits on `sep` where no bracket or parenthesis is open. */
function splitTop(text: string, sep: RegExp): string[] {
  const parts: string[] = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (ch === '\\') i++;
    else if (ch === '(' || ch === '[') depth++;
    else if (ch === ')' || ch === ']') depth--;
    else if (depth === 0 && sep.test(ch)) {
      parts.push(text.slice(start, i));
      start = i + 1;
    }
  }
  parts.push(text.slice(start));
  return parts.map((p) => p.trim()).filter(Boolean);
}

/** The preludes of every block of a style sheet: selectors and at-rule heads. */
function preludes(css: string): string[] {
  const text = css.replace(/\/\*[\s\S]*?\*\//g, '');
  const out: string[] = [];
  let start = 0;
  let parens = 0;
  let quote = '';
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (quote) {
      if (ch === '\\') i++;
      else if (ch === quote) quote = '';
    } else if (ch === '"' || ch === "'") quote = ch;
    else if (ch === '\\') i++;
    else if (ch === '(') parens++;
    else if (ch === ')') parens--;
    else if (parens === 0 && ch === '{') {
      out.push(text.slice(start, i).trim());
      start = i + 1;
    } else if (parens === 0 && (ch === '}' || ch === ';')) start = i + 1;
  }
  return out;
}

/** Every class a rule of the style sheet selects on. */
export function selectedClasses(css: string, into = new Map<string, SelectedClass>()): Map<string, SelectedClass> {
  for (const prelude of preludes(css)) {
    if (prelude.startsWith('@')) continue;
    for (const selector of splitTop(prelude, /,/)) {
      for (const compound of splitTop(selector, /[\s>+~]/)) {
        const scoped = SCOPE.test(compound);
        const bare = compound.replace(/\[[^\]]*\]/g, '');
        for (const m of bare.matchAll(/\.(-?[_a-zA-Z][\w-]*)/g)) {
          const seen = into.get(m[1]) ?? { unscoped: false };
          seen.unscoped ||= !scoped;
          into.set(m[1], seen);
        }
      }
    }
  }
  return into;
}
