// Generated XMLTV guides for the guide tests and benchmarks: deterministic, with the awkward
// parts real feeds carry (entities, CDATA, comments, multi-byte text, zoned and unzoned times).
export interface GenOptions {
  channels: number;
  perChannel: number;
  startMs: number;
  /** Minutes of each programme. */
  lengthMin?: number;
  /** "+0100" style offset, or "" for unzoned times. */
  zone?: string;
  seed?: number;
}

const pad = (n: number, w = 2) => String(n).padStart(w, '0');

export function xmltvTime(ms: number, zone = ''): string {
  const d = new Date(ms);
  const s = `${d.getUTCFullYear()}${pad(d.getUTCMonth() + 1)}${pad(d.getUTCDate())}${pad(d.getUTCHours())}${pad(d.getUTCMinutes())}${pad(d.getUTCSeconds())}`;
  return zone ? `${s} ${zone}` : s;
}

function rng(seed: number) {
  let x = seed || 1;
  return () => {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    return (x >>> 0) / 0x100000000;
  };
}

const TITLES = ['Nachrichten', 'Le Journal & Météo', 'Спорт <live>', 'ニュース', 'Película "Clásica"', "Kids' Hour", 'العربية اليوم', '🎬 Cinema'];

export function generateXmltv(o: GenOptions): string {
  const rand = rng(o.seed ?? 7);
  const len = (o.lengthMin ?? 30) * 60_000;
  const zone = o.zone ?? '+0000';
  const out: string[] = ['<?xml version="1.0" encoding="UTF-8"?>', '<!DOCTYPE tv SYSTEM "xmltv.dtd">', '<tv generator-info-name="gen">'];
  for (let c = 0; c < o.channels; c++) {
    out.push(`  <channel id="Ch${c}.gen"><display-name lang="en">Channel ${c} HD</display-name><icon src="http://127.0.0.1/logo/${c}.png"/></channel>`);
  }
  for (let c = 0; c < o.channels; c++) {
    for (let i = 0; i < o.perChannel; i++) {
      const start = o.startMs + i * len;
      const title = TITLES[Math.floor(rand() * TITLES.length)]!;
      const esc = title.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
      const kind = Math.floor(rand() * 4);
      const desc =
        kind === 0
          ? `<desc lang="en"><![CDATA[Part ${i} <b>of</b> the & series]]></desc>`
          : kind === 1
            ? `<desc lang="en">Episode ${i} &#8211; &#x263A; ${esc}</desc>`
            : kind === 2
              ? '<desc/>'
              : `<!-- <programme start="x"> --><desc>Line ${i}</desc>`;
      out.push(
        `  <programme start="${xmltvTime(start, zone)}" stop="${xmltvTime(start + len, zone)}" channel="Ch${c}.gen" catchup-id="${c}-${i}">` +
          `<title lang="en">${esc} ${i}</title><sub-title>Sub ${i}</sub-title>${desc}<category>News</category></programme>`,
      );
    }
  }
  out.push('</tv>', '');
  return out.join('\n');
}
