import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import cases from '../../support/redaction-cases.json';
import { createLogger, log, onLogLine, redactDeep, redactSecrets, setKnownSecrets } from '../../../web/modules/core/log';

describe('redactSecrets', () => {
  // The native redactor runs the same table (tests/native/app/redact_test.cpp).
  it.each(cases.map((c) => [c.name, c.input, c.expected]))('%s', (_name, input, expected) => {
    expect(redactSecrets(input)).toBe(expected);
    expect(redactSecrets(expected)).toBe(expected);
  });

  it('turns values into text', () => {
    expect(redactSecrets(null)).toBe('');
    expect(redactSecrets(undefined)).toBe('');
    expect(redactSecrets(12)).toBe('12');
  });
});

describe('known secrets', () => {
  afterEach(() => {
    setKnownSecrets([]);
    setKnownSecrets([], 'tmdb');
  });

  it('keeps each owner\'s values when another owner replaces its own', () => {
    setKnownSecrets(['Mk7QtZ'], 'tmdb');
    setKnownSecrets(['hunter22', 'joe']);
    const line = 'GET /3/movie/1?k=Mk7QtZ u=joe p=hunter22 enc=hunter%2022';
    expect(redactSecrets(line)).toBe('GET /3/movie/1?k=*** u=*** p=*** enc=hunter%2022');
    setKnownSecrets([]);
    expect(redactSecrets(line)).toBe('GET /3/movie/1?k=*** u=joe p=hunter22 enc=hunter%2022');
    setKnownSecrets([], 'tmdb');
    expect(redactSecrets(line)).toBe(line);
  });

  it('masks the metadata key set through the settings store in request addresses and Bearer headers', async () => {
    const { setTmdbApiKey } = await import('../../../web/modules/stores/app-settings');
    const key = 'q8Rw2xLk0pZt';
    setTmdbApiKey(key);
    setKnownSecrets(['other-login']);
    expect(redactSecrets(`fetch failed https://api.test/3/x?language=en&k2=${key}`)).not.toContain(key);
    expect(redactSecrets(`Authorization: Bearer eyJ${key}`)).toBe('Authorization: Bearer ***');
    expect(redactSecrets(`https://api.test/3/x?api_key=${key}&q=1`)).toBe('https://api.test/3/x?api_key=***&q=1');
    setTmdbApiKey('');
  });
});

describe('redactDeep', () => {
  it('copies with strings redacted and repeats marked', () => {
    const inner = { url: 'http://u:p@h/x' };
    const o: Record<string, unknown> = { a: inner, b: inner, n: 1, list: ['password=x', null] };
    o.self = o;
    const r = redactDeep(o) as Record<string, unknown>;
    expect(r.a).toEqual({ url: 'http://***@h/x' });
    expect(r.b).toBe('[circular]');
    expect(r.self).toBe('[circular]');
    expect(r.list).toEqual(['password=***', null]);
    expect(r.n).toBe(1);
    expect(inner.url).toBe('http://u:p@h/x');
  });
});

describe('log', () => {
  const invoke = vi.fn(() => Promise.resolve(null));
  beforeEach(() => {
    globalThis.__XT_NATIVE__ = { invoke, listen: () => Promise.resolve(() => {}) };
    invoke.mockClear();
  });
  afterEach(() => {
    delete globalThis.__XT_NATIVE__;
    vi.restoreAllMocks();
  });
  const flush = () => new Promise((r) => setTimeout(r, 0));

  it('routes levels to the console, the native log and listeners', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const info = vi.spyOn(console, 'info').mockImplementation(() => {});
    const lines: string[] = [];
    const off = onLogLine((level, message) => lines.push(`${level} ${message}`));
    log.info('[xt:test] url', 'http://h/live/u/p/1.ts');
    log.warn('[xt:test] w', { password: 'x' });
    log.error(new Error('boom'));
    log.debug('never');
    log.log('never');
    off();
    log.info('after');
    await flush();
    expect(info).not.toHaveBeenCalled();
    expect(warn).toHaveBeenCalledWith('[xt:test] w', { password: '***' });
    expect(error).toHaveBeenCalledTimes(1);
    expect(lines[0]).toBe('info [xt:test] url http://h/live/***/***/1.ts');
    expect(lines[1]).toBe('warn [xt:test] w {"password":"***"}');
    expect(lines[2]).toMatch(/^error Error: boom/);
    expect(lines).toHaveLength(3);
    const sent = invoke.mock.calls.map((c) => (c as unknown[])[1] as { level: number; message: string });
    expect(sent.map((a) => a.level)).toEqual([3, 4, 5, 3]);
    expect(sent[0].message).toBe('[xt:test] url http://h/live/***/***/1.ts');
    expect(invoke.mock.calls.every((c) => (c as unknown[])[0] === 'log:log')).toBe(true);
  });

  it('leads an error with its name and message also where the stack lacks them', () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const lines: string[] = [];
    const off = onLogLine((_l, m) => lines.push(m));
    class HttpError extends Error {
      name = 'HttpError';
    }
    const cases: [Error, string | undefined, RegExp][] = [
      // The web view's engine: frames only.
      [new HttpError('Rate limited'), 'get@tamo://localhost/_astro/a.js:1:2\nx@tamo://localhost/_astro/b.js:3:4', /^HttpError: Rate limited\nget@/],
      // V8: the head is already there, and is not repeated.
      [new Error('boom'), 'Error: boom\n    at f (a.js:1:1)', /^Error: boom\n {4}at f/],
      [new Error('bare'), undefined, /^Error: bare$/],
    ];
    for (const [e, stack, want] of cases) {
      Object.defineProperty(e, 'stack', { value: stack, configurable: true });
      log.warn('[xt:test] failed:', e);
    }
    off();
    expect(lines).toHaveLength(cases.length);
    lines.forEach((line, i) => expect(line.slice('[xt:test] failed: '.length)).toMatch(cases[i][2]));
  });

  it('prints an object unchanged when nothing was redacted', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const o = { a: 1 };
    log.warn(o);
    expect(warn.mock.calls[0][0]).toBe(o);
  });

  it('survives throwing listeners, cyclic values and a failing bridge', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    invoke.mockImplementation(() => Promise.reject('down'));
    const seen: string[] = [];
    const a = onLogLine(() => {
      throw new Error('listener');
    });
    const b = onLogLine((_l, m) => seen.push(m));
    const cyclic: Record<string, unknown> = {};
    cyclic.me = cyclic;
    expect(() => log.error('x', cyclic)).not.toThrow();
    a();
    b();
    await flush();
    expect(seen).toEqual(['x [object Object]']);
  });

  it('createLogger tags its lines', () => {
    const seen: string[] = [];
    const off = onLogLine((_l, m) => seen.push(m));
    createLogger('tray').info('hidden');
    off();
    expect(seen).toEqual(['[xt:tray] hidden']);
  });
});
