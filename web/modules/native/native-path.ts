// Paths of the native layer: the application and user directories, and local files as URLs
// the web view can load (the asset protocol).
import { invoke } from './native';

export type BaseDirectory = 'AppData' | 'AppLocalData' | 'AppConfig' | 'AppCache' | 'AppLog' | 'Home' | 'Download' | 'Video';

export const ASSET_ORIGIN = 'tamo-asset://localhost/';

export function resolveDirectory(directory: BaseDirectory, path?: string): Promise<string> {
  return invoke<string>('path:resolve_directory', { directory, path });
}

export const appDataDir = () => resolveDirectory('AppData');
export const appLocalDataDir = () => resolveDirectory('AppLocalData');
export const appLogDir = () => resolveDirectory('AppLog');
export const downloadDir = () => resolveDirectory('Download');
export const videoDir = () => resolveDirectory('Video');
export const homeDir = () => resolveDirectory('Home');

/**
 * The URL under which the web view loads a local file (inside the asset scope only). The
 * native side answers only requests the engine marks as an internal page's, so load it in CORS
 * mode: `fetch`, or the `crossorigin` attribute on `<img>`; a plain `<img src>` or
 * `<script src>` names no page and is refused. `<video>` and `<audio>` cannot play it: the
 * engine's media stack reads only http(s) and blob URLs.
 */
export function convertFileSrc(path: string): string {
  return ASSET_ORIGIN + encodeURIComponent(path);
}

export function join(...paths: string[]): Promise<string> {
  return invoke<string>('path:join', { paths });
}
