// Work for an idle moment. This web view has no idle callbacks, so the timer fallback is what
// usually runs; where they exist, the time-out bounds the wait.
type IdleGlobal = { requestIdleCallback?: (cb: () => void, o: { timeout: number }) => void };

export function whenIdle(fn: () => void, timeout: number, fallbackMs: number): void {
  const ric = (globalThis as IdleGlobal).requestIdleCallback;
  if (typeof ric === 'function') ric(fn, { timeout });
  else setTimeout(fn, fallbackMs);
}
