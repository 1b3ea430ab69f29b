// The inline head scripts of the three layouts. Each is made once from the same source and the
// same settings, so every page of a layout carries byte-identical scripts.
import bootstrapSource from './head/bootstrap.js?raw';
import tvRedirectSource from './head/tv-redirect.js?raw';
import { classicRouteTable, QUERY_KEEPING_ROUTES, tvRouteTable } from './layout-routes';
import { ACCENT_PRESETS, DENSITY_PRESETS } from '../stores/app-settings';
import { KNOWN_LOCALES, RTL_LOCALES } from '../../i18n/locales';

export type HeadMode = 'desktop' | 'tv' | 'receiver';

/** Lower-cased user-agent substrings that mark a TV; " tv " needs a blank on each side. */
export const tvUaTokens: readonly string[] = [
  ' tv ', 'smart-tv', 'smarttv', 'googletv', 'appletv', 'hbbtv', 'netcast', 'nettv', 'aft',
  'crkey', 'philipstv', 'bravia', 'tizen', 'web0s', 'webos',
];

// "cozy" is the default and is written as no attribute at all.
export const DENSITY_FACTORS: Readonly<Record<string, number>> = Object.fromEntries(
  Object.entries(DENSITY_PRESETS).filter(([name]) => name !== 'cozy'),
);

export const headConfig = {
  tvUaTokens,
  knownLocales: KNOWN_LOCALES,
  rtlLocales: RTL_LOCALES,
  knownAccents: ACCENT_PRESETS,
  densities: DENSITY_FACTORS,
  tvRoutes: tvRouteTable,
  classicRoutes: classicRouteTable,
  queryRoutes: QUERY_KEEPING_ROUTES,
};

// Pages carry the code without its whole-line comments.
function body(source: string): string {
  return source.replace(/^[ \t]*\/\/[^\n]*\n/gm, '').trim();
}

const config = JSON.stringify(headConfig);

export function bootstrapScript(mode: HeadMode): string {
  return `${body(bootstrapSource)}(${config},${JSON.stringify(mode)});`;
}

export const TV_REDIRECT_SCRIPT = `${body(tvRedirectSource)}(${JSON.stringify({
  tvRoutes: tvRouteTable,
  queryRoutes: QUERY_KEEPING_ROUTES,
})});`;

/** The scripts of a layout, in head order. */
export function headScripts(mode: HeadMode): string[] {
  return mode === 'desktop' ? [bootstrapScript('desktop'), TV_REDIRECT_SCRIPT] : [bootstrapScript(mode)];
}
