// The page's XMLTV parser, on the web view's own XML parser: the fallback when the guide worker
// is missing, failed or too slow. It gives the same programmes as the worker's scanner.
import {
  addChannelName,
  clipWindow,
  GuideCollector,
  NO_TV_ROOT,
  stripDoctype,
  type EpgWindow,
  type XmlTvResult,
} from './epg-xmltv';

function attributesOf(el: Element): Record<string, string> {
  const out: Record<string, string> = {};
  for (const a of Array.from(el.attributes)) out[a.name] = a.value;
  return out;
}

const firstText = (el: Element, name: string): string | null => {
  const child = el.getElementsByTagName(name)[0];
  return child ? (child.textContent ?? '') : null;
};

export function parseXmlTv(xml: string, window?: EpgWindow | null, nowMs = Date.now()): XmlTvResult {
  const doc = new DOMParser().parseFromString(stripDoctype(xml), 'application/xml');
  const error = doc.getElementsByTagName('parsererror')[0];
  if (error) throw new Error(`XMLTV parse error: ${(error.textContent ?? '').slice(0, 200)}`);
  // A well-formed page that is not a guide would otherwise pass as a guide with nothing in it.
  if (!doc.getElementsByTagName('tv').length) throw new Error(NO_TV_ROOT);
  const collector = new GuideCollector(clipWindow(nowMs, window));
  for (const ch of Array.from(doc.getElementsByTagName('channel'))) {
    addChannelName(collector.channelNames, ch.getAttribute('id') ?? undefined, firstText(ch, 'display-name'));
  }
  for (const p of Array.from(doc.getElementsByTagName('programme'))) {
    collector.programme(attributesOf(p), firstText(p, 'title'), firstText(p, 'desc'));
  }
  return collector.result();
}
