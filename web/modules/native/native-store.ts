// Key-value store files of the native layer (in the application data directory, written
// atomically, mode 0600). One native instance per path: two loads of the same path share it.
import { invoke, isNativeHost, NO_HOST } from './native';

export interface KeyValueStore {
  get<T>(key: string): Promise<T | undefined>;
  set(key: string, value: unknown): Promise<void>;
  delete(key: string): Promise<boolean>;
  save(): Promise<void>;
}

export async function loadStore(path: string): Promise<KeyValueStore> {
  if (!isNativeHost()) throw NO_HOST;
  const rid = await invoke<number>('store:load', { path });
  return {
    async get<T>(key: string) {
      const [value, exists] = await invoke<[T, boolean]>('store:get', { rid, key });
      return exists ? value : undefined;
    },
    async set(key, value) {
      // undefined has no JSON form; the native side would store null.
      await invoke('store:set', { rid, key, value: value === undefined ? null : value });
    },
    delete: (key) => invoke<boolean>('store:delete', { rid, key }),
    async save() {
      await invoke('store:save', { rid });
    },
  };
}
