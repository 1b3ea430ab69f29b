import { describe, expect, it } from 'vitest';
import {
  connectionLimitWarningOf,
  createAccountInfo,
  expirationMsOf,
  getActivePlaylistIdSync,
  leadingInt,
} from '../../../web/modules/provider/account-info';
import { MapStorage } from '../support/fakes';

const info = (u: Record<string, unknown>) => ({ user_info: u, server_info: { url: 'x' } });

describe('account information readers', () => {
  it.each([
    ['12', 12],
    ['12abc', 12],
    ['  7', 7],
    [3, 3],
    ['abc', null],
    ['', null],
    [null, null],
    [undefined, null],
    [{}, null],
  ])('leadingInt(%j) = %j', (v, want) => {
    expect(leadingInt(v)).toBe(want);
  });

  it.each([
    // max, current, level
    [10, 7, 'warn'],
    [10, 10, 'crit'],
    [10, 12, 'crit'],
    [10, 6, 'ok'],
    ['10', '7', 'warn'],
    [1, 0, 'ok'],
  ])('a maximum of %j with %j in use gives %s', (max, cur, level) => {
    expect(connectionLimitWarningOf(info({ max_connections: max, active_cons: cur }))).toEqual({
      level,
      currentCons: Number(cur),
      maxCons: Number(max),
    });
  });

  it.each([[info({ max_connections: 0, active_cons: 3 })], [info({ active_cons: 3 })], [info({ max_connections: 'x' })], [null], [{}]])(
    'no warning without a maximum: %j',
    (v) => {
      expect(connectionLimitWarningOf(v)).toBeNull();
    },
  );

  it('an unreadable active count counts as none in use', () => {
    expect(connectionLimitWarningOf(info({ max_connections: 2, active_cons: 'n/a' }))?.level).toBe('ok');
  });

  it.each([
    ['1767225600', 1767225600000],
    [1767225600, 1767225600000],
    [null, null],
    ['unlimited', null],
  ])('expiry of exp_date %j', (v, want) => {
    expect(expirationMsOf(info({ exp_date: v }))).toBe(want);
  });

  it('the by-playlist getters read the cached copy of that playlist only', () => {
    const cache = new Map<string, unknown>([['a', info({ max_connections: '4', active_cons: '3', exp_date: '100' })]]);
    const a = createAccountInfo((id) => cache.get(id));
    expect(a.getConnectionLimitWarning('a')).toEqual({ level: 'warn', currentCons: 3, maxCons: 4 });
    expect(a.getExpirationMsSync('a')).toBe(100_000);
    expect(a.getServerInfoSync('a')).toEqual({ url: 'x' });
    expect(a.getCachedUserInfoSync('b')).toBeNull();
    expect(a.getMaxConnectionsSync('b')).toBe(0);
    expect(a.getCachedUserInfoSync('')).toBeNull();
  });

  it.each([
    [JSON.stringify({ entries: [], selectedId: 'p1' }), 'p1'],
    [JSON.stringify({ entries: [] }), ''],
    ['{not json', ''],
    [null, ''],
  ])('active playlist id straight from local storage: %s', (text, want) => {
    const s = new MapStorage();
    if (text !== null) s.setItem('xt_playlists', text);
    expect(getActivePlaylistIdSync(() => s)).toBe(want);
  });
});
