// Page-side access to the native program. The program injects `__XT_NATIVE__` into the top frame
// before any page script runs; pages call through this module so the same code also loads in a
// plain browser (development, tests) and in frames that never receive the bridge.

export type Unlisten = () => void;

export interface NativeBridge {
  /** Rejects with a plain string, e.g. "Command foo not found". */
  invoke(cmd: string, args?: object): Promise<unknown>;
  listen(event: string, cb: (payload: unknown) => void): Promise<Unlisten>;
}

declare global {
  // eslint-disable-next-line no-var
  var __XT_NATIVE__: Partial<NativeBridge> | undefined;
}

/** Rejection text when no native program is behind the page. */
export const NO_HOST = 'native host unavailable';

function bridge(): Partial<NativeBridge> | undefined {
  const b = globalThis.__XT_NATIVE__;
  return b != null && typeof b.invoke === 'function' ? b : undefined;
}

/** True when the page runs inside the native program (the bridge is present and callable). */
export function isNativeHost(): boolean {
  return bridge() !== undefined;
}

/** True inside the native program on a desktop system; the Android build shares these pages. */
export function isNativeDesktop(): boolean {
  const ua = typeof navigator === 'undefined' ? '' : navigator.userAgent;
  return isNativeHost() && !/android/i.test(ua);
}

// async so that a bridge that throws synchronously still surfaces as a rejection, which is the
// only failure path callers handle.
export async function invoke<T = unknown>(cmd: string, args: object = {}): Promise<T> {
  const b = bridge();
  if (!b?.invoke) throw NO_HOST;
  return (await b.invoke(cmd, args)) as T;
}

export async function listen<P = unknown>(
  event: string,
  cb: (payload: P) => void,
): Promise<Unlisten> {
  const b = bridge();
  if (typeof b?.listen !== 'function') return () => {};
  return b.listen(event, cb as (payload: unknown) => void);
}
