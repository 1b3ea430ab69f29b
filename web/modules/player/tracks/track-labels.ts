// One label rule for every audio and subtitle list: the language's display name and the track's
// own name combined, numbered when two tracks would read the same.

export interface LabelInput {
  name?: string | null;
  language?: string | null;
}

const displayNames = new Map<string, Intl.DisplayNames | null>();

function namesIn(locale: string): Intl.DisplayNames | null {
  if (!displayNames.has(locale)) {
    let d: Intl.DisplayNames | null = null;
    try {
      d = new Intl.DisplayNames([locale, 'en'], { type: 'language', fallback: 'none' });
    } catch {
      try {
        d = new Intl.DisplayNames(['en'], { type: 'language', fallback: 'none' });
      } catch {
        d = null;
      }
    }
    displayNames.set(locale, d);
  }
  return displayNames.get(locale) ?? null;
}

/** The display name of a language code in `locale`; "" for none or "und", the code itself when unknown. */
export function languageName(code: string | null | undefined, locale = 'en'): string {
  const c = String(code ?? '').trim().toLowerCase();
  if (!c || c === 'und') return '';
  let name: string | undefined;
  try {
    name = namesIn(locale)?.of(c);
  } catch {
    name = undefined;
  }
  return name || c;
}

function combine(lang: string, name: string): string {
  if (!lang) return name;
  if (!name) return lang;
  const l = lang.toLowerCase();
  const n = name.toLowerCase();
  if (l === n) return lang;
  if (n.includes(l)) return name;
  if (l.includes(n)) return lang;
  return `${lang} (${name})`;
}

/** The labels of `tracks` in order; `fallback(position)` names a track with neither name nor language. */
export function labelTracks(tracks: readonly LabelInput[], locale: string, fallback: (position: number) => string): string[] {
  const seen = new Map<string, number>();
  return tracks.map((t, i) => {
    const base = combine(languageName(t.language, locale), String(t.name ?? '').trim()) || fallback(i + 1);
    const n = (seen.get(base) ?? 0) + 1;
    seen.set(base, n);
    return n === 1 ? base : `${base} ${n}`;
  });
}

/** Audio tracks with their English labels. */
export function labelAudioTracks<T extends LabelInput>(tracks: readonly T[], language = 'en'): (T & { label: string })[] {
  const labels = labelTracks(tracks, language, (p) => `Audio ${p}`);
  return tracks.map((t, i) => ({ ...t, label: labels[i] }));
}

/** Subtitle tracks labelled in the interface language (English where it has no name). */
export function labelSubtitleTracks<T extends LabelInput>(tracks: readonly T[], locale: string): (T & { label: string })[] {
  const labels = labelTracks(tracks, locale, () => 'Unknown');
  return tracks.map((t, i) => ({ ...t, label: labels[i] }));
}
