// Test doubles for the three places a stored document lives.

import type { CookieJar } from '../../../web/modules/stores/mirrored-document';
import type { KeyValueStore } from '../../../web/modules/native/native-store-types';

/** Web Storage over a Map; `failWrites` makes setItem throw like a full or refusing storage. */
export class MapStorage implements Storage {
  readonly data = new Map<string, string>();
  failWrites = false;
  failRemoves = false;
  writes: string[] = [];

  get length() {
    return this.data.size;
  }
  key(i: number) {
    return [...this.data.keys()][i] ?? null;
  }
  getItem(k: string) {
    return this.data.has(k) ? this.data.get(k)! : null;
  }
  setItem(k: string, v: string) {
    if (this.failWrites) throw new DOMException('quota exceeded', 'QuotaExceededError');
    this.writes.push(k);
    this.data.set(k, String(v));
  }
  removeItem(k: string) {
    if (this.failRemoves) throw new DOMException('refused', 'SecurityError');
    this.data.delete(k);
  }
  clear() {
    this.data.clear();
  }
}

export class FakeCookies implements CookieJar {
  readonly data = new Map<string, string>();
  get(name: string) {
    return this.data.get(name) ?? null;
  }
  set(name: string, value: string) {
    this.data.set(name, value);
  }
  remove(name: string) {
    this.data.delete(name);
  }
}

function deferred() {
  let resolve!: () => void;
  const promise = new Promise<void>((r) => (resolve = r));
  return { promise, resolve };
}

/** The key-value store file. Entries are kept as JSON text, like the real file. */
export class FakeStoreFile {
  readonly saved = new Map<string, string>(); // what is on disk
  private pending = new Map<string, string>(); // set but not yet saved
  saves = 0;
  /** Awaited inside every save, to let other work overlap a slow disk. */
  saveDelay: (() => Promise<void>) | null = null;
  failOpen = false;
  failSave = false;
  private gate: ReturnType<typeof deferred> | null = null;

  /** Holds every open until `release()`. */
  hold() {
    this.gate = deferred();
  }
  release() {
    this.gate?.resolve();
  }

  entry(key: string): unknown {
    const t = this.saved.get(key);
    return t === undefined ? undefined : JSON.parse(t);
  }
  put(key: string, value: unknown) {
    this.saved.set(key, JSON.stringify(value));
  }

  open = async (): Promise<KeyValueStore> => {
    if (this.gate) await this.gate.promise;
    if (this.failOpen) throw 'store:load failed';
    this.pending = new Map(this.saved);
    const deleted = new Set<string>();
    return {
      get: async <T>(key: string) => {
        const t = this.pending.get(key);
        return (t === undefined ? undefined : JSON.parse(t)) as T | undefined;
      },
      set: async (key, value) => {
        deleted.delete(key);
        this.pending.set(key, JSON.stringify(value));
      },
      delete: async (key) => {
        deleted.add(key);
        return this.pending.delete(key);
      },
      save: async () => {
        if (this.saveDelay) await this.saveDelay();
        if (this.failSave) throw 'store:save failed';
        this.saves += 1;
        for (const [k, v] of this.pending) this.saved.set(k, v);
        for (const k of deleted) this.saved.delete(k);
      },
    };
  };
}

/** Lets queued microtasks and resolved promises run. */
export async function settle(rounds = 10) {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}
