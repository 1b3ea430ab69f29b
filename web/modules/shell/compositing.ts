// Page side of the rendering mode: the state of this run, storing a new choice, the restart
// that applies it, and the prompt that ends the fast trial.
import { translate } from '../../i18n/i18n';
import { log } from '../core/log';
import { invoke, isNativeHost } from '../native/native';
import { showToast } from '../ui/toast';
import { closeDialog, closeOnBackdrop, openDialog } from '../ui/dialog';
import { el } from '../ui/dom';

export type CompositingSetting = 'auto' | 'fast' | 'safe' | 'fast-trial';

export interface CompositingState {
  active: 'fast' | 'safe';
  detection: 'raspberry-pi' | 'nvidia' | 'vm' | null;
  envOverride: boolean;
  platformSupported: boolean;
  setting: CompositingSetting;
  trialActive: boolean;
}

function nativeLinux(): boolean {
  const ua = typeof navigator === 'undefined' ? '' : navigator.userAgent;
  return isNativeHost() && /linux/i.test(ua) && !/android/i.test(ua);
}

/** The state reply, or null outside the program on Linux or when the command fails. */
export async function getCompositingState(): Promise<CompositingState | null> {
  if (!nativeLinux()) return null;
  try {
    return await invoke<CompositingState>('compositing_state');
  } catch (e) {
    log.error('[compositing] state fetch failed:', e);
    return null;
  }
}

/** Stores the choice for the next start; rejects with the command's error. */
export async function setCompositingSetting(setting: CompositingSetting): Promise<void> {
  await invoke('compositing_set', { setting });
}

export async function relaunchApp(): Promise<void> {
  await invoke('process:restart');
}

const TRIAL_DIALOG_ID = 'xt-compositing-trial-dialog';
// The splash normally ends within a second; a page held on it must not hide the prompt forever.
const SPLASH_WAIT_MS = 6000;

function splashEnded(root: HTMLElement): Promise<void> {
  if (root.hasAttribute('data-splash-done')) return Promise.resolve();
  return new Promise((resolve) => {
    let settled = false;
    const finish = () => {
      if (settled) return;
      settled = true;
      observer.disconnect();
      clearTimeout(timer);
      resolve();
    };
    const observer = new MutationObserver(() => {
      if (root.hasAttribute('data-splash-done')) finish();
    });
    observer.observe(root, { attributes: true, attributeFilter: ['data-splash-done'] });
    const timer = setTimeout(finish, SPLASH_WAIT_MS);
  });
}

function openTrialDialog(doc: Document): void {
  const switchBack = el('button', { className: 'btn', data: { trialSwitchBack: '' }, text: translate('rendering.trial.switchBack') });
  const keep = el('button', { className: 'btn-primary', data: { trialKeep: '' }, text: translate('rendering.trial.keep') });
  keep.style.background = 'var(--color-accent)';
  keep.style.color = 'var(--color-on-accent)';
  const dialog = el('dialog', { id: TRIAL_DIALOG_ID, className: 'xt-dialog xt-dialog--dim w-full', attrs: { 'aria-labelledby': `${TRIAL_DIALOG_ID}-title` } },
    el('h2', { id: `${TRIAL_DIALOG_ID}-title`, className: 'text-base font-semibold', text: translate('rendering.trial.title') }),
    el('p', { className: 'mt-2 text-sm text-fg-2', text: translate('rendering.trial.body') }),
    el('div', { className: 'mt-5 flex justify-end gap-2' }, switchBack, keep));
  doc.body.appendChild(dialog);

  const close = () => {
    closeDialog(dialog);
    dialog.remove();
  };
  // One answer per prompt: a second click while the first is being stored does nothing.
  let answering = false;
  const answer = (run: () => Promise<void>) => () => {
    if (answering) return;
    answering = true;
    keep.disabled = true;
    switchBack.disabled = true;
    void run();
  };
  keep.addEventListener(
    'click',
    answer(async () => {
      try {
        await setCompositingSetting('fast');
        showToast({ title: translate('rendering.trial.keptToast'), variant: 'success' });
      } catch (e) {
        log.error('[compositing] failed to keep fast rendering:', e);
        showToast({ title: translate('rendering.trial.errorToast'), variant: 'error' });
      }
      close();
    }),
  );
  switchBack.addEventListener(
    'click',
    answer(async () => {
      try {
        await setCompositingSetting('safe');
      } catch (e) {
        log.error('[compositing] failed to switch back to safe rendering:', e);
        showToast({ title: translate('rendering.trial.errorToast'), variant: 'error' });
        close();
        return;
      }
      close();
      try {
        await relaunchApp();
      } catch (e) {
        log.error('[compositing] relaunch failed:', e);
      }
    }),
  );
  // A click on the dialog element itself is a click on its backdrop; neither it nor Escape
  // stores anything, so the stored "auto" stands.
  closeOnBackdrop(dialog, close);
  dialog.addEventListener('cancel', (e) => {
    e.preventDefault();
    close();
  });
  dialog.addEventListener('close', () => dialog.remove());

  openDialog(dialog);
  keep.focus?.();
}

/**
 * During the fast trial, asks once the splash has ended whether to keep fast rendering. Called
 * at every desktop page start; the promise only tells tests that the sequence has run.
 */
export async function initCompositingTrialPrompt(): Promise<void> {
  if (!nativeLinux()) return;
  try {
    await splashEnded(document.documentElement);
    if (document.getElementById(TRIAL_DIALOG_ID)) return;
    const state = await getCompositingState();
    if (state?.trialActive !== true) return;
    // Another start of this sequence may have opened it while the state was on its way.
    if (document.getElementById(TRIAL_DIALOG_ID)) return;
    openTrialDialog(document);
  } catch (e) {
    log.error('[compositing] trial prompt failed:', e);
  }
}
