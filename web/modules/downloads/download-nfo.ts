// NFO files for media centres (Kodi, Jellyfin): a movie or episode description beside the file.

export interface NfoData {
  kind: 'movie' | 'episode';
  title?: string | null;
  /** Free year text of the provider ("2019", "2019-05-02"). */
  year?: string | number | null;
  releaseDate?: string | null;
  plot?: string | null;
  genre?: string | null;
  rating?: string | number | null;
  /** Minutes. */
  runtime?: string | number | null;
  poster?: string | null;
  showTitle?: string | null;
  season?: string | number | null;
  episode?: string | number | null;
  aired?: string | null;
}

export function escapeXml(s: string): string {
  return s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&apos;');
}

const text = (v: unknown): string => (v === null || v === undefined ? '' : String(v).trim());

function yearOf(v: unknown): string {
  return /(?:^|\D)((?:19|20)\d\d)(?!\d)/.exec(text(v))?.[1] ?? '';
}

function dateOf(v: unknown): string {
  const m = /(\d{4})\D(\d{2})\D(\d{2})/.exec(text(v));
  return m ? `${m[1]}-${m[2]}-${m[3]}` : '';
}

function ratingOf(v: unknown): string {
  const n = Number.parseFloat(text(v));
  return Number.isFinite(n) && n > 0 ? n.toFixed(1).replace(/\.0$/, '') : '';
}

function runtimeOf(v: unknown): string {
  const n = Number.parseFloat(text(v));
  return Number.isFinite(n) && n > 0 ? String(Math.round(n)) : '';
}

function countOf(v: unknown): string {
  const n = Number.parseInt(text(v), 10);
  return Number.isFinite(n) && n >= 0 ? String(n) : '';
}

function genresOf(v: unknown): string[] {
  return text(v)
    .split(/[,/;|]/)
    .map((g) => g.trim())
    .filter(Boolean);
}

/** The NFO document, or null when the data names no kind. */
export function nfoText(d: NfoData | null | undefined): string | null {
  if (!d || (d.kind !== 'movie' && d.kind !== 'episode')) return null;
  const lines: string[] = [];
  const add = (tag: string, value: string, attrs = '') => {
    if (value) lines.push(`  <${tag}${attrs}>${escapeXml(value)}</${tag}>`);
  };
  const root = d.kind === 'movie' ? 'movie' : 'episodedetails';
  add('title', text(d.title));
  if (d.kind === 'movie') {
    add('year', yearOf(d.year));
    add('premiered', dateOf(d.releaseDate) || dateOf(d.year));
  } else {
    add('showtitle', text(d.showTitle));
    add('season', countOf(d.season));
    add('episode', countOf(d.episode));
    add('aired', dateOf(d.aired) || text(d.aired));
  }
  add('plot', text(d.plot));
  for (const g of genresOf(d.genre)) add('genre', g);
  add('rating', ratingOf(d.rating));
  add('runtime', runtimeOf(d.runtime));
  add('thumb', text(d.poster), d.kind === 'movie' ? ' aspect="poster"' : '');
  return ['<?xml version="1.0" encoding="UTF-8" standalone="yes"?>', `<${root}>`, ...lines, `</${root}>`, ''].join('\n');
}
