// Guides that every XMLTV reader of ours must read alike: the page parser, the worker scanner
// and an independent parser (tests/web/epg/epg-differential.test.ts, tests/e2e/epg.test.mjs).
import { generateXmltv, xmltvTime } from './xmltv-gen';

export const FIXTURE_NOW = Date.UTC(2024, 0, 1, 12, 0, 0);
const H = 3_600_000;
const t = (ms: number, zone = '+0000') => xmltvTime(FIXTURE_NOW + ms, zone);

export interface XmltvFixture {
  name: string;
  xml: string;
}

export const XMLTV_FIXTURES: XmltvFixture[] = [
  {
    name: 'entities, CDATA, comments and multi-byte text',
    xml:
      '<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE tv SYSTEM "xmltv.dtd">\n<tv generator-info-name="a &amp; b">\n' +
      '<channel id="BBC.One"><display-name lang="en">  BBC One  </display-name><display-name>Second</display-name></channel>\n' +
      '<channel id="zdf.de"><display-name>ZDF — Österreich</display-name></channel>\n' +
      `<programme start="${t(0)}" stop="${t(H)}" channel="BBC.One" catchup-id="c&amp;1"><title lang="en"> Tom &amp; Jerry &#8211; <![CDATA[<Live>]]> </title>` +
      `<!-- <title>commented</title> --><desc><![CDATA[a < b & c]]> and &lt;more&gt; &#x1F3AC;</desc></programme>\n` +
      `<programme start='${t(H)}' stop='${t(2 * H)}' channel='bbc.one'><title>Ünïcödé ニュース «quoted»</title><desc/></programme>\n` +
      `<programme start="${t(-H)}" stop="${t(0)}" channel="zdf.de"><title/></programme>\n` +
      `<programme start="${t(0)}" stop="${t(H / 2)}" channel="zdf.de"><title>Nachrichten &quot;heute&quot; &apos;x&apos;</title><desc>Zeile 1\nZeile 2</desc></programme>\n` +
      '</tv>\n',
  },
  {
    name: 'offsets of several forms and dropped programmes',
    xml:
      '<tv>' +
      `<programme start="${xmltvTime(FIXTURE_NOW, '+0100')}" stop="${xmltvTime(FIXTURE_NOW + H, '+0100')}" channel="a"><title>Plus one</title></programme>` +
      `<programme start="${xmltvTime(FIXTURE_NOW + 2 * H, '-0230')}" stop="${xmltvTime(FIXTURE_NOW + 3 * H, '-0230')}" channel="a"><title>Minus two thirty</title></programme>` +
      `<programme start="${xmltvTime(FIXTURE_NOW + 8 * H)}   +0000" stop="${xmltvTime(FIXTURE_NOW + 9 * H)}+0000" channel="a"><title>Blanks</title></programme>` +
      `<programme start="${t(10 * H)}" stop="${t(11 * H)}" channel="b"><title>Kept</title></programme>` +
      `<programme start="${t(10.5 * H)}" stop="${t(12 * H)}" channel="b"><title>Overlaps</title></programme>` +
      `<programme start="${t(11 * H)}" stop="${t(12 * H)}" channel="b"><title>After</title></programme>` +
      '</tv>',
  },
  {
    // The format lets a time end early; feeds leave the seconds out.
    name: 'times without seconds',
    xml:
      '<tv>' +
      '<programme start="202401011200 +0000" stop="202401011300 +0000" channel="a"><title>To the minute</title></programme>' +
      '<programme start="202401011430+0100" stop="202401011530+0100" channel="a"><title>Offset right after the minutes</title></programme>' +
      '<programme start="20240101150000 +0000" stop="202401011600 +0000" channel="a"><title>With seconds, then without</title></programme>' +
      '</tv>',
  },
  {
    name: 'start tags laid out every way, and channels in other case or not declared',
    xml:
      '<tv><channel id="Declared"><display-name>D</display-name></channel>' +
      `<programme channel="declared" stop="${t(H)}" start="${t(0)}"><title>Attributes in another order</title></programme>` +
      `<programme\n  start = "${t(H)}"\n\tstop="${t(2 * H)}"\r\n  channel="DECLARED"\n>\n<title\n>Over lines</title\n>\n</programme\n>` +
      `<programme start="${t(0)}" stop="${t(H)}" channel="elsewhere"><title>A channel declared in another guide</title></programme>` +
      '</tv>',
  },
  {
    name: 'self-closing elements and attributes holding markup characters',
    xml:
      '<tv>' +
      '<channel id="x"/>' +
      `<programme start="${t(0)}" stop="${t(H)}" channel="x" extra="a &gt; b"><title>One</title><icon src="http://i/x.png?a=1&amp;b=2"/><desc lang="en"/></programme>` +
      `<programme start="${t(H)}" stop="${t(2 * H)}" channel="x"/>` +
      '</tv>',
  },
  {
    name: 'a generated guide',
    xml: generateXmltv({ channels: 40, perChannel: 24, startMs: FIXTURE_NOW - 6 * H, seed: 9 }),
  },
  {
    name: 'a generated guide without offsets',
    xml: generateXmltv({ channels: 10, perChannel: 12, startMs: FIXTURE_NOW - 2 * H, zone: '', lengthMin: 45, seed: 2 }),
  },
];
