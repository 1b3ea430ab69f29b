// What went wrong with a provider request, as one of a few kinds the pages can explain.

export type ProviderErrorKind =
  | 'auth_rejected'
  | 'not_found'
  | 'rate_limited'
  | 'server_error'
  | 'http_error'
  | 'timeout'
  | 'cors'
  | 'unreachable'
  | 'bad_response'
  | 'unknown';

export interface ClassifiedError {
  kind: ProviderErrorKind;
  httpStatus?: number;
  raw?: string;
}

export interface ClassifyInput {
  error?: unknown;
  response?: { status: number } | null;
  httpStatus?: number;
  payload?: unknown;
}

function byStatus(status: number): ProviderErrorKind | null {
  if (status === 401 || status === 403) return 'auth_rejected';
  if (status === 404) return 'not_found';
  if (status === 429) return 'rate_limited';
  if (status >= 500 && status <= 599) return 'server_error';
  if (status >= 400 && status <= 599) return 'http_error';
  return null;
}

export function classifyError({ error, response, httpStatus, payload }: ClassifyInput = {}): ClassifiedError {
  const auth = (payload as { user_info?: { auth?: unknown } } | null | undefined)?.user_info?.auth;
  if (auth === 0 || auth === '0') return { kind: 'auth_rejected' };
  const status = typeof httpStatus === 'number' ? httpStatus : response?.status;
  if (typeof status === 'number') {
    const kind = byStatus(status);
    if (kind) return { kind, httpStatus: status };
  }
  if (error !== undefined && error !== null) {
    const name = (error as { name?: unknown }).name;
    const raw = error instanceof Error ? error.message : String((error as { message?: unknown }).message ?? error);
    const m = raw.toLowerCase();
    if (name === 'AbortError' || /timeout|timed out/.test(m)) return { kind: 'timeout', raw };
    if (/cors|access-control|cross-origin|crossorigin/.test(m)) return { kind: 'cors', raw };
    if (name === 'TypeError' || /failed to fetch|load failed|networkerror|fetch failed/.test(m)) return { kind: 'unreachable', raw };
    if (/json|parse|unexpected token|unexpected end/.test(m)) return { kind: 'bad_response', raw };
    return { kind: 'unknown', raw: raw.slice(0, 200) };
  }
  return { kind: 'unknown' };
}
