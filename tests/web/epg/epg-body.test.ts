// A guide body turned into bytes: a gzip bomb is refused at the ceiling without the inflated
// bytes ever being held, and a real gzip guide inflates to the same bytes however it arrives.
import { once } from 'node:events';
import { createGzip } from 'node:zlib';
import { describe, expect, it } from 'vitest';
import { GUIDE_TOO_LARGE, guideByteChunks, readGuideBytes } from '../../../web/modules/epg/epg-body';

const MiB = 1 << 20;

/** Gzip of `size` zero bytes: a few hundred KiB that inflate a thousandfold. */
async function gzipBomb(size: number): Promise<Uint8Array> {
  const gz = createGzip({ level: 9 });
  const out: Buffer[] = [];
  gz.on('data', (c: Buffer) => out.push(c));
  const zeros = Buffer.alloc(MiB);
  for (let i = 0; i < size / MiB; i++) if (!gz.write(zeros)) await once(gz, 'drain');
  gz.end();
  await once(gz, 'end');
  return new Uint8Array(Buffer.concat(out));
}

/**
 * A response whose body arrives `piece` bytes at a time; `sample` runs at every read the reader
 * makes, so the memory the read holds is seen while it runs.
 */
function bodyOf(bytes: Uint8Array, piece: number, sample: () => void = () => {}): Response {
  let at = 0;
  const body = new ReadableStream<Uint8Array>({
    pull(c) {
      sample();
      if (at >= bytes.length) return c.close();
      c.enqueue(bytes.slice(at, at + piece));
      at += piece;
    },
  });
  return new Response(body, { headers: { 'content-type': 'application/gzip' } });
}

const arrayBuffers = () => process.memoryUsage().arrayBuffers;

describe('a gzip bomb', () => {
  const CEILING = 256 * MiB;
  const bomb = gzipBomb(1024 * MiB);

  it.each([
    ['the whole guide', (r: Response) => readGuideBytes(r, 'http://g/epg', CEILING)],
    [
      'the guide chunk by chunk',
      async (r: Response) => {
        for await (const chunk of guideByteChunks(r, 'http://g/epg', CEILING)) void chunk;
      },
    ],
  ])('is refused at the ceiling (%s), holding far less than the ceiling on the way', async (_, read) => {
    const gz = await bomb;
    expect(gz.length).toBeLessThan(2 * MiB);
    const base = arrayBuffers();
    let peak = 0;
    const sample = () => (peak = Math.max(peak, arrayBuffers() - base));
    // The inflater answers on later turns of the event loop: a timer sees what is held between them.
    const timer = setInterval(sample, 0);
    // Whole network chunks, as the native body path hands them over.
    const response = bodyOf(gz, 256 * 1024, sample);
    await expect(read(response)).rejects.toThrow(GUIDE_TOO_LARGE).finally(() => clearInterval(timer));
    expect(peak / MiB).toBeLessThan(CEILING / MiB / 2);
  }, 60_000);
});

describe('a gzip guide', () => {
  const text = Array.from({ length: 20_000 }, (_, i) => `<programme channel="c${i % 50}"><title>Show ${i} – été</title></programme>\n`).join('');
  const plain = new TextEncoder().encode(`<tv>\n${text}</tv>\n`);

  it.each([
    ['in one chunk', 1 << 30],
    ['in chunks of 1,000 bytes', 1000],
  ])('inflates to the same bytes, %s', async (_, piece) => {
    const gz = new Uint8Array(await new Response(new Blob([plain]).stream().pipeThrough(new CompressionStream('gzip'))).arrayBuffer());
    const got = await readGuideBytes(bodyOf(gz, piece), 'http://g/epg.xml.gz');
    expect(got.length).toBe(plain.length);
    expect(Buffer.from(got).equals(Buffer.from(plain))).toBe(true);
  });

  it('inflating exactly to the ceiling is allowed, one byte past it is not', async () => {
    const gz = new Uint8Array(await new Response(new Blob([plain]).stream().pipeThrough(new CompressionStream('gzip'))).arrayBuffer());
    expect((await readGuideBytes(bodyOf(gz, 4096), 'http://g/e.gz', plain.length)).length).toBe(plain.length);
    await expect(readGuideBytes(bodyOf(gz, 4096), 'http://g/e.gz', plain.length - 1)).rejects.toThrow(GUIDE_TOO_LARGE);
  });
});
