// Where a source spells a page event's name itself instead of taking it from the event map: a
// string equal to a known name anywhere (a constant, a list of names), or an "xt:" text handed to
// an event call (`addEventListener`, `removeEventListener`, `emit`, `on`, `new CustomEvent`,
// `new Event`), which also catches a name the map does not know. And where a map name goes to the
// DOM's own calls, which check no detail, instead of `emit` and `on`.

import ts from 'typescript';

export interface StrayName {
  /** 1-based line in the text that was read. */
  line: number;
  text: string;
}

const DOM_CALLS = new Set(['addEventListener', 'removeEventListener']);
const EVENT_CALLS = new Set([...DOM_CALLS, 'emit', 'on']);
const EVENT_CLASSES = new Set(['CustomEvent', 'Event']);

function calleeName(e: ts.Expression): string | null {
  if (ts.isIdentifier(e)) return e.text;
  if (ts.isPropertyAccessExpression(e)) return e.name.text;
  return null;
}

/** The name argument of an event call, or null; `dom` when the call is the DOM's own. */
function nameArgument(node: ts.Node): { arg: ts.Expression; dom: boolean } | null {
  let arg: ts.Expression | undefined;
  let dom = true;
  if (ts.isCallExpression(node)) {
    const callee = calleeName(node.expression) ?? '';
    if (EVENT_CALLS.has(callee)) arg = node.arguments[0];
    dom = DOM_CALLS.has(callee);
  } else if (ts.isNewExpression(node) && EVENT_CLASSES.has(calleeName(node.expression) ?? '')) arg = node.arguments?.[0];
  return arg ? { arg, dom } : null;
}

function leadingText(e: ts.Expression): string | null {
  if (ts.isStringLiteral(e) || ts.isNoSubstitutionTemplateLiteral(e)) return e.text;
  if (ts.isTemplateExpression(e)) return e.head.text;
  return null;
}

/** `names`: the map's event names; `constants`: the names of the map's constants. */
export function strayEventNames(source: string, names: ReadonlySet<string>, constants: ReadonlySet<string> = new Set()): StrayName[] {
  const sf = ts.createSourceFile('x.ts', source, ts.ScriptTarget.Latest, true, ts.ScriptKind.TS);
  const found = new Map<number, StrayName>();
  const report = (node: ts.Node, text: string) => {
    const at = node.getStart(sf);
    found.set(at, { line: sf.getLineAndCharacterOfPosition(at).line + 1, text });
  };
  const visit = (node: ts.Node): void => {
    if ((ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) && names.has(node.text)) report(node, node.getText(sf));
    const call = nameArgument(node);
    if (call && leadingText(call.arg)?.startsWith('xt:')) report(call.arg, call.arg.getText(sf));
    else if (call?.dom && ts.isIdentifier(call.arg) && constants.has(call.arg.text)) report(call.arg, call.arg.text);
    ts.forEachChild(node, visit);
  };
  visit(sf);
  return [...found.entries()].sort(([a], [b]) => a - b).map(([, v]) => v);
}
