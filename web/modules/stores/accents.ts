// The accent presets come from the settings store; the frame only needs the membership test.
import { ACCENT_PRESETS } from './app-settings';

export { ACCENT_PRESETS };

export function isAccentPreset(v: unknown): v is string {
  return typeof v === 'string' && (ACCENT_PRESETS as readonly string[]).includes(v);
}
