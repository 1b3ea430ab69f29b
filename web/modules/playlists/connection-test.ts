// The connection tests of the login forms: an Xtream account's answer, an M3U URL's first
// lines, and the scheme (http or https) a server answers on when the user typed none or the
// wrong one.

import { asText, buildApiUrl, hasHttpScheme, safeHttpUrl, stripTrailingSlashes } from './playlist-entry';
import { classifyError } from '../provider/provider-error';
import { providerFetch, readBodyText } from '../provider/provider-fetch';

export type ConnectionStatus = 'active' | 'expired' | 'inactive' | 'unavailable';

export interface ConnectionTestResult {
  status: ConnectionStatus;
  reason?: string;
  httpStatus?: number;
  raw?: string;
  message?: string;
  latencyMs?: number;
  expDate?: number | null;
  allowedOutputFormats?: string[] | null;
  count?: number;
}

export interface SchemeResolution {
  serverUrl?: string;
  url?: string;
  scheme: 'http' | 'https';
  swapped: boolean;
  originalScheme: string | null;
  test: ConnectionTestResult;
}

type Fetcher = typeof providerFetch;

const unavailable = (raw: string, started?: number): ConnectionTestResult => ({
  status: 'unavailable',
  reason: 'unknown',
  raw,
  ...(started === undefined ? {} : { latencyMs: Date.now() - started }),
});

function thrown(e: unknown, started: number): ConnectionTestResult {
  const c = classifyError({ error: e });
  return { status: 'unavailable', reason: c.kind, raw: c.raw, latencyMs: Date.now() - started };
}

export async function testXtreamConnection(
  { serverUrl, username, password }: { serverUrl?: string; username?: string; password?: string },
  fetcher: Fetcher = providerFetch,
): Promise<ConnectionTestResult> {
  if (!serverUrl || !username || !password) return unavailable('Missing fields');
  if (!safeHttpUrl(serverUrl)) return unavailable('Bad URL');
  const started = Date.now();
  try {
    const url = buildApiUrl({ host: serverUrl, port: '', user: username, pass: password, liveContainer: 'm3u8' }, 'get_account_info');
    const r = await fetcher(url, { logKind: 'api' });
    const latencyMs = Date.now() - started;
    if (!r.ok) {
      const c = classifyError({ response: r });
      return { status: 'unavailable', reason: c.kind, httpStatus: c.httpStatus ?? r.status, latencyMs };
    }
    let body: { user_info?: Record<string, unknown> };
    try {
      body = JSON.parse(await readBodyText(r));
    } catch (e) {
      return { status: 'unavailable', reason: 'bad_response', raw: e instanceof Error ? e.message : String(e), latencyMs };
    }
    const info = body?.user_info;
    if (info && (info.auth === 0 || info.auth === '0')) {
      return { status: 'unavailable', reason: classifyError({ payload: body }).kind, latencyMs };
    }
    if (!info || info.status === undefined) return { status: 'unavailable', reason: 'bad_response', latencyMs };
    const secs = /^\d+$/.test(String(info.exp_date ?? '').trim()) ? Number(String(info.exp_date).trim()) : NaN;
    const expDate = Number.isFinite(secs) ? secs * 1000 : null;
    const formats = Array.isArray(info.allowed_output_formats)
      ? info.allowed_output_formats.map((f) => String(f).toLowerCase())
      : null;
    const status: ConnectionStatus =
      info.status === 'Active' ? (expDate !== null && expDate < Date.now() ? 'expired' : 'active') : 'inactive';
    return { status, latencyMs, expDate, allowedOutputFormats: formats };
  } catch (e) {
    return thrown(e, started);
  }
}

const EXTINF = /#EXTINF\s*:/gi;

export async function testM3UUrl(url: string, fetcher: Fetcher = providerFetch): Promise<ConnectionTestResult> {
  if (!url) return unavailable('Missing URL');
  if (!hasHttpScheme(url)) return unavailable('Missing scheme');
  const started = Date.now();
  try {
    const r = await fetcher(url, { logKind: 'api' });
    if (!r.ok) {
      const c = classifyError({ response: r });
      return { status: 'unavailable', reason: c.kind, httpStatus: c.httpStatus ?? r.status, latencyMs: Date.now() - started };
    }
    const text = await readBodyText(r);
    const head = text.slice(0, 4096);
    const latencyMs = Date.now() - started;
    if (!head.includes('#EXTM3U') && !new RegExp(EXTINF.source, 'i').test(head)) {
      return { status: 'unavailable', reason: 'bad_response', latencyMs };
    }
    return { status: 'active', count: text.match(EXTINF)?.length ?? 0, latencyMs };
  } catch (e) {
    return thrown(e, started);
  }
}

// The typed scheme first, then the other; without one, ports 443 and 8443 try https first.
function schemeOrder(text: string): { order: ('http' | 'https')[]; typed: string | null; rest: string } {
  const m = /^(https?):\/\//i.exec(text);
  if (m) {
    const typed = m[1].toLowerCase() as 'http' | 'https';
    return { order: typed === 'https' ? ['https', 'http'] : ['http', 'https'], typed, rest: text.slice(m[0].length) };
  }
  const port = /:(\d+)(?:[/?]|$)/.exec(text)?.[1];
  return { order: port === '443' || port === '8443' ? ['https', 'http'] : ['http', 'https'], typed: null, rest: text };
}

async function resolveScheme(
  text: string,
  test: (candidate: string) => Promise<ConnectionTestResult>,
  wins: (r: ConnectionTestResult) => boolean,
): Promise<{ value: string; scheme: 'http' | 'https'; swapped: boolean; originalScheme: string | null; test: ConnectionTestResult }> {
  const { order, typed, rest } = schemeOrder(text);
  const tries = new Map<string, ConnectionTestResult>();
  for (const scheme of order) {
    const value = `${scheme}://${rest}`;
    const r = await test(value);
    tries.set(scheme, r);
    if (wins(r)) return { value, scheme, swapped: typed !== null && typed !== scheme, originalScheme: typed, test: r };
  }
  const scheme = (typed ?? 'http') as 'http' | 'https';
  // The kept URL's own answer: a rejection or a web page over http is not "unreachable" because
  // nothing listens on https.
  const kept = tries.get(scheme) ?? unavailable('No attempt');
  return { value: typed ? text : `${scheme}://${rest}`, scheme, swapped: false, originalScheme: typed, test: kept };
}

export async function resolveServerScheme(
  { serverUrl, username, password }: { serverUrl?: string; username?: string; password?: string },
  fetcher: Fetcher = providerFetch,
): Promise<SchemeResolution> {
  const server = stripTrailingSlashes(asText(serverUrl).trim());
  if (!server || !username || !password) {
    return { serverUrl: server, scheme: 'http', swapped: false, originalScheme: null, test: { status: 'unavailable', message: 'Missing fields' } };
  }
  const r = await resolveScheme(
    server,
    (candidate) => testXtreamConnection({ serverUrl: candidate, username, password }, fetcher),
    (t) => t.status !== 'unavailable',
  );
  return { serverUrl: r.value, scheme: r.scheme, swapped: r.swapped, originalScheme: r.originalScheme, test: r.test };
}

export async function resolveM3UScheme(url: string, fetcher: Fetcher = providerFetch): Promise<SchemeResolution> {
  const text = asText(url).trim();
  if (!text) return { url: '', scheme: 'http', swapped: false, originalScheme: null, test: { status: 'unavailable', message: 'Missing URL' } };
  const r = await resolveScheme(text, (candidate) => testM3UUrl(candidate, fetcher), (t) => t.status === 'active');
  return { url: r.value, scheme: r.scheme, swapped: r.swapped, originalScheme: r.originalScheme, test: r.test };
}
