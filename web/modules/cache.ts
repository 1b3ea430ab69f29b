// The catalogue cache of the playlist entries. The store functions below are what the playlist
// store needs of it; the cache rows themselves arrive with the catalogue.

/** Drops every cached catalogue row of one entry. Nothing is cached per entry yet. */
export async function invalidateEntry(_entryId: string): Promise<void> {}
