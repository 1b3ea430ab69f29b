// @vitest-environment node
// Connection tests and scheme resolution against the fake provider on loopback.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { resolveM3UScheme, resolveServerScheme, testM3UUrl, testXtreamConnection } from '../../../web/modules/playlists/connection-test';
import { startFakeProvider } from '../../support/fake-provider.mjs';

interface Fake {
  url: string;
  host: string;
  port: number;
  username: string;
  password: string;
  setFault(f: unknown): Promise<void>;
  clearFaults(): Promise<void>;
}
let fake: Fake;
beforeAll(async () => {
  fake = await startFakeProvider();
}, 60_000);
afterAll(() => (fake as unknown as { close(): Promise<void> })?.close());
afterEach(() => fake.clearFaults());

const HTML = { kind: 'respond', status: 200, headers: { 'content-type': 'text/html' }, body: '<html><body>Welcome</body></html>' };
const account = () => ({ serverUrl: fake.url, username: fake.username, password: fake.password });

describe('testXtreamConnection', () => {
  it('an active account gives its expiry and output formats', async () => {
    const r = await testXtreamConnection(account());
    expect(r.status).toBe('active');
    expect(r.expDate).toBeGreaterThan(Date.now());
    expect(r.allowedOutputFormats).toEqual(['m3u8', 'ts', 'rtmp']);
  });

  it.each([
    ['a wrong password', null, { password: 'nope' }, { reason: 'auth_rejected' }],
    ['a 500', 'error', {}, { reason: 'server_error', httpStatus: 500 }],
    ['an HTML page', HTML, {}, { reason: 'bad_response' }],
    ['a refused connection', 'refuse', {}, { reason: 'unreachable' }],
  ])('%s is unavailable', async (_n, fault, over, expected) => {
    if (fault) await fake.setFault(fault);
    const r = await testXtreamConnection({ ...account(), ...over });
    expect(r).toMatchObject({ status: 'unavailable', ...expected });
  });

  it.each([
    [{ serverUrl: '', username: 'a', password: 'b' }, 'Missing fields'],
    [{ serverUrl: 'ftp://x', username: 'a', password: 'b' }, 'Bad URL'],
  ])('%j', async (input, raw) => {
    expect(await testXtreamConnection(input)).toMatchObject({ status: 'unavailable', reason: 'unknown', raw });
  });
});

describe('scheme resolution', () => {
  it('a typed https that answers only on http swaps to http', async () => {
    const r = await resolveServerScheme({ ...account(), serverUrl: `https://${fake.host}:${fake.port}/` });
    expect(r).toMatchObject({ serverUrl: fake.url, scheme: 'http', swapped: true, originalScheme: 'https' });
    expect(r.test.status).toBe('active');
  });

  it('without a scheme, http is tried first and nothing is swapped', async () => {
    const r = await resolveServerScheme({ ...account(), serverUrl: `${fake.host}:${fake.port}` });
    expect(r).toMatchObject({ serverUrl: fake.url, scheme: 'http', swapped: false, originalScheme: null });
  });

  it('a rejected login on both schemes keeps http, swaps nothing and reports the rejection', async () => {
    const r = await resolveServerScheme({ ...account(), password: 'nope' });
    expect(r.test).toMatchObject({ status: 'unavailable', reason: 'auth_rejected' });
    expect(r).toMatchObject({ serverUrl: fake.url, scheme: 'http', swapped: false });
  });

  it('an M3U URL answering with a web page reports the page, not the failed https try', async () => {
    await fake.setFault(HTML);
    const r = await resolveM3UScheme(`${fake.url}/list.m3u`);
    expect(r.test).toMatchObject({ status: 'unavailable', reason: 'bad_response' });
    expect(r).toMatchObject({ url: `${fake.url}/list.m3u`, swapped: false });
  });

  it('an M3U URL resolves only on a playlist', async () => {
    const list = `${fake.url}/get.php?username=${encodeURIComponent(fake.username)}&password=${encodeURIComponent(fake.password)}&type=m3u_plus`;
    const ok = await testM3UUrl(list);
    expect(ok.status).toBe('active');
    expect(ok.count).toBeGreaterThan(0);
    const r = await resolveM3UScheme(list.replace('http://', 'https://'));
    expect(r).toMatchObject({ url: list, swapped: true, originalScheme: 'https' });
    await fake.setFault(HTML);
    expect(await testM3UUrl(list)).toMatchObject({ status: 'unavailable', reason: 'bad_response' });
  });
});
