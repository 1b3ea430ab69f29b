// The "Open in…" button of the Live TV and detail pages: shown only when an external player can
// take the stream, it hands the stream to the default player (or asks which one), and turns
// launch errors into toasts. The failure reports are shared with the pages whose back-end is an
// external player and that fall back to the embedded one.

import { translate } from '../../i18n/i18n';
import { LOCALE_CHANGED_EVENT, on, PLAYER_BACKEND_EVENT, SETTINGS_EVENT } from '../core/events';
import { createLogger, log as pageLog } from '../core/log';
import { getExternalPlayerPref, getPlayerBackend, getPlayerPath } from '../stores/app-settings';
import { closeDialog, closeOnBackdrop, openDialog } from '../ui/dialog';
import { el } from '../ui/dom';
import { showToast } from '../ui/toast';
import {
  createExternalLauncher,
  externalPlayersAvailable,
  PlayerLaunchError,
  PlayerNotConfiguredError,
  type ExternalPlayerKind,
} from './external-launch';

const log = createLogger('external-btn');

export const playerName = (kind: ExternalPlayerKind): string => kind.toUpperCase();

/** The kinds whose path is set, mpv first. */
export function configuredPlayers(): ExternalPlayerKind[] {
  return (['mpv', 'vlc'] as const).filter((k) => getPlayerPath(k) !== '');
}

/** The preferred player when it is set up, else the first one set up, else none. */
export function defaultExternalPlayer(): ExternalPlayerKind | null {
  const pref = getExternalPlayerPref();
  const set = configuredPlayers();
  if ((pref === 'mpv' || pref === 'vlc') && set.includes(pref)) return pref;
  return set[0] ?? null;
}

const asksEachTime = () => getExternalPlayerPref() === 'ask' && configuredPlayers().length === 2;

/** The button would be shown for a source. */
export function hasDefaultExternalPlayer(): boolean {
  const backend = getPlayerBackend();
  return externalPlayersAvailable() && backend !== 'mpv' && backend !== 'vlc' && defaultExternalPlayer() !== null;
}

const errorToast = (title: string) => showToast({ variant: 'error', title });

export function reportExternalLaunchError(error: unknown, kind: ExternalPlayerKind): void {
  const player = playerName(kind);
  if (error instanceof PlayerNotConfiguredError) {
    log.warn(`${kind} not configured`);
    errorToast(translate('settings.playback.notConfigured', { player }));
  } else if (error instanceof PlayerLaunchError) {
    log.warn(`${kind} launch failed:`, error.message);
    errorToast(translate(`settings.playback.error.${error.code.toLowerCase()}`, { player, path: error.path }));
  } else {
    log.error(`${kind} launch threw:`, error);
    errorToast(`Couldn't launch ${kind}.`);
  }
}

/** The line is the calling page's (its own tag), so it is written untagged by this module. */
export function reportLaunchFallback(error: unknown, kind: ExternalPlayerKind, tag: string): void {
  if (error instanceof PlayerNotConfiguredError) {
    pageLog.warn(`${tag} ${kind} not configured, falling back to embedded playback`);
  } else if (error instanceof PlayerLaunchError) {
    pageLog.warn(`${tag} ${kind} launch failed, falling back to embedded playback:`, error.message);
  } else {
    pageLog.error(`${tag} ${kind} launch threw, falling back to embedded playback:`, error);
  }
  errorToast(translate('settings.playback.launchFallback', { player: playerName(kind) }));
}

/** The choice dialog; null when it was closed or cancelled. */
export function choosePlayer(kinds: readonly ExternalPlayerKind[], subtitle = '', title?: string): Promise<ExternalPlayerKind | null> {
  return new Promise((resolve) => {
    let answered = false;
    const heading = el('h2', { id: 'xt-player-choice-title', className: 'text-base font-semibold' });
    heading.textContent = title ?? translate('settings.playback.choosePlayerTitle');
    const sub = el('p', { className: 'xt-player-choice-subtitle mt-1 text-sm text-fg-2' });
    sub.textContent = subtitle;
    sub.hidden = !subtitle;
    const list = el('div', { className: 'mt-4 flex flex-col gap-2' });
    const dialog = el('dialog', { className: 'xt-dialog xt-player-choice', attrs: { 'aria-labelledby': 'xt-player-choice-title' } }, heading, sub, list);
    const finish = (kind: ExternalPlayerKind | null) => {
      if (answered) return;
      answered = true;
      resolve(kind);
      closeDialog(dialog);
      dialog.remove();
    };
    for (const kind of kinds) {
      const b = el('button', { className: 'xt-player-choice-option btn flex items-center gap-3 text-left', data: { kind } });
      b.type = 'button';
      const logo = el('img', { className: 'xt-player-choice-logo', attrs: { src: `/players/${kind}.png`, alt: '', width: '28', height: '28' } });
      const name = el('span', { className: 'flex-1' });
      name.textContent = playerName(kind);
      const arrow = el('span', { attrs: { 'aria-hidden': 'true' } });
      arrow.textContent = '→';
      b.append(logo, name, arrow);
      b.addEventListener('click', () => finish(kind));
      list.appendChild(b);
    }
    const cancel = el('button', { className: 'btn mt-4 self-end', data: { choiceCancel: '' } });
    cancel.type = 'button';
    cancel.textContent = translate('common.cancel');
    cancel.addEventListener('click', () => finish(null));
    dialog.appendChild(el('div', { className: 'flex justify-end' }, cancel));
    dialog.addEventListener('close', () => finish(null));
    dialog.addEventListener('cancel', () => finish(null));
    closeOnBackdrop(dialog, () => finish(null));
    document.body.appendChild(dialog);
    openDialog(dialog);
    (list.firstElementChild as HTMLElement | null)?.focus();
  });
}

export interface ExternalButtonHooks {
  getSrc(): string | null | undefined;
  getTitle?(): string;
  getHeaders?(): { userAgent?: string; referer?: string };
  getResumeSeconds?(): number | null | undefined;
  beforeLaunch?(kind: ExternalPlayerKind): void;
  afterLaunch?(kind: ExternalPlayerKind): void;
  releaseLocal?(kind: ExternalPlayerKind): void;
  restoreLocal?(kind: ExternalPlayerKind): void;
}

function callHook(name: string, fn: ((k: ExternalPlayerKind) => void) | undefined, kind: ExternalPlayerKind) {
  try {
    fn?.(kind);
  } catch (e) {
    log.warn(`${name} threw:`, e);
  }
}

export function bindExternalPlayerButton(button: HTMLElement, hooks: ExternalButtonHooks): { refresh(): void; dispose(): void } {
  const refresh = () => {
    const kind = hooks.getSrc() && hasDefaultExternalPlayer() ? defaultExternalPlayer() : null;
    button.hidden = !kind;
    if (!kind) {
      delete button.dataset.kind;
      return;
    }
    button.dataset.kind = kind;
    button.dataset.platform = 'desktop';
    const label = button.querySelector<HTMLElement>('[data-label]') ?? button;
    label.textContent = asksEachTime()
      ? translate('settings.playback.openInSystem')
      : translate('settings.playback.openIn', { player: playerName(kind) });
  };

  const click = async () => {
    const src = hooks.getSrc();
    if (!src) {
      errorToast(translate('settings.playback.noSource'));
      return;
    }
    let kind = (button.dataset.kind as ExternalPlayerKind | undefined) ?? defaultExternalPlayer();
    if (kind !== 'mpv' && kind !== 'vlc') return;
    callHook('beforeLaunch', hooks.beforeLaunch, kind);
    if (asksEachTime()) {
      const chosen = await choosePlayer(configuredPlayers(), hooks.getTitle?.() ?? '');
      if (!chosen) return;
      kind = chosen;
    }
    const headers = hooks.getHeaders?.() ?? {};
    const resumeSeconds = hooks.getResumeSeconds?.() ?? 0;
    showToast({ title: translate('settings.playback.launching', { player: playerName(kind) }), duration: 2000 });
    callHook('releaseLocal', hooks.releaseLocal, kind);
    try {
      await createExternalLauncher(kind).launch(src, { userAgent: headers.userAgent, referer: headers.referer, resumeSeconds });
      callHook('afterLaunch', hooks.afterLaunch, kind);
    } catch (e) {
      reportExternalLaunchError(e, kind);
      callHook('restoreLocal', hooks.restoreLocal, kind);
    }
  };

  const onClick = () => void click();
  button.addEventListener('click', onClick);
  const offs = [on(PLAYER_BACKEND_EVENT, refresh), on(SETTINGS_EVENT, refresh), on(LOCALE_CHANGED_EVENT, refresh)];
  refresh();
  return {
    refresh,
    dispose() {
      button.removeEventListener('click', onClick);
      offs.forEach((off) => off());
    },
  };
}
