// Turning a guide response into text: gzip detection, decompression with a ceiling on the
// inflated size (a provider's small gzip body can otherwise inflate until the web process dies),
// and UTF-8 decoding.

/** Inflated guides larger than this are refused; real guides stay well below it. */
export const MAX_GUIDE_BYTES = 1024 * 1024 * 1024;
export const GUIDE_TOO_LARGE = 'EPG payload is larger than 1 GiB once decompressed; refusing to load it.';
export const NO_GZIP =
  "This browser/WebView can't decompress gzipped EPG payloads. Try a provider that serves plain XML.";

export interface GzipHints {
  contentType?: string | null;
  contentDisposition?: string | null;
}

export function detectGzip(url: string, firstBytes: Uint8Array | null | undefined, hints: GzipHints = {}): boolean {
  if (firstBytes && firstBytes.length >= 2 && firstBytes[0] === 0x1f && firstBytes[1] === 0x8b) return true;
  const path = String(url ?? '').toLowerCase().split('?')[0]!;
  if (path.endsWith('.gz') || path.endsWith('.gzip')) return true;
  if (/application\/(x-)?gzip|application\/x-gunzip/i.test(hints.contentType ?? '')) return true;
  return /filename\*?=[^;]*\.gz["']?\s*(;|$)/i.test(hints.contentDisposition ?? '');
}

export const hintsOf = (response: Response): GzipHints => ({
  contentType: response.headers.get('content-type'),
  contentDisposition: response.headers.get('content-disposition'),
});

/**
 * The body's bytes, inflated when it is gzip. `limit` caps the bytes after inflation; past it the
 * read stops with GUIDE_TOO_LARGE.
 */
export async function* guideByteChunks(response: Response, url: string, limit = MAX_GUIDE_BYTES): AsyncGenerator<Uint8Array> {
  const body = response.body ?? bytesStream([new Uint8Array(await response.arrayBuffer())]);
  const reader = body.getReader();
  let first: Uint8Array | undefined;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    if (value?.byteLength) {
      first = value;
      break;
    }
  }
  if (!first) {
    reader.releaseLock();
    return;
  }
  const gzip = detectGzip(url, first, hintsOf(response));
  // The first chunk was read to decide; hand it back in front of the rest.
  const whole = new ReadableStream<Uint8Array>({
    start(c) {
      c.enqueue(first!);
    },
    async pull(c) {
      const { done, value } = await reader.read();
      if (done) c.close();
      else c.enqueue(value);
    },
    cancel(reason) {
      return reader.cancel(reason);
    },
  });
  let bytes: ReadableStream<Uint8Array> = whole;
  if (gzip) {
    if (typeof DecompressionStream === 'undefined') {
      await whole.cancel();
      throw new Error(NO_GZIP);
    }
    bytes = whole.pipeThrough(new DecompressionStream('gzip') as unknown as ReadableWritablePair<Uint8Array, Uint8Array>);
  }
  const out = bytes.getReader();
  let total = 0;
  try {
    for (;;) {
      const { done, value } = await out.read();
      if (done) break;
      total += value.byteLength;
      if (total > limit) throw new Error(GUIDE_TOO_LARGE);
      yield value;
    }
  } catch (e) {
    void out.cancel().catch(() => {});
    throw e;
  } finally {
    out.releaseLock();
  }
}

function bytesStream(parts: Uint8Array[]): ReadableStream<Uint8Array> {
  return new ReadableStream({
    start(c) {
      for (const p of parts) c.enqueue(p);
      c.close();
    },
  });
}

/** The body's decoded text, chunk by chunk. */
export async function* guideTextChunks(response: Response, url: string, limit = MAX_GUIDE_BYTES): AsyncGenerator<string> {
  const decoder = new TextDecoder('utf-8');
  for await (const bytes of guideByteChunks(response, url, limit)) {
    const text = decoder.decode(bytes, { stream: true });
    if (text) yield text;
  }
  const rest = decoder.decode();
  if (rest) yield rest;
}

/** The whole inflated body in one buffer: what the worker parses (bytes copy far faster than text). */
export async function readGuideBytes(response: Response, url: string, limit = MAX_GUIDE_BYTES): Promise<Uint8Array> {
  const parts: Uint8Array[] = [];
  let total = 0;
  for await (const b of guideByteChunks(response, url, limit)) {
    parts.push(b);
    total += b.byteLength;
  }
  if (parts.length === 1) return parts[0]!;
  const out = new Uint8Array(total);
  let at = 0;
  for (const b of parts.splice(0)) {
    out.set(b, at);
    at += b.byteLength;
  }
  return out;
}

/** The whole decoded guide text. */
export async function readGuideText(response: Response, url: string, limit = MAX_GUIDE_BYTES): Promise<string> {
  const parts: string[] = [];
  for await (const t of guideTextChunks(response, url, limit)) parts.push(t);
  return parts.join('');
}
