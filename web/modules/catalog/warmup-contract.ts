// What the catalogue loader and the program's warm-up client agree on: the kinds a warm-up
// covers, what it resolves and the client's three entry points.
import type { LiveChannel, SeriesItem, VodItem } from './catalog-records';

export const WARMUP_KINDS = Object.freeze(['live', 'vod', 'series'] as const);
export type WarmupKind = (typeof WARMUP_KINDS)[number];

export interface WarmupResult {
  live: LiveChannel[];
  vod: VodItem[];
  series: SeriesItem[];
  errors: Record<string, string>;
}

/** The native warm-up of the desktop program, registered by its client. Without one, or when it
 * answers null or false, the page loads the catalogue itself. */
export interface NativeWarmup {
  awaitNativeKind(entryId: string, kind: WarmupKind): Promise<void>;
  warmupActiveNative(entryId: string, options: { force: boolean }): Promise<WarmupResult | null>;
  retryKindNative(entryId: string, kind: WarmupKind): Promise<boolean>;
}
