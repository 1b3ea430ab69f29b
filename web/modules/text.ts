// Search-text folding and scoring shared by every search box.

export function normalizeSearchText(value: unknown): string {
  if (value === null || value === undefined) return '';
  return String(value)
    .normalize('NFKD')
    .replace(/[\u0300-\u036f]/g, '')
    .toLowerCase()
    .replace(/[|_\-()[\].,:/\\]+/g, ' ')
    .replace(/\s+/g, ' ')
    .trim();
}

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
