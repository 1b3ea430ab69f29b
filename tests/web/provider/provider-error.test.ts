import { describe, expect, it } from 'vitest';
import { classifyError, type ClassifyInput } from '../../../web/modules/provider/provider-error';

const named = (name: string, message: string) => Object.assign(new Error(message), { name });

describe('classifyError', () => {
  it.each<[string, ClassifyInput, object]>([
    ['a rejected login in the payload wins over the status', { payload: { user_info: { auth: '0' } }, httpStatus: 200 }, { kind: 'auth_rejected' }],
    ['403', { response: { status: 403 } }, { kind: 'auth_rejected', httpStatus: 403 }],
    ['404', { httpStatus: 404 }, { kind: 'not_found', httpStatus: 404 }],
    ['429', { response: { status: 429 } }, { kind: 'rate_limited', httpStatus: 429 }],
    ['503', { response: { status: 503 } }, { kind: 'server_error', httpStatus: 503 }],
    ['418', { httpStatus: 418 }, { kind: 'http_error', httpStatus: 418 }],
    ['an AbortError', { error: named('AbortError', 'The operation was aborted.') }, { kind: 'timeout', raw: 'The operation was aborted.' }],
    ['a time-out message', { error: new Error('Request Timed Out') }, { kind: 'timeout', raw: 'Request Timed Out' }],
    ['a CORS refusal', { error: new Error('Origin not allowed by Access-Control-Allow-Origin') }, { kind: 'cors' }],
    ['a TypeError', { error: new TypeError('Load failed') }, { kind: 'unreachable' }],
    ['a JSON parse failure', { error: new SyntaxError('Unexpected end of JSON input') }, { kind: 'bad_response' }],
    ['anything else, cut to 200 characters', { error: new Error('x'.repeat(300)) }, { kind: 'unknown', raw: 'x'.repeat(200) }],
    ['a 200 without error', { httpStatus: 200 }, { kind: 'unknown' }],
  ])('%s', (_n, input, out) => {
    expect(classifyError(input)).toMatchObject(out);
  });
});

describe('renderProviderError', () => {
  it('titles a nameless provider "this provider" and puts outside text in as text', async () => {
    const { renderProviderError } = await import('../../../web/modules/provider/provider-error');
    const host = document.createElement('div');
    host.innerHTML = '<p>old</p>';
    renderProviderError(host, { providerName: '  ', kind: 'movies', detail: '<b>HTTP 503</b>' });
    expect(host.classList.contains('provider-error-host')).toBe(true);
    expect(host.querySelector('[role="alert"]')?.getAttribute('aria-live')).toBe('polite');
    expect(host.querySelector('h2')?.textContent).toBe("Can't reach this provider");
    expect(host.querySelector('.provider-error__sub')?.textContent).toBe(
      "We couldn't load the movie library. Your connection, the provider, or your login may be the cause.",
    );
    expect(host.querySelector('.provider-error__detail')?.textContent).toBe('<b>HTTP 503</b>');
    expect(host.querySelector('b')).toBeNull();
    expect(host.querySelector('a')?.getAttribute('href')).toBe('/settings');
    renderProviderError(host, { providerName: 'Acme <TV>', kind: 'whatever' });
    expect(host.querySelector('h2')?.textContent).toBe("Can't reach Acme <TV>");
    expect(host.querySelector('.provider-error__sub')?.textContent).toContain('the library.');
    expect(host.querySelectorAll('section')).toHaveLength(1);
  });

  it('tells the time of the failed try, not of the drawing, in the interface language', async () => {
    const { renderProviderError } = await import('../../../web/modules/provider/provider-error');
    const host = document.createElement('div');
    const triedAt = new Date(2026, 0, 1, 15, 7);
    renderProviderError(host, { providerName: 'Acme', triedAt });
    expect(host.querySelector('.provider-error__time')?.textContent).toBe(
      `Last tried at ${triedAt.toLocaleTimeString('en', { hour: 'numeric', minute: '2-digit' })}`,
    );
    expect(host.querySelector('.provider-error__time')?.textContent).toMatch(/3:07/);
  });

  it.each([
    ['resolves', () => Promise.resolve()],
    ['rejects', () => Promise.reject(new Error('still down'))],
    ['throws', () => {
      throw new Error('sync');
    }],
  ])('"Try again" disables itself while retrying and comes back when onRetry %s', async (_n, outcome) => {
    const { renderProviderError } = await import('../../../web/modules/provider/provider-error');
    const host = document.createElement('div');
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    let calls = 0;
    renderProviderError(host, {
      onRetry: async () => {
        calls++;
        await gate;
        return outcome();
      },
    });
    const button = host.querySelector('button')!;
    button.click();
    button.click();
    expect([button.disabled, button.textContent, calls]).toEqual([true, 'Retrying', 1]);
    expect(host.querySelector('section')!.classList.contains('provider-error--retrying')).toBe(true);
    release();
    await new Promise((r) => setTimeout(r, 0));
    expect([button.disabled, button.textContent]).toEqual([false, 'Try again']);
    expect(host.querySelector('section')!.classList.contains('provider-error--retrying')).toBe(false);
  });
});
