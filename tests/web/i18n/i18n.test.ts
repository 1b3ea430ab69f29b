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
