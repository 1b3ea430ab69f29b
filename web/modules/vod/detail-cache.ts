// What a detail page reads from the playlist's catalog cache before asking the provider: the
// item from its list, and a stored info answer. A cache that cannot be read counts as empty.

import { catalogCache } from '../catalog/catalog-cache';

/** The item with `id` from the cached list of `kind`, if the list has it. */
export async function cachedListItem<T extends { id: unknown }>(pid: string, kind: string, id: number): Promise<T | undefined> {
  await catalogCache.hydrate(pid, kind).catch(() => {});
  const list = catalogCache.getCached<T[]>(pid, kind)?.data;
  return Array.isArray(list) ? list.find((m) => Number(m.id) === id) : undefined;
}

/** The stored answer of `kind`, or null. */
export async function cachedAnswer(pid: string, kind: string): Promise<{ data: unknown } | null> {
  await catalogCache.hydrate(pid, kind).catch(() => {});
  return catalogCache.getCached(pid, kind);
}
