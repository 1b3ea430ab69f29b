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

const FILENAME = /filename\*?=/i;

/** A content disposition naming a file that ends ".gz" (a closing quote and blanks after it aside). */
function namesGzipFile(disposition: string): boolean {
  // Parameter by parameter: a pattern over the whole header would retry every "filename=" to its end.
  for (const param of disposition.split(';')) {
    const at = param.search(FILENAME);
    if (at < 0) continue;
    const value = param.trimEnd();
    const end = /["']$/.test(value) ? value.length - 1 : value.length;
    if (end - 3 >= at && value.slice(end - 3, end).toLowerCase() === '.gz') return true;
  }
  return false;
}

export function detectGzip(url: string, firstBytes: Uint8Array | null | undefined, hints: GzipHints = {}): boolean {
  if (firstBytes && firstBytes.length >= 2 && firstBytes[0] === 0x1f && firstBytes[1] === 0x8b) return true;
  const path = String(url ?? '').toLowerCase().split('?')[0]!;
  if (path.endsWith('.gz') || path.endsWith('.gzip')) return true;
  if (/application\/(x-)?gzip|application\/x-gunzip/i.test(hints.contentType ?? '')) return true;
  return namesGzipFile(hints.contentDisposition ?? '');
}

export const hintsOf = (response: Response): GzipHints => ({
  contentType: response.headers.get('content-type'),
  contentDisposition: response.headers.get('content-disposition'),
});

/**
 * Compressed bytes given to the inflater at once. WebKit answers each write with one buffer of
 * everything it inflates to: a whole network chunk of a gzip bomb would become gigabytes in one
 * go, before the ceiling is ever checked; a slice becomes a few tens of megabytes at most.
 */
export const INFLATE_SLICE_BYTES = 32 * 1024;

interface RawBody {
  gzip: boolean;
  chunks: AsyncGenerator<Uint8Array>;
  /** Lets go of the transfer when the body is not read to its end. */
  cancel(): void;
}

/** The body as it arrives, its first non-empty chunk read ahead to tell gzip from plain; null when empty. */
async function openBody(response: Response, url: string): Promise<RawBody | null> {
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
    return null;
  }
  let settled = false;
  const cancel = () => {
    if (settled) return;
    settled = true;
    void reader.cancel().catch(() => {});
  };
  async function* chunks(): AsyncGenerator<Uint8Array> {
    try {
      yield first!;
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        if (value?.byteLength) yield value;
      }
      settled = true;
    } finally {
      cancel();
    }
  }
  return { gzip: detectGzip(url, first, hintsOf(response)), chunks: chunks(), cancel };
}

/**
 * Gzip chunks inflated, at most `limit` bytes of them: past it GUIDE_TOO_LARGE. The inflater
 * is fed a slice at a time while its output is read, so what one write inflates to stays small.
 */
async function* inflate(chunks: AsyncIterable<Uint8Array> | Iterable<Uint8Array>, limit: number): AsyncGenerator<Uint8Array> {
  if (typeof DecompressionStream === 'undefined') throw new Error(NO_GZIP);
  const ds = new DecompressionStream('gzip');
  const writer = ds.writable.getWriter();
  const reader = ds.readable.getReader();
  const feeding = (async () => {
    try {
      for await (const chunk of chunks) {
        for (let at = 0; at < chunk.byteLength; at += INFLATE_SLICE_BYTES) {
          await writer.write(chunk.subarray(at, at + INFLATE_SLICE_BYTES) as Uint8Array<ArrayBuffer>);
        }
      }
      await writer.close();
    } catch (e) {
      // A failed read of the body fails the inflated side with it; a stopped reader ends up here too.
      void writer.abort(e).catch(() => {});
    }
  })();
  let total = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      total += value.byteLength;
      if (total > limit) throw new Error(GUIDE_TOO_LARGE);
      yield value;
    }
    await feeding;
  } finally {
    void reader.cancel().catch(() => {});
  }
}

async function* plain(chunks: AsyncIterable<Uint8Array>, limit: number): AsyncGenerator<Uint8Array> {
  let total = 0;
  for await (const value of chunks) {
    total += value.byteLength;
    if (total > limit) throw new Error(GUIDE_TOO_LARGE);
    yield value;
  }
}

/**
 * The body's bytes, inflated when it is gzip. `limit` caps the bytes after inflation; past it the
 * read stops with GUIDE_TOO_LARGE.
 */
export async function* guideByteChunks(response: Response, url: string, limit = MAX_GUIDE_BYTES): AsyncGenerator<Uint8Array> {
  const body = await openBody(response, url);
  if (!body) return;
  try {
    yield* body.gzip ? inflate(body.chunks, limit) : plain(body.chunks, limit);
  } finally {
    body.cancel();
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

function joined(parts: Uint8Array[], total: number): Uint8Array {
  if (parts.length === 1) return parts[0]!;
  const out = new Uint8Array(total);
  let at = 0;
  for (const b of parts) {
    out.set(b, at);
    at += b.byteLength;
  }
  return out;
}

/**
 * The whole inflated body in one buffer: what the worker parses (bytes copy far faster than text).
 * A gzip body is inflated twice: once only to count, holding nothing but the compressed bytes,
 * so a body that inflates past the ceiling is refused without having been held; then into one
 * buffer of the size counted.
 */
export async function readGuideBytes(response: Response, url: string, limit = MAX_GUIDE_BYTES): Promise<Uint8Array> {
  const body = await openBody(response, url);
  if (!body) return new Uint8Array(0);
  const parts: Uint8Array[] = [];
  let total = 0;
  try {
    if (!body.gzip) {
      for await (const b of plain(body.chunks, limit)) {
        parts.push(b);
        total += b.byteLength;
      }
      return joined(parts, total);
    }
    for await (const b of inflate(keeping(body.chunks, parts), limit)) total += b.byteLength;
  } finally {
    body.cancel();
  }
  const out = new Uint8Array(total);
  let at = 0;
  for await (const b of inflate(parts.splice(0), total)) {
    out.set(b, at);
    at += b.byteLength;
  }
  return out;
}

/** The chunks as they pass, each kept in `into`. */
async function* keeping(chunks: AsyncIterable<Uint8Array>, into: Uint8Array[]): AsyncGenerator<Uint8Array> {
  for await (const c of chunks) {
    into.push(c);
    yield c;
  }
}

/** The whole decoded guide text. */
export async function readGuideText(response: Response, url: string, limit = MAX_GUIDE_BYTES): Promise<string> {
  return new TextDecoder('utf-8').decode(await readGuideBytes(response, url, limit));
}
