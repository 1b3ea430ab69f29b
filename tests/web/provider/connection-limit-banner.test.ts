// The settings page's connection-slot banner, mounted in the test document with the cached
// account information of the active playlist.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const cached = new Map<string, unknown>();
vi.mock('../../../web/modules/provider/account-info', async (orig) => {
  const real = await orig<typeof import('../../../web/modules/provider/account-info')>();
  return { ...real, accountInfo: real.createAccountInfo((id) => cached.get(id)) };
});

const { default: ConnectionLimitBanner } = await import('../../../web/components/ConnectionLimitBanner.svelte');

const account = (max: unknown, active: unknown) => ({ user_info: { max_connections: max, active_cons: active } });
const select = (id: string) => localStorage.setItem('xt_playlists', JSON.stringify({ entries: [], selectedId: id }));
const status = () => document.querySelector<HTMLElement>('[role="status"]');

let app: Record<string, unknown> | null = null;
beforeEach(() => {
  cached.clear();
  localStorage.clear();
  document.body.innerHTML = '';
});
afterEach(() => {
  if (app) unmount(app);
  app = null;
});

function render() {
  app = mount(ConnectionLimitBanner, { target: document.body });
  flushSync();
}

describe('ConnectionLimitBanner', () => {
  it.each([
    [account(10, 7), 'warn', 'Approaching connection limit', 'Using 7 of 10 provider slots.'],
    [account('10', '10'), 'crit', 'Connection limit reached', 'Using 10 of 10 provider slots.'],
    [account(10, 6), 'ok', 'Connection slots OK', 'Using 6 of 10 provider slots.'],
  ])('%j shows %s', (info, level, label, detail) => {
    cached.set('p1', info);
    select('p1');
    render();
    const el = status()!;
    expect(el.getAttribute('aria-live')).toBe('polite');
    expect(el.dataset.level).toBe(level);
    expect(el.textContent!.replace(/\s+/g, ' ').trim()).toBe(`${label} ${detail}`);
  });

  it.each([[account(0, 3)], [{ user_info: {} }], [undefined]])('no banner for %j', (info) => {
    if (info) cached.set('p1', info);
    select('p1');
    render();
    expect(status()).toBeNull();
  });

  it('follows the account loading and the active playlist', () => {
    select('p1');
    render();
    expect(status()).toBeNull();
    cached.set('p1', account(2, 2));
    document.dispatchEvent(new CustomEvent('xt:user-info-loaded', { detail: { playlistId: 'p1' } }));
    flushSync();
    expect(status()?.dataset.level).toBe('crit');
    cached.set('p2', account(4, 1));
    select('p2');
    document.dispatchEvent(new CustomEvent('xt:active-changed', { detail: null }));
    flushSync();
    expect(status()?.dataset.level).toBe('ok');
    localStorage.setItem('xt_playlists', '{broken');
    document.dispatchEvent(new CustomEvent('xt:active-changed', { detail: null }));
    flushSync();
    expect(status()).toBeNull();
  });
});
