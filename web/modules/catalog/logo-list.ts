// The public channel-logo list: reduced to one logo per channel id, indexed by id and by base
// name with its country, and matched to a channel by tvg id or name. Pure functions.

import { normalizeSearchText } from '../core/text';

export type LogoPair = [channelId: string, url: string];

const FORMAT_SCORE: Record<string, number> = { png: 100, svg: 80, webp: 60, jpeg: 40, jpg: 40 };
const isHttp = (u: unknown): u is string => typeof u === 'string' && /^https?:\/\//i.test(u.trim());

/** One URL per channel id (compared in lower case): the best scored, a tie to the URL sorting first. */
export function reduceLogoList(raw: unknown): LogoPair[] {
  if (!Array.isArray(raw)) return [];
  const best = new Map<string, { id: string; url: string; score: number }>();
  for (const e of raw) {
    if (!e || typeof e !== 'object') continue;
    const r = e as Record<string, unknown>;
    const id = typeof r.channel === 'string' ? r.channel.trim() : '';
    if (!id || !isHttp(r.url)) continue;
    const url = r.url.trim();
    const width = Number(r.width);
    const score =
      (r.feed == null ? 400 : 0) +
      (r.in_use ? 200 : 0) +
      (FORMAT_SCORE[String(r.format ?? '').toLowerCase()] ?? 0) +
      (Number.isFinite(width) && width > 0 ? (Math.min(width, 512) / 512) * 10 : 0);
    const key = id.toLowerCase();
    const had = best.get(key);
    if (!had || score > had.score || (score === had.score && url < had.url)) best.set(key, { id, url, score });
  }
  return [...best.values()].map((b) => [b.id, b.url]);
}

export interface LogoIndex {
  byId: Map<string, string>;
  byBase: Map<string, { country: string; url: string }[]>;
}

const lettersAndDigits = (s: string) => s.replace(/[^\p{L}\p{N}]+/gu, '');

export function buildLogoIndex(pairs: readonly LogoPair[]): LogoIndex {
  const byId = new Map<string, string>();
  const byBase = new Map<string, { country: string; url: string }[]>();
  for (const [id, url] of pairs) {
    const lower = id.toLowerCase();
    byId.set(lower, url);
    const dot = lower.lastIndexOf('.');
    const base = lettersAndDigits(dot > 0 ? lower.slice(0, dot) : lower);
    const suffix = dot > 0 ? lower.slice(dot + 1) : '';
    const country = /^[a-z]{2}$/.test(suffix) ? suffix : '';
    if (!base) continue;
    const list = byBase.get(base) ?? [];
    list.push({ country, url });
    byBase.set(base, list);
  }
  return { byId, byBase };
}

const ALIASES: Record<string, string> = {
  usa: 'us', gb: 'uk', gbr: 'uk', eng: 'uk', ger: 'de', deu: 'de', fra: 'fr', esp: 'es', spa: 'es', ita: 'it', nld: 'nl',
  ned: 'nl', hol: 'nl', por: 'pt', prt: 'pt', bra: 'br', tur: 'tr', pol: 'pl', rus: 'ru', ukr: 'ua', aus: 'au', can: 'ca',
  mex: 'mx', arg: 'ar', ind: 'in', pak: 'pk', swe: 'se', nor: 'no', den: 'dk', dnk: 'dk', fin: 'fi', gre: 'gr', grc: 'gr',
  rou: 'ro', rom: 'ro', bul: 'bg', bgr: 'bg', hrv: 'hr', cro: 'hr', srb: 'rs', cze: 'cz', svk: 'sk', hun: 'hu', aut: 'at',
  che: 'ch', sui: 'ch', bel: 'be', irl: 'ie', isr: 'il', uae: 'ae', sau: 'sa', egy: 'eg', mar: 'ma', tun: 'tn', zaf: 'za',
  rsa: 'za', jpn: 'jp', kor: 'kr', chn: 'cn', twn: 'tw', hkg: 'hk', tha: 'th', vnm: 'vn', vie: 'vn', phl: 'ph', phi: 'ph',
  idn: 'id', mys: 'my', sgp: 'sg', nzl: 'nz', alb: 'al',
};
function countryCode(code: string): string {
  const c = code.toLowerCase();
  if (ALIASES[c]) return ALIASES[c]!;
  return c.length === 2 ? c : '';
}

const PREFIX = /^\s*([a-z]{2,3})\s*(?:[:|]\s*|\s-\s)/i;
const NOISE = /(^|[\s\-_.|:()[\]])(?:hd|fhd|uhd|sd|4k|8k|hevc|h265|h\.265|raw|hq|lq|vip|backup)(?=$|[\s\-_.|:()[\]])/gi;

function nameKey(text: string): string {
  const stripped = text.replace(PREFIX, '').replace(NOISE, '$1');
  return lettersAndDigits(normalizeSearchText(stripped));
}

/** The logo for a channel, or null: by tvg id first, then by name with the country deciding. */
export function matchLogo(index: LogoIndex, channel: { name?: string | null; tvgId?: string | null }): string | null {
  const tvg = String(channel.tvgId ?? '').trim().split('@')[0]!.trim();
  if (tvg) {
    const hit = index.byId.get(tvg.toLowerCase());
    if (hit) return hit;
  }
  const name = String(channel.name ?? '');
  const dot = tvg.lastIndexOf('.');
  const tvgBase = dot > 0 ? tvg.slice(0, dot) : tvg;
  const nameK = nameKey(name);
  const tvgK = nameKey(tvgBase);
  if (nameK.length < 3 && tvgK.length < 3) return null;
  const candidates = (nameK.length >= 3 ? index.byBase.get(nameK) : undefined) ?? (tvgK.length >= 3 ? index.byBase.get(tvgK) : undefined);
  if (!candidates?.length) return null;
  if (candidates.length === 1) return candidates[0]!.url;
  const suffix = dot > 0 ? tvg.slice(dot + 1) : '';
  const wanted = /^[a-z]{2,3}$/i.test(suffix) ? countryCode(suffix) : countryCode(PREFIX.exec(name)?.[1] ?? '');
  if (wanted) {
    const same = candidates.find((c) => c.country === wanted);
    if (same) return same.url;
  }
  const first = candidates[0]!.url;
  return candidates.every((c) => c.url === first) ? first : null;
}
