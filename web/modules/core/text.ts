// Search-text folding shared by search, channel lists and override keys.

/** Separators and blanks: each run becomes one space. */
const GAPS = /[|_\-()[\].,:/\\\s]+/g;
const COMBINING = /[\u0300-\u036f]/g;
/** ASCII has nothing to decompose nor any accent to drop: most names skip the costliest step. */
const WIDE = /[^\x00-\x7f]/;

/** Folds a value for matching: accents and separators dropped, lower case, single spaces. */
export function normalizeSearchText(value: unknown): string {
  if (value == null) return '';
  let s = String(value);
  if (WIDE.test(s)) s = s.normalize('NFKD').replace(COMBINING, '');
  return s.toLowerCase().replace(GAPS, ' ').trim();
}

/**
 * The folded form of values joined by spaces, made from their folded forms: folding works
 * character by character and a space ends every run, so a caller can fold a repeated part (a
 * category, a year) once for a whole list.
 */
export function joinFolded(...folded: string[]): string {
  let out = '';
  for (const f of folded) if (f) out = out ? `${out} ${f}` : f;
  return out;
}

/** `normalizeSearchText` remembering its answers: for the few values a list repeats. */
export function foldOnce(): (value: string) => string {
  const seen = new Map<string, string>();
  return (value) => {
    let f = seen.get(value);
    if (f === undefined) seen.set(value, (f = normalizeSearchText(value)));
    return f;
  };
}

/** Ranks a folded text against folded tokens: every token must occur; earlier is better. */
export function scoreSearchMatch(text: string, tokens: readonly string[]): number {
  if (!text || !tokens.length) return 0;
  let score = 0;
  for (const token of tokens) {
    const at = text.indexOf(token);
    if (at < 0) return 0;
    score += 100 - Math.min(at, 99) + (at === 0 ? 25 : 0);
  }
  return score;
}
