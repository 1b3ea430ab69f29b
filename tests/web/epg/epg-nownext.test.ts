// The light guide mode reads a feed as it arrives: whatever way the bytes are cut, the scanner
// must find the same current and next programmes as a parse of the whole text.
import { describe, expect, it } from 'vitest';
import { NowNextHorizon, NowNextScanner, parseNowNextText, STREAM_CARRY_LIMIT } from '../../../web/modules/epg/epg-nownext';
import { FORBIDDEN_DECLARATION, NO_TV_ROOT, parseXmlTvText, type XmlTvResult } from '../../../web/modules/epg/epg-xmltv';
import { getNowNext } from '../../../web/modules/epg/epg-programmes';
import { generateXmltv, xmltvTime } from '../support/xmltv-gen';

const NOW = Date.UTC(2024, 0, 1, 12, 10, 0);
const H = 3_600_000;
const t = (ms: number) => xmltvTime(ms, '+0000');

// Every construct a cut can land in: multi-byte text, comments holding markup, CDATA holding a
// close tag, attribute values holding ">" and "/>", a self-closing programme, a plain DOCTYPE.
const SMALL = [
  '<?xml version="1.0" encoding="UTF-8"?><!DOCTYPE tv SYSTEM "xmltv.dtd">',
  '<tv generator-info-name="a>b">',
  '<channel id="Zdf.de"><display-name>ZDF — Österreich ✓</display-name></channel>',
  '<!-- <programme start="20240101000000" stop="20240102000000" channel="zdf.de"><title>commented</title></programme> -->',
  `<programme start="${t(NOW - H)}" stop="${t(NOW - H / 2)}" channel="Zdf.de"><title>Over</title></programme>`,
  `<programme start="${t(NOW - H / 2)}" stop="${t(NOW + H / 2)}" channel="Zdf.de" data-x='/> and >'><title>Nachrichten für Ä 🎬</title><desc><![CDATA[</programme> <tv> ]]>end</desc></programme>`,
  `<programme start="${t(NOW + H / 2)}" stop="${t(NOW + H)}" channel="zdf.de"/>`,
  `<programme start="${t(NOW + H)}" stop="${t(NOW + 2 * H)}" channel="ZDF.DE"><title>Later</title></programme>`,
  `<programme start="${t(NOW - 2 * H)}" stop="${t(NOW + 2 * H)}" channel="ニュース"><title>日本語 &amp; &#x263A;</title></programme>`,
  '</tv>',
].join('\n');

function scanBytes(bytes: Uint8Array, cuts: number[], nowMs = NOW): XmlTvResult {
  const scanner = new NowNextScanner(nowMs);
  const decoder = new TextDecoder('utf-8');
  let from = 0;
  for (const cut of [...cuts, bytes.length]) {
    scanner.push(decoder.decode(bytes.subarray(from, cut), { stream: true }));
    from = cut;
  }
  scanner.push(decoder.decode());
  return scanner.finish();
}

const plain = (r: XmlTvResult) => ({
  programmes: [...r.programmes],
  names: [...r.channelNames],
  zoned: r.hasExplicitTimezones,
});

/** Current then next per channel from the full parse, the answer the scanner must match. */
function fromFullParse(xml: string, nowMs: number) {
  const full = parseXmlTvText(xml, null, nowMs);
  const programmes: [string, unknown[]][] = [];
  for (const id of full.programmes.keys()) {
    const { current, next } = getNowNext(full.programmes, id, nowMs);
    const list = [current, next].filter(Boolean);
    if (list.length) programmes.push([id, list]);
  }
  return programmes.sort((a, b) => a[0].localeCompare(b[0]));
}

function rng(seed: number) {
  let x = seed;
  return () => {
    x = (x * 1103515245 + 12345) & 0x7fffffff;
    return x / 0x80000000;
  };
}

describe('NowNextScanner', () => {
  const bytes = new TextEncoder().encode(SMALL);
  const whole = plain(parseNowNextText(SMALL, NOW));

  it('finds the current and next programme of each channel', () => {
    expect(whole.programmes).toEqual([
      [
        'zdf.de',
        [
          { start: NOW - H / 2, stop: NOW + H / 2, title: 'Nachrichten für Ä 🎬', desc: '</programme> <tv> end' },
          { start: NOW + H / 2, stop: NOW + H, title: 'Untitled', desc: '' },
        ],
      ],
      ['ニュース', [{ start: NOW - 2 * H, stop: NOW + 2 * H, title: '日本語 & ☺', desc: '' }]],
    ]);
    expect(whole.names).toEqual([['zdf.de', 'ZDF — Österreich ✓']]);
  });

  it('gives the same result cut at every byte offset, and at every pair of nearby offsets', () => {
    for (let k = 0; k <= bytes.length; k++) {
      expect(plain(scanBytes(bytes, [k])), `cut at byte ${k}`).toEqual(whole);
    }
    for (let k = 0; k + 7 <= bytes.length; k += 3) {
      expect(plain(scanBytes(bytes, [k, k + 1, k + 7])), `cuts at ${k}, ${k + 1}, ${k + 7}`).toEqual(whole);
    }
  });

  it('gives the same result one byte at a time', () => {
    expect(plain(scanBytes(bytes, Array.from({ length: bytes.length }, (_, i) => i)))).toEqual(whole);
  });

  it('agrees with the full parse on a large generated feed cut at random offsets', () => {
    const xml = generateXmltv({ channels: 120, perChannel: 40, startMs: NOW - 10 * H, lengthMin: 30, seed: 3 });
    const big = new TextEncoder().encode(xml);
    const expected = fromFullParse(xml, NOW);
    expect(expected.length).toBe(120);
    const rand = rng(11);
    for (let run = 0; run < 6; run++) {
      const cuts: number[] = [];
      // small cuts land inside characters, comments, CDATA and attributes; large ones cover whole elements
      const maxPiece = run % 2 ? 70_000 : 300;
      for (let at = Math.floor(rand() * maxPiece); at < big.length; at += 1 + Math.floor(rand() * maxPiece)) cuts.push(at);
      const got = [...scanBytes(big, cuts).programmes].sort((a, b) => a[0].localeCompare(b[0]));
      expect(got, `run ${run}`).toEqual(expected);
    }
  });

  it('leaves out programmes that ended at or before now and keeps the latest-starting current one', () => {
    const xml = `<tv><programme start="${t(NOW - 2 * H)}" stop="${t(NOW)}" channel="a"><title>Ended now</title></programme>` +
      `<programme start="${t(NOW - H)}" stop="${t(NOW + H)}" channel="a"><title>Early</title></programme>` +
      `<programme start="${t(NOW)}" stop="${t(NOW + H)}" channel="a"><title>Starts now</title></programme>` +
      `<programme start="${t(NOW + 3 * H)}" stop="${t(NOW + 4 * H)}" channel="a"><title>Third</title></programme>` +
      `<programme start="${t(NOW + 2 * H)}" stop="${t(NOW + 3 * H)}" channel="a"><title>Second</title></programme></tv>`;
    expect(parseNowNextText(xml, NOW).programmes.get('a')!.map((p) => p.title)).toEqual(['Starts now', 'Second']);
  });

  it('gives up an element that outgrows the carry and reads on', () => {
    const huge = 'x'.repeat(STREAM_CARRY_LIMIT + 200_000);
    const xml = `<tv><programme start="${t(NOW)}" stop="${t(NOW + H)}" channel="a"><title>Big</title><desc>${huge}</desc></programme>` +
      `<programme start="${t(NOW)}" stop="${t(NOW + H)}" channel="b"><title>After</title></programme></tv>`;
    const bytes = new TextEncoder().encode(xml);
    const cuts = Array.from({ length: Math.floor(bytes.length / 65_536) }, (_, i) => (i + 1) * 65_536);
    const r = scanBytes(bytes, cuts);
    expect([...r.programmes.keys()]).toEqual(['b']);
  });

  it('reads on after a run of programmes that never end, longer than the carry', () => {
    const open = (i: number) => `<programme start="${t(NOW + i * H)}" stop="${t(NOW + (i + 1) * H)}" channel="a"><title>A${i}</title><desc><![CDATA[never closed`;
    const broken = Array.from({ length: 20_000 }, (_, i) => open(i)).join('\n');
    const good = `<programme start="${t(NOW - H)}" stop="${t(NOW + H)}" channel="b"><title>Now</title></programme>`;
    expect(broken.length).toBeGreaterThan(2 * STREAM_CARRY_LIMIT);
    const xml = `<tv>${broken}${Array.from({ length: 5_000 }, () => good).join('')}</tv>`;
    const bytes = new TextEncoder().encode(xml);
    const r = scanBytes(bytes, Array.from({ length: Math.floor(bytes.length / 65_536) }, (_, i) => (i + 1) * 65_536));
    expect(r.programmes.get('b')?.[0]?.title).toBe('Now');
  }, 30_000); // some 1.5 MB scanned a few times over

  it.each([
    ['a feed without a <tv> element, early', `<html>${'<p>x</p>'.repeat(STREAM_CARRY_LIMIT / 4)}`, NO_TV_ROOT],
    ['a short page that is not a guide', '<html><body>Not found</body></html>', NO_TV_ROOT],
    ['an internal subset', '<!DOCTYPE tv [<!ENTITY x "boom">]><tv></tv>', FORBIDDEN_DECLARATION],
    ['an entity declaration after the document type', '<!DOCTYPE tv SYSTEM "a"><!ENTITY y "z"><tv></tv>', FORBIDDEN_DECLARATION],
  ])('refuses %s', (_, xml, message) => {
    const scanner = new NowNextScanner(NOW);
    expect(() => {
      for (let i = 0; i < xml.length; i += 65_536) scanner.push(xml.slice(i, i + 65_536));
      scanner.finish();
    }).toThrow(message);
  });
});

describe('what a scan keeps for later times', () => {
  const xml = generateXmltv({ channels: 12, perChannel: 40, startMs: NOW - 10 * H, lengthMin: 30, seed: 8 });
  const scanned = (at: number, probesMs?: number[]) => {
    const scanner = new NowNextScanner(at, { probesMs, ahead: 4 });
    scanner.push(xml);
    scanner.finish();
    return scanner.horizon();
  };

  it.each([
    { later: 0, complete: true },
    { later: H, complete: true },
    // four programmes kept past now: the third half hour on still has a next
    { later: 1.4 * H, complete: true },
    { later: 2 * H, complete: false },
    { later: -H, complete: false },
  ])('at now + $later ms the kept programmes answer as a fresh scan would: $complete', ({ later, complete }) => {
    const got = scanned(NOW).nowNextAt([NOW + later]);
    expect(got.complete).toBe(complete);
    if (complete) expect([...got.programmes]).toEqual([...parseNowNextText(xml, NOW + later).programmes]);
  });

  it('answers the same in the worker it is handed to, texts and catch-up ids intact, its buffers moved rather than copied', () => {
    const withCatchup = SMALL.replace('channel="ZDF.DE">', 'channel="ZDF.DE" catchup-id="id &quot;7&quot; ✓">');
    const scanner = new NowNextScanner(NOW, { ahead: 4 });
    scanner.push(withCatchup);
    scanner.finish();
    const { data, buffers } = scanner.horizon().release();
    const moved = NowNextHorizon.from(structuredClone(data, { transfer: buffers }));
    expect(buffers.map((b) => b.byteLength)).toEqual(buffers.map(() => 0));
    for (const at of [NOW, NOW + H / 2, NOW + 1.5 * H]) {
      const want = parseNowNextText(withCatchup, at);
      expect([...moved.nowNextAt([at]).programmes], String(at)).toEqual([...want.programmes]);
    }
    expect(moved.nowNextAt([NOW]).programmes.get('zdf.de')!.map((p) => p.title)).toEqual(['Nachrichten für Ä 🎬', 'Untitled']);
    expect(moved.nowNextAt([NOW + 1.5 * H]).programmes.get('zdf.de')![0]!.catchupId).toBe('id "7" ✓');
  });

  // Channels the scan has moved on from are packed away and unpacked when the guide comes back
  // to them: a guide in channel order and one with every programme out of order answer alike.
  const shuffled = (() => {
    const lines = xml.split('\n');
    const progs = lines.filter((l) => l.includes('<programme'));
    let seed = 5;
    for (let i = progs.length - 1; i > 0; i--) {
      seed = (seed * 1103515245 + 12345) % 2 ** 31;
      const j = seed % (i + 1);
      [progs[i], progs[j]] = [progs[j]!, progs[i]!];
    }
    return [...lines.filter((l) => !l.includes('<programme') && !l.includes('</tv>')), ...progs, '</tv>'].join('\n');
  })();
  it.each([
    { guide: 'in channel order', text: xml, open: 1 },
    { guide: 'in channel order', text: xml, open: 3 },
    { guide: 'out of order', text: shuffled, open: 1 },
    { guide: 'out of order', text: shuffled, open: 2 },
    { guide: 'out of order', text: shuffled, open: 64 },
  ])('a guide $guide with $open channel(s) open at a time keeps what an unbounded scan keeps', ({ text, open }) => {
    const scanner = new NowNextScanner(NOW, { ahead: 4, openChannels: open });
    for (let i = 0; i < text.length; i += 4096) scanner.push(text.slice(i, i + 4096));
    scanner.finish();
    const h = scanner.horizon();
    const unbounded = scanned(NOW);
    // Channels come in the order first seen, which the shuffle changes.
    const sorted = (r: { programmes: Map<string, unknown>; complete?: boolean }) => ({ complete: r.complete, list: [...r.programmes].sort(([a], [b]) => a.localeCompare(b)) });
    for (const at of [NOW, NOW + H, NOW + 1.4 * H, NOW + 2 * H]) expect(sorted(h.nowNextAt([at])), String(at)).toEqual(sorted(unbounded.nowNextAt([at])));
    expect(sorted(h.nowNextAt([NOW])).list).toEqual(sorted(parseNowNextText(xml, NOW)).list);
  });

  it('keeps what each time asked needs, and answers them together in one list by start', () => {
    const h = scanned(NOW, [NOW - 3 * H]);
    const both = h.nowNextAt([NOW, NOW - 3 * H]);
    expect(both.complete).toBe(true);
    for (const [id, list] of both.programmes) {
      const want = [...parseNowNextText(xml, NOW - 3 * H).programmes.get(id)!, ...parseNowNextText(xml, NOW).programmes.get(id)!];
      expect(list, id).toEqual(want);
    }
  });
});
