// Reads the catalogue's key list: one line per namespace, or per namespace and second segment,
// giving the rest of each key and, in braces, the placeholder names its text takes.
//   - `access` (22): title, explanation, …
//   - `login` (106):
//     - `login.subtitle`: edit {title}, demo
export interface ListedKey {
  key: string;
  params: string[];
}

const LINE = /^\s*- `([^`]+)`(?: \((\d+)\))?:\s*(.*)$/;
const ITEM = /^\s*([^\s{}]+)\s*(?:\{([^}]*)\})?\s*$/;

function splitItems(rest: string): string[] {
  const items: string[] = [];
  let depth = 0;
  let current = '';
  for (const ch of rest) {
    if (ch === '{') depth++;
    if (ch === '}') depth--;
    if (ch === ',' && depth === 0) {
      items.push(current);
      current = '';
    } else current += ch;
  }
  if (current.trim()) items.push(current);
  return items;
}

/** The keys in list order. Throws on a line it cannot read or a namespace whose count is off. */
export function parseKeyList(text: string): ListedKey[] {
  const keys: ListedKey[] = [];
  const declared = new Map<string, number>();
  for (const line of text.split('\n')) {
    if (!line.trim()) continue;
    const m = LINE.exec(line);
    if (!m) throw new Error(`unreadable key list line: ${line}`);
    const [, prefix = '', count, rest = ''] = m;
    if (count) declared.set(prefix, Number(count));
    for (const item of splitItems(rest)) {
      const im = ITEM.exec(item);
      if (!im) throw new Error(`unreadable key list item: ${item}`);
      const params = im[2] ? im[2].split(',').map((p) => p.trim()) : [];
      keys.push({ key: `${prefix}.${im[1]}`, params });
    }
  }
  for (const [ns, n] of declared) {
    const got = keys.filter((k) => k.key.startsWith(`${ns}.`)).length;
    if (got !== n) throw new Error(`namespace ${ns}: list says ${n} keys, lines give ${got}`);
  }
  return keys;
}
