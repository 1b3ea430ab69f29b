// What the warming strip shows per kind: the read-out and the overall progress.

export type KindStatus = 'pending' | 'done' | 'error';

export interface KindState {
  status: KindStatus;
  count: number;
  bytes: number;
  total: number;
}

export const freshKind = (): KindState => ({ status: 'pending', count: 0, bytes: 0, total: 0 });

/** The read-out of a pending kind: a percentage with a known total, else the size so far. */
export function bytesReadout(bytes: number, total: number): string {
  if (!(bytes > 0)) return '';
  if (total > 0) return `${Math.min(99, Math.floor((bytes / total) * 100))}%`;
  if (bytes < 1_048_576) return `${(bytes / 1024).toFixed(0)} KB`;
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

/** Settled kinds count a third each; a pending kind with a known size its share of that third. */
export function overallProgress(kinds: readonly KindState[]): number {
  let v = 0;
  for (const k of kinds) {
    if (k.status !== 'pending') v += 1 / 3;
    else if (k.bytes > 0 && k.total > 0) v += Math.min(1, k.bytes / k.total) / 3;
  }
  return Math.min(1, v);
}

/** Exponential ease-out of the count animation, t in [0, 1]. */
export const easeOutExpo = (t: number) => (t >= 1 ? 1 : 1 - 2 ** (-10 * t));
