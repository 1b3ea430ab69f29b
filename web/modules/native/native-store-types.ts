// Shape of the page-side key-value store (one JSON file of the application data directory).
// The native-store module implements and re-exports it; stores here depend only on the shape so
// they can be driven by a fake in tests.

export interface KeyValueStore {
  get<T>(key: string): Promise<T | undefined>;
  set(key: string, value: unknown): Promise<void>;
  delete(key: string): Promise<boolean>;
  save(): Promise<void>;
}

export type LoadStore = (path: string) => Promise<KeyValueStore>;
