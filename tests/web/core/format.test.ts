import { describe, expect, it } from 'vitest';
import {
  channelIdentityLabel, escapeHtml, formatAgo, formatBytes, formatClock, formatClockMs, formatRating, formatSpan,
  parseClock, parseRating, sanitizeFileName,
} from '../../../web/modules/core/format';
import { foldOnce, joinFolded, normalizeSearchText, scoreSearchMatch } from '../../../web/modules/core/text';

describe('format', () => {
  it.each([
    [1536, '1.5 KB'],
    [-1, '0 B'],
    [0, '0 B'],
    [NaN, '0 B'],
    [1023, '1023 B'],
    [1048576, '1.0 MB'],
    [2147483648, '2.00 GB'],
  ])('formatBytes(%s) = %s', (n, s) => expect(formatBytes(n)).toBe(s));

  it.each([
    [formatClock(65), '01:05'],
    [formatClockMs(65000), '1:05'],
    [formatClock(3725), '1:02:05'],
    [formatClockMs(-5), '0:00'],
    [formatSpan(0, 3723000), '1:02:03'],
    [formatSpan(1000, 308000), '5:07'],
  ])('clock %s = %s', (got, want) => expect(got).toBe(want));

  it.each([
    ['90', 0],
    ['1:30', 90],
    ['1:x', 0],
    [' 1:02:03 ', 3723],
    ['1:2:3:4', 0],
  ])('parseClock(%s) = %s', (t, n) => expect(parseClock(t)).toBe(n));

  it.each([
    [12, '10.0', 12],
    [0, '', 0],
    ['7.44', '7.4', 7.44],
    ['', '', 0],
    [null, '', 0],
    ['abc', '', 0],
  ])('rating %s formats as "%s" and parses as %s', (v, f, p) => {
    expect(formatRating(v)).toBe(f);
    expect(parseRating(v)).toBe(p);
  });

  it.each([
    [30000, 'just now'],
    [-5, 'just now'],
    [5 * 60000, '5m ago'],
    [3 * 3600000, '3h ago'],
    [50 * 3600000, '2d ago'],
  ])('formatAgo(%s) = %s', (ms, s) => expect(formatAgo(ms)).toBe(s));

  it.each([
    ['con.txt', '_con.txt'],
    ['...', 'download'],
    ['', 'download'],
    ['a/b:c*?"<>|d', 'a_b_c______d'],
    ['  lots   of  space . ', 'lots of space'],
    ['tab\there', 'tab_here'],
    ['.hidden', 'hidden'],
    ['LPT1', '_LPT1'],
    ['x'.repeat(300), 'x'.repeat(200)],
  ])('sanitizeFileName(%j) = %j', (n, s) => expect(sanitizeFileName(n)).toBe(s));

  it('escapes the five markup characters', () => {
    expect(escapeHtml(`<a href="x">'&'</a>`)).toBe('&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;');
  });

  it('labels a channel by number and id, or by id alone', () => {
    expect(channelIdentityLabel(7, 123)).toBe('Ch 7 (#123)');
    expect(channelIdentityLabel(NaN, 123)).toBe('#123');
    expect(channelIdentityLabel('7', 5)).toBe('#5');
  });
});

describe('search text', () => {
  it('folds accents, case and separators', () => {
    expect(normalizeSearchText('  Ciné|Club_(FR) -- Été.2024 ')).toBe('cine club fr ete 2024');
    expect(normalizeSearchText(null)).toBe('');
  });

  it.each([
    // [parts, the fold of the parts joined by spaces]
    [['Das Erste HD', 'Deutschland – Öffentlich'], 'das erste hd deutschland – offentlich'],
    [['', 'News'], 'news'],
    [['Sky News', ''], 'sky news'],
    [['ARD -', '- Info'], 'ard info'],
    [['Ciné\u00a0', '\tClub'], 'cine club'],
    [['ΟΔΟΣ', 'ΣΕΙΡΑ'], 'οδος σειρα'],
    [['İstanbul', 'TR'], 'istanbul tr'],
    [['ﬁlm (2014)', '2014'], 'film 2014 2014'],
    [['|', '_'], ''],
    [['Plain ASCII', 'Sport.'], 'plain ascii sport'],
  ])('the parts %j folded one by one and joined fold as their joined text does', (parts, folded) => {
    expect(normalizeSearchText(parts.join(' '))).toBe(folded);
    expect(joinFolded(...parts.map(normalizeSearchText))).toBe(folded);
    const fold = foldOnce();
    expect(joinFolded(...parts.map(fold), ...parts.map(fold)), 'remembered answers').toBe(joinFolded(folded, folded));
  });

  it.each([
    ['the news', ['news'], 96],
    ['news 24', ['news'], 125],
    ['the news', ['news', 'sport'], 0],
    ['', ['x'], 0],
    ['abc', [], 0],
  ])('scoreSearchMatch(%s, %j) = %s', (text, tokens, score) => expect(scoreSearchMatch(text, tokens)).toBe(score));
});
