// Addresses of the maker's web services, fixed at build time in config/services.json.
import services from '../../config/services.json';

/** The documentation site: an https origin with no path; also the only target of the docs page's messages. */
export const DOCS_BASE: string = new URL(services.docsBase).origin;
export const DOCS_ORIGIN: string = DOCS_BASE;

/** The provisioning service that trades a setup code for an Xtream account. */
export const SETUP_SERVICE_BASE: string = new URL(services.setupBase).origin;

/** The public playlist the demo mode of the add-playlist page fills in. */
export const DEMO_PLAYLIST_URL: string = services.demoPlaylistUrl;

/** The public channel-logo list's origin; the list is read from its "/api/logos.json". */
export const LOGO_LIST_BASE: string = new URL(services.logoListBase).origin;

/** The metadata service's API root (path kept, no trailing slash). */
export const TMDB_API_BASE: string = String(services.tmdbApiBase).replace(/\/+$/, '');

/** The origin artwork is loaded from; image URLs are built only from it and an answer's path. */
export const TMDB_IMAGE_BASE: string = new URL(services.tmdbImageBase).origin;

/** The TV metadata proxy; empty switches it off. */
export const TVDB_PROXY_BASE: string = String(services.tvdbProxyBase ?? '').replace(/\/+$/, '');

/** The video site's embed endpoint (an origin): trailers play from its "/embed/" + id. */
export const TRAILER_EMBED_BASE: string = new URL(services.trailerEmbedBase).origin;
