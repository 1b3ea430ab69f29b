// Where a source spells a page event's name itself instead of taking it from the event map: a
// string equal to a known name anywhere (a constant, a list of names), or an "xt:" text handed to
// an event call (`addEventListener`, `removeEventListener`, `emit`, `on`, `new CustomEvent`,
// `new Event`), which also catches a name the map does not know.

import ts from 'typescript';

export interface NameLiteral {
  /** 1-based line in the text that was read. */
  line: number;
  text: string;
}

const EVENT_CALLS = new Set(['addEventListener', 'removeEventListener', 'emit', 'on']);
const EVENT_CLASSES = new Set(['CustomEvent', 'Event']);

function calleeName(e: ts.Expression): string | null {
  if (ts.isIdentifier(e)) return e.text;
  if (ts.isPropertyAccessExpression(e)) return e.name.text;
  return null;
}

/** The name argument of an event call, or null. */
function nameArgument(node: ts.Node): ts.Expression | null {
  if (ts.isCallExpression(node) && EVENT_CALLS.has(calleeName(node.expression) ?? '')) return node.arguments[0] ?? null;
  if (ts.isNewExpression(node) && EVENT_CLASSES.has(calleeName(node.expression) ?? '')) return node.arguments?.[0] ?? null;
  return null;
}

function leadingText(e: ts.Expression): string | null {
  if (ts.isStringLiteral(e) || ts.isNoSubstitutionTemplateLiteral(e)) return e.text;
  if (ts.isTemplateExpression(e)) return e.head.text;
  return null;
}

export function eventNameLiterals(source: string, names: ReadonlySet<string>): NameLiteral[] {
  const sf = ts.createSourceFile('x.ts', source, ts.ScriptTarget.Latest, true, ts.ScriptKind.TS);
  const found = new Map<number, NameLiteral>();
  const report = (node: ts.Node, text: string) => {
    const at = node.getStart(sf);
    found.set(at, { line: sf.getLineAndCharacterOfPosition(at).line + 1, text });
  };
  const visit = (node: ts.Node): void => {
    if ((ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) && names.has(node.text)) report(node, node.getText(sf));
    const arg = nameArgument(node);
    if (arg && leadingText(arg)?.startsWith('xt:')) report(arg, arg.getText(sf));
    ts.forEachChild(node, visit);
  };
  visit(sf);
  return [...found.entries()].sort(([a], [b]) => a - b).map(([, v]) => v);
}
