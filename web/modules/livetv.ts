// The Live TV page: loads the active playlist's channel list from the cache or the provider;
// a failure shows the provider panel in the status line with a retry.

import { translate } from '../i18n/i18n';
import { ensureLive } from './catalog';
import { entryToCreds, getActiveEntry } from './creds';
import { log } from './log';
import { classifyError, renderProviderError } from './provider-error';
import { HttpStatusError } from './retry';

function describe(e: unknown): string {
  const c = classifyError({ error: e, httpStatus: e instanceof HttpStatusError ? e.status : undefined });
  return translate(`providerError.classify.${c.kind}`, { status: c.httpStatus ?? '' });
}

export async function loadChannels(status: HTMLElement): Promise<void> {
  const entry = await getActiveEntry();
  if (!entry) return;
  try {
    const channels = await ensureLive(entryToCreds(entry), entry._id);
    status.replaceChildren();
    status.classList.remove('provider-error-host');
    status.dataset.channelCount = String(channels.filter((c) => !c.hidden).length);
  } catch (e) {
    log.warn('[xt:livetv] loadChannels threw:', e instanceof Error ? e.message : String(e));
    delete status.dataset.channelCount;
    renderProviderError(status, {
      providerName: entry.title,
      kind: 'channels',
      detail: describe(e),
      onRetry: () => loadChannels(status),
    });
  }
}

export function startLiveTvPage(): void {
  const status = document.getElementById('livetv-status');
  if (!status) return;
  void loadChannels(status);
  document.addEventListener('xt:active-changed', () => void loadChannels(status));
}
