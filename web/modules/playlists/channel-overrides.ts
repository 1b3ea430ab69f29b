// Channel overrides: the user's renames, logos, numbers and hiding of live channels, filed per
// playlist under a key derived from the channel. The stored maps live in the preferences store;
// this module holds the pure rules (keys, sanitising, applying, rename proposals).

import { normalizeSearchText } from '../core/text';
import { httpUrlOf } from '../core/http-url';

export const CHANNEL_LOGO_MAX_LENGTH = 2048;
export const CHANNEL_NUMBER_MAX = 99999;
// Sent by the preferences store when these maps change; the names live in the event map.
export { CHANNEL_OVERRIDES_CHANGED_EVENT, CHANNEL_EPG_CHANGED_EVENT, CHANNEL_VIDEO_SCALE_CHANGED_EVENT } from '../core/events';

const TEXT_MAX = 120;

export interface ChannelOverride {
  name?: string;
  logo?: string;
  chno?: number;
  hidden?: true;
  srcName?: string;
  srcTvgId?: string;
}

/** The fields of a live channel record that overrides read or write. */
export interface ChannelLike {
  id?: unknown;
  name?: unknown;
  url?: unknown;
  tvgId?: unknown;
  category?: unknown;
  logo?: unknown;
  chno?: unknown;
  hidden?: unknown;
  norm?: unknown;
  overrideKey?: unknown;
  [field: string]: unknown;
}

const text = (v: unknown): string => (typeof v === 'string' ? v : '');
const trimmed = (v: unknown): string => text(v).trim();

function cleanName(v: unknown): string {
  return text(v).replace(/\s+/g, ' ').trim().slice(0, TEXT_MAX);
}

const IMAGE_DATA_URI = /^data:image\/(png|jpeg|jpg|gif|webp|avif|svg\+xml);/i;

/** The logo kept for an override, or the empty text when it is not an image URI or web URL. */
export function sanitizeChannelLogo(logo: unknown): string {
  const v = trimmed(logo);
  if (!v || v.length > CHANNEL_LOGO_MAX_LENGTH) return '';
  if (IMAGE_DATA_URI.test(v)) return v;
  return httpUrlOf(v)?.href ?? '';
}

function cleanNumber(v: unknown): number | undefined {
  if (typeof v !== 'number' && typeof v !== 'string') return undefined;
  if (typeof v === 'string' && v.trim() === '') return undefined;
  const n = Number(v);
  if (!Number.isFinite(n)) return undefined;
  const whole = Math.floor(n);
  return whole >= 1 && whole <= CHANNEL_NUMBER_MAX ? whole : undefined;
}

/** The override reduced to what it may hold, or null when nothing effective is left. */
export function sanitizeChannelOverride(raw: unknown): ChannelOverride | null {
  if (raw === null || typeof raw !== 'object' || Array.isArray(raw)) return null;
  const r = raw as Record<string, unknown>;
  const out: ChannelOverride = {};
  const name = cleanName(r.name);
  if (name) out.name = name;
  const logo = sanitizeChannelLogo(r.logo);
  if (logo) out.logo = logo;
  const chno = cleanNumber(r.chno);
  if (chno !== undefined) out.chno = chno;
  if (r.hidden === true) out.hidden = true;
  if (out.name === undefined && out.logo === undefined && out.chno === undefined && !out.hidden) {
    return null;
  }
  const srcName = cleanName(r.srcName);
  if (srcName) out.srcName = srcName;
  const srcTvgId = trimmed(r.srcTvgId).slice(0, TEXT_MAX);
  if (srcTvgId) out.srcTvgId = srcTvgId;
  return out;
}

function ownKey(channel: ChannelLike, isM3U: boolean): string {
  if (!isM3U) {
    const id = channel.id;
    return id === undefined || id === null || id === '' ? '' : `x:${String(id)}`;
  }
  const url = trimmed(channel.url);
  if (url) return `u:${url}`;
  const tvg = trimmed(channel.tvgId);
  if (tvg) return `t:${tvg}`;
  const name = normalizeSearchText(text(channel.name));
  return name ? `n:${name}` : '';
}

/** The key a channel's override is filed under; empty when the channel cannot carry one. */
export function getChannelOverrideKey(channel: ChannelLike | null | undefined, isM3U: boolean): string {
  if (!channel) return '';
  if (typeof channel.overrideKey === 'string' && channel.overrideKey) return channel.overrideKey;
  return ownKey(channel, isM3U);
}

export function getChannelSourceIdentity(channel: ChannelLike | null | undefined): {
  srcName: string | null;
  srcTvgId: string | null;
} {
  return {
    srcName: trimmed(channel?.name) || null,
    srcTvgId: trimmed(channel?.tvgId) || null,
  };
}

function isEffective(ov: ChannelOverride | undefined): ov is ChannelOverride {
  return !!ov && (!!ov.name || !!ov.logo || ov.chno !== undefined || ov.hidden === true);
}

export function applyChannelOverrides<C extends ChannelLike>(
  channels: readonly C[] | null | undefined,
  overrides: Record<string, ChannelOverride> | null | undefined,
  options: { isM3U?: boolean; includeHidden?: boolean } = {},
): C[] {
  const list = (Array.isArray(channels) ? channels : []) as C[];
  if (!overrides || Object.keys(overrides).length === 0) return list;
  const has = (k: string) => Object.prototype.hasOwnProperty.call(overrides, k);
  const isM3U = !!options.isM3U;

  const taken = new Set<string>();
  const chosen: (string | null)[] = list.map((ch) => {
    const key = ch && typeof ch === 'object' ? ownKey(ch, isM3U) : '';
    if (key && has(key)) {
      taken.add(key);
      return key;
    }
    return null;
  });

  // A channel whose key changed (an M3U stream URL, say) finds its override again by tvg id, but
  // only where both the tvg id and the override's remembered one are unambiguous.
  const bySrcTvg = new Map<string, string[]>();
  for (const [key, ov] of Object.entries(overrides)) {
    const src = trimmed(ov?.srcTvgId);
    if (!taken.has(key) && src) bySrcTvg.set(src, [...(bySrcTvg.get(src) ?? []), key]);
  }
  const tvgCount = new Map<string, number>();
  for (const ch of list) {
    const tvg = trimmed(ch?.tvgId);
    if (tvg) tvgCount.set(tvg, (tvgCount.get(tvg) ?? 0) + 1);
  }
  list.forEach((ch, i) => {
    if (chosen[i] !== null) return;
    const tvg = trimmed(ch?.tvgId);
    const keys = tvg ? bySrcTvg.get(tvg) : undefined;
    if (keys?.length === 1 && tvgCount.get(tvg) === 1 && !taken.has(keys[0])) {
      chosen[i] = keys[0];
      taken.add(keys[0]);
    }
  });

  const out: C[] = [];
  list.forEach((ch, i) => {
    const key = chosen[i];
    const ov = key === null ? undefined : overrides[key];
    if (!isEffective(ov)) {
      out.push(ch);
      return;
    }
    if (ov.hidden && !options.includeHidden) return;
    const copy: C = { ...ch, overrideKey: key };
    if (ov.name) {
      (copy as ChannelLike).name = ov.name;
      (copy as ChannelLike).norm = normalizeSearchText(
        [ov.name, text(ch.category), text(ch.tvgId)].join(' '),
      );
    }
    if (ov.logo) (copy as ChannelLike).logo = ov.logo;
    if (ov.chno !== undefined) (copy as ChannelLike).chno = ov.chno;
    if (ov.hidden) (copy as ChannelLike).hidden = true;
    out.push(copy);
  });
  return out;
}

export interface RenameProposal {
  key: string;
  from: string;
  to: string;
  srcName: string | null;
  srcTvgId: string | null;
}

export function proposeChannelRenames(
  channels: readonly ChannelLike[] | null | undefined,
  prefix: string,
  suffix: string,
  isM3U: boolean,
): RenameProposal[] {
  const pre = text(prefix).trim().toLowerCase();
  const suf = text(suffix).trim().toLowerCase();
  if (!pre && !suf) return [];
  const out: RenameProposal[] = [];
  for (const ch of channels ?? []) {
    const name = text(ch?.name);
    if (!name) continue;
    let result = name.trimStart();
    if (pre && result.toLowerCase().startsWith(pre)) result = result.slice(pre.length);
    result = result.trimEnd();
    if (suf && result.toLowerCase().endsWith(suf)) result = result.slice(0, result.length - suf.length);
    result = result.trim();
    const key = getChannelOverrideKey(ch, isM3U);
    if (!result || result === name || !key) continue;
    out.push({ key, from: name, to: result, ...getChannelSourceIdentity(ch) });
  }
  return out;
}
