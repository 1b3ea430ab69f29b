// The text catalogue against its key list: the English base holds exactly the listed keys, and
// every language pack that exists holds the same keys less the service ones, in base order, with
// the same placeholders and markup, and is really translated. A text that depends on a count is a
// plural entry in every table: exactly the plural categories of its language, each a form.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { createI18n, isPluralText, type MessageTable } from '../../../web/i18n/i18n';
import { en } from '../../../web/i18n/en';
import { LOCALES, RTL_LOCALES } from '../../../web/i18n/locales';
import { parseKeyList } from '../support/key-list';

const HERE = dirname(fileURLToPath(import.meta.url));
const listed = parseKeyList(readFileSync(join(HERE, '../fixtures/i18n-key-list.txt'), 'utf8'));
const PACK_DIR = join(HERE, '../../../web/i18n/packs/');

// Shown in English in every language: the maker's own service screens.
const SERVICE_NAMESPACES = ['access.', 'offers.', 'setup.'];
const SERVICE_KEYS = new Set([
  'login.tamoGatewayNote',
  'settings.network.tamoRelay',
  'settings.network.tamoRelayHost',
]);
const isServiceKey = (k: string) => SERVICE_KEYS.has(k) || SERVICE_NAMESPACES.some((p) => k.startsWith(p));

const HTML_KEYS = [
  'settings.rendering.escapeHatches',
  'settings.downloadsFolder.intro',
  'settings.danger.helperLong',
  'settings.danger.dialogBody',
];

// Product names, formats and codes that read the same in every language.
const NAME_KEYS = new Set([
  'settings.playback.backend.videojs', 'settings.playback.backend.artplayer',
  'settings.playback.backend.shaka', 'settings.playback.backend.mpv', 'settings.playback.backend.vlc',
  'settings.support.github', 'settings.support.githubSponsors', 'settings.support.kofi',
  'settings.support.paypal', 'settings.netLog.kind.api', 'login.field.liveContainer.option.m3u8',
  'login.field.liveContainer.option.ts', 'login.tab.subscription.sub', 'login.tab.url.sub',
  'login.tab.local.sub', 'login.epg.primaryPlaceholder', 'search.shortcut',
  'editor.manifestTypeHls', 'editor.manifestTypeDash', 'editor.catchupModeFlussonic',
  'editor.catchupModeXc', 'editor.urlPlaceholder', 'sniffer.urlPlaceholder', 'sniffer.results.hls',
  'sniffer.results.dash', 'stream.scale.ratio169', 'stream.scale.ratio43', 'kind.epg',
  'kind.epg.plural', 'tv.login.field.pasteLink.placeholder', 'settings.licenses.lgplText',
  'settings.licenses.oflText', 'settings.playback.ffmpegTest', 'settings.playback.ffmpegPathLabel',
]);
// Related languages share some words with English ("Name", "Trailer"); a copied pack shares nearly all.
const MAX_SAME_AS_ENGLISH = 0.05;

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;
const placeholders = (text: string) => [...text.matchAll(PLACEHOLDER)].map((m) => m[1]!);

/** Elements with their attributes, in document order: what a translation must keep around its words. */
function skeleton(html: string): string[] {
  const t = document.createElement('template');
  t.innerHTML = html;
  return Array.from(t.content.querySelectorAll('*')).map((el) => {
    const attrs = Array.from(el.attributes)
      .map((a) => `${a.name}="${a.value}"`)
      .sort();
    return `${el.tagName.toLowerCase()} ${attrs.join(' ')}`.trim();
  });
}

const hasMarkup = (text: string) => /<\/?[a-zA-Z][^>]*>/.test(text);
// No lower-case letter once the placeholders are gone: a symbol, number or acronym ("16:9", "HTTP {status}.").
const namesOrCodes = (key: string, text: string) =>
  NAME_KEYS.has(key) || !/\p{Ll}/u.test(text.replace(PLACEHOLDER, ''));

const texts = (table: MessageTable) => Object.keys(table).filter((k) => k !== '_meta');

const categoriesOf = (code: string) => new Intl.PluralRules(code).resolvedOptions().pluralCategories.slice().sort();
const PLURAL_KEYS = texts(en).filter((k) => isPluralText(en[k]));

/** Whether the entry of `key` in the table of `code` has the right shape and placeholders: a text
 * with exactly the listed ones, or for a plural key one form per category of the language, the
 * "other" form with exactly the listed placeholders and the rest with no others. */
function expectEntry(code: string, key: string, entry: unknown, params: readonly string[]): void {
  const wanted = [...params].sort();
  if (!PLURAL_KEYS.includes(key)) {
    expect(typeof entry === 'string' && entry.trim() !== '', key).toBe(true);
    expect(placeholders(entry as string).sort(), key).toEqual(wanted);
    return;
  }
  expect(params, `${key} is chosen by its count`).toContain('count');
  expect(isPluralText(entry), `${key} is a plural entry in ${code}`).toBe(true);
  const forms = entry as Record<string, unknown>;
  expect(Object.keys(forms).sort(), `${key}: the plural categories of ${code}`).toEqual(categoriesOf(code));
  for (const [category, form] of Object.entries(forms)) {
    expect(typeof form === 'string' && form.trim() !== '' && !hasMarkup(form), `${key}.${category}`).toBe(true);
    const own = placeholders(form as string).sort();
    if (category === 'other') expect(own, `${key}.other`).toEqual(wanted);
    else for (const p of own) expect(wanted, `${key}.${category}`).toContain(p);
  }
}

describe('the key list', () => {
  it('names each key once and no key repeats a placeholder', () => {
    expect(listed.length).toBe(1950);
    expect(new Set(listed.map((k) => k.key)).size).toBe(listed.length);
    for (const { key, params } of listed) expect(new Set(params).size, key).toBe(params.length);
    expect(listed.filter((k) => isServiceKey(k.key))).toHaveLength(55);
  });
});

describe('the English base', () => {
  it('holds exactly the listed keys, in list order', () => {
    expect(texts(en)).toEqual(listed.map((k) => k.key));
    expect(en._meta).toEqual({ name: 'English', nativeName: 'English', code: 'en' });
  });

  it('gives every key a text with exactly its listed placeholders', () => {
    for (const { key, params } of listed) expectEntry('en', key, en[key], params);
  });

  it('says the counted channel texts and the watched-episodes badge with plural forms', () => {
    expect(PLURAL_KEYS).toEqual(expect.arrayContaining(['hub.channelCount', 'epg.map.listStatus', 'series.watchedCount']));
  });

  it('carries markup only in the four markup keys', () => {
    const withMarkup = texts(en).filter((k) => typeof en[k] === 'string' && hasMarkup(en[k] as string));
    expect(withMarkup.sort()).toEqual([...HTML_KEYS].sort());
    expect(skeleton(en['settings.downloadsFolder.intro'] as string)).toEqual([
      'a class="text-accent underline" href="/downloads"',
    ]);
  });
});

const packFiles = readdirSync(PACK_DIR).filter((f) => f.endsWith('.json'));
const packCodes = packFiles.map((f) => f.slice(0, -'.json'.length));
const wanted = LOCALES.map((l) => l.code).filter((c) => c !== 'en');
const missing = wanted.filter((c) => !packCodes.includes(c));
if (missing.length) console.info(`[xt:i18n] language packs not written yet: ${missing.join(', ')}`);

const packKeys = listed.map((k) => k.key).filter((k) => !isServiceKey(k));
const paramsOf = new Map(listed.map((k) => [k.key, k.params]));

describe('language packs', () => {
  it('exist only for the interface languages', () => {
    for (const code of packCodes) expect(wanted, code).toContain(code);
  });

  describe.each(packCodes)('%s', (code) => {
    const pack = JSON.parse(readFileSync(`${PACK_DIR}${code}.json`, 'utf8')) as MessageTable;
    const info = LOCALES.find((l) => l.code === code)!;

    it('names itself and its writing direction', () => {
      const meta = pack._meta as Record<string, unknown>;
      expect({ code: meta.code, name: meta.name, nativeName: meta.nativeName }).toEqual(info);
      if (RTL_LOCALES.includes(code)) expect(meta.dir).toBe('rtl');
      else expect(meta.dir ?? 'ltr').toBe('ltr');
    });

    it('holds the base keys less the service keys, in base order', () => {
      expect(texts(pack)).toEqual(packKeys);
    });

    it('keeps every placeholder and the markup skeletons', () => {
      for (const key of packKeys) {
        const text = pack[key];
        expectEntry(code, key, text, paramsOf.get(key)!);
        if (PLURAL_KEYS.includes(key)) continue;
        if (HTML_KEYS.includes(key)) expect(skeleton(text as string), key).toEqual(skeleton(en[key] as string));
        else expect(hasMarkup(text as string), key).toBe(false);
      }
    });

    it('is translated, not copied from English', () => {
      const same = packKeys.filter((k) => !PLURAL_KEYS.includes(k) && pack[k] === en[k] && !namesOrCodes(k, en[k] as string));
      expect(same.length / packKeys.length, `identical to English: ${same.join(', ')}`).toBeLessThanOrEqual(
        MAX_SAME_AS_ENGLISH,
      );
    });

    it('resolves its own texts and falls back to English for the service keys', async () => {
      const i18n = createI18n(async () => pack);
      await i18n.setLocale(code);
      expect(i18n.translate('kind.live')).toBe(pack['kind.live']);
      expect(i18n.translate('kind.live.plural')).toBe(pack['kind.live.plural']);
      expect(i18n.translate('genres.sci-fi')).toBe(pack['genres.sci-fi']);
      expect(i18n.translate('offers.title')).toBe(en['offers.title']);
      expect(i18n.translate('login.tamoGatewayNote')).toBe(en['login.tamoGatewayNote']);
    });
  });
});
