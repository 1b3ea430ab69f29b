// Setup codes: the provisioning service trades an 8-digit code for an Xtream account.
import { providerFetch } from '../provider/provider-fetch';
import { SETUP_SERVICE_BASE } from '../core/services';

export const SETUP_CODE_PATH = '/api/setup-code';
export const SETUP_TIMEOUT_MS = 10_000;

export interface SetupAccount {
  serverUrl: string;
  username: string;
  password: string;
  name: string;
}

export type SetupFailure = 'setup.invalid' | 'setup.rateLimited' | 'setup.unavailable' | 'setup.network';
export type SetupResult = { ok: true; account: SetupAccount } | { ok: false, key: SetupFailure };

/** The 8 digits of a typed code, or null when it is not one. */
export function normaliseSetupCode(input: string): string | null {
  const code = String(input ?? '').slice(0, 32).replace(/[\s-]/g, '');
  return /^\d{8}$/.test(code) ? code : null;
}

/** What the input shows while typing: "1234 5678". */
export function formatSetupCodeInput(input: string): string {
  const digits = String(input ?? '').replace(/[\s-]/g, '').slice(0, 8);
  return digits.length > 4 ? `${digits.slice(0, 4)} ${digits.slice(4)}` : digits;
}

function asAccount(v: unknown): SetupAccount | null {
  if (!v || typeof v !== 'object' || Array.isArray(v)) return null;
  const o = v as Record<string, unknown>;
  const fields = ['serverUrl', 'username', 'password', 'name'] as const;
  if (!fields.every((k) => typeof o[k] === 'string' && (o[k] as string).length > 0)) return null;
  const server = o.serverUrl as string;
  if (!/^https?:\/\//i.test(server)) return null;
  try {
    new URL(server);
  } catch {
    return null;
  }
  return { serverUrl: server, username: o.username as string, password: o.password as string, name: o.name as string };
}

type Fetcher = typeof providerFetch;

export async function redeemSetupCode(
  code: string,
  { fetcher = providerFetch, base = SETUP_SERVICE_BASE }: { fetcher?: Fetcher; base?: string } = {},
): Promise<SetupResult> {
  const digits = normaliseSetupCode(code);
  if (!digits) return { ok: false, key: 'setup.invalid' };
  // One deadline for the whole exchange, body included.
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), SETUP_TIMEOUT_MS);
  try {
    const r = await fetcher(`${base}${SETUP_CODE_PATH}`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ code: digits }),
      signal: controller.signal,
      logKind: 'other',
    });
    if (r.status === 429) return { ok: false, key: 'setup.rateLimited' };
    if (r.status === 404) return { ok: false, key: 'setup.invalid' };
    if (r.status !== 200) return { ok: false, key: 'setup.unavailable' };
    let body: unknown;
    try {
      body = JSON.parse(await r.text());
    } catch {
      return { ok: false, key: controller.signal.aborted ? 'setup.network' : 'setup.invalid' };
    }
    const account = asAccount(body);
    return account ? { ok: true, account } : { ok: false, key: 'setup.invalid' };
  } catch {
    return { ok: false, key: 'setup.network' };
  } finally {
    clearTimeout(timer);
  }
}
