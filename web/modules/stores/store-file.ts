// The key-value store file shared by the playlist store and the preferences store. Both open it
// through this module so a page holds one handle: two handles would each save their own view of
// the file and drop the other's entry.

import { isNativeHost } from '../native/native';
import type { KeyValueStore, LoadStore } from '../native/native-store-types';

export const CREDS_STORE_FILE = '.xtream.creds.json';

// Loaded on demand: pages outside the program never need the store bindings.
const bindings = import.meta.glob<{ loadStore: LoadStore }>('../native/native-store.ts');

let opening: Promise<KeyValueStore> | null = null;

/** The page's handle on the file; null outside the program. */
export function openCredsStore(): Promise<KeyValueStore> | null {
  if (!isNativeHost()) return null;
  if (!opening) {
    const load = bindings['../native/native-store.ts'];
    opening = load
      ? load().then((m) => m.loadStore(CREDS_STORE_FILE))
      : Promise.reject(new Error('key-value store bindings are not built in'));
  }
  return opening;
}
