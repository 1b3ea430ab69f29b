// Content-language tags: the upper-case prefixes ("EN - ", "FR-HD | ") that providers put in front
// of titles, and the choice of one language variant of a title.

/** Tag → BCP 47 language (null for a tag with no language code) and an optional fixed label. */
export const LANGUAGE_TAGS: Readonly<Record<string, { lang: string | null; label?: string }>> =
  Object.freeze({
    EN: { lang: 'en' }, DE: { lang: 'de' }, FR: { lang: 'fr' }, ES: { lang: 'es' },
    IT: { lang: 'it' }, PT: { lang: 'pt' }, NL: { lang: 'nl' }, PL: { lang: 'pl' },
    TR: { lang: 'tr' }, RU: { lang: 'ru' }, AR: { lang: 'ar' }, RO: { lang: 'ro' },
    BG: { lang: 'bg' }, NO: { lang: 'no' }, FI: { lang: 'fi' }, IS: { lang: 'is' },
    HU: { lang: 'hu' }, HR: { lang: 'hr' }, SR: { lang: 'sr' }, MK: { lang: 'mk' },
    SK: { lang: 'sk' }, HI: { lang: 'hi' }, TA: { lang: 'ta' }, TE: { lang: 'te' },
    ML: { lang: 'ml' }, KN: { lang: 'kn' }, BN: { lang: 'bn' }, ID: { lang: 'id' },
    MY: { lang: 'my' }, VI: { lang: 'vi' }, TH: { lang: 'th' }, SO: { lang: 'so' },
    HE: { lang: 'he' }, UR: { lang: 'ur' }, GR: { lang: 'el' }, IR: { lang: 'fa' },
    AL: { lang: 'sq' }, SE: { lang: 'sv' }, DK: { lang: 'da' }, IL: { lang: 'he' },
    IN: { lang: 'hi', label: 'Indian' }, PK: { lang: 'ur' }, PH: { lang: 'tl' },
    LA: { lang: 'es-419' }, QC: { lang: 'fr-CA' }, KU: { lang: 'ku' },
    SC: { lang: null, label: 'Nordic' }, BR: { lang: 'pt-BR' }, CZ: { lang: 'cs' },
    UA: { lang: 'uk' }, JP: { lang: 'ja' }, KR: { lang: 'ko' }, CN: { lang: 'zh' },
    ZH: { lang: 'zh' },
  });

export const QUALITY_TAGS: readonly string[] = Object.freeze([
  '4K', 'UHD', 'FHD', 'HD', 'SD', 'HDR', '2160P', '1080P', '720P', '480P', 'CAM',
]);

// The tags each interface language prefers, most wanted first.
const UI_LOCALE_TAGS: Readonly<Record<string, readonly string[]>> = {
  en: ['EN'], de: ['DE'], fr: ['FR', 'QC'], es: ['ES', 'LA'], 'pt-br': ['BR', 'PT'], it: ['IT'],
  ru: ['RU'], zh: ['ZH', 'CN'], ja: ['JP'], tr: ['TR'], ar: ['AR'], ur: ['UR', 'PK'], nl: ['NL'],
  hi: ['HI', 'IN'], id: ['ID'], pl: ['PL'],
};

// Tokens of 1-6 of A-Z, 0-9, "+" joined by "-", then " - " / " -" or ":" / "|" with a space after.
const PREFIX = /^([A-Z0-9+]{1,6}(?:-[A-Z0-9+]{1,6})*)(?:\s+-\s*|\s*[:|]\s+)/;

function isTag(token: string): boolean {
  return Object.prototype.hasOwnProperty.call(LANGUAGE_TAGS, token);
}

function prefixOf(title: unknown): { tokens: string[]; rest: string; trimmed: string } | null {
  const trimmed = typeof title === 'string' ? title.trim() : title == null ? '' : String(title).trim();
  const m = PREFIX.exec(trimmed);
  if (!m) return { tokens: [], rest: trimmed, trimmed };
  return { tokens: m[1].split('-'), rest: trimmed.slice(m[0].length), trimmed };
}

export function splitLanguagePrefix(title: unknown): { tag: string | null; rest: string } {
  const p = prefixOf(title)!;
  if (p.tokens.length === 0 || p.rest.trim() === '') return { tag: null, rest: p.trimmed };
  const tag = p.tokens.find(isTag);
  return tag ? { tag, rest: p.rest } : { tag: null, rest: p.trimmed };
}

export function getTitleQualityTags(title: unknown): string[] {
  return prefixOf(title)!.tokens.filter((t) => QUALITY_TAGS.includes(t));
}

const displayNames = new Map<string, Intl.DisplayNames | null>();

function namesFor(locale: string): Intl.DisplayNames | null {
  if (!displayNames.has(locale)) {
    let names: Intl.DisplayNames | null = null;
    try {
      names = new Intl.DisplayNames([locale, 'en'], { type: 'language', fallback: 'none' });
    } catch {
      names = null;
    }
    displayNames.set(locale, names);
  }
  return displayNames.get(locale)!;
}

export function getLanguageTagLabel(tag: string, uiLocale?: string): string {
  const entry = isTag(tag) ? LANGUAGE_TAGS[tag] : undefined;
  if (entry?.label) return entry.label;
  if (!entry?.lang) return tag;
  let name: string | undefined;
  try {
    name = namesFor(uiLocale || 'en')?.of(entry.lang);
  } catch {
    name = undefined;
  }
  return name ? name.charAt(0).toLocaleUpperCase(uiLocale || 'en') + name.slice(1) : tag;
}

export function getPreferredLanguageTags(contentTag: string | null | undefined, uiLocale?: string): string[] {
  const out: string[] = [];
  const add = (t: string) => {
    if (t && !out.includes(t)) out.push(t);
  };
  if (contentTag) add(String(contentTag).toUpperCase());
  const locale = String(uiLocale ?? '').toLowerCase();
  const known = UI_LOCALE_TAGS[locale];
  if (known) known.forEach(add);
  else {
    const primary = locale.split('-')[0].toUpperCase();
    if (isTag(primary)) add(primary);
  }
  add('EN');
  return out;
}

export function pickLanguageVariant<T>(
  variants: readonly T[] | null | undefined,
  tagOf: (variant: T) => string | null | undefined,
  options: { sourcePrefix?: string | null; preferredTags?: readonly string[] } = {},
): T | null {
  const list = variants ?? [];
  if (options.sourcePrefix) {
    const hit = list.find((v) => tagOf(v) === options.sourcePrefix);
    if (hit !== undefined) return hit;
  }
  for (const tag of options.preferredTags ?? []) {
    const hit = list.find((v) => tagOf(v) === tag);
    if (hit !== undefined) return hit;
  }
  const untagged = list.find((v) => !tagOf(v));
  if (untagged !== undefined) return untagged;
  return list.length > 0 ? list[0] : null;
}
