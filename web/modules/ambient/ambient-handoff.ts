// The artwork list written for an Android TV screensaver. Only the Android host has the bridge
// that stores it; everywhere else these calls do nothing.

import type { AmbientEntry } from './ambient-manifest';

export const HANDOFF_MAX_AGE_MS = 6 * 3_600_000;

export interface AmbientHandoff {
  version: 1;
  writtenAt: number;
  entries: AmbientEntry[];
}

type HandoffBridge = { writeAmbientHandoff?: (json: string) => void };
const bridge = () => (globalThis as { AndroidAmbient?: HandoffBridge }).AndroidAmbient;

export function buildAmbientHandoff(entries: readonly AmbientEntry[], now = Date.now()): AmbientHandoff {
  return { version: 1, writtenAt: now, entries: [...entries] };
}

export function isHandoffFresh(h: Pick<AmbientHandoff, 'writtenAt'> | null | undefined, now = Date.now()): boolean {
  const age = now - Number(h?.writtenAt);
  return age >= 0 && age < HANDOFF_MAX_AGE_MS;
}

/** True when the host took the list. */
export function writeAmbientHandoff(h: AmbientHandoff): boolean {
  const write = bridge()?.writeAmbientHandoff;
  if (typeof write !== 'function') return false;
  try {
    write(JSON.stringify(h));
    return true;
  } catch {
    return false;
  }
}

/** Nothing to refresh without the host's bridge. */
export async function maybeRefreshAmbientHandoff(build: () => Promise<readonly AmbientEntry[]>): Promise<void> {
  if (typeof bridge()?.writeAmbientHandoff !== 'function') return;
  writeAmbientHandoff(buildAmbientHandoff(await build()));
}
