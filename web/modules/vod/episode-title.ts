// Whether a provider's episode title says nothing beyond numbers ("S01E03", "Show 1x03",
// "Folge 3"): such a title gives way to a better name when one is known.

import { normalizeSearchText } from '../core/text';
import { stripLanguageTag } from './detail-chrome';

// Folded text: "." and "-" are already spaces, so a space also counts as a separator.
const GENERIC = [
  /^s\d{1,2}\s*[.x\- ]?\s*e?\d{1,3}$/i,
  /^(episode|ep|folge|e)\s*\d+$/i,
  /^\d{1,3}$/,
  /^\d{1,2}\s*[.x\- ]\s*\d{1,3}$/i,
];

export function isGenericEpisodeTitle(title: unknown, { seriesName, fallbackTitle }: { seriesName?: unknown; fallbackTitle?: unknown } = {}): boolean {
  const raw = String(title ?? '').trim();
  if (!raw || raw === String(fallbackTitle ?? '').trim()) return true;
  const titles = [normalizeSearchText(stripLanguageTag(raw)), normalizeSearchText(raw)];
  const names = [normalizeSearchText(seriesName), normalizeSearchText(stripLanguageTag(seriesName))].filter(Boolean);
  found: for (const name of names) {
    for (let i = 0; i < titles.length; i++) {
      if (titles[i]!.includes(name)) {
        titles[i] = titles[i]!.replace(name, ' ').replace(/\s+/g, ' ').trim();
        break found;
      }
    }
  }
  return titles.some((t) => !t || GENERIC.some((re) => re.test(t)));
}
