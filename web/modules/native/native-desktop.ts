// The native layer's window, application information, dialogs, clipboard (write only) and
// opener, as the pages call them. Window calls act on the calling window.
import { invoke, listen, type Unlisten } from './native';

export type ResizeDirection =
  | 'North' | 'South' | 'East' | 'West' | 'NorthEast' | 'NorthWest' | 'SouthEast' | 'SouthWest';

export const appWindow = {
  minimize: () => invoke<void>('window:minimize'),
  unminimize: () => invoke<void>('window:unminimize'),
  toggleMaximize: () => invoke<void>('window:toggle_maximize'),
  close: () => invoke<void>('window:close'),
  show: () => invoke<void>('window:show'),
  setFocus: () => invoke<void>('window:set_focus'),
  startDragging: () => invoke<void>('window:start_dragging'),
  startResizeDragging: (direction: ResizeDirection) => invoke<void>('window:start_resize_dragging', { direction }),
  isMaximized: () => invoke<boolean>('window:is_maximized'),
  isFullscreen: () => invoke<boolean>('window:is_fullscreen'),
  setFullscreen: (value: boolean) => invoke<void>('window:set_fullscreen', { value }),
  innerSize: () => invoke<{ width: number; height: number }>('window:inner_size'),
  onResized: (cb: (size: { width: number; height: number }) => void): Promise<Unlisten> =>
    listen('window:resized', cb),
};

export const getName = () => invoke<string>('app:name');
export const getVersion = () => invoke<string>('app:version');

export interface DialogFilter {
  name: string;
  extensions: string[];
}
export interface OpenOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
}

/** The picked path(s), or null when the user cancels. Picks stay readable for the run. */
export function openDialog(options: OpenOptions = {}): Promise<string | string[] | null> {
  return invoke('dialog:open', { options });
}
export function saveDialog(options: Omit<OpenOptions, 'directory' | 'multiple'> = {}): Promise<string | null> {
  return invoke('dialog:save', { options });
}
export function message(text: string, options: { title?: string; kind?: 'info' | 'warning' | 'error' } = {}) {
  return invoke<boolean>('dialog:message', { message: text, ...options });
}

export const writeText = (text: string) => invoke<void>('clipboard-manager:write_text', { text });

export const openUrl = (url: string) => invoke<void>('opener:open_url', { url });
export const openPath = (path: string) => invoke<void>('opener:open_path', { path });
export const revealItemInDir = (path: string) => invoke<void>('opener:reveal_item_in_dir', { path });
