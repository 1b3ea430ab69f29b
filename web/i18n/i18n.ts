// Interface language of a page: the English base built in, one language pack loaded on demand,
// the markup's translation attributes, and a cached copy of the active table for the head script
// of the next page. `translate` does not escape: callers set its results as text.
//
// A text that depends on a count is a plural entry: one form per plural category of its
// language (Intl.PluralRules: "one", "few", "many", … and always "other"). `translate` picks the
// form by the number in the parameter `count` and writes that number with the language's digit
// grouping; without a number it gives the "other" form.
import { emit, LOCALE_CHANGED_EVENT } from '../modules/core/events';
import { en } from './en';
import { KNOWN_LOCALES, LOCALES, RTL_LOCALES, type LocaleInfo } from './locales';

export type { LocaleInfo } from './locales';
export type MessageTable = Record<string, unknown>;
/** The forms of a plural entry by plural category; "other" is always there. */
export type PluralText = Partial<Record<Intl.LDMLPluralRule, string>> & { other: string };

export function isPluralText(v: unknown): v is PluralText {
  return !!v && typeof v === 'object' && !Array.isArray(v) && typeof (v as { other?: unknown }).other === 'string';
}

const pluralRules = new Map<string, Intl.PluralRules>();
const numberFormats = new Map<string, Intl.NumberFormat>();
function rulesOf(code: string): Intl.PluralRules {
  let r = pluralRules.get(code);
  if (!r) pluralRules.set(code, (r = new Intl.PluralRules(code)));
  return r;
}
function numbersOf(code: string): Intl.NumberFormat {
  let f = numberFormats.get(code);
  if (!f) numberFormats.set(code, (f = new Intl.NumberFormat(code)));
  return f;
}

/** The form of `entry` (a text of the language `code`) for `count`, and the count as written. */
export function pluralForm(entry: PluralText, code: string, count: number): { text: string; count: string } {
  const form = entry[rulesOf(code).select(count)];
  return { text: typeof form === 'string' ? form : entry.other, count: numbersOf(code).format(count) };
}
export type PackLoader = (code: string) => Promise<MessageTable>;

export { LOCALE_CHANGED_EVENT };
export const LOCALE_KEY = 'xt_locale';
export const CACHE_KEY = 'xt_locale_messages_v3';
export const SYSTEM_LOCALE_VALUE = '__system';

const packModules = import.meta.glob<{ default: MessageTable }>('./packs/*.json');

async function loadBundledPack(code: string): Promise<MessageTable> {
  const load = packModules[`./packs/${code}.json`];
  if (!load) throw new Error(`no language pack for ${code}`);
  return (await load()).default;
}

export function isSupportedLocale(code: unknown): code is string {
  return typeof code === 'string' && KNOWN_LOCALES.includes(code);
}

/** One browser language tag to a supported code: exact (any case), then its primary subtag. */
export function matchLanguageTag(tag: string | null | undefined): string | null {
  if (!tag) return null;
  const lower = tag.toLowerCase();
  const exact = KNOWN_LOCALES.find((c) => c.toLowerCase() === lower);
  if (exact) return exact;
  const primary = lower.split('-')[0];
  return KNOWN_LOCALES.find((c) => c.toLowerCase() === primary) ?? null;
}

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;
const SELECTOR = '[data-i18n], [data-i18n-html], [data-i18n-attr]';

function safeGet(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}
function safeSet(key: string, value: string): void {
  try {
    globalThis.localStorage?.setItem(key, value);
  } catch {
    /* full or refused: the language still works for this page */
  }
}
function safeRemove(key: string): void {
  try {
    globalThis.localStorage?.removeItem(key);
  } catch {
    /* refused */
  }
}

export interface I18n {
  translate(key: string, params?: Record<string, unknown>): string;
  getLocale(): string;
  listLocales(): LocaleInfo[];
  setLocale(code: string | null): Promise<void>;
  initI18n(): Promise<void>;
  applyTranslations(root?: ParentNode): void;
  detectLocale(): string;
}

export function createI18n(loadPack: PackLoader = loadBundledPack): I18n {
  let current = 'en';
  let table: MessageTable = en;
  const loaded = new Map<string, MessageTable>([['en', en]]);
  let initPromise: Promise<void> | undefined;
  let cachedCode: string | null = null;
  let cachedMessages: MessageTable | null = null;
  // Overlapping switches: only the latest call may make its language current.
  let generation = 0;

  const usable = (v: unknown): v is string | PluralText => typeof v === 'string' || isPluralText(v);

  /** The key's entry and the language it is written in: the current table, else English. */
  function entryOf(key: string): { entry: string | PluralText; code: string } {
    const own = table[key];
    if (usable(own)) return { entry: own, code: current };
    const base = en[key];
    return usable(base) ? { entry: base, code: 'en' } : { entry: key, code: 'en' };
  }

  function lookup(key: string): string {
    const { entry } = entryOf(key);
    return typeof entry === 'string' ? entry : entry.other;
  }

  function translate(key: string, params?: Record<string, unknown>): string {
    const { entry, code } = entryOf(key);
    let text: string;
    if (typeof entry === 'string') text = entry;
    else {
      const count = params?.count;
      if (typeof count === 'number' && Number.isFinite(count)) {
        const form = pluralForm(entry, code, count);
        text = form.text;
        params = { ...params, count: form.count };
      } else text = entry.other;
    }
    if (params === undefined || params === null) return text;
    return text.replace(PLACEHOLDER, (whole, name: string) => {
      const v = Object.prototype.hasOwnProperty.call(params, name) ? params[name] : undefined;
      return v === undefined || v === null ? whole : String(v);
    });
  }

  function applyTranslations(root: ParentNode = globalThis.document): void {
    if (!root || typeof (root as Element).querySelectorAll !== 'function') return;
    for (const el of Array.from(root.querySelectorAll<HTMLElement>(SELECTOR))) {
      const textKey = el.getAttribute('data-i18n');
      if (textKey) el.textContent = lookup(textKey);
      const htmlKey = el.getAttribute('data-i18n-html');
      if (htmlKey) el.innerHTML = lookup(htmlKey);
      const pairs = el.getAttribute('data-i18n-attr');
      if (!pairs) continue;
      for (const piece of pairs.split(';')) {
        const [rawName = '', rawKey = ''] = piece.split(':');
        const name = rawName.trim();
        const key = rawKey.trim();
        if (name && key) el.setAttribute(name, lookup(key));
      }
    }
  }

  function detectLocale(): string {
    const stored = safeGet(LOCALE_KEY);
    if (isSupportedLocale(stored)) return stored;
    if (typeof navigator === 'undefined') return 'en';
    const tags = navigator.languages?.length ? navigator.languages : [navigator.language ?? ''];
    for (const tag of tags) {
      const code = matchLanguageTag(tag);
      if (code) return code;
    }
    return 'en';
  }

  function writeCache(code: string, serialised?: string): void {
    if (code === 'en') {
      safeRemove(CACHE_KEY);
      return;
    }
    const messages = serialised ?? JSON.stringify(loaded.get(code));
    safeSet(CACHE_KEY, `{"code":${JSON.stringify(code)},"messages":${messages}}`);
  }

  function announce(code: string): void {
    const doc = globalThis.document;
    if (!doc) return;
    doc.documentElement.setAttribute('lang', code);
    doc.documentElement.setAttribute('dir', RTL_LOCALES.includes(code) ? 'rtl' : 'ltr');
    applyTranslations(doc);
    emit(LOCALE_CHANGED_EVENT, { code }, doc);
  }

  async function setLocale(code: string | null): Promise<void> {
    const mine = ++generation;
    let target: string;
    if (code === null) {
      safeRemove(LOCALE_KEY);
      target = detectLocale();
    } else {
      target = isSupportedLocale(code) ? code : 'en';
    }
    if (!loaded.has(target)) {
      const pack = await loadPack(target);
      loaded.set(target, pack);
    }
    // A newer call started while the pack loaded: it decides what is current.
    if (mine !== generation) return;
    current = target;
    table = loaded.get(target)!;
    writeCache(target);
    const storedBefore = safeGet(LOCALE_KEY);
    if (!(storedBefore === null && target === detectLocale())) safeSet(LOCALE_KEY, target);
    announce(target);
  }

  async function refreshCachedTable(): Promise<void> {
    if (!cachedCode || cachedCode === 'en') return;
    const code = cachedCode;
    const fresh = await loadPack(code);
    loaded.set(code, fresh);
    const serialised = JSON.stringify(fresh);
    if (cachedMessages && JSON.stringify(cachedMessages) === serialised) return;
    if (current !== code) return;
    table = fresh;
    writeCache(code, serialised);
    announce(code);
  }

  function readCache(): void {
    const raw = safeGet(CACHE_KEY);
    if (!raw) return;
    try {
      const parsed = JSON.parse(raw) as { code?: unknown; messages?: unknown };
      if (!parsed || typeof parsed !== 'object') return;
      const { code, messages } = parsed;
      if (!isSupportedLocale(code) || messages === null || typeof messages !== 'object') return;
      if (!loaded.has(code)) loaded.set(code, messages as MessageTable);
      cachedCode = code;
      cachedMessages = messages as MessageTable;
    } catch {
      /* not JSON: no cache */
    }
  }

  function initI18n(): Promise<void> {
    if (!initPromise) {
      readCache();
      initPromise = setLocale(detectLocale()).then(() => {
        refreshCachedTable().catch(() => {});
      });
    }
    return initPromise;
  }

  return {
    translate,
    getLocale: () => current,
    listLocales: () => LOCALES.map((l) => ({ ...l })),
    setLocale,
    initI18n,
    applyTranslations,
    detectLocale,
  };
}

const page = createI18n();
export const translate = page.translate;
export const getLocale = page.getLocale;
export const listLocales = page.listLocales;
export const setLocale = page.setLocale;
export const initI18n = page.initI18n;
export const applyTranslations = page.applyTranslations;
export const detectLocale = page.detectLocale;

/** The interface language as a tag for dates, times and numbers, so they read as the page does
 *  (a German page says "00:00", not "12:00 AM", whatever the system's language). */
export function uiLocale(): string | undefined {
  const code = getLocale();
  try {
    return Intl.DateTimeFormat.supportedLocalesOf(code).length ? code : undefined;
  } catch {
    return undefined;
  }
}
