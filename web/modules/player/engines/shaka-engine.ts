// DASH through Shaka Player on a Video.js or ArtPlayer media element, with ClearKey DRM.

import { createLogger } from '../../core/log';
import { relayUrl } from '../../provider/provider-fetch';
import { extractUrlAuth } from '../../provider/url-auth';
import type { CodecInfo, StatsCollector } from '../engine-stats';
import { destroyHeld, type EngineHolder } from './hls-engine';
import { loadShaka } from './libs';
import type { DrmOptions } from '../stream-kind';

const log = createLogger('player');

const CATEGORY_NAMES: Record<number, string> = { 1: 'network', 3: 'codec', 6: 'drm' };

export function formatShakaError(error: any): string {
  if (!error) return 'shaka: unknown error';
  const pick = (k: string) => error[k] ?? error.detail?.[k];
  const category = pick('category');
  const code = pick('code');
  const data = pick('data');
  const cat = category == null ? 'unknown' : (CATEGORY_NAMES[category] ?? String(category));
  let text = `shaka:${cat}:${code}`;
  if (data != null) {
    try {
      text += ` ${JSON.stringify(data)}`;
    } catch {
      // data that does not serialise is left out
    }
  }
  return text;
}

export function parseClearKeys(licenseKey: unknown): Record<string, string> | null {
  const text = String(licenseKey ?? '').trim();
  if (!text || /^https?:\/\//i.test(text)) return null;
  const keys: Record<string, string> = {};
  for (const pair of text.split(/\s+/)) {
    const at = pair.indexOf(':');
    if (at < 0) continue;
    const id = pair.slice(0, at).trim();
    const key = pair.slice(at + 1).trim();
    if (id && key) keys[id] = key;
  }
  return Object.keys(keys).length ? keys : null;
}

let clearKeySupport: Promise<boolean> | null = null;

/** Whether the web view offers the ClearKey key system; asked once per page. */
export function clearKeySupported(): Promise<boolean> {
  clearKeySupport ??= (async () => {
    try {
      if (typeof navigator === 'undefined' || typeof navigator.requestMediaKeySystemAccess !== 'function') return false;
      await navigator.requestMediaKeySystemAccess('org.w3.clearkey', [
        { initDataTypes: ['cenc'], videoCapabilities: [{ contentType: 'video/mp4; codecs="avc1.42E01E"' }] },
      ]);
      return true;
    } catch {
      return false;
    }
  })();
  return clearKeySupport;
}

function originOf(url: string): string | null {
  try {
    return new URL(url).origin;
  } catch {
    return null;
  }
}

function codecFromText(text: string): string | null {
  const m = /codecs="([^"]*)"/i.exec(text);
  return m?.[1].split(',')[0]?.trim() || null;
}

/** "variant" engine-event texts of Shaka's adaptation and variant changes. */
export function shakaVariantDetail(player: any): string {
  let active: any = null;
  try {
    active = (player.getVariantTracks() as any[]).find((t) => t?.active);
  } catch {
    active = null;
  }
  if (active?.height) return `variant ${active.height}p`;
  if (active?.bandwidth) return `variant ${Math.round(active.bandwidth / 1000)}kbps`;
  return 'variant changed';
}

export async function startShakaEngine(
  el: HTMLVideoElement,
  url: string,
  drm: DrmOptions | null | undefined,
  codec: CodecInfo,
  holder: EngineHolder,
  onError: (text: string) => void,
  isCurrent: () => boolean,
  stats: StatsCollector | null,
): Promise<void> {
  destroyHeld(holder);
  const { url: clean, authorization } = extractUrlAuth(relayUrl(url));
  const shaka = await loadShaka();
  if (!isCurrent()) return;
  shaka.polyfill.installAll();
  if (!shaka.Player.isBrowserSupported()) {
    onError('shaka:codec browser unsupported (no MediaSource/EME)');
    return;
  }
  const scheme = String(drm?.drmScheme ?? '');
  const keys = !scheme || /clearkey/i.test(scheme) ? parseClearKeys(drm?.licenseKey) : null;
  if (keys && !(await clearKeySupported())) {
    onError('shaka:drm ClearKey (EME org.w3.clearkey) unsupported in this WebView');
    return;
  }
  if (!isCurrent()) return;

  const player = new shaka.Player();
  const entry = { destroy: () => void player.destroy().catch(() => {}), player };
  const stale = () => {
    if (isCurrent()) return false;
    entry.destroy();
    return true;
  };
  const fail = (error: unknown) => {
    if (!isCurrent()) return;
    const text = formatShakaError(error);
    log.warn('shaka/DASH error:', text);
    codec.errorDetail = text;
    if (!codec.videoCodec) codec.videoCodec = codecFromText(text);
    stats?.emit('engine-error', text);
    onError(text);
  };

  try {
    player.configure({ drm: { clearKeys: keys ?? {} } });
    if (authorization) {
      const origin = originOf(clean);
      player.getNetworkingEngine()?.registerRequestFilter((_type: unknown, request: any) => {
        if (originOf(String(request?.uris?.[0] ?? '')) === origin) request.headers.Authorization = authorization;
      });
    }
    player.addEventListener('error', (ev: any) => fail(ev?.detail ?? ev));
    if (stats) {
      const variant = () => {
        if (isCurrent()) stats.emit('variant', shakaVariantDetail(player));
      };
      player.addEventListener('adaptation', variant);
      player.addEventListener('variantchanged', variant);
    }
    await player.attach(el);
    if (stale()) return;
    await player.load(clean);
    if (stale()) return;
    holder.set(entry);
    const active = (player.getVariantTracks() as any[]).find((t) => t?.active);
    if (active?.videoCodec) codec.videoCodec = active.videoCodec;
    if (active?.audioCodec) codec.audioCodec = active.audioCodec;
    void el.play()?.catch(() => {});
  } catch (e) {
    if (stale()) return;
    fail(e);
  }
}
