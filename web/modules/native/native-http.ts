// fetch through the native HTTP client: no CORS limits, the user agent and time-out of the
// settings, URL credentials sent as Basic authorization. The body streams as it arrives: copied
// out of the program's shared memory by the page extension where the web process has it, else
// from a one-time URL of the program's loopback endpoint (bytes, no bridge call per piece). An
// AbortSignal cancels the request or its body.
import { invoke } from './native';
import { fromBase64, toBase64 } from './native-bytes';

export interface NativeFetchInit extends RequestInit {
  /** Milliseconds to connect. */
  connectTimeout?: number;
  /** Milliseconds without progress before the transfer fails. */
  timeout?: number;
  maxRedirections?: number;
}

interface Head {
  status: number;
  statusText: string;
  headers: [string, string][];
  url: string;
  rid: number;
  /** The body's one-time token (for the shared memory), while nobody has taken the body. */
  token?: string;
  /** One-time URL of the program's loopback endpoint that streams the body. */
  body?: string;
}

/** What the page extension gives the program's pages (absent without it). */
export interface BodyRing {
  open(rid: number, token: string, done: (handle: number, why: string) => void): void;
  /** Bytes ready now; -1 once the body is over and all of it taken. */
  available(handle: number): number;
  /** Copies ready bytes into the buffer; returns how many. The buffer can never be transferred
   * afterwards. */
  take(handle: number, buffer: ArrayBuffer): number;
  /** Calls wake once bytes or the end have arrived. */
  wait(handle: number, wake: () => void): void;
  close(handle: number): void;
}

function bodyRing(): BodyRing | undefined {
  return (globalThis as { __XT_BODY__?: BodyRing }).__XT_BODY__;
}

/** The most bytes one piece from the shared memory holds. */
const RING_PIECE_BYTES = 4 * 1024 * 1024;

type Piece = { done: true } | { done: false; data: string };

const NULL_BODY = new Set([101, 103, 204, 205, 304]);

/**
 * Bytes the program may stream beyond what the page has read. The engine reads a response
 * ahead into the web process as fast as it arrives, whatever the reader takes: a 600 MB guide
 * read by its worker at 30 MB/s sat there almost whole. The page tells how far it has read
 * every quarter of this (a call of a few bytes per 4 MiB), which keeps the stream flowing.
 */
export const READ_AHEAD_BYTES = 16 * 1024 * 1024;
const CREDIT_STEP = READ_AHEAD_BYTES / 4;

function abortError(): DOMException {
  return new DOMException('The operation was aborted.', 'AbortError');
}

async function bodyBytes(body: BodyInit | null | undefined): Promise<string | undefined> {
  if (body == null) return undefined;
  const bytes = new Uint8Array(await new Response(body).arrayBuffer());
  return toBase64(bytes);
}

export async function fetch(input: string | URL | Request, init: NativeFetchInit = {}): Promise<Response> {
  const request = input instanceof Request ? input : undefined;
  const url = request ? request.url : String(input);
  const signal = init.signal ?? request?.signal ?? undefined;
  if (signal?.aborted) throw abortError();
  const headers: [string, string][] = [];
  new Headers(init.headers ?? request?.headers).forEach((v, k) => headers.push([k, v]));
  const data = await bodyBytes(init.body ?? (request && request.body ? await request.arrayBuffer() : undefined));

  const rid = await invoke<number>('http:fetch', {
    clientConfig: {
      method: init.method ?? request?.method ?? 'GET',
      url,
      headers,
      data,
      connectTimeout: init.connectTimeout,
      timeout: init.timeout,
      maxRedirections: init.redirect === 'manual' || init.redirect === 'error' ? 0 : init.maxRedirections,
      readAhead: READ_AHEAD_BYTES,
    },
  });
  let finished = false;
  const onAbort = () => {
    if (!finished) void invoke('http:fetch_cancel', { rid }).catch(() => {});
  };
  signal?.addEventListener('abort', onAbort, { once: true });

  let head: Head;
  try {
    head = await invoke<Head>('http:fetch_send', { rid });
  } catch (e) {
    signal?.removeEventListener('abort', onAbort);
    if (signal?.aborted) throw abortError();
    throw e;
  }

  const ended = () => {
    finished = true;
    signal?.removeEventListener('abort', onAbort);
  };
  let body: ReadableStream<Uint8Array> | null;
  if (NULL_BODY.has(head.status)) {
    ended();
    void invoke('http:fetch_cancel_body', { rid: head.rid }).catch(() => {});
    body = null;
  } else if (head.token && bodyRing()) {
    body = ringBody(bodyRing()!, head.rid, head.token, signal, ended);
  } else if (head.body) {
    body = await streamedBody(head.body, head.rid, signal, ended);
  } else {
    body = pieceBody(head.rid, signal, ended);
  }
  const response = new Response(body, {
    status: head.status,
    statusText: head.statusText,
    headers: head.headers,
  });
  Object.defineProperty(response, 'url', { value: head.url });
  return response;
}

// The body in base64 pieces over the bridge, from a program without the endpoint.
function pieceBody(rid: number, signal: AbortSignal | undefined, ended: () => void): ReadableStream<Uint8Array> {
  return new ReadableStream<Uint8Array>({
    async pull(controller) {
      try {
        const piece = await invoke<Piece>('http:fetch_read_body', { rid });
        if (piece.done) {
          ended();
          controller.close();
        } else {
          controller.enqueue(fromBase64(piece.data));
        }
      } catch (e) {
        ended();
        controller.error(signal?.aborted ? abortError() : e);
      }
    },
    cancel() {
      ended();
      return invoke('http:fetch_cancel_body', { rid }).then(
        () => {},
        () => {},
      );
    },
  });
}

// Copies the body out of the program's shared memory, a piece of what is ready per pull; the
// memory's size paces the program, so no credit is sent. At the end the program says whether
// the transfer ended well. The memory is asked for at the first read (no pull ahead), so a
// body nobody reads holds none of it. (No finalizer lets go of one dropped half read: the
// engine's Response drops this stream object while its body is still being read.)
function ringBody(
  ring: BodyRing,
  rid: number,
  token: string,
  signal: AbortSignal | undefined,
  ended: () => void,
): ReadableStream<Uint8Array> {
  let opening: Promise<number> | undefined;
  let handle = -1;
  let scratch: ArrayBuffer | undefined;
  const open = () =>
    (opening ??= new Promise<number>((resolve, reject) =>
      ring.open(rid, token, (h, why) => (h >= 0 ? resolve(h) : reject(new TypeError(`response body unavailable (${why})`)))),
    ).then((h) => {
      handle = h;
      return h;
    }));
  const letGo = () => {
    if (handle >= 0) ring.close(handle);
    handle = -1;
    scratch = undefined;
  };
  return new ReadableStream<Uint8Array>(
    {
      async pull(controller) {
        try {
          const h = await open();
          for (;;) {
            if (signal?.aborted) throw abortError();
            const ready = ring.available(h);
            if (ready > 0) {
              // A buffer the extension has written into can never be transferred (to a
              // worker), so it is a scratch buffer and each piece a copy of it.
              scratch ??= new ArrayBuffer(RING_PIECE_BYTES);
              controller.enqueue(new Uint8Array(scratch.slice(0, ring.take(h, scratch))));
              return;
            }
            if (ready < 0) {
              letGo();
              ended();
              await invoke('http:fetch_body_end', { rid });
              controller.close();
              return;
            }
            await new Promise<void>((wake) => ring.wait(h, wake));
          }
        } catch (e) {
          letGo();
          ended();
          void invoke('http:fetch_cancel_body', { rid }).catch(() => {});
          controller.error(signal?.aborted ? abortError() : e);
        }
      },
      cancel() {
        letGo();
        ended();
        return invoke('http:fetch_cancel_body', { rid }).then(
          () => {},
          () => {},
        );
      },
    },
    { highWaterMark: 0 },
  );
}

// Reads the body from the program's endpoint; at its end the program says whether the transfer
// ended well (a connection lost mid-body must not look like a short, complete body).
async function streamedBody(
  path: string,
  rid: number,
  signal: AbortSignal | undefined,
  ended: () => void,
): Promise<ReadableStream<Uint8Array>> {
  let source: Response;
  try {
    source = await globalThis.fetch(path, { signal, cache: 'no-store' });
  } catch (e) {
    ended();
    void invoke('http:fetch_cancel_body', { rid }).catch(() => {});
    throw signal?.aborted ? abortError() : e;
  }
  if (!source.ok || !source.body) {
    ended();
    void invoke('http:fetch_cancel_body', { rid }).catch(() => {});
    throw new TypeError(`response body unavailable (${source.status})`);
  }
  const reader = source.body.getReader();
  let read = 0;
  let credited = 0;
  return new ReadableStream<Uint8Array>({
    async pull(controller) {
      try {
        const { done, value } = await reader.read();
        if (!done) {
          controller.enqueue(value);
          // Counted as handed on: this stream is pulled only as fast as its reader takes.
          read += value.byteLength;
          if (read - credited >= CREDIT_STEP) {
            credited = read;
            void invoke('http:fetch_body_credit', { rid, read }).catch(() => {});
          }
          return;
        }
        ended();
        await invoke('http:fetch_body_end', { rid });
        controller.close();
      } catch (e) {
        ended();
        controller.error(signal?.aborted ? abortError() : e);
      }
    },
    cancel(reason) {
      ended();
      void reader.cancel(reason).catch(() => {});
      return invoke('http:fetch_cancel_body', { rid }).then(
        () => {},
        () => {},
      );
    },
  });
}
