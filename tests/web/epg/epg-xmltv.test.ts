// Reading XMLTV: dates, the window, the elements real feeds use, refused declarations, and the
// worker scanner and the page parser agreeing on the same feeds.
import { describe, expect, it } from 'vitest';
import {
  clipWindow,
  decodeEntities,
  FORBIDDEN_DECLARATION,
  GuideCollector,
  NO_TV_ROOT,
  parseXmlTvDate,
  parseXmlTvText,
  stripDoctype,
  type EpgWindow,
} from '../../../web/modules/epg/epg-xmltv';
import { XmlTvStream } from '../../../web/modules/epg/epg-nownext';
import { xmltvTime } from '../support/xmltv-gen';

const NOW = Date.UTC(2024, 0, 1, 12, 0, 0);
const H = 3_600_000;

const feed = (body: string, head = '') => `<?xml version="1.0"?>${head}<tv>${body}</tv>`;
const prog = (start: string, stop: string, inner = '<title>T</title>', extra = '') =>
  `<programme start="${start}" stop="${stop}" channel="A"${extra}>${inner}</programme>`;
const t = (ms: number, zone = '+0000') => xmltvTime(ms, zone);
/** The start tag of channel A's programme in the hour `i` after NOW. */
const open = (i: number) => `<programme start="${t(NOW + i * H)}" stop="${t(NOW + (i + 1) * H)}" channel="A">`;

/** The same scan fed a few characters at a time, as a kept feed is read again for one channel's list. */
function streamed(xml: string, window: EpgWindow | null, nowMs: number) {
  const collector = new GuideCollector(clipWindow(nowMs, window));
  const stream = new XmlTvStream(collector);
  for (let at = 0; at < xml.length; at += 7) stream.push(xml.slice(at, at + 7));
  stream.finish();
  return collector.result();
}

// The page parser runs on the web view's XML parser; tests/e2e/epg.test.mjs holds it to these results there.
const parsers = [
  ['worker scanner', parseXmlTvText],
  ['streamed scanner', streamed],
] as const;

describe('parseXmlTvDate', () => {
  it.each([
    ['20240101120000 +0100', Date.UTC(2024, 0, 1, 11)],
    ['20240101120000', Date.UTC(2024, 0, 1, 12)],
    ['20240101120000-0230', Date.UTC(2024, 0, 1, 14, 30)],
    ['  20240101120000   +0000  ', Date.UTC(2024, 0, 1, 12)],
    ['20240101120000+0100', Date.UTC(2024, 0, 1, 11)],
    ['20240101120000\t-0100', Date.UTC(2024, 0, 1, 13)],
    ['20240229235959 +1400', Date.UTC(2024, 1, 29, 9, 59, 59)],
    ['20240101120000 +01000', 0],
    ['20240101120000 0100', 0],
    ['2024010112000a', 0],
    ['2024-01-01 12:00:00', 0],
    ['202401011200', Date.UTC(2024, 0, 1, 12)],
    ['202401011230 +0100', Date.UTC(2024, 0, 1, 11, 30)],
    ['202401011230-0100', Date.UTC(2024, 0, 1, 13, 30)],
    ['202401011230  \t+0100', Date.UTC(2024, 0, 1, 11, 30)],
    ['2024010112301', 0],
    ['2024010112 +0100', 0],
    ['202401011230 +01', 0],
    ['20240101120000 +01', 0],
    ['', 0],
    [null, 0],
  ])('%s', (text, ms) => expect(parseXmlTvDate(text)).toBe(ms));
});

describe('decodeEntities', () => {
  it('decodes the XML five and numeric references and leaves the rest as written', () => {
    expect(decodeEntities('a &amp; b &lt;&gt;&quot;&apos; &#65;&#x42; &#x1F600; &nbsp; &#x110000; &#0; &#xD800; &constructor; &toString; &#x; &#12a; &amp')).toBe(
      'a & b <>"\' AB 😀 &nbsp; &#x110000; &#0; &#xD800; &constructor; &toString; &#x; &#12a; &amp',
    );
  });
});

describe.each(parsers)('the %s', (_, parse) => {
  it('keeps programmes in the window, sorted, and drops overlaps and bad times', () => {
    const body = [
      prog(t(NOW + 2 * H), t(NOW + 3 * H), '<title>Third</title>'),
      prog(t(NOW), t(NOW + H), '<title>First</title>'),
      prog(t(NOW + 0.5 * H), t(NOW + 1.5 * H), '<title>Overlaps first</title>'),
      prog(t(NOW + H), t(NOW + 2 * H), '<title>Second</title>'),
      prog(t(NOW + 5 * H), t(NOW + 5 * H), '<title>Zero length</title>'),
      prog('2024-01-01 13:00', t(NOW + 4 * H), '<title>Dashed</title>'),
      prog(t(NOW - 8 * 24 * H), t(NOW - 7.5 * 24 * H), '<title>Too old</title>'),
      prog(t(NOW + 37 * H), t(NOW + 38 * H), '<title>Too far</title>'),
      `<programme start="${t(NOW)}" stop="${t(NOW + H)}" channel=""><title>No channel</title></programme>`,
    ].join('');
    const r = parse(feed(body), null, NOW);
    expect(r.programmes.get('a')!.map((p) => p.title)).toEqual(['First', 'Second', 'Third']);
  });

  it('narrows the window to the caller\'s', () => {
    const body = [0, 1, 2, 3].map((i) => prog(t(NOW + i * H), t(NOW + (i + 1) * H), `<title>P${i}</title>`)).join('');
    const r = parse(feed(body), { fromMs: NOW + 1.5 * H, toMs: NOW + 2.5 * H }, NOW);
    expect(r.programmes.get('a')!.map((p) => p.title)).toEqual(['P1', 'P2']);
  });

  it('reads titles, descriptions, names and catch-up ids the way feeds write them', () => {
    const xml = feed(
      `<channel id="BBC.One"><display-name>  BBC One  </display-name><display-name>Second</display-name></channel>` +
        `<channel id="Empty"><display-name>  </display-name></channel><channel id="bare"/>` +
        `<programme start='${t(NOW)}' stop='${t(NOW + H)}' channel='BBC.One' catchup-id="c&amp;1">` +
        `<sub-title>Not the title</sub-title><title lang="en"> Tom &amp; Jerry &#8211; <![CDATA[<Live>]]> </title>` +
        `<!-- <title>commented</title> --><desc><![CDATA[a < b & c]]> and &lt;more&gt;</desc></programme>` +
        prog(t(NOW + H), t(NOW + 2 * H), '<title/><desc/>') +
        prog(t(NOW + 2 * H), t(NOW + 3 * H), '<category>x</category>', ' data-x="a>b"'),
    );
    const r = parse(xml, null, NOW);
    expect(Object.fromEntries(r.channelNames)).toEqual({ 'bbc.one': 'BBC One' });
    expect(r.programmes.get('bbc.one')).toEqual([
      { start: NOW, stop: NOW + H, title: 'Tom & Jerry – <Live>', desc: 'a < b & c and <more>', catchupId: 'c&1' },
    ]);
    expect(r.programmes.get('a')).toEqual([
      { start: NOW + H, stop: NOW + 2 * H, title: 'Untitled', desc: '' },
      { start: NOW + 2 * H, stop: NOW + 3 * H, title: 'Untitled', desc: '' },
    ]);
  });

  it.each([
    ['a plain document type', '<!DOCTYPE tv SYSTEM "xmltv.dtd">', null],
    ['an internal subset', '<!DOCTYPE tv [<!ENTITY x "boom">]>', FORBIDDEN_DECLARATION],
    ['an entity after the document type', '<!DOCTYPE tv SYSTEM "x.dtd"><!ENTITY y "z">', FORBIDDEN_DECLARATION],
    ['two document types', '<!DOCTYPE tv><!DOCTYPE tv>', FORBIDDEN_DECLARATION],
  ])('with %s', (_, head, error) => {
    const xml = feed(prog(t(NOW), t(NOW + H)), head);
    if (error) expect(() => parse(xml, null, NOW)).toThrow(error);
    else expect(parse(xml, null, NOW).programmes.get('a')).toHaveLength(1);
  });

  // What each programme keeps when an element around it is left open or holds markup-like text.
  it.each<[string, string, [string, string, string][]]>([
    [
      'a programme without its close tag keeps its own description',
      `${open(0)}<title>A</title>${open(1)}<title>B</title><desc>of B</desc></programme>`,
      [['A', 'A', ''], ['A', 'B', 'of B']],
    ],
    [
      'the last programme without its close tag, before </tv>',
      `${prog(t(NOW), t(NOW + H), '<title>A</title>')}${open(1)}<title>B</title><desc>of B</desc>`,
      [['A', 'A', ''], ['A', 'B', 'of B']],
    ],
    [
      'a programme left open before a channel',
      `${open(0)}<title>A</title><desc>of A</desc><channel id="X"><display-name>X</display-name></channel>${open(1)}<title>B</title></programme>`,
      [['A', 'A', 'of A'], ['A', 'B', '']],
    ],
    [
      'an unclosed title gives no title, and the description is still read',
      `${open(0)}<title>A<desc>of A</desc></programme>${open(1)}<title>B</title></programme>`,
      [['A', 'Untitled', 'of A'], ['A', 'B', '']],
    ],
    [
      'an unclosed description stays inside its programme',
      `${open(0)}<title>A</title><desc>of A</programme>${open(1)}<title>B</title><desc>of B</desc></programme>`,
      [['A', 'A', ''], ['A', 'B', 'of B']],
    ],
    [
      'a start tag in CDATA or a comment is text, not the next programme',
      `${open(0)}<title>A</title><desc><![CDATA[<programme channel="x">]]><!-- <programme> --></desc></programme>`,
      [['A', 'A', '<programme channel="x">']],
    ],
    [
      'ampersands far from any ";"',
      `${open(0)}<title>${'&'.repeat(50)} &amp;</title><desc>a &lt b &#65</desc></programme>`,
      [['A', `${'&'.repeat(50)} &`, 'a &lt b &#65']],
    ],
  ])('%s', (_, body, want) => {
    const r = parse(feed(body), null, NOW);
    expect([...r.programmes].flatMap(([, list]) => list.map((p) => ['A', p.title, p.desc]))).toEqual(want);
  });

  it('keeps a channel whose close tag is missing and reads the next one', () => {
    const r = parse(feed('<channel id="A"><display-name>One</display-name><channel id="B"><display-name>Two</display-name></channel>'), null, NOW);
    expect([...r.channelNames]).toEqual([['a', 'One'], ['b', 'Two']]);
  });

  it('counts a feed as zoned when more than half of its times carry an offset', () => {
    const zoned = feed(prog(t(NOW), t(NOW + H)) + prog(t(NOW + H, ''), t(NOW + 2 * H)));
    const half = feed(prog(t(NOW), t(NOW + H, '')) + prog(t(NOW + H, ''), t(NOW + 2 * H)));
    expect([parse(zoned, null, NOW).hasExplicitTimezones, parse(half, null, NOW).hasExplicitTimezones]).toEqual([true, false]);
  });
});

describe('failures', () => {
  it.each([
    ['inside a title', '<tv><programme start="20240101120000" stop="20240101130000" channel="a"><title><!ENTITY x "y"></title></programme></tv>'],
    ['after a title', '<tv><programme start="20240101120000" stop="20240101130000" channel="a"><title>T</title><!DOCTYPE x></programme></tv>'],
    ['inside another element', '<tv><foo><!ENTITY x "y"></foo></tv>'],
  ])('the worker scanner refuses a declaration %s', (_, xml) => {
    expect(() => parseXmlTvText(xml, null, NOW)).toThrow(FORBIDDEN_DECLARATION);
  });

  it.each([
    ['the plain document type is dropped', '<!DOCTYPE tv SYSTEM "x"><tv/>', '<tv/>'],
    ['a plain one after an internal subset in a comment', '<!-- <!DOCTYPE x [ --><!DOCTYPE tv><tv/>', '<!-- <!DOCTYPE x [ --><tv/>'],
    ['an unclosed one is refused', `<!DOCTYPE tv ${'<!DOCTYPE '.repeat(20)}`, FORBIDDEN_DECLARATION],
  ])('the page parser\'s strip: %s', (_, xml, want) => {
    if (want === FORBIDDEN_DECLARATION) expect(() => stripDoctype(xml)).toThrow(want);
    else expect(stripDoctype(xml)).toBe(want);
  });

  it('the worker scanner needs a <tv> element', () => {
    expect(() => parseXmlTvText('<?xml version="1.0"?><guide></guide>', null, NOW)).toThrow(NO_TV_ROOT);
    expect(() => parseXmlTvText('<!DOCTYPE html><html><body>Not found</body></html>', null, NOW)).toThrow(NO_TV_ROOT);
  });
});
