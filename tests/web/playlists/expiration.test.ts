import { beforeEach, describe, expect, it, vi } from 'vitest';
import { expirationMsOf } from '../../../web/modules/provider/account-info';
import type { Creds, PlaylistEntry } from '../../../web/modules/playlists/playlist-entry';
import { createExpiration, fillExpirationSlot, formatExpiryDate } from '../../../web/modules/playlists/expiration';
import en from '../../../web/i18n/en.json';

const DAY = 86_400_000;
const NOW = Date.UTC(2026, 5, 1, 12, 0);
const t = (key: string, params?: Record<string, unknown>) =>
  String((en as unknown as Record<string, string>)[key]).replace(/\{(\w+)\}/g, (_, k) => String(params?.[k]));
const date = (ms: number) => `D${ms}`;

function slot(kind: string | null): HTMLElement {
  const el = document.createElement('a');
  if (kind === null) el.setAttribute('data-account-expiration', '');
  else el.setAttribute('data-account-expiration', kind);
  return el;
}

describe('one expiry slot', () => {
  it.each([
    // kind, expiry offset (null: no date), hidden, state, text
    ['banner', 3 * DAY, false, 'warning', 'Expires in 3 days'],
    ['banner', 8 * DAY, true, undefined, ''],
    ['banner', 7 * DAY, false, 'warning', 'Expires in 7 days'],
    ['banner', 1.5 * DAY, false, 'critical', 'Expires in 2 days'],
    ['banner', 0.5 * DAY, false, 'critical', 'Expires in 1 day'],
    ['banner', -DAY, false, 'expired', 'Account expired'],
    ['banner', 0, false, 'expired', 'Account expired'],
    ['hub-banner', -DAY, false, 'expired', `Account expired on D${NOW - DAY}. Contact your provider to renew.`],
    ['hub-banner', 3 * DAY, false, 'warning', 'Expires in 3 days'],
    ['banner', null, true, undefined, ''],
  ])('%s, expiry %j from now', (kind, offset, hidden, state, text) => {
    const el = slot(kind);
    el.dataset.state = 'stale';
    el.textContent = 'old';
    fillExpirationSlot(el, offset === null ? null : NOW + offset, NOW, t, date);
    expect(el.hidden).toBe(hidden);
    expect(el.dataset.state).toBe(state);
    expect(el.textContent).toBe(text);
  });

  it.each([
    ['raw', NOW + DAY, `D${NOW + DAY}`],
    ['raw', null, '-'],
    [null, NOW + 30 * DAY, `Account expires D${NOW + 30 * DAY}`],
    [null, null, ''],
  ])('plain slot %j', (kind, at, text) => {
    const el = slot(kind);
    fillExpirationSlot(el, at, NOW, t, date);
    expect(el.textContent).toBe(text);
  });
});

const xtream: PlaylistEntry = {
  _id: 'p1',
  type: 'xtream',
  title: 'P',
  addedAt: 0,
  epgUrl: '',
  additionalEpgUrls: [],
  disableProviderEpg: false,
  serverUrl: 'http://s',
  username: 'u',
  password: 'pw',
};
const credsOf = (e: PlaylistEntry | null): Creds =>
  e?.type === 'xtream'
    ? { host: e.serverUrl!, port: '', user: e.username!, pass: e.password!, liveContainer: 'm3u8' }
    : { host: e ? 'http://list' : '', port: '', user: '', pass: '', liveContainer: 'm3u8' };

describe('the expiry date', () => {
  const at = Date.UTC(2027, 0, 14, 12, 0);
  it.each([
    ['de', /14\. Jan\. 2027/],
    ['en', /Jan 14, 2027/],
    ['fr', /14 janv\. 2027/],
  ])('is written in the interface language %s', (code, shape) => {
    expect(formatExpiryDate(at, code)).toMatch(shape);
  });
  it('a tag the engine does not know falls back to the system form', () => {
    expect(formatExpiryDate(at, 'not a tag!')).toBe(formatExpiryDate(at, undefined));
  });
});

describe('injectExpirationDate', () => {
  let root: HTMLElement;
  let banner: HTMLElement;
  let raw: HTMLElement;
  beforeEach(() => {
    root = document.createElement('div');
    banner = root.appendChild(slot('banner'));
    raw = root.appendChild(slot('raw'));
  });

  function make(over: { entry?: PlaylistEntry | null; cached?: number | null; ensure?: () => Promise<unknown> }) {
    const ensureUserInfo = vi.fn(over.ensure ?? (async () => null));
    const inj = createExpiration({
      root: () => root,
      languageReady: async () => {},
      getActiveEntry: async () => (over.entry === undefined ? xtream : over.entry),
      entryToCreds: credsOf,
      getExpirationMsSync: () => over.cached ?? null,
      ensureUserInfo,
      expirationOf: expirationMsOf,
      now: () => NOW,
      t,
    });
    return { ...inj, ensureUserInfo };
  }

  it.each([[null], [{ ...xtream, type: 'm3u', url: 'http://list' } as PlaylistEntry]])(
    'no Xtream account (%j): slots emptied, no account request',
    async (entry) => {
      banner.hidden = false;
      banner.textContent = 'Expires in 1 day';
      const x = make({ entry });
      await x.injectExpirationDate();
      expect(banner.hidden).toBe(true);
      expect(banner.textContent).toBe('');
      expect(raw.textContent).toBe('-');
      expect(x.ensureUserInfo).not.toHaveBeenCalled();
    },
  );

  it('fills from the cached expiry at once, then again from the loaded account', async () => {
    let answer!: (v: unknown) => void;
    const x = make({ cached: NOW + 3 * DAY, ensure: () => new Promise((r) => (answer = r)) });
    await x.injectExpirationDate();
    expect(banner.textContent).toBe('Expires in 3 days');
    expect(x.ensureUserInfo).toHaveBeenCalledWith(credsOf(xtream), 'p1');
    answer({ user_info: { exp_date: String((NOW - DAY) / 1000) } });
    await vi.waitFor(() => expect(banner.textContent).toBe('Account expired'));
    expect(banner.dataset.state).toBe('expired');
  });

  it('a failed load keeps the cached expiry', async () => {
    const x = make({ cached: NOW + 3 * DAY, ensure: async () => null });
    await x.injectExpirationDate();
    await Promise.resolve();
    expect(banner.textContent).toBe('Expires in 3 days');
  });

  it('without a cached copy it waits for the account; none gives no date', async () => {
    const x = make({ ensure: async () => ({ user_info: { exp_date: String((NOW + DAY) / 1000) } }) });
    await x.injectExpirationDate();
    expect(banner.textContent).toBe('Expires in 1 day');
    const y = make({ ensure: async () => Promise.reject(new Error('down')) });
    await y.injectExpirationDate();
    expect(banner.hidden).toBe(true);
    expect(raw.textContent).toBe('-');
  });

  it('a slow answer of an earlier fill does not overwrite a later one', async () => {
    let slow!: (v: unknown) => void;
    let calls = 0;
    const x = make({
      ensure: () =>
        ++calls === 1
          ? new Promise((r) => (slow = r))
          : Promise.resolve({ user_info: { exp_date: String((NOW + 2 * DAY) / 1000) } }),
    });
    const first = x.injectExpirationDate();
    await x.injectExpirationDate();
    expect(banner.textContent).toBe('Expires in 2 days');
    slow({ user_info: { exp_date: String((NOW - DAY) / 1000) } });
    await first;
    expect(banner.textContent).toBe('Expires in 2 days');
  });
});
