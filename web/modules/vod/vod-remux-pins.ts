// Items that must go straight to the remux: a Matroska file the web view failed to demux is
// remembered per playlist so the next play does not try it directly first. One playlist's list is
// read once and kept in memory; a failed write only costs one direct try next time.

export const REMUX_PIN_PREFIX = 'xt_vod_remux_fallback:';

export interface RemuxPinStore {
  isPinned(playlistId: string, contentKey: string): boolean;
  /** Pins the item; false when the list could not be written. */
  pin(playlistId: string, contentKey: string): boolean;
}

export function createRemuxPinStore(storage: Pick<Storage, 'getItem' | 'setItem'> | null): RemuxPinStore {
  let loadedFor: string | null = null;
  let keys = new Set<string>();
  const load = (playlistId: string) => {
    if (loadedFor === playlistId) return;
    loadedFor = playlistId;
    keys = new Set();
    try {
      const v: unknown = JSON.parse(storage?.getItem(REMUX_PIN_PREFIX + playlistId) ?? '[]');
      if (Array.isArray(v)) for (const k of v) if (typeof k === 'string') keys.add(k);
    } catch {
      // an unreadable list counts as empty
    }
  };
  return {
    isPinned(playlistId, contentKey) {
      if (!playlistId) return false;
      load(playlistId);
      return keys.has(contentKey);
    },
    pin(playlistId, contentKey) {
      if (!playlistId) return false;
      load(playlistId);
      keys.add(contentKey);
      try {
        if (!storage) throw new Error('no local storage');
        storage.setItem(REMUX_PIN_PREFIX + playlistId, JSON.stringify([...keys]));
        return true;
      } catch {
        return false;
      }
    },
  };
}
