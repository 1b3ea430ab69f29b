// The stored download item and what the engine is given from outside the page.
import type { Logger } from '../core/log';
import type { NfoData } from './download-nfo';

export type DownloadStatus = 'queued' | 'downloading' | 'paused' | 'stalled' | 'done' | 'error';

export interface DownloadSource {
  kind: 'vod' | 'episode';
  playlistId: string;
  id: string | number;
  logo?: string | null;
  seriesId?: string | number;
  seriesName?: string;
  season?: number;
  episode?: number;
}

export interface DownloadItem {
  id: string;
  url: string;
  title: string;
  path: string;
  ext: string;
  bytesDone: number;
  bytesTotal: number;
  status: DownloadStatus;
  startedAt: number;
  error: string;
  source: DownloadSource | null;
  nfo: NfoData | null;
  userPaused?: boolean;
}

export interface StartRequest {
  url: string;
  title?: string;
  ext?: string;
  source?: DownloadSource | null;
  nfo?: NfoData | null;
}

export interface ScanResult {
  scanned: number;
  imported: number;
  skipped: number;
  missing: number;
  error?: string;
}

export interface EngineFs {
  exists(path: string): Promise<boolean>;
  size(path: string): Promise<number>;
  mkdir(path: string): Promise<void>;
  append(path: string, bytes: Uint8Array): Promise<void>;
  truncate(path: string): Promise<void>;
  writeText(path: string, text: string): Promise<void>;
  readText(path: string): Promise<string>;
  readDir(path: string): Promise<{ name: string; isFile: boolean }[]>;
  remove(path: string): Promise<void>;
}

export interface EngineDeps {
  native: () => boolean;
  fs: EngineFs;
  fetch: (url: string, init: { headers: Record<string, string>; signal: AbortSignal }) => Promise<Response>;
  storage: () => Storage | null;
  folder: () => string;
  setFolder: (path: string) => void;
  pickFolder: () => Promise<string | null>;
  /** The slot setting, lowered to the account's connection limit. */
  slots: () => number;
  writeNfo: () => boolean;
  notify: (title: string, body: string) => void;
  changed: (list: DownloadItem[]) => void;
  progress: (item: DownloadItem) => void;
  tick: () => void;
  toPlayableUrl: (path: string) => string;
  log: Logger;
  now?: () => number;
  uuid?: () => string;
}
