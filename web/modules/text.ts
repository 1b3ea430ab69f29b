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
