// The Android host's file plugin. The desktop has none: downloads, exports, backups and pickers
// use the application layer's file and dialog modules.

export function isAndroidFsActive(): boolean {
  return false;
}
