// Picking a playlist file: the native open dialog (the pick alone makes the file readable), the
// size checked before the file is read whole; the page's file input where there is no dialog.
import { openDialog } from '../native/native-desktop';
import { readTextFile, stat } from '../native/native-fs';
import { createLogger } from '../core/log';
import { fileNameOf, LOCAL_PLAYLIST_MAX_BYTES, tooLarge, type FileRefusal } from './login-form';

const log = createLogger('login');

export type PickedFile = { ok: true; name: string; text: string } | FileRefusal;

async function pickNative(): Promise<PickedFile | null> {
  const picked = await openDialog({
    multiple: false,
    directory: false,
    filters: [{ name: 'M3U playlist', extensions: ['m3u', 'm3u8'] }],
  });
  const path = Array.isArray(picked) ? picked[0] : picked;
  if (!path) return null;
  const info = await stat(path);
  if (info.size > LOCAL_PLAYLIST_MAX_BYTES) return tooLarge(info.size);
  return { ok: true, name: fileNameOf(path), text: await readTextFile(path) };
}

function pickFromInput(input: HTMLInputElement): Promise<PickedFile | null> {
  return new Promise((resolve) => {
    const onChange = async () => {
      input.removeEventListener('change', onChange);
      const file = input.files?.[0];
      input.value = '';
      if (!file) return resolve(null);
      if (file.size > LOCAL_PLAYLIST_MAX_BYTES) return resolve(tooLarge(file.size));
      resolve({ ok: true, name: file.name, text: await file.text() });
    };
    input.addEventListener('change', onChange);
    input.click();
  });
}

/** Null when the user cancels. */
export async function pickPlaylistFile(fallback: HTMLInputElement, native: boolean): Promise<PickedFile | null> {
  if (native) {
    try {
      return await pickNative();
    } catch (e) {
      log.warn('file dialog failed, using the file input:', e);
    }
  }
  return pickFromInput(fallback);
}
