// Scoped file access of the native layer. Paths are absolute; outside the file scope (and the
// files picked in a dialog) every call fails with "forbidden path: <path>".
import { invoke } from './native';
import { fromBase64, toBase64 } from './native-bytes';

export interface FileInfo {
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
  size: number;
  mtime: number;
  atime: number;
  readonly: boolean;
}

export interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
}

export const exists = (path: string) => invoke<boolean>('fs:exists', { path });
export const stat = (path: string) => invoke<FileInfo>('fs:stat', { path });
export const readDir = (path: string) => invoke<DirEntry[]>('fs:read_dir', { path });
export const readTextFile = (path: string) => invoke<string>('fs:read_text_file', { path });
export const mkdir = (path: string, options: { recursive?: boolean } = {}) =>
  invoke<void>('fs:mkdir', { path, options });
export const remove = (path: string, options: { recursive?: boolean } = {}) =>
  invoke<void>('fs:remove', { path, options });

export async function readFile(path: string): Promise<Uint8Array> {
  return fromBase64(await invoke<string>('fs:read_file', { path }));
}

export function writeTextFile(path: string, data: string, options: { append?: boolean; create?: boolean } = {}) {
  return invoke<void>('fs:write_text_file', { path, data, options });
}

export function writeFile(path: string, data: Uint8Array, options: { append?: boolean; create?: boolean } = {}) {
  return invoke<void>('fs:write_file', { path, data: toBase64(data), options });
}
