import { describe, expect, it } from 'vitest';
import { parseM3U, splitCategories, type M3UEntry } from '../../../web/modules/playlists/m3u-parser';
import { serializeM3U } from '../../../web/modules/playlists/m3u-serializer';

const base: M3UEntry = parseM3U('#EXTINF:-1,x\nhttp://h/x\n').entries[0];
const entry = (over: Partial<M3UEntry>): M3UEntry => ({ ...base, ...over });

// Deterministic so a failure names its seed and replays.
function rng(seed: number) {
  let s = seed >>> 0 || 1;
  return () => {
    s ^= s << 13;
    s >>>= 0;
    s ^= s >>> 17;
    s ^= s << 5;
    s >>>= 0;
    return s / 4294967296;
  };
}

// Fragments that break naive writers and readers: quotes, escapes, commas, separators,
// directive look-alikes, non-Latin text.
const HOSTILE = [
  'News', 'a,b', '"q"', 'C:\\', '\\"', 'x;y', ' ; ', '#EXTINF:-1,', 'http://h/a?b=1,2', 'Ünïcödé', 'ニュース',
  '\u202eRTL', 'emoji 📺', "it's", '<b>', 'tvg-id=evil', 'k="v"', ',', '  ', '\\\\', '%40', 'group-title="G"',
];

function hostile(r: () => number, maxParts = 4): string {
  const n = 1 + Math.floor(r() * maxParts);
  let s = '';
  for (let i = 0; i < n; i++) s += HOSTILE[Math.floor(r() * HOSTILE.length)] + (r() < 0.5 ? ' ' : '');
  return s;
}

function maybe<T>(r: () => number, f: () => T): T | null {
  return r() < 0.5 ? f() : null;
}

function generated(seed: number, count: number): M3UEntry[] {
  const r = rng(seed);
  const num = () => [0, 1, 7, -2, 1.5, 1e6, 12.25][Math.floor(r() * 7)];
  return Array.from({ length: count }, () => {
    const category = maybe(r, () => hostile(r));
    return entry({
      name: hostile(r),
      logo: maybe(r, () => `http://logo/${hostile(r)}`),
      category,
      categories: r() < 0.3 ? [hostile(r, 2).trim() || 'A', 'Second'] : [],
      tvgId: maybe(r, () => hostile(r)),
      tvgName: maybe(r, () => hostile(r)),
      chno: maybe(r, num),
      catchup: maybe(r, () => ['xc', 'default', 'append', 'shift', 'flussonic', hostile(r)][Math.floor(r() * 6)]),
      catchupDays: maybe(r, num),
      catchupSource: maybe(r, () => `http://c/{utc}/${hostile(r)}?d={duration}`),
      catchupCorrection: maybe(r, num),
      tvgShift: maybe(r, num),
      userAgent: maybe(r, () => `UA ${hostile(r)}`),
      referer: maybe(r, () => `http://ref/${hostile(r)}`),
      tvgType: maybe(r, () => hostile(r)),
      isRadio: r() < 0.2,
      manifestType: maybe(r, () => 'mpd'),
      drmScheme: maybe(r, () => 'clearkey'),
      licenseKey: maybe(r, () => `k:${hostile(r)}=`),
      url: `http://h/${hostile(r)}.ts`.replace(/ /g, '%20'),
    });
  });
}

describe('serializeM3U', () => {
  it('writes the header options it is given and leaves out null ones', () => {
    expect(serializeM3U([], { epgUrl: 'http://g/"1".xml', catchup: 'append', catchupDays: 3, catchupSource: '', catchupCorrection: null })).toBe(
      '#EXTM3U x-tvg-url="http://g/\\"1\\".xml" catchup="append" catchup-days="3" catchup-source=""\n',
    );
    expect(serializeM3U([])).toBe('#EXTM3U\n');
  });

  it('writes attributes in a fixed order, then the directives, then the URL', () => {
    const e = entry({
      name: 'Das Erste', tvgId: 'de.1', tvgName: 'ARD', logo: 'http://l/1.png', chno: 1, category: 'News', categories: ['News'],
      catchup: 'xc', catchupDays: 7, catchupSource: 's', catchupCorrection: -1.5, tvgShift: 2, tvgType: 'live', isRadio: true,
      userAgent: 'UA', referer: 'http://r/', manifestType: 'mpd', drmScheme: 'clearkey', licenseKey: 'a:b', url: 'http://h/1.ts',
    });
    expect(serializeM3U([e], { epgUrl: null }).split('\n')).toEqual([
      '#EXTM3U',
      '#EXTINF:-1 tvg-id="de.1" tvg-name="ARD" tvg-logo="http://l/1.png" tvg-chno="1" group-title="News" catchup="xc" catchup-days="7" catchup-source="s" catchup-correction="-1.5" tvg-shift="2" tvg-type="live" radio="true",Das Erste',
      '#EXTVLCOPT:http-user-agent=UA',
      '#EXTVLCOPT:http-referrer=http://r/',
      '#KODIPROP:inputstream.adaptive.manifest_type=mpd',
      '#KODIPROP:inputstream.adaptive.license_type=clearkey',
      '#KODIPROP:inputstream.adaptive.license_key=a:b',
      'http://h/1.ts',
      '',
    ]);
  });

  it.each([
    ['a line feed and a tab in the name are dropped', { name: 'Line\nFeed\tTab' }, { name: 'LineFeedTab' }],
    ['a quote and a backslash in the logo read back unchanged', { logo: 'http://l/a"b\\c.png' }, { logo: 'http://l/a"b\\c.png' }],
    ['a value ending in a backslash does not swallow the comma', { tvgName: 'C:\\', name: 'After' }, { tvgName: 'C:\\', name: 'After' }],
    ['two categories are joined by ";"', { category: 'A', categories: ['A', 'B'] }, { category: 'A;B', categories: ['A', 'B'] }],
    ['a category text that already reads as its categories is kept', { category: 'A ; B', categories: ['A', 'B'] }, { category: 'A ; B', categories: ['A', 'B'] }],
    ['a name that looks like an attribute inside another value stays text', { tvgName: 'x tvg-id=y' }, { tvgId: null, tvgName: 'x tvg-id=y' }],
    ['a comma and quotes in the name', { name: 'A, "B", C' }, { name: 'A, "B", C' }],
    ['a control character in a directive value is dropped', { userAgent: 'UA\r\n#EXTINF:-1,Evil' }, { userAgent: 'UA#EXTINF:-1,Evil' }],
  ])('%s', (_l, over, want) => {
    const { entries } = parseM3U(serializeM3U([entry(over)]));
    expect(entries).toHaveLength(1);
    expect(entries[0]).toMatchObject(want);
  });

  it('an injected line break cannot add an entry', () => {
    const text = serializeM3U([entry({ name: 'A\n#EXTINF:-1,B', url: 'http://h/a\nhttp://evil/' })]);
    expect(parseM3U(text).entries.map((e) => [e.name, e.url])).toEqual([['A#EXTINF:-1,B', 'http://h/ahttp://evil/']]);
  });

  it.each([1, 2, 3, 42, 1234, 99991])('parse, write, parse is the identity (seed %i)', (seed) => {
    const first = parseM3U(serializeM3U(generated(seed, 60), { epgUrl: 'http://g/e.xml' }));
    expect(first.entries).toHaveLength(60);
    const again = parseM3U(serializeM3U(first.entries, { epgUrl: first.epgUrl }));
    expect(again).toEqual(first);
  });

  it.each([5, 6, 8, 9])('on generated playlist texts too (seed %i)', (seed) => {
    const r = rng(seed);
    const pick = <T>(xs: T[]) => xs[Math.floor(r() * xs.length)];
    const lines = ['\uFEFF#EXTM3U x-tvg-url="http://g/1.xml, http://g/2.xml" catchup="append" tvg-rec="2"'];
    for (let i = 0; i < 200; i++) {
      lines.push(pick([
        () => `#EXTINF:-1 tvg-id="${hostile(r)}" group-title="${hostile(r)}",${hostile(r)}`,
        () => `#EXTINF:-1,${hostile(r)}`,
        () => `#EXTINF:-1 ${hostile(r)}`,
        () => `#EXTINF:0 tvg-name=${hostile(r, 1)} timeshift=3 catchup-days="x",`,
        () => `#EXTGRP:${hostile(r)}`,
        () => `#EXTVLCOPT:http-user-agent=${hostile(r)}`,
        () => `#KODIPROP:inputstream.adaptive.license_key=${hostile(r)}`,
        () => `http://h/${i}.ts`,
        () => `rtmp://h/${i}`,
        () => hostile(r),
        () => '',
      ])());
    }
    const first = parseM3U(lines.join(r() < 0.5 ? '\n' : '\r\n'));
    expect(first.entries.length).toBeGreaterThan(10);
    expect(parseM3U(serializeM3U(first.entries, { epgUrl: first.epgUrl }))).toEqual({ ...first, epgUrls: [first.epgUrl] });
  });

  it('generated entries read back as written when their names and groups are in read form', () => {
    const entries = generated(7, 80).map((e) => {
      // The reader trims names, collapses blanks and takes name=value tokens out of titles.
      const name = e.name.replace(/=/g, ' ').replace(/\s+/g, ' ').trim();
      const categories = splitCategories(e.category?.trim() ?? null);
      // Directive values are read trimmed.
      const trimmed = (v: string | null) => v?.trim() || null;
      const tvgName = e.tvgName?.replace(/=/g, ' ') ?? null;
      return {
        ...e,
        name: name || tvgName?.replace(/\s+/g, ' ').trim() || '',
        tvgName,
        category: categories.length ? categories.join(';') : null,
        categories,
        userAgent: trimmed(e.userAgent),
        referer: trimmed(e.referer),
        licenseKey: trimmed(e.licenseKey),
      };
    });
    expect(parseM3U(serializeM3U(entries)).entries).toEqual(entries);
  });
});
