// Module tests reach no network but this machine's loopback: a page module that asks an outside
// address (a logo list, a metadata service) gets a refusal at once instead of a DNS look-up
// and a real request. Tests that need an answer stub `fetch` themselves.
const LOOPBACK = /^(localhost|127(\.\d{1,3}){3}|\[::1\])$/i;

const pageFetch = globalThis.fetch;

function target(input: RequestInfo | URL): URL | null {
  const href = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
  try {
    return new URL(href, globalThis.location?.href);
  } catch {
    return null;
  }
}

if (typeof pageFetch === 'function') {
  globalThis.fetch = function loopbackOnlyFetch(input: RequestInfo | URL, init?: RequestInit) {
    const url = target(input);
    if (url && /^(https?|wss?):$/.test(url.protocol) && !LOOPBACK.test(url.hostname)) {
      return Promise.reject(new TypeError(`tests reach no outside address: ${url.origin}`));
    }
    return pageFetch.call(globalThis, input, init);
  } as typeof fetch;
}
