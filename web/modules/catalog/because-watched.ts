// The anchors of the because-you-watched rows: the titles watched last, one per title.

export interface WatchSignal {
  kind: 'vod' | 'series' | string;
  id: unknown;
  name?: string;
  seriesId?: unknown;
  seriesName?: string;
  updatedAt?: number;
}
export interface WatchAnchor {
  kind: 'vod' | 'series';
  id: string;
  name: string;
  updatedAt: number;
}

export const anchorKey = (a: Pick<WatchAnchor, 'kind' | 'id'>) => `${a.kind}:${a.id}`;

/** From the newest signals (episodes standing for their series), the five newest titles. */
export function watchAnchors(signals: readonly WatchSignal[]): WatchAnchor[] {
  const byKey = new Map<string, WatchAnchor>();
  for (const s of signals.slice(0, 20)) {
    const episode = s.kind !== 'vod';
    const a: WatchAnchor = {
      kind: episode ? 'series' : 'vod',
      id: String(episode ? (s.seriesId ?? '') : s.id),
      name: String((episode ? s.seriesName : s.name) ?? '').trim(),
      updatedAt: Number(s.updatedAt) || 0,
    };
    if (!a.id || !a.name) continue;
    const known = byKey.get(anchorKey(a));
    if (!known || known.updatedAt < a.updatedAt) byKey.set(anchorKey(a), a);
  }
  return [...byKey.values()].sort((x, y) => y.updatedAt - x.updatedAt).slice(0, 5);
}

/** The anchor after the stored one, wrapping; the first when the stored one is not among them. */
export function nextAnchor(anchors: readonly WatchAnchor[], storedKey: string | null | undefined): WatchAnchor | null {
  if (!anchors.length) return null;
  const at = anchors.findIndex((a) => anchorKey(a) === storedKey);
  return at < 0 ? anchors[0] : anchors[(at + 1) % anchors.length];
}
