import { afterEach, describe, expect, it, vi } from 'vitest';
import { fetch as nativeFetch } from '../../../web/modules/native/native-http';
import { loadStore } from '../../../web/modules/native/native-store';
import { convertFileSrc } from '../../../web/modules/native/native-path';
import { fromBase64, toBase64 } from '../../../web/modules/native/native-bytes';

type Call = [string, Record<string, unknown>];

// A native host that answers each command from a table and records the calls.
function host(answer: (cmd: string, args: Record<string, unknown>) => unknown) {
  const calls: Call[] = [];
  vi.stubGlobal('__XT_NATIVE__', {
    invoke: async (cmd: string, args: Record<string, unknown>) => {
      calls.push([cmd, args]);
      return answer(cmd, args);
    },
  });
  return calls;
}

afterEach(() => vi.unstubAllGlobals());

describe('native fetch', () => {
  it('streams the body piece by piece and keeps status, headers and final URL', async () => {
    const pieces = [toBase64(new Uint8Array([1, 2, 3])), toBase64(new Uint8Array([4]))];
    const calls = host((cmd) => {
      if (cmd === 'http:fetch') return 7;
      if (cmd === 'http:fetch_send')
        return { status: 206, statusText: 'Partial Content', headers: [['content-range', 'bytes 0-3/9']], url: 'http://h/final', rid: 7 };
      if (cmd === 'http:fetch_read_body') {
        const data = pieces.shift();
        return data ? { done: false, data } : { done: true };
      }
      throw `unexpected ${cmd}`;
    });
    const r = await nativeFetch('http://u:p@h/start', { method: 'post', body: 'hi', headers: { 'x-a': '1' }, timeout: 45000 });
    expect(r.status).toBe(206);
    expect(r.url).toBe('http://h/final');
    expect(r.headers.get('content-range')).toBe('bytes 0-3/9');
    expect(Array.from(new Uint8Array(await r.arrayBuffer()))).toEqual([1, 2, 3, 4]);
    const cfg = calls[0][1].clientConfig as Record<string, unknown>;
    expect(cfg).toMatchObject({ method: 'post', url: 'http://u:p@h/start', headers: [['x-a', '1']], timeout: 45000 });
    expect(fromBase64(cfg.data as string)).toEqual(new TextEncoder().encode('hi'));
  });

  it('cancels the native request when the signal aborts while waiting for the head', async () => {
    let release: (v: unknown) => void = () => {};
    const calls = host((cmd) => {
      if (cmd === 'http:fetch') return 3;
      if (cmd === 'http:fetch_send') return new Promise((_, rej) => (release = rej));
      if (cmd === 'http:fetch_cancel') {
        release('request cancelled');
        return null;
      }
      return null;
    });
    const ctl = new AbortController();
    const pending = nativeFetch('http://h/', { signal: ctl.signal });
    await vi.waitFor(() => expect(calls.map((c) => c[0])).toContain('http:fetch_send'));
    ctl.abort();
    await expect(pending).rejects.toMatchObject({ name: 'AbortError' });
    expect(calls).toContainEqual(['http:fetch_cancel', { rid: 3 }]);
  });

  it('passes a scope refusal through as the plain text', async () => {
    host(() => {
      throw 'url not allowed on the configured scope: ftp://h/x';
    });
    await expect(nativeFetch('ftp://h/x')).rejects.toBe('url not allowed on the configured scope: ftp://h/x');
  });
});

describe('key-value store', () => {
  it('maps [value, exists] to the value or undefined', async () => {
    const calls = host((cmd, args) => {
      if (cmd === 'store:load') return 5;
      if (cmd === 'store:get') return args.key === 'a' ? [{ x: 1 }, true] : [null, false];
      if (cmd === 'store:delete') return true;
      return null;
    });
    const s = await loadStore('.xtream.creds.json');
    expect(await s.get('a')).toEqual({ x: 1 });
    expect(await s.get('b')).toBeUndefined();
    await s.set('c', undefined);
    expect(await s.delete('a')).toBe(true);
    await s.save();
    expect(calls.slice(3)).toEqual([
      ['store:set', { rid: 5, key: 'c', value: null }],
      ['store:delete', { rid: 5, key: 'a' }],
      ['store:save', { rid: 5 }],
    ]);
  });

  it('rejects outside the native host', async () => {
    await expect(loadStore('x.json')).rejects.toBe('native host unavailable');
  });
});

it('turns a local path into an asset URL that keeps every byte of the name', () => {
  expect(convertFileSrc('/home/u/Downloads/a b#1?.mp4')).toBe('tamo-asset://localhost/%2Fhome%2Fu%2FDownloads%2Fa%20b%231%3F.mp4');
});
