// Number zapping on the remote: the digits typed so far and the channel they name.

export const ZAP_MAX_DIGITS = 6;

/** The typed digits after one more; only the last six count. */
export function typeZapDigit(digits: string, digit: string): string {
  return /^[0-9]$/.test(digit) ? (digits + digit).slice(-ZAP_MAX_DIGITS) : digits;
}

/** The channel whose number is the one typed, else the one at that 1-based position. */
export function findZapChannel<T extends { chno?: number | null }>(channels: readonly T[], digits: string): T | null {
  if (!/^[0-9]+$/.test(digits)) return null;
  const n = Number(digits);
  const numbered = channels.find((c) => typeof c.chno === 'number' && Number.isFinite(c.chno) && c.chno === n);
  if (numbered) return numbered;
  return n >= 1 && n <= channels.length ? channels[n - 1] : null;
}

/** The number a channel shows: its own, else its 1-based position among its siblings. */
export function channelNumberOf<T extends { id: number | string; chno?: number | null }>(channels: readonly T[], ch: T): number | null {
  if (typeof ch.chno === 'number' && Number.isFinite(ch.chno)) return ch.chno;
  const i = channels.findIndex((c) => String(c.id) === String(ch.id));
  return i >= 0 ? i + 1 : null;
}
