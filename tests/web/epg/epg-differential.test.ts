// Our XMLTV scanner against an independent parser (@iptv/xmltv) on the same guides: every
// programme's channel, start, stop and title agree.
//
// Intended differences, bridged here rather than hidden:
// - @iptv/xmltv hands text back with entity references still in it (`&amp;`); they are decoded
//   below with a decoder written for this test.
// - Its reading of times without an offset is wrong ("20240101130000" comes back as 01:00), so
//   the fixture without offsets is left out.
// - It returns no text for a title that mixes CDATA with plain text, nor for an empty one; such
//   programmes are compared on channel and times.
// - The guide rules (the window around now, dropping overlaps, "Untitled") are ours; they are
//   applied to its output with the same parameters before comparing.
import { describe, expect, it } from 'vitest';
import { parseXmltv } from '@iptv/xmltv';
import { clipWindow, dropOverlaps, parseXmlTvText, type EpgProgramme } from '../../../web/modules/epg/epg-xmltv';
import { FIXTURE_NOW, XMLTV_FIXTURES } from '../support/xmltv-fixtures';

const NAMED: Record<string, string> = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'" };
function decode(s: string): string {
  return s.replace(/&(#x[0-9a-f]+|#\d+|\w+);/gi, (m, b: string) =>
    b[0] === '#' ? String.fromCodePoint(b[1] === 'x' || b[1] === 'X' ? parseInt(b.slice(2), 16) : parseInt(b.slice(1), 10)) : (NAMED[b] ?? m),
  );
}

type Row = { channel: string; start: number; stop: number; title: string | null };

function theirs(xml: string): Row[] {
  const w = clipWindow(FIXTURE_NOW, null);
  const byChannel = new Map<string, (EpgProgramme & { raw: string | null })[]>();
  const zoned = (v: unknown) => typeof v === 'string' || v instanceof Date;
  for (const p of parseXmltv(xml).programmes ?? []) {
    const channel = String(p.channel ?? '').toLowerCase();
    if (!channel || !zoned(p.start) || !zoned(p.stop)) continue;
    const start = new Date(p.start as unknown as string).getTime();
    const stop = new Date(p.stop as unknown as string).getTime();
    if (!(stop > start) || stop < w.fromMs || start > w.toMs) continue;
    const value = (p.title?.[0] as { _value?: string } | undefined)?._value;
    const raw = value === undefined ? (p.title?.length ? null : '') : decode(value).trim();
    const list = byChannel.get(channel) ?? [];
    list.push({ start, stop, title: raw || 'Untitled', desc: '', raw });
    byChannel.set(channel, list);
  }
  const rows: Row[] = [];
  for (const [channel, list] of byChannel) {
    for (const p of dropOverlaps(list) as (EpgProgramme & { raw: string | null })[]) {
      rows.push({ channel, start: p.start, stop: p.stop, title: p.raw === null ? null : p.title });
    }
  }
  return rows.sort((a, b) => a.channel.localeCompare(b.channel) || a.start - b.start);
}

function ours(xml: string): Row[] {
  const rows: Row[] = [];
  for (const [channel, list] of parseXmlTvText(xml, null, FIXTURE_NOW).programmes) {
    for (const p of list) rows.push({ channel, start: p.start, stop: p.stop, title: p.title });
  }
  return rows.sort((a, b) => a.channel.localeCompare(b.channel) || a.start - b.start);
}

describe('against @iptv/xmltv', () => {
  it.each(XMLTV_FIXTURES.filter((f) => !f.name.includes('without offsets')).map((f) => [f.name, f.xml]))('%s', (_, xml) => {
    const a = ours(xml);
    const b = theirs(xml);
    expect(a.length).toBeGreaterThan(0);
    // a title it could not read is compared on channel and times only
    const bridged = a.map((row, i) => (b[i]?.title === null ? { ...row, title: null } : row));
    expect(bridged).toEqual(b);
  });
});
