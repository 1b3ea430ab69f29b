import { describe, expect, it } from 'vitest';
import { AMBIENT_CACHE_SIZE, AMBIENT_STORAGE_KEY, createAmbientCache } from '../../../web/modules/ambient/ambient-color';

function memoryStorage(initial?: string): Storage {
  const m = new Map<string, string>();
  if (initial !== undefined) m.set(AMBIENT_STORAGE_KEY, initial);
  return {
    getItem: (k: string) => m.get(k) ?? null,
    setItem: (k: string, v: string) => void m.set(k, v),
    removeItem: (k: string) => void m.delete(k),
    clear: () => m.clear(),
    key: () => null,
    get length() {
      return m.size;
    },
  };
}

const red = { l: 0.5, c: 0.08, h: 29 };

describe('ambient colour cache', () => {
  it.each([
    ['text that does not parse', '[["https://a/p.jpg", {"l": 0.5'],
    ['not a list', '{"https://a/p.jpg": {"l": 0.5, "c": 0.1, "h": 10}}'],
    ['an infinite number', '[["https://a/p.jpg", {"l": 1e999, "c": 0.1, "h": 10}]]'],
    ['a number as text', '[["https://a/p.jpg", {"l": "0.5", "c": 0.1, "h": 10}]]'],
    ['a missing hue', '[["https://a/p.jpg", {"l": 0.5, "c": 0.1}]]'],
    ['a good pair beside a bad one', '[["https://a/p.jpg", {"l": 0.5, "c": 0.1, "h": 10}], ["https://b/p.jpg", null]]'],
    ['a pair without its URL', '[[null, {"l": 0.5, "c": 0.1, "h": 10}]]'],
  ])('ignores a stored value with %s', (_n, text) => {
    const cache = createAmbientCache(() => memoryStorage(text));
    expect(cache.size()).toBe(0);
    expect(cache.get('https://a/p.jpg')).toBeUndefined();
  });

  it('reloads what it stored, without the pictures that had no colour', () => {
    const storage = memoryStorage();
    const first = createAmbientCache(() => storage);
    first.set('https://a/red.jpg', red);
    first.set('https://a/grey.jpg', null);
    expect(first.get('https://a/grey.jpg')).toBeNull();
    const again = createAmbientCache(() => storage);
    expect(again.get('https://a/red.jpg')).toEqual(red);
    expect(again.get('https://a/grey.jpg')).toBeUndefined();
  });

  it('keeps the most recently used pictures when full', () => {
    const storage = memoryStorage();
    const cache = createAmbientCache(() => storage);
    for (let i = 0; i < AMBIENT_CACHE_SIZE; i++) cache.set(`https://a/${i}.jpg`, { ...red, h: i });
    cache.get('https://a/0.jpg');
    cache.set('https://a/new.jpg', red);
    expect(cache.size()).toBe(AMBIENT_CACHE_SIZE);
    expect(cache.get('https://a/0.jpg')).toEqual({ ...red, h: 0 });
    expect(cache.get('https://a/1.jpg')).toBeUndefined();
    const reloaded = createAmbientCache(() => storage);
    expect(reloaded.get('https://a/1.jpg')).toBeUndefined();
    expect(reloaded.get('https://a/new.jpg')).toEqual(red);
  });

  it('works on without storage', () => {
    const cache = createAmbientCache(() => {
      throw new Error('denied');
    });
    cache.set('https://a/red.jpg', red);
    expect(cache.get('https://a/red.jpg')).toEqual(red);
  });
});
