// The catalogue kinds: their labels, the provider's fallback titles and their line icons.
import { translate } from '../../i18n/i18n';

export const CATALOG_KINDS = Object.freeze(['live', 'vod', 'series'] as const);
export const KIND_ORDER = CATALOG_KINDS;
export type CatalogKind = (typeof CATALOG_KINDS)[number] | 'epg';

export const kindLabel = (kind: string) => translate(`kind.${kind}`);
export const kindPluralLabel = (kind: string) => translate(`kind.${kind}.plural`);

/** Whether a name is only the placeholder a provider gives an untitled item. */
export function isFallbackTitle(kind: string, id: unknown, name: unknown): boolean {
  const n = String(name ?? '');
  if (n === `${kindLabel(kind)} ${id}`) return true;
  if (kind === 'vod') return n === translate('list.movieFallback', { id: String(id) });
  if (kind === 'series') return n === translate('list.seriesFallback', { id: String(id) });
  return false;
}

const svg = (body: string) =>
  `<svg viewBox="0 0 24 24" width="1em" height="1em" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${body}</svg>`;

export const KIND_ICONS: Readonly<Record<string, string>> = Object.freeze({
  live: svg('<rect x="3" y="7" width="18" height="13" rx="2"/><path d="M8 3l4 4 4-4"/>'),
  vod: svg('<rect x="3" y="4" width="18" height="16" rx="2"/><path d="M7 4v16M17 4v16M3 9h4M3 15h4M17 9h4M17 15h4"/>'),
  series: svg('<rect x="3" y="6" width="18" height="14" rx="2"/><path d="M7 3h10M10 11l5 2.5-5 2.5z"/>'),
  epg: svg('<rect x="3" y="5" width="18" height="16" rx="2"/><path d="M3 10h18M8 3v4M16 3v4M7 14h4M7 17h7"/>'),
});
