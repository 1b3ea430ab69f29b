import { describe, expect, it, vi } from 'vitest';
import { formatSetupCodeInput, normaliseSetupCode, redeemSetupCode } from '../../../web/modules/playlists/access-request';

const answer = (status: number, body: string) => vi.fn(async () => new Response(body, { status }));
const ACCOUNT = { serverUrl: 'https://tv.example:8443', username: 'u', password: 'p', name: 'My TV' };

describe('setup codes', () => {
  it.each([
    ['1234-5678', '12345678'],
    [' 1234 5678 ', '12345678'],
    ['1234567', null],
    ['123456789', null],
    ['1234-567a', null],
  ])('%j reads as %j', (input, code) => {
    expect(normaliseSetupCode(input)).toBe(code);
  });

  it.each([
    ['1', '1'],
    ['1234', '1234'],
    ['12345', '1234 5'],
    ['1234-56789', '1234 5678'],
  ])('%j shows as %j', (input, shown) => {
    expect(formatSetupCodeInput(input)).toBe(shown);
  });

  it('sends the 8 digits as JSON to the service', async () => {
    const fetcher = answer(200, JSON.stringify(ACCOUNT));
    const r = await redeemSetupCode('1234-5678', { fetcher, base: 'https://setup.example' });
    expect(r).toEqual({ ok: true, account: ACCOUNT });
    const [url, init] = fetcher.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe('https://setup.example/api/setup-code');
    expect(init.method).toBe('POST');
    expect(new Headers(init.headers).get('content-type')).toBe('application/json');
    expect(JSON.parse(String(init.body))).toEqual({ code: '12345678' });
  });

  it('seven digits send nothing', async () => {
    const fetcher = answer(200, JSON.stringify(ACCOUNT));
    expect(await redeemSetupCode('1234567', { fetcher })).toEqual({ ok: false, key: 'setup.invalid' });
    expect(fetcher).not.toHaveBeenCalled();
  });

  it.each([
    [404, '', 'setup.invalid'],
    [429, '', 'setup.rateLimited'],
    [500, '', 'setup.unavailable'],
    [403, '', 'setup.unavailable'],
    [200, 'not json', 'setup.invalid'],
    [200, JSON.stringify({ ...ACCOUNT, password: '' }), 'setup.invalid'],
    [200, JSON.stringify({ ...ACCOUNT, serverUrl: 'javascript:alert(1)' }), 'setup.invalid'],
    [200, JSON.stringify([ACCOUNT]), 'setup.invalid'],
  ])('status %s with %j gives %s', async (status, body, key) => {
    expect(await redeemSetupCode('12345678', { fetcher: answer(status, body) })).toEqual({ ok: false, key });
  });

  it('a failed request is a network failure', async () => {
    const fetcher = vi.fn(async () => {
      throw new TypeError('connection refused');
    });
    expect(await redeemSetupCode('12345678', { fetcher })).toEqual({ ok: false, key: 'setup.network' });
  });
});
