// The small version line at the bottom right of most desktop pages.
import { log } from '../../core/log';
import { invoke } from '../../native/native';

export async function fillVersionPill(): Promise<void> {
  const pill = document.getElementById('app-version');
  if (!pill) return;
  try {
    const [name, version] = await Promise.all([invoke<string>('app:name'), invoke<string>('app:version')]);
    pill.textContent = `${name} v${version}`;
  } catch (e) {
    log.error('Could not get app version:', e);
    const meta = document.querySelector<HTMLMetaElement>('meta[name="x-app-version"]');
    if (!meta) return;
    pill.textContent = `Tamo VURU App v${meta.content}`;
  }
}
