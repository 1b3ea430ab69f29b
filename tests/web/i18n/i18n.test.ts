import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CACHE_KEY, createI18n, LOCALE_KEY, matchLanguageTag, type MessageTable } from '../../../web/i18n/i18n';

const pack = (code: string, entries: Record<string, string> = {}): MessageTable => ({
  _meta: { code, name: code, nativeName: code },
  ...entries,
});

function deferredLoader() {
  const pending = new Map<string, (t: MessageTable) => void>();
  const loader = vi.fn(
    (code: string) => new Promise<MessageTable>((resolve) => pending.set(code, resolve)),
  );
  return { loader, finish: (code: string, t = pack(code)) => pending.get(code)!(t) };
}

function stubLanguages(languages: string[]) {
  vi.spyOn(navigator, 'languages', 'get').mockReturnValue(languages);
}

beforeEach(() => {
  localStorage.clear();
  stubLanguages(['en-US']);
});
afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
});

describe('matchLanguageTag', () => {
  it.each([
    ['', null],
    [null, null],
    ['pt-br', 'pt-BR'],
    ['PT-BR', 'pt-BR'],
    ['de-AT', 'de'],
    ['zh-TW', 'zh'],
    ['es-419', 'es'],
    ['en-US', 'en'],
    ['pt', null],
    ['pt-PT', null],
    ['xx', null],
  ])('%s → %s', (tag, code) => {
    expect(matchLanguageTag(tag)).toBe(code);
  });
});

describe('translate', () => {
  const i18n = createI18n(async (code) => pack(code, { 'nav.home': 'Startseite' }));

  it.each([
    [{ device: 'Kitchen' }, 'Playing on Kitchen'],
    [{}, 'Playing on {device}'],
    [{ device: null }, 'Playing on {device}'],
    [{ device: 0 }, 'Playing on 0'],
    [{ device: '{other}' }, 'Playing on {other}'],
    [undefined, 'Playing on {device}'],
  ])('fills placeholders from %j', (params, text) => {
    expect(i18n.translate('cast.toast.playing', params as Record<string, unknown>)).toBe(text);
  });

  it('falls back to English, then to the key', async () => {
    await i18n.setLocale('de');
    expect(i18n.translate('nav.home')).toBe('Startseite');
    expect(i18n.translate('nav.movies')).toBe('Movies');
    expect(i18n.translate('no.such.key')).toBe('no.such.key');
  });
});

describe('plural entries', () => {
  const PACKS = join(dirname(fileURLToPath(import.meta.url)), '../../../web/i18n/packs/');
  const realPack = (code: string) => JSON.parse(readFileSync(join(PACKS, `${code}.json`), 'utf8')) as MessageTable;

  // The list footer in languages with one, two, three, four and six plural forms.
  it.each([
    ['en', 0, '0 channels'],
    ['en', 1, '1 channel'],
    ['en', 2, '2 channels'],
    ['en', 1234, '1,234 channels'],
    ['de', 1, '1 Sender'],
    ['de', 2000, '2.000 Sender'],
    ['fr', 0, '0 chaîne'],
    ['fr', 1, '1 chaîne'],
    ['fr', 2, '2 chaînes'],
    ['ru', 1, '1 канал'],
    ['ru', 3, '3 канала'],
    ['ru', 5, '5 каналов'],
    ['ru', 21, '21 канал'],
    ['ru', 111, '111 каналов'],
    ['pl', 1, '1 kanał'],
    ['pl', 22, '22 kanały'],
    ['pl', 25, '25 kanałów'],
    ['ar', 1, 'قناة واحدة'],
    ['ar', 2, 'قناتان'],
    ['ja', 1, '1チャンネル'],
  ])('%s, %d: %s', async (code, count, text) => {
    const i18n = createI18n(async (c) => realPack(c));
    await i18n.setLocale(code);
    expect(i18n.translate('hub.channelCount', { count })).toBe(text);
  });

  it('gives the "other" form without a number, and the English forms by English rules where the pack has none', async () => {
    const i18n = createI18n(async (code) => pack(code, { 'hub.channelCount': { one: '{count} канал', few: '{count} канала', many: '{count} каналов', other: '{count} канала' } } as never));
    await i18n.setLocale('ru');
    expect(i18n.translate('hub.channelCount')).toBe('{count} канала');
    expect(i18n.translate('hub.channelCount', { count: '7' })).toBe('7 канала');
    expect(i18n.translate('epg.map.listStatus', { shown: '1', count: 1 })).toBe('1 of 1 channel');
    expect(i18n.translate('epg.map.listStatus', { shown: '0', count: 21 })).toBe('0 of 21 channels');
  });
});

describe('setLocale', () => {
  it('lets the last of two overlapping calls win', async () => {
    const { loader, finish } = deferredLoader();
    const i18n = createI18n(loader);
    const seen: string[] = [];
    document.addEventListener('xt:locale-changed', (e) => seen.push((e as CustomEvent).detail.code));
    const ja = i18n.setLocale('ja');
    const fr = i18n.setLocale('fr');
    finish('fr', pack('fr', { 'nav.home': 'Accueil' }));
    await fr;
    finish('ja', pack('ja', { 'nav.home': 'ホーム' }));
    await ja;
    expect(i18n.getLocale()).toBe('fr');
    expect(i18n.translate('nav.home')).toBe('Accueil');
    expect(localStorage.getItem(LOCALE_KEY)).toBe('fr');
    expect(JSON.parse(localStorage.getItem(CACHE_KEY)!).code).toBe('fr');
    expect(seen).toEqual(['fr']);
    expect(document.documentElement.lang).toBe('fr');
  });

  it('stores a pick, follows the system again with null, and keeps the old language on a failed load', async () => {
    const i18n = createI18n(async (code) => {
      if (code === 'it') throw new Error('offline');
      return pack(code);
    });
    await i18n.setLocale('de');
    expect(localStorage.getItem(LOCALE_KEY)).toBe('de');
    await i18n.setLocale(null);
    expect(localStorage.getItem(LOCALE_KEY)).toBeNull();
    expect(localStorage.getItem(CACHE_KEY)).toBeNull();
    expect(i18n.getLocale()).toBe('en');
    await expect(i18n.setLocale('it')).rejects.toThrow('offline');
    expect(i18n.getLocale()).toBe('en');
    await i18n.setLocale('pt-br');
    expect(i18n.getLocale()).toBe('en');
  });

  it('picking the language the system gives keeps following the system', async () => {
    stubLanguages(['de-AT']);
    const i18n = createI18n(async (code) => pack(code));
    await i18n.setLocale('de');
    expect(localStorage.getItem(LOCALE_KEY)).toBeNull();
    await i18n.setLocale('ar');
    expect(document.documentElement.dir).toBe('rtl');
    expect(localStorage.getItem(LOCALE_KEY)).toBe('ar');
  });
});

describe('initI18n', () => {
  it('starts from a valid cache without waiting for the pack, then refreshes once', async () => {
    localStorage.setItem(LOCALE_KEY, 'de');
    localStorage.setItem(CACHE_KEY, JSON.stringify({ code: 'de', messages: pack('de', { 'nav.home': 'Alt' }) }));
    const { loader, finish } = deferredLoader();
    const i18n = createI18n(loader);
    const seen: string[] = [];
    const on = (e: Event) => seen.push((e as CustomEvent).detail.code);
    document.addEventListener('xt:locale-changed', on);
    await i18n.initI18n();
    expect(i18n.initI18n()).toBe(i18n.initI18n());
    expect(i18n.translate('nav.home')).toBe('Alt');
    finish('de', pack('de', { 'nav.home': 'Startseite' }));
    await vi.waitFor(() => expect(i18n.translate('nav.home')).toBe('Startseite'));
    expect(JSON.parse(localStorage.getItem(CACHE_KEY)!).messages['nav.home']).toBe('Startseite');
    expect(seen).toEqual(['de', 'de']);
    document.removeEventListener('xt:locale-changed', on);
  });

  it.each(['not json', '{"code":"xx","messages":{}}', '{"code":"de","messages":null}'])('ignores the cache %s', async (raw) => {
    localStorage.setItem(LOCALE_KEY, 'de');
    localStorage.setItem(CACHE_KEY, raw);
    const loader = vi.fn(async (code: string) => pack(code));
    await createI18n(loader).initI18n();
    expect(loader).toHaveBeenCalledWith('de');
  });
});

describe('applyTranslations', () => {
  it('translates the descendants of a container, text, markup and attributes, but not the container', async () => {
    const i18n = createI18n(async (code) => pack(code, { 'nav.home': 'Startseite' }));
    await i18n.setLocale('de');
    const box = document.createElement('div');
    box.setAttribute('data-i18n', 'nav.home');
    box.innerHTML = `<span data-i18n="nav.home">Home</span><a data-i18n-attr=" title : nav.home ;aria-label:nav.movies; placeholder: "></a>`;
    i18n.applyTranslations(box);
    expect(box.firstElementChild!.textContent).toBe('Startseite');
    const a = box.querySelector('a')!;
    expect([a.title, a.getAttribute('aria-label'), a.hasAttribute('placeholder')]).toEqual(['Startseite', 'Movies', false]);
    expect(box.childElementCount).toBe(2);
  });
});
