// The twelve accent presets in picker order; "fuchsia" is the default and shows as no attribute.
export const ACCENT_PRESETS = [
  'fuchsia', 'rose', 'ember', 'emerald', 'cyan', 'blue', 'violet', 'gold', 'lime', 'teal', 'silver', 'white',
] as const;

export type AccentPreset = (typeof ACCENT_PRESETS)[number];
export const DEFAULT_ACCENT: AccentPreset = 'fuchsia';

export function isAccentPreset(v: unknown): v is AccentPreset {
  return typeof v === 'string' && (ACCENT_PRESETS as readonly string[]).includes(v);
}
