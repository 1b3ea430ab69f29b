// The parts of the MP4 text-track reader that work on bytes: sample text, box headers, ranges.
import { describe, expect, it } from 'vitest';
import {
  decodeTx3gSample, isMp4Source, mergeSampleRanges, parseBoxHeader, rotateToPosition, sizeFromContentRange,
} from '../../../../web/modules/player/tracks/mp4-subtitles';

const sample = (...body: number[]) => new Uint8Array([body.length >> 8, body.length & 0xff, ...body]);
const utf8 = (s: string) => [...new TextEncoder().encode(s)];
const utf16 = (s: string, le: boolean) => [...s].flatMap((c) => {
  const n = c.charCodeAt(0);
  return le ? [n & 0xff, n >> 8] : [n >> 8, n & 0xff];
});

describe('tx3g sample text', () => {
  it.each([
    ['UTF-8', sample(...utf8('Grüße')), 'Grüße'],
    ['UTF-16 big-endian behind FE FF', sample(0xfe, 0xff, ...utf16('Ça va', false)), 'Ça va'],
    ['UTF-16 little-endian behind FF FE', sample(0xff, 0xfe, ...utf16('Hé', true)), 'Hé'],
    ['CR LF and lone CR become LF', sample(...utf8('a\r\nb\rc')), 'a\nb\nc'],
    ['length 0 is no cue', new Uint8Array([0, 0, 65, 66]), ''],
    ['a length past the sample reads what is there', new Uint8Array([0, 9, 65, 66]), 'AB'],
    ['bytes after the text (style boxes) are left out', new Uint8Array([0, 2, 72, 105, 0, 0, 0, 8]), 'Hi'],
  ])('%s', (_what, bytes, text) => {
    expect(decodeTx3gSample(bytes)).toBe(text);
  });
});

describe('top-level box headers', () => {
  const be32 = (n: number) => [n >>> 24, (n >>> 16) & 0xff, (n >>> 8) & 0xff, n & 0xff];
  const type = (t: string) => [...t].map((c) => c.charCodeAt(0));
  it.each([
    ['a 32-bit size', [...be32(24), ...type('ftyp')], { size: 24, type: 'ftyp', headerSize: 8 }],
    ['a 64-bit size past 4 GiB', [...be32(1), ...type('mdat'), ...be32(1), ...be32(16)], { size: 2 ** 32 + 16, type: 'mdat', headerSize: 16 }],
    ['size 0 runs to the end', [...be32(0), ...type('moov')], { size: 0, type: 'moov', headerSize: 8 }],
    ['fewer than 8 bytes', [0, 0, 0], null],
  ])('%s', (_what, bytes, expected) => {
    expect(parseBoxHeader(new Uint8Array(bytes))).toEqual(expected);
  });

  it.each([
    ['bytes 0-65535/2147483648', 2147483648],
    ['bytes 0-15/*', null],
    [null, null],
    ['bytes 0-1/0', null],
  ])('Content-Range %s gives the size %s', (header, size) => {
    expect(sizeFromContentRange(header)).toBe(size);
  });
});

describe('sample ranges', () => {
  const s = (offset: number, size: number, cts: number) => ({ offset, size, cts, duration: 1000, timescale: 1000 });
  const samples = [s(1000, 10, 0), s(1000 + 262144 + 10, 10, 1000), s(2_000_000, 10, 2000), s(5_000_000, 10, 3000)];

  it('joins samples up to 256 KiB apart and starts at the range of the play position', () => {
    const ranges = mergeSampleRanges(samples);
    expect(ranges.map((r) => [r.start, r.end])).toEqual([[1000, 263164], [2_000_000, 2_000_010], [5_000_000, 5_000_010]]);
    expect(rotateToPosition(ranges, samples, 2.5).map((r) => r.start)).toEqual([2_000_000, 5_000_000, 1000]);
    expect(rotateToPosition(ranges, samples, 0).map((r) => r.start)).toEqual([1000, 2_000_000, 5_000_000]);
  });
});

it.each([
  ['http://h/a/film.MOV?x=1', null, true],
  ['http://h/a/film.m4v#t=3', '', true],
  ['http://h/play?id=1', 'video/quicktime', true],
  ['http://h/film.mkv', 'video/x-matroska', false],
  ['http://h/x.mp4.mkv', null, false],
])('%s (%s) is an MP4 source: %s', (url, type, yes) => {
  expect(isMp4Source(url, type)).toBe(yes);
});
