// Addresses of the maker's web services, fixed at build time in config/services.json.
import services from '../config/services.json';

/** The documentation site: an https origin with no path; also the only target of the docs page's messages. */
export const DOCS_BASE: string = new URL(services.docsBase).origin;
export const DOCS_ORIGIN: string = DOCS_BASE;
