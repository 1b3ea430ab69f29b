// Radio mode of the Live TV player: an audio-only channel shows a cover, its name, what plays now,
// the codec and genre (from the stream's ICY headers when asked) and how long it has been
// listened to. The supervisor still plays the stream; this draws what stands in for the picture.

import { translate } from '../../i18n/i18n';
import { formatClockMs } from '../core/format';
import { log } from '../core/log';
import { providerFetch } from '../provider/provider-fetch';
import { safeHttpUrl } from '../playlists/playlist-entry';
import { channelLogoTile } from '../epg/epg-logo-tile';
import { el } from '../ui/dom';

export const ICY_PROBE_TIMEOUT_MS = 5000;

export interface RadioChannel {
  id: string | number;
  name: string;
  logo?: string | null;
  category?: string | null;
  url?: string | null;
}

export interface IcyHeaders {
  contentType: string | null;
  bitrate: string | null;
  genre: string | null;
  description: string | null;
  name: string | null;
}

export interface RadioTags {
  codec: string | null;
  genre: string | null;
  description: string | null;
}

const URL_CODECS: [RegExp, string][] = [
  [/\b(aac|m4a)\b/i, 'AAC'],
  [/\bopus\b/i, 'Opus'],
  [/\b(ogg|vorbis)\b/i, 'OGG'],
  [/\bflac\b/i, 'FLAC'],
  [/\b(mp3|mpeg)\b/i, 'MP3'],
];

/** The codec a stream's address names, as a whole word ("stream.aac", "/mp3/"), else null. */
export function guessRadioCodec(url: string | null | undefined): string | null {
  const u = String(url ?? '');
  for (const [re, name] of URL_CODECS) if (re.test(u)) return name;
  return null;
}

const TYPE_CODECS: [string, string][] = [
  ['aac', 'AAC'],
  ['opus', 'Opus'],
  ['ogg', 'OGG'],
  ['mpeg', 'MP3'],
];

export function codecFromContentType(type: string | null | undefined): string | null {
  const t = String(type ?? '').toLowerCase();
  for (const [part, name] of TYPE_CODECS) if (t.includes(part)) return name;
  return null;
}

const clean = (v: string | null | undefined) => {
  const t = String(v ?? '').trim();
  return t || null;
};

/** The tags of the radio display: without a probe they come from the address and the category. */
export function radioTags(icy: IcyHeaders | null, ch: RadioChannel, uncategorized: string): RadioTags {
  const category = clean(ch.category);
  const ownCategory = category && category !== uncategorized ? category : null;
  const urlCodec = guessRadioCodec(ch.url);
  if (!icy) return { codec: urlCodec, genre: ownCategory, description: null };
  const codec = codecFromContentType(icy.contentType) ?? urlCodec;
  const kbps = clean(icy.bitrate);
  const rate = kbps && /^\d+(\.\d+)?$/.test(kbps) ? `${kbps}k` : null;
  const description = clean(icy.description);
  const name = clean(icy.name);
  return {
    codec: rate ? (codec ? `${codec} · ${rate}` : rate) : codec,
    genre: clean(icy.genre) ?? ownCategory,
    description: description && (!name || description.toLowerCase() !== name.toLowerCase()) ? description : null,
  };
}

/** Two bytes of the stream, for its headers only: the body is cancelled as soon as they are in. */
export async function probeIcy(url: string, signal: AbortSignal): Promise<IcyHeaders | null> {
  const res = await providerFetch(url, { headers: { Range: 'bytes=0-1', 'Icy-MetaData': '1' }, signal, logKind: 'media' });
  void res.body?.cancel().catch(() => {});
  if (!res.ok) return null;
  const h = res.headers;
  return {
    contentType: h.get('content-type'),
    bitrate: h.get('icy-br'),
    genre: h.get('icy-genre'),
    description: h.get('icy-description'),
    name: h.get('icy-name'),
  };
}

export interface RadioDisplayOptions {
  wrap: HTMLElement;
  display: HTMLElement;
  /** The title running now on the channel, from the loaded guide. */
  nowPlaying(channelId: string): string | null;
  uncategorized(): string;
  probe?: typeof probeIcy;
}

export interface RadioDisplay {
  enter(ch: RadioChannel, how: { probeIcy: boolean }): void;
  leave(): void;
  refreshNowPlaying(): void;
  /** The channel shown in radio mode, else null. */
  channelId(): string | null;
}

export function createRadioDisplay(o: RadioDisplayOptions): RadioDisplay {
  const probe = o.probe ?? probeIcy;
  let channel: RadioChannel | null = null;
  let enteredAt = 0;
  let ticker: ReturnType<typeof setInterval> | null = null;
  let probing: AbortController | null = null;
  let nowLine: HTMLElement | null = null;
  let listening: HTMLElement | null = null;

  const idOf = (ch: RadioChannel) => String(ch.id);

  function stopProbe(): void {
    probing?.abort();
    probing = null;
  }

  function tag(kind: string, text: string | null): HTMLElement {
    return el('span', { className: 'livetv-radio__tag', text: text ?? '', hidden: !text, data: { tag: kind } });
  }

  function draw(ch: RadioChannel, tags: RadioTags): void {
    const name = ch.name || translate('stream.channelFallback', { id: String(ch.id) });
    const logo = safeHttpUrl(ch.logo);
    const cover = channelLogoTile({ name, logo: logo || null }, 'livetv-radio__cover');
    nowLine = el('p', { className: 'livetv-radio__now' });
    listening = el('span', { className: 'livetv-radio__clock', text: formatClockMs(Date.now() - enteredAt) });
    o.display.replaceChildren(
      cover,
      el(
        'div',
        { className: 'livetv-radio__body' },
        el('p', { className: 'livetv-radio__eyebrow', text: translate('livetv.radioEyebrow') }),
        el('p', { className: 'livetv-radio__name', text: name }),
        nowLine,
        el('p', { className: 'livetv-radio__desc', text: tags.description ?? '', hidden: !tags.description }),
        el('div', { className: 'livetv-radio__tags' }, tag('codec', tags.codec), tag('genre', tags.genre)),
        el('p', { className: 'livetv-radio__listening' }, `${translate('livetv.radioListening')} `, listening),
      ),
    );
    o.display.setAttribute('role', 'group');
    o.display.setAttribute('aria-label', translate('livetv.radioAriaLabel', { name }));
    refreshNowPlaying();
  }

  function refreshNowPlaying(): void {
    if (!channel || !nowLine) return;
    const title = o.nowPlaying(idOf(channel));
    nowLine.textContent = title ?? '';
    nowLine.hidden = !title;
  }

  function enter(ch: RadioChannel, how: { probeIcy: boolean }): void {
    stopProbe();
    const same = channel && idOf(channel) === idOf(ch);
    channel = ch;
    if (!same) enteredAt = Date.now();
    o.wrap.dataset.radioMode = 'on';
    o.display.hidden = false;
    draw(ch, radioTags(null, ch, o.uncategorized()));
    ticker ??= setInterval(() => {
      if (listening) listening.textContent = formatClockMs(Date.now() - enteredAt);
    }, 1000);
    const url = ch.url ?? '';
    if (!how.probeIcy || !/^https?:\/\//i.test(url)) return;
    const ctl = new AbortController();
    probing = ctl;
    const timer = setTimeout(() => ctl.abort(new DOMException('The operation timed out.', 'TimeoutError')), ICY_PROBE_TIMEOUT_MS);
    probe(url, ctl.signal)
      .then((icy) => {
        // A probe for a channel no longer shown is dropped.
        if (probing !== ctl || !channel || idOf(channel) !== idOf(ch) || !icy) return;
        draw(ch, radioTags(icy, ch, o.uncategorized()));
      })
      .catch((e) => {
        if (!ctl.signal.aborted) log.info('[xt:livetv] radio header probe failed:', e instanceof Error ? e.message : String(e));
      })
      .finally(() => {
        clearTimeout(timer);
        if (probing === ctl) probing = null;
      });
  }

  function leave(): void {
    stopProbe();
    if (ticker !== null) clearInterval(ticker);
    ticker = null;
    channel = null;
    nowLine = listening = null;
    delete o.wrap.dataset.radioMode;
    o.display.hidden = true;
    o.display.replaceChildren();
    o.display.removeAttribute('aria-label');
    o.display.removeAttribute('role');
  }

  return { enter, leave, refreshNowPlaying, channelId: () => (channel ? idOf(channel) : null) };
}
