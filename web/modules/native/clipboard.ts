// Clipboard writes: the native clipboard inside the program, the page clipboard elsewhere.
import { log } from '../core/log';
import { invoke, isNativeHost } from './native';

export async function writeClipboardText(text: string): Promise<void> {
  if (isNativeHost()) {
    try {
      await invoke('clipboard-manager:write_text', { text });
      return;
    } catch (e) {
      log.warn('[xt:clipboard]', e);
    }
  }
  const page = globalThis.navigator?.clipboard;
  if (!page?.writeText) throw new Error('clipboard write unavailable');
  await page.writeText(text);
}
