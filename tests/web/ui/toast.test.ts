import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MAX_TOASTS, showToast } from '../../../web/modules/ui/toast';

const list = () => document.getElementById('_xt_toast_container');
const toasts = () => Array.from(document.querySelectorAll<HTMLElement>('#_xt_toast_container .xt-toast'));

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.runAllTimers();
  vi.useRealTimers();
  document.body.innerHTML = '';
});

describe('showToast', () => {
  it('shows nothing without a title', () => {
    const dismiss = showToast({ title: '', description: 'x' });
    expect(toasts()).toHaveLength(0);
    expect(() => dismiss()).not.toThrow();
  });

  it('keeps at most four standing toasts, dismissing the oldest', () => {
    for (let i = 1; i <= 5; i++) showToast({ title: `t${i}`, duration: 0 });
    const standing = toasts().filter((t) => t.dataset.leaving !== 'true');
    expect(standing.map((t) => t.querySelector('.xt-toast__title')!.textContent)).toEqual(['t2', 't3', 't4', 't5']);
    // Depth is counted from the newest.
    expect(standing.map((t) => t.dataset.depth)).toEqual(['3', '2', '1', '0']);
    vi.advanceTimersByTime(300);
    expect(toasts()).toHaveLength(MAX_TOASTS);
  });

  it('with duration 0 has no progress bar and stays until closed', () => {
    showToast({ title: 'sticky', duration: 0 });
    const [t] = toasts();
    expect(t.querySelector('.xt-toast__progress')).toBeNull();
    vi.advanceTimersByTime(60_000);
    expect(t.isConnected).toBe(true);
    t.querySelector<HTMLButtonElement>('.xt-toast__close')!.click();
    vi.advanceTimersByTime(300);
    expect(t.isConnected).toBe(false);
  });

  it('with a duration goes away after it', () => {
    showToast({ title: 'brief', duration: 1000 });
    const [t] = toasts();
    expect(t.querySelector('.xt-toast__progress')).not.toBeNull();
    vi.advanceTimersByTime(999);
    expect(t.isConnected).toBe(true);
    vi.advanceTimersByTime(1);
    expect(t.dataset.leaving).toBe('true');
    vi.advanceTimersByTime(300);
    expect(t.isConnected).toBe(false);
  });

  it('shows markup in a title or description as text', () => {
    const evil = '<img src=x onerror="window.__pwned=1"><b>bold</b>';
    showToast({ title: evil, description: `line 1\n${evil}`, action: { label: '<i>go</i>', onClick: () => {} } });
    const [t] = toasts();
    expect(t.querySelector('img, b, i')).toBeNull();
    expect(t.querySelector('.xt-toast__desc')!.textContent).toBe(`line 1\n${evil}`);
    expect(t.querySelector('.xt-toast__title')!.textContent).toBe(evil);
    expect(t.querySelector('.xt-toast__action')!.textContent).toBe('<i>go</i>');
  });

  it('announces errors assertively and runs an action once before dismissing', () => {
    const onClick = vi.fn();
    showToast({ title: 'bad', variant: 'error', action: { label: 'Retry', onClick } });
    const [t] = toasts();
    expect([t.getAttribute('role'), t.getAttribute('aria-live')]).toEqual(['alert', 'assertive']);
    t.querySelector<HTMLButtonElement>('.xt-toast__action')!.click();
    expect(onClick).toHaveBeenCalledOnce();
    vi.advanceTimersByTime(300);
    expect(t.isConnected).toBe(false);
    expect(list()!.getAttribute('aria-label')).toBe('Notifications');
  });

  it('leaves out an action without a handler', () => {
    showToast({ title: 'x', action: { label: 'Do' } });
    expect(toasts()[0].querySelector('.xt-toast__action')).toBeNull();
  });
});
