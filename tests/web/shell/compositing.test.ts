import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { initCompositingTrialPrompt } from '../../../web/modules/shell/compositing';

const LINUX_UA = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15';
const ID = 'xt-compositing-trial-dialog';
const STATE = { active: 'fast', detection: null, envOverride: false, platformSupported: true, setting: 'auto', trialActive: true };

let answers: Record<string, unknown>;
const invoke = vi.fn((cmd: string, _args?: unknown) => {
  const a = answers[cmd];
  return a instanceof Error ? Promise.reject(a.message) : Promise.resolve(a);
});
const commands = () =>
  invoke.mock.calls
    .filter((c) => c[0] !== 'log:log')
    .map((c) => (c[1] && Object.keys(c[1]).length ? [c[0], c[1]] : [c[0]]));
const dialog = () => document.getElementById(ID) as HTMLDialogElement | null;
const toasts = () => Array.from(document.querySelectorAll('.xt-toast')).map((t) => [(t as HTMLElement).dataset.variant, t.querySelector('.xt-toast__title')!.textContent]);
const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

beforeEach(() => {
  answers = { compositing_state: STATE, compositing_set: null, 'process:restart': null };
  invoke.mockClear();
  vi.stubGlobal('__XT_NATIVE__', { invoke, listen: () => Promise.resolve(() => {}) });
  vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(LINUX_UA);
  vi.spyOn(console, 'error').mockImplementation(() => {});
  document.documentElement.setAttribute('data-splash-done', '');
});
afterEach(() => {
  dialog()?.remove();
  document.querySelectorAll('.xt-toast').forEach((t) => t.remove());
  document.documentElement.removeAttribute('data-splash-done');
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('the fast-trial prompt', () => {
  it('opens labelled by its heading, with Switch back before Keep and Keep focused', async () => {
    await initCompositingTrialPrompt();
    const d = dialog()!;
    expect(d.open).toBe(true);
    expect(document.getElementById(d.getAttribute('aria-labelledby')!)!.textContent).toBe('Keep faster rendering?');
    expect(d.querySelector('p')!.textContent).toBe(
      'The app restarted to try faster rendering. If the screen looks broken, switch back - it also reverts on its own if you never confirm it.',
    );
    expect(Array.from(d.querySelectorAll('button')).map((b) => b.textContent)).toEqual(['Switch back', 'Keep']);
    expect(document.activeElement).toBe(d.querySelector('[data-trial-keep]'));
  });

  it.each([
    ['outside the program', () => vi.stubGlobal('__XT_NATIVE__', undefined), []],
    ['on Android', () => vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue('Mozilla/5.0 (Linux; Android 14)'), []],
    ['outside a trial', () => (answers.compositing_state = { ...STATE, trialActive: false }), [['compositing_state']]],
    ['when the state cannot be read', () => (answers.compositing_state = new Error('boom')), [['compositing_state']]],
  ])('stays closed %s', async (_name, arrange, calls) => {
    arrange();
    await initCompositingTrialPrompt();
    expect(dialog()).toBeNull();
    expect(commands()).toEqual(calls);
  });

  it('opens once even when the page start runs it twice', async () => {
    await Promise.all([initCompositingTrialPrompt(), initCompositingTrialPrompt()]);
    await initCompositingTrialPrompt();
    expect(document.querySelectorAll(`#${ID}`)).toHaveLength(1);
  });

  it('waits for the end of the splash, or 6 s at most', async () => {
    vi.useFakeTimers();
    document.documentElement.removeAttribute('data-splash-done');
    void initCompositingTrialPrompt();
    await flush();
    expect(commands()).toEqual([]);
    document.documentElement.setAttribute('data-splash-done', '');
    await vi.advanceTimersByTimeAsync(0);
    expect(commands()).toEqual([['compositing_state']]);
    expect(dialog()).not.toBeNull();

    dialog()!.remove();
    invoke.mockClear();
    document.documentElement.removeAttribute('data-splash-done');
    void initCompositingTrialPrompt();
    await vi.advanceTimersByTimeAsync(5999);
    expect(commands()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(commands()).toEqual([['compositing_state']]);
  });

  it.each([
    ['Keep', '[data-trial-keep]', null, [['compositing_set', { setting: 'fast' }]], [['success', 'Faster rendering kept.']], null],
    [
      'Keep failing', '[data-trial-keep]', new Error('OTHER:disk full'), [['compositing_set', { setting: 'fast' }]],
      [['error', "Couldn't save the rendering setting."]], ['[compositing] failed to keep fast rendering:', 'OTHER:disk full'],
    ],
    ['Switch back', '[data-trial-switch-back]', null, [['compositing_set', { setting: 'safe' }], ['process:restart']], [], null],
    [
      'Switch back failing', '[data-trial-switch-back]', new Error('OTHER:read-only'), [['compositing_set', { setting: 'safe' }]],
      [['error', "Couldn't save the rendering setting."]], ['[compositing] failed to switch back to safe rendering:', 'OTHER:read-only'],
    ],
  ])('%s', async (_name, button, setAnswer, calls, shown, logged) => {
    if (setAnswer) answers.compositing_set = setAnswer;
    await initCompositingTrialPrompt();
    invoke.mockClear();
    const b = dialog()!.querySelector<HTMLButtonElement>(button)!;
    b.click();
    b.click();
    await flush();
    expect(commands()).toEqual(calls);
    expect(toasts()).toEqual(shown);
    expect(dialog()).toBeNull();
    if (logged) expect(console.error).toHaveBeenCalledWith(...logged);
    else expect(console.error).not.toHaveBeenCalled();
  });

  it('logs a failed restart after switching back', async () => {
    answers['process:restart'] = new Error('exec failed');
    await initCompositingTrialPrompt();
    dialog()!.querySelector<HTMLButtonElement>('[data-trial-switch-back]')!.click();
    await flush();
    expect(console.error).toHaveBeenCalledWith('[compositing] relaunch failed:', 'exec failed');
  });

  it.each([
    ['a backdrop click', (d: HTMLDialogElement) => d.dispatchEvent(new MouseEvent('click', { bubbles: true }))],
    ['its cancel', (d: HTMLDialogElement) => d.dispatchEvent(new Event('cancel', { cancelable: true }))],
  ])('%s closes it without storing anything', async (_name, dismiss) => {
    await initCompositingTrialPrompt();
    invoke.mockClear();
    dismiss(dialog()!);
    await flush();
    expect(dialog()).toBeNull();
    expect(commands()).toEqual([]);
  });

  it('a click inside the card does not close it', async () => {
    await initCompositingTrialPrompt();
    dialog()!.querySelector('p')!.click();
    expect(dialog()).not.toBeNull();
  });
});
