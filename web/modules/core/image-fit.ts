// Picture sizes, kept free of page services so workers can use them too.

/** The size that fits within `longest` on its longer side, or null when it already fits. */
export function scaleToFit(width: number, height: number, longest: number): { width: number; height: number } | null {
  const ok = (n: number) => Number.isFinite(n) && n > 0;
  if (!ok(width) || !ok(height) || !ok(longest)) return null;
  if (width <= longest && height <= longest) return null;
  const f = longest / Math.max(width, height);
  return { width: Math.max(1, Math.round(width * f)), height: Math.max(1, Math.round(height * f)) };
}
