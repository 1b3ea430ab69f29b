import { describe, expect, it } from 'vitest';
import {
  accountFreeUrl,
  downloadExtension,
  fileNameFor,
  isBareName,
  numberedName,
  safeFileStem,
  urlExtension,
  companionPaths,
} from '../../../web/modules/downloads/download-names';
import { nfoText } from '../../../web/modules/downloads/download-nfo';
import { planTransfer, resumeOffset } from '../../../web/modules/downloads/download-resume';
import { createThroughput, formatRate, formatSize } from '../../../web/modules/downloads/download-throughput';
import { rangeRequestStart, rangedResponseIsCorrupted } from '../../../web/modules/provider/http-range';

describe('download file names', () => {
  it.each([
    ['CON', 'mkv', '_CON.mkv'],
    ['con.part', 'mkv', '_con.part.mkv'],
    ['LPT9', 'mp4', '_LPT9.mp4'],
    ['COM10', 'mp4', 'COM10.mp4'],
    ['', 'mkv', 'download.mkv'],
    ['...', 'mp4', 'download.mp4'],
    ['../../x', 'mp4', '_.._x.mp4'],
    ['a/b\\c:d*e?f"g<h>i|j', 'mp4', 'a_b_c_d_e_f_g_h_i_j.mp4'],
    ['  The   Movie  (2020) . ', 'mp4', 'The Movie (2020).mp4'],
    ['tab\there', 'mp4', 'tab_here.mp4'],
    ['.hidden', 'avi', 'hidden.avi'],
    ['line\nbreak', 'ts', 'line_break.ts'],
  ])('%j with %s saves as %j', (title, ext, name) => {
    expect(fileNameFor(title, ext)).toBe(name);
  });

  it('cuts long titles to 200 characters without a trailing dot', () => {
    const stem = safeFileStem('a'.repeat(199) + '.' + 'b'.repeat(50));
    expect(stem).toBe('a'.repeat(199));
  });

  it.each([
    ['http://h/movie/u/p/12.MKV', 'mp4', 'mkv'],
    ['http://h/movie/u/p/12.mkv?token=1.abc', 'mp4', 'mkv'],
    ['http://h/movie/u/p/12', 'mp4', 'mp4'],
    ['http://h/movie/u/p/12.m', 'mp4', 'mp4'],
    ['http://h/movie/u/p/12.abcdef', 'mp4', 'mp4'],
    ['http://h/a.b/12', 'ts', 'ts'],
    ['not a url.avi', 'mp4', 'avi'],
  ])('urlExtension(%j, %j) is %j', (url, fallback, ext) => {
    expect(urlExtension(url, fallback)).toBe(ext);
  });

  it.each([
    ['mkv', 'http://h/x.ts', 'mkv'],
    ['.MP4', 'http://h/x.ts', 'mp4'],
    ['mkv/../../x', 'http://h/x.ts', 'ts'],
    ['mkv/../../.config/autostart/x.desktop', 'http://h/x', 'mp4'],
    ['', 'http://h/x.avi', 'avi'],
    [null, 'http://h/x', 'mp4'],
  ])('given extension %j on %s is %j', (given, url, ext) => {
    expect(downloadExtension(given, url)).toBe(ext);
  });

  it('numbers a taken name before its extension', () => {
    expect([1, 2, 3].map((n) => numberedName('Title.mkv', n))).toEqual(['Title.mkv', 'Title (2).mkv', 'Title (3).mkv']);
  });

  it.each([
    ['movie.mkv', true],
    ['../canary', false],
    ['a/b', false],
    ['a\\b', false],
    ['..', false],
    ['.', false],
    ['', false],
    [42, false],
  ])('bare name %j: %s', (name, ok) => expect(isBareName(name)).toBe(ok));

  it('puts the side file in ".xtream-meta" and the NFO beside the media file', () => {
    expect(companionPaths('/home/u/Films/A.b.mkv')).toEqual({
      metaDir: '/home/u/Films/.xtream-meta',
      sideFile: '/home/u/Films/.xtream-meta/A.b.json',
      nfo: '/home/u/Films/A.b.nfo',
    });
  });

  it.each([
    ['http://h:8080/movie/alice/s3cret/12.mkv', 'http://h:8080/movie/12.mkv'],
    ['http://h/series/alice/s3cret/7.mp4', 'http://h/series/7.mp4'],
    ['http://alice:s3cret@h/x/y.mp4', 'http://h/x/y.mp4'],
    ['http://h/stream.php?username=alice&password=s3cret&id=3', 'http://h/stream.php?id=3'],
  ])('the side file keeps no account in %s', (url, clean) => {
    expect(accountFreeUrl(url)).toBe(clean);
  });
});

describe('NFO text', () => {
  it('writes a movie with escaped values, split genres and cleaned numbers', () => {
    expect(
      nfoText({
        kind: 'movie',
        title: ' <b>News</b> & "Views" ',
        year: 'released 2019-05-02',
        plot: "It's",
        genre: 'Drama, Crime / Thriller;;|',
        rating: '7.0',
        runtime: '101.6',
        poster: 'http://h/p.jpg?a=1&b=2',
      }),
    ).toBe(
      [
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>',
        '<movie>',
        '  <title>&lt;b&gt;News&lt;/b&gt; &amp; &quot;Views&quot;</title>',
        '  <year>2019</year>',
        '  <premiered>2019-05-02</premiered>',
        '  <plot>It&apos;s</plot>',
        '  <genre>Drama</genre>',
        '  <genre>Crime</genre>',
        '  <genre>Thriller</genre>',
        '  <rating>7</rating>',
        '  <runtime>102</runtime>',
        '  <thumb aspect="poster">http://h/p.jpg?a=1&amp;b=2</thumb>',
        '</movie>',
        '',
      ].join('\n'),
    );
  });

  it('writes an episode and leaves out empty or invalid values', () => {
    expect(
      nfoText({ kind: 'episode', title: 'Pilot', showTitle: 'Show', season: 0, episode: '3', rating: '0', runtime: '', year: '1850', poster: 'http://h/t.jpg' }),
    ).toBe(
      [
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>',
        '<episodedetails>',
        '  <title>Pilot</title>',
        '  <showtitle>Show</showtitle>',
        '  <season>0</season>',
        '  <episode>3</episode>',
        '  <thumb>http://h/t.jpg</thumb>',
        '</episodedetails>',
        '',
      ].join('\n'),
    );
    expect(nfoText(null)).toBeNull();
  });
});

describe('range rule and resume decisions', () => {
  it.each([
    ['bytes=100-', 100],
    ['bytes=0-0', 0],
    ['bytes=-500', null],
    ['bytes=1-2,5-6', null],
    ['items=1-', null],
  ])('range %j starts at %j', (v, start) => expect(rangeRequestStart(v)).toBe(start));

  it.each([
    [206, 'bytes 100-199/200', 100, false],
    [206, 'bytes 0-199/200', 100, true],
    [206, null, 100, true],
    [206, 'garbage', 100, true],
    [200, null, 100, false],
  ])('a %i with %j for offset %i is corrupted: %s', (status, cr, offset, bad) => {
    expect(rangedResponseIsCorrupted(status, cr, offset)).toBe(bad);
  });

  const head = (status: number, contentRange: string | null, contentLength: string | null = null) => ({
    status,
    statusText: status === 404 ? 'Not Found' : '',
    contentRange,
    contentLength,
  });
  it.each([
    ['a correct 206 appends', head(206, 'bytes 40-99/100', '60'), 40, 0, { kind: 'append', offset: 40, total: 100 }],
    ['a 206 from byte 0 to a resume restarts', head(206, 'bytes 0-99/100', '100'), 40, 0, { kind: 'restart' }],
    ['a 206 without Content-Range restarts', head(206, null, '60'), 40, 0, { kind: 'restart' }],
    ['a 206 naming a total below the offset restarts', head(206, 'bytes 40-49/30', '10'), 40, 0, { kind: 'restart' }],
    ['a 200 to a Range replaces the file', head(200, null, '100'), 40, 0, { kind: 'replace', total: 100 }],
    ['a 416 naming the file size is done', head(416, 'bytes */100'), 100, 0, { kind: 'done', total: 100 }],
    ['a 416 naming another size restarts', head(416, 'bytes */120'), 100, 0, { kind: 'restart' }],
    ['a bare 416 with the known total is done', head(416, null), 100, 100, { kind: 'done', total: 100 }],
    ['a bare 416 without a known total restarts', head(416, null), 100, 0, { kind: 'restart' }],
    ['a fresh 200 takes Content-Length', head(200, null, '5'), 0, 0, { kind: 'replace', total: 5 }],
    ['a 404 fails', head(404, null), 0, 0, { kind: 'fail', message: 'HTTP 404 Not Found' }],
    ['a 416 to a fresh request fails', head(416, 'bytes */0'), 0, 0, { kind: 'fail', message: 'HTTP 416' }],
  ])('%s', (_name, h, offset, known, plan) => {
    expect(planTransfer(h, offset, known)).toEqual(plan);
  });

  it('never resumes a file longer than the known total', () => {
    expect([resumeOffset(0, 100), resumeOffset(40, 100), resumeOffset(100, 100), resumeOffset(120, 100), resumeOffset(120, 0)]).toEqual([0, 40, 100, 0, 120]);
  });
});

describe('throughput', () => {
  it('primes, then smooths each item at 0.35 and the sum at 0.25', () => {
    const t = createThroughput();
    t.sample(new Map([['a', 0]]), 0);
    expect(t.aggregateSamples()).toEqual([0]);
    expect(t.itemSamples('a')).toEqual([]);
    t.sample(new Map([['a', 1000]]), 1000); // 1000 B/s, the first rate as it is
    expect(t.itemRate('a')).toBe(1000);
    expect(t.aggregateRate()).toBe(250);
    t.sample(new Map([['a', 1000]]), 1100); // under 0.25 s: no new rate
    expect(t.itemRate('a')).toBe(1000);
    t.sample(new Map([['a', 4000]]), 2000); // 3000 B/s over the second since the last rate → 0.65·1000 + 0.35·3000
    expect(t.itemRate('a')).toBeCloseTo(1700);
    expect(t.itemSamples('a')).toEqual([1000, 1000, 1700]);
  });

  it('keeps 240 samples, drops stopped items and clears on an empty list', () => {
    const t = createThroughput();
    for (let i = 0; i < 300; i++) t.sample(new Map([['a', i * 500]]), i * 500);
    expect(t.aggregateSamples()).toHaveLength(240);
    expect(t.itemSamples('a')).toHaveLength(240);
    t.sample(new Map(), 300 * 500);
    expect(t.itemSamples('a')).toEqual([]);
    t.stop(false);
    expect(t.aggregateRate()).toBe(0);
    expect(t.aggregateSamples().length).toBeGreaterThan(0);
    t.stop(true);
    expect(t.aggregateSamples()).toEqual([]);
  });

  it.each([
    [0, '0 B/s'],
    [NaN, '0 B/s'],
    [1023, '1023 B/s'],
    [1536, '1.5 KB/s'],
    [3 * 1048576, '3.00 MB/s'],
  ])('rate %d reads %j', (v, s) => expect(formatRate(v)).toBe(s));

  it.each([
    [512, '512 B'],
    [2048, '2.0 KB'],
    [5 * 1048576, '5.0 MB'],
    [3 * 1073741824, '3.00 GB'],
  ])('size %d reads %j', (v, s) => expect(formatSize(v)).toBe(s));
});
