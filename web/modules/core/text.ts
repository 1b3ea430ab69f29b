// Search-text folding shared by search, channel lists and override keys.

const SEPARATORS = /[|_\-()[\].,:/\\]+/g;
const COMBINING = /[\u0300-\u036f]/g;

/** Folds a value for matching: accents and separators dropped, lower case, single spaces. */
export function normalizeSearchText(value: unknown): string {
  if (value == null) return '';
  return String(value)
    .normalize('NFKD')
    .replace(COMBINING, '')
    .toLowerCase()
    .replace(SEPARATORS, ' ')
    .replace(/\s+/g, ' ')
    .trim();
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
