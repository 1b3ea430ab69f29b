// Retries a network operation with exponential back-off; client errors and aborts are final.
import { log } from './log';

export class HttpStatusError extends Error {
  readonly status: number;
  constructor(status: number, message?: string) {
    super(message ?? `HTTP ${status}`);
    this.name = 'HttpStatusError';
    this.status = status;
  }
}

export interface RetryOptions {
  tries?: number;
  baseMs?: number;
  maxMs?: number;
  signal?: AbortSignal;
}

function abortReason(signal: AbortSignal): unknown {
  return signal.reason ?? new Error('aborted');
}

function permanent(err: unknown): boolean {
  if (err instanceof HttpStatusError) return err.status >= 400 && err.status <= 499;
  return !!err && typeof err === 'object' && (err as { name?: string }).name === 'AbortError';
}

function wait(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) return reject(abortReason(signal));
    const t = setTimeout(() => {
      signal?.removeEventListener('abort', onAbort);
      resolve();
    }, ms);
    const onAbort = () => {
      clearTimeout(t);
      reject(abortReason(signal!));
    };
    signal?.addEventListener('abort', onAbort, { once: true });
  });
}

export async function withRetry<T>(op: () => Promise<T>, opts: RetryOptions = {}): Promise<T> {
  const tries = Math.max(1, Math.floor(opts.tries ?? 3));
  const baseMs = Math.max(1, opts.baseMs ?? 500);
  const maxMs = Math.max(baseMs, opts.maxMs ?? 4000);
  for (let attempt = 1; ; attempt++) {
    if (opts.signal?.aborted) throw abortReason(opts.signal);
    try {
      return await op();
    } catch (err) {
      if (permanent(err) || attempt >= tries) throw err;
      // The page logger (with its credential redaction) replaces console here once it lands.
      log.warn(`[xt:retry] attempt ${attempt}/${tries} failed, retrying:`, err instanceof Error ? err.message : String(err));
      const delay = Math.min(maxMs, baseMs * 2 ** (attempt - 1));
      await wait(delay + Math.floor(Math.random() * Math.min(250, delay / 2)), opts.signal);
    }
  }
}
